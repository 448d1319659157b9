/*
 * Renders two spectrograms into an RGB image in memory and only then writes that image to disk, so
 * a drawing step never touches the file. The picture size comes first, from the wider of the two;
 * then the colour range is taken from the upper one alone and the time axis from the longer one,
 * and both panels are painted with these shared scales, so colours and positions compare directly.
 * Axes and the colour bar reuse the same numbers. Saving comes last and turns libpng's jump-based
 * errors into a CliError, removing the partial file.
 */
#include "tools/SpectrogramPng.h"

#include "tools/CliError.h"
#include "tools/PixelFont.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Rgb = std::array<unsigned char, 3>;

// A multiple of 10, so that the scale's 10 dB steps down from the ceiling end exactly on the
// floor.
constexpr float kRangeDb = 90.0f;
constexpr int kScale = 2;                                    // font pixels are 2 × 2
constexpr int kTextHeight = PixelFont::kGlyphHeight * kScale;
constexpr int kMinPlotWidth = 600;                           // room for the labels of a short file
// One pixel per spectrogram row: the frequency axis is never resampled, while the time axis is.
constexpr int kPanelHeight = Spectrogram::kRows;
constexpr int kLeft = 64;                                    // frequency labels
// The bar starts 14 pixels in and is 14 wide; the tick (5) and a gap of 3 follow, which leaves 64
// pixels for the dB labels.
constexpr int kRight = 100;                                  // colour scale and its labels
constexpr int kTop = 10;
constexpr int kLabelBand = kTextHeight + 8;                  // panel label above each panel
constexpr int kPanelGap = 12;
// Tick, gaps and two lines of text use 14 + 2 * kTextHeight, which leaves 10 pixels free at the
// lower edge.
constexpr int kBottom = 2 * kTextHeight + 24;                // time labels and axis title
constexpr int kTick = 5;

constexpr Rgb kBackground{255, 255, 255};
constexpr Rgb kInk{20, 20, 20};
constexpr Rgb kNoSignal{200, 200, 200};

/// Dark blue through purple and orange to pale yellow, for t in [0, 1].
Rgb colourAt(float t) {
    static constexpr float stops[][3] = {
        {0, 0, 4}, {40, 11, 84}, {120, 28, 109}, {200, 60, 70}, {245, 140, 30}, {252, 255, 164}};
    constexpr int n = 5;
    // Scales t to a position along the five segments between the six stops. For t = 0.5 that is
    // 2.5: segment 2, halfway, which gives {160, 44, 90}.
    t = std::clamp(t, 0.0f, 1.0f) * n;
    // At t = 1 the position is 5, which has no segment of its own; the limit keeps i + 1 inside
    // the table, and f = 1 then yields the last stop.
    const int i = std::min(int(t), n - 1);
    const float f = t - float(i);
    Rgb c{};
    for (int k = 0; k < 3; ++k) c[size_t(k)] = (unsigned char)(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f + 0.5f);
    return c;
}

/// The smallest step of `candidates` that puts at most `maxTicks` steps into `span`.
double tickStep(double span, double maxTicks) {
    // Must stay in ascending order, since the first fit is returned. A span of 24 with at most 6
    // steps rejects 2 (12 steps) and takes 4 (6 steps).
    static constexpr double candidates[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 4, 5, 10, 15, 20, 30, 60, 120, 300, 600};
    for (double c : candidates)
        if (span / c <= maxTicks) return c;
    // Longer spans get a multiple of 600: 7200 with at most 7 steps gives ceil(1.71) * 600 = 1200.
    return std::ceil(span / maxTicks / 600.0) * 600.0;
}

// Six significant digits hide the error that builds up when a step such as 0.1 is added
// repeatedly. Values next to zero become plain 0, since negative zero would print as "-0".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return buf;
}

// Releases what savePng has acquired so far, on normal return and on a throw alike; members still
// null are skipped.
struct PngFile {
    FILE* fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (fp) std::fclose(fp);
    }
};

