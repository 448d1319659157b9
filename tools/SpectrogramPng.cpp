#include "tools/SpectrogramPng.h"

#include "tools/CliError.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kGap = 6;          // rows between the two panels
constexpr float kRangeDb = 90.0f;

using Rgb = std::array<unsigned char, 3>;

/// Dark blue through purple and orange to pale yellow, for t in [0, 1].
Rgb colourAt(float t) {
    static constexpr float stops[][3] = {
        {0, 0, 4}, {40, 11, 84}, {120, 28, 109}, {200, 60, 70}, {245, 140, 30}, {252, 255, 164}};
    constexpr int n = 5;
    t = std::clamp(t, 0.0f, 1.0f) * n;
    const int i = std::min(int(t), n - 1);
    const float f = t - float(i);
    Rgb c{};
    for (int k = 0; k < 3; ++k) c[size_t(k)] = (unsigned char)(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f + 0.5f);
    return c;
}

struct PngFile {
    FILE* fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (fp) std::fclose(fp);
    }
};

}  // namespace

void writeSpectrogramPng(const std::string& path, const Spectrogram& top, const Spectrogram& bottom) {
    const int width = std::max(top.columns(), bottom.columns());
    const int rows = Spectrogram::kRows;
    const int height = 2 * rows + kGap;

    float peak = -200.0f;
    for (int c = 0; c < top.columns(); ++c)
        for (int r = 0; r < rows; ++r) peak = std::max(peak, top.db(c, r));
    const float floorDb = peak - kRangeDb;

    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 3, 0);
    auto paint = [&](const Spectrogram& s, int firstRow) {
        for (int y = 0; y < rows; ++y) {
            const int r = rows - 1 - y;  // high frequencies at the top
            unsigned char* line = &pixels[size_t(firstRow + y) * size_t(width) * 3];
            for (int x = 0; x < width; ++x) {
                const int c = int(int64_t(x) * s.columns() / width);
                const Rgb rgb = colourAt((s.db(c, r) - floorDb) / kRangeDb);
                std::memcpy(line + size_t(x) * 3, rgb.data(), 3);
            }
        }
    };
    paint(top, 0);
    for (int y = rows; y < rows + kGap; ++y)
        std::fill_n(&pixels[size_t(y) * size_t(width) * 3], size_t(width) * 3, (unsigned char)128);
    paint(bottom, rows + kGap);

    PngFile f;
    f.fp = std::fopen(path.c_str(), "wb");
    if (!f.fp) throw CliError(kExitOutput, "cannot write '" + path + "': " + std::strerror(errno));
    f.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (f.png) f.info = png_create_info_struct(f.png);
    if (!f.png || !f.info) throw CliError(kExitOutput, "cannot write '" + path + "': out of memory");

    std::vector<png_bytep> rowPointers(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rowPointers[size_t(y)] = &pixels[size_t(y) * size_t(width) * 3];

    volatile bool failed = false;
    if (setjmp(png_jmpbuf(f.png))) {
        failed = true;
    } else {
        png_init_io(f.png, f.fp);
        png_set_IHDR(f.png, f.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_rows(f.png, f.info, rowPointers.data());
        png_write_png(f.png, f.info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    const bool closeFailed = std::fclose(f.fp) != 0;
    f.fp = nullptr;
    if (failed || closeFailed) {
        std::remove(path.c_str());
        throw CliError(kExitOutput, "cannot write '" + path + "': write failed");
    }
}
