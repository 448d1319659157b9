// Builds small tar and gzip byte strings in memory for archive tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace dfnr::test {

using Bytes = std::vector<uint8_t>;

inline Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

/// A ustar archive. Paths longer than 100 bytes get a pax extended header, as do all paths when
/// `pax` is set.
class TarBuilder {
public:
    explicit TarBuilder(bool pax = false) : pax_(pax) {}

    TarBuilder& file(const std::string& path, const std::string& content, char type = '0')
    {
        if (pax_ || path.size() > 100) {
            std::string record = " path=" + path + "\n";
            // The length prefix counts itself.
            size_t len = record.size() + 1;
            while (std::to_string(len).size() + record.size() != len)
                ++len;
            header("PaxHeader/x", std::to_string(len) + record, 'x');
        }
        header(path.substr(0, 100), content, type);
        return *this;
    }
    TarBuilder& folder(const std::string& path) { return file(path, "", '5'); }

    /// The archive with its two zero blocks at the end.
    Bytes finish() const
    {
        Bytes out = data_;
        out.resize(out.size() + 1024, 0);
        return out;
    }

private:
    void header(const std::string& name, const std::string& content, char type)
    {
        uint8_t h[512] = {};
        std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
        std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", 0644);
        std::snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo", static_cast<unsigned long long>(content.size()));
        std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0);
        h[156] = static_cast<uint8_t>(type);
        std::memcpy(h + 257, "ustar\0" "00", 8);
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (uint8_t b : h)
            sum += b;
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        data_.insert(data_.end(), h, h + 512);
        data_.insert(data_.end(), content.begin(), content.end());
        data_.resize((data_.size() + 511) / 512 * 512, 0);
    }

    bool pax_;
    Bytes data_;
};

/// One gzip member of `size` bytes; level 0 stores them, so that a fuzzer's mutations of the input
/// reach the tar and its members rather than deflate's bit stream.
inline Bytes gzip(const uint8_t* data, size_t size, int level = 6)
{
    z_stream z {};
    deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, size) + 64);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline Bytes gzip(const Bytes& raw) { return gzip(raw.data(), raw.size()); }

/// The smallest configuration the engine accepts, with the built-in values.
inline std::string minimal_config()
{
    return "[train]\nmodel = sorvanto3\ndevice = \n\n"
           "[df]\nsr = 48000\nfft_size = 960\nhop_size = 480\nnb_erb = 32\nnb_df = 96\nnorm_tau = 1\n"
           "min_nb_erb_freqs = 2\ndf_order = 5\ndf_lookahead = 2\n\n"
           "[sorvanto]\nconv_ch = 16\nconv_lookahead = 2\n";
}

/// An archive with placeholder network bytes and `config` in one folder.
inline Bytes model_archive(const std::string& config = minimal_config(), const std::string& folder = "m/")
{
    return gzip(TarBuilder(true)
                    .folder(folder.empty() ? "." : folder)
                    .file(folder + "enc.onnx", "ENC")
                    .file(folder + "erb_dec.onnx", "ERB")
                    .file(folder + "df_dec.onnx", "DF")
                    .file(folder + "config.ini", config)
                    .finish());
}

/// Writes `bytes` to a file of its own in the temporary folder and returns its path. The name joins
/// `name` with the process id and a count, so tests that ctest runs in parallel (each in its own
/// process) never write the same file; the files go when the process ends.
inline std::string write_temp(const std::string& name, const Bytes& bytes)
{
    struct Written {
        std::vector<std::string> paths;
        ~Written()
        {
            for (const std::string& p : paths)
                std::remove(p.c_str());
        }
    };
    static Written written;
    const std::string path = (std::filesystem::temp_directory_path()
                              / ("nimbus-" + std::to_string(getpid()) + "-" + std::to_string(written.paths.size()) + "-" + name))
                                 .string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    written.paths.push_back(path);
    return path;
}

}  // namespace dfnr::test