void savePng(const std::string& path, const RgbImage& image) {
    PngFile f;
    f.fp = std::fopen(path.c_str(), "wb");
    if (!f.fp) throw CliError(kExitOutput, "cannot write '" + path + "': " + std::strerror(errno));
    f.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (f.png) f.info = png_create_info_struct(f.png);
    if (!f.png || !f.info) throw CliError(kExitOutput, "cannot write '" + path + "': out of memory");

    // Built before setjmp, so that a jump out of libpng does not skip the vector's destructor.
    // Each pointer refers into the image's packed rows of width * 3 bytes, so the image must
    // outlive the write.
    std::vector<png_bytep> rowPointers(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rowPointers[size_t(y)] = const_cast<png_bytep>(&image.pixels[size_t(y) * size_t(image.width) * 3]);

    volatile bool failed = false;
    // With no error handlers given, libpng reports a failure by jumping back here, where setjmp
    // then returns non-zero. No C++ object with a destructor may be created in the else branch, as
    // the jump would bypass it.
    if (setjmp(png_jmpbuf(f.png))) {
        failed = true;
    } else {
        png_init_io(f.png, f.fp);
        png_set_IHDR(f.png, f.info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_rows(f.png, f.info, rowPointers.data());
        png_write_png(f.png, f.info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
    // Closed by hand because buffered data may reach the disk only now, and a full disk can show
    // up as a failing fclose. Clearing fp stops the destructor from closing it again.
    const bool closeFailed = std::fclose(f.fp) != 0;
    f.fp = nullptr;
    if (failed || closeFailed) {
        std::remove(path.c_str());
        throw CliError(kExitOutput, "cannot write '" + path + "': write failed");
    }
}

struct Size {
    int width;
    int height;
};

/// The picture's width and height for panels of `columns` columns.
Size pictureSize(int columns) {
    const int plotWidth = std::max(columns, kMinPlotWidth);
    return {kLeft + plotWidth + kRight, kTop + 2 * (kLabelBand + kPanelHeight) + kPanelGap + kBottom};
}

}  // namespace


void writeSpectrogramPng(const std::string& path, const Spectrogram& top, const std::string& topLabel,
                         const Spectrogram& bottom, const std::string& bottomLabel) {
    const Size size = pictureSize(std::max(top.columns(), bottom.columns()));
    const int plotWidth = size.width - kLeft - kRight;
    RgbImage image(size.width, size.height, kBackground);

    float peak = -200.0f;
    for (int c = 0; c < top.columns(); ++c)
        for (int r = 0; r < Spectrogram::kRows; ++r) peak = std::max(peak, top.db(c, r));
    // The ceiling is the next multiple of 10 at or above the peak: -12 dB gives -10, with the
    // floor at -100. A peak of -3.2 gives negative zero, which number() prints as 0.
    const float ceilingDb = std::ceil(peak / 10.0f) * 10.0f;
    const float floorDb = ceilingDb - kRangeDb;

    // One time axis for both panels: pixel x covers the same span of each signal.
    const int rate = top.sampleRate();
    const int64_t longest = std::max(top.totalSamples(), bottom.totalSamples());
    const double seconds = double(longest) / rate;
    const double nyquistKhz = rate / 2000.0;

    auto paintPanel = [&](const Spectrogram& s, const std::string& label, int panelTop) {
        const std::string fitted = PixelFont::fitText(label, plotWidth, kScale);
        PixelFont::drawText(image, kLeft + (plotWidth - PixelFont::textWidth(fitted, kScale)) / 2,
                            panelTop - kLabelBand, fitted, kScale, kInk);
        for (int x = 0; x < plotWidth; ++x) {
            // Takes the sample under the pixel's centre. With 48000 samples on 600 pixels, x = 0
            // reads sample 40 and x = 599 reads 47960.
            const int64_t sample = int64_t((x + 0.5) * double(longest) / plotWidth);
            const bool inside = sample < s.totalSamples();
            // A sample below the signal's total maps to a column below columns(), so db() stays in
            // range. Past the end, column 0 is a mere placeholder and the pixel turns grey.
            const int c = inside ? int(sample * s.columns() / s.totalSamples()) : 0;
            for (int y = 0; y < kPanelHeight; ++y) {
                const int r = kPanelHeight - 1 - y;  // high frequencies at the top
                image.set(kLeft + x, panelTop + y, inside ? colourAt((s.db(c, r) - floorDb) / kRangeDb) : kNoSignal);
            }
        }
        // frequency axis
        const double step = tickStep(nyquistKhz, 6);
        // The small allowance keeps the tick at Nyquist when the added steps land slightly above
        // it.
        for (double khz = 0; khz <= nyquistKhz + 1e-9; khz += step) {
            const int y = panelTop + kPanelHeight - 1 - int(std::lround(khz / nyquistKhz * (kPanelHeight - 1)));
            image.fillRect(kLeft - kTick, y, kTick, 1, kInk);
            const std::string text = number(khz);
            // Labels end left of the tick. The clamp lifts the 0 kHz label so that it does not
            // hang below its panel.
            PixelFont::drawText(image, kLeft - kTick - 4 - PixelFont::textWidth(text, kScale),
                                std::clamp(y - kTextHeight / 2, panelTop - kTextHeight / 2, panelTop + kPanelHeight - kTextHeight),
                                text, kScale, kInk);
        }
    };
    const int firstPanel = kTop + kLabelBand;
    const int secondPanel = firstPanel + kPanelHeight + kPanelGap + kLabelBand;
    paintPanel(top, topLabel, firstPanel);
    paintPanel(bottom, bottomLabel, secondPanel);
    const std::string khz = "kHz";
    PixelFont::drawText(image, kLeft - kTick - 4 - PixelFont::textWidth(khz, kScale), kTop, khz, kScale, kInk);

    // time axis under the second panel
    const int axisY = secondPanel + kPanelHeight;
    // Allows about one label per 80 pixels: 600 pixels give at most 7 steps, so 10 s is marked
    // every 2 s.
    const double step = tickStep(seconds, std::max(1, plotWidth / 80));
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        const int x = kLeft + int(std::lround(t / seconds * (plotWidth - 1)));
        image.fillRect(x, axisY, 1, kTick, kInk);
        const std::string text = number(t);
        const int w = PixelFont::textWidth(text, kScale);
        // The last label is moved left so that it ends with the plot and stays clear of the colour
        // bar.
        PixelFont::drawText(image, std::min(x - w / 2, kLeft + plotWidth - w), axisY + kTick + 3, text, kScale, kInk);
    }
    const std::string timeTitle = "time (s)";
    PixelFont::drawText(image, kLeft + (plotWidth - PixelFont::textWidth(timeTitle, kScale)) / 2,
                        axisY + kTick + 3 + kTextHeight + 6, timeTitle, kScale, kInk);

    // colour scale beside the panels, from the top of the first to the bottom of the second
    const int barX = kLeft + plotWidth + 14;
    const int barTop = firstPanel;
    const int barHeight = secondPanel + kPanelHeight - firstPanel;
    for (int y = 0; y < barHeight; ++y)
        image.fillRect(barX, barTop + y, 14, 1, colourAt(1.0f - float(y) / float(barHeight - 1)));
    // Half a decibel of tolerance makes sure the floor gets its label too, ten labels in all.
    for (float db = ceilingDb; db >= floorDb - 0.5f; db -= 10.0f) {
        const int y = barTop + int(std::lround((ceilingDb - db) / kRangeDb * (barHeight - 1)));
        image.fillRect(barX + 14, y, kTick, 1, kInk);
        PixelFont::drawText(image, barX + 14 + kTick + 3,
                            std::clamp(y - kTextHeight / 2, barTop, barTop + barHeight - kTextHeight),
                            number(db), kScale, kInk);
    }
    PixelFont::drawText(image, barX, kTop, "dBFS", kScale, kInk);

    savePng(path, image);
}
