// Helpers for tests that run the nimbus-nr program on small generated sound files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// Exit code and captured output of one run of nimbus-nr.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs nimbus-nr with `args` (no shell involved).
ToolResult runTool(const std::vector<std::string>& args);

/// A decoded sound file: interleaved samples.
struct Sound {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;  ///< libsndfile format
    std::vector<float> samples;
    int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
    float at(int64_t frame, int channel = 0) const { return samples[size_t(frame * channels + channel)]; }
};

/// Writes `sound` to `path` with its format; fails the test on error.
void writeSound(const std::filesystem::path& path, const Sound& sound);
/// Reads `path`; fails the test on error.
Sound readSound(const std::filesystem::path& path);

/// Speech-like test signal: a 220 Hz tone with harmonics, gated on and off, plus seeded noise.
Sound makeNoisyTone(int sampleRate, int channels, int format, double seconds);

/// The file's bytes, to check it was not touched.
std::string fileBytes(const std::filesystem::path& path);

/// A fresh empty folder for one test, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    /// Names of the files in the folder, sorted.
    std::vector<std::string> list() const;

private:
    std::filesystem::path path_;
};
