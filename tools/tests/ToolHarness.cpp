/*
 * Starts the program under test as a child process and makes, writes and reads the sound files it
 * works on. runTool sends the child's output to files, waits for its end and returns the text with
 * the exit code. Sounds are interleaved floats in memory whatever the file format, so tests can
 * compare them directly. A temporary folder goes with its object, so its files must be read before
 * that.
 */
#include "ToolHarness.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

ToolResult runTool(const std::vector<std::string>& args) {
    // A folder of its own, so the captured text never shows up in a test's file list.
    TempFolder capture;
    const std::string outPath = (capture / "out.txt").string();
    const std::string errPath = (capture / "err.txt").string();

    std::vector<std::string> argv{NIMBUS_NR_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv`, which must not change from here on; execv
    // needs the null at the end.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        FILE* o = std::freopen(outPath.c_str(), "w", stdout);
        FILE* e = std::freopen(errPath.c_str(), "w", stderr);
        if (o && e) execv(cargv[0], cargv.data());
        // Reached only if the redirection or execv failed. _exit skips the exit handlers and
        // buffers copied from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolResult r;
    // A child ended by a signal gives -1, which matches no expected code.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = fileBytes(outPath);
    r.err = fileBytes(errPath);
    return r;
}

void writeSound(const fs::path& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.sampleRate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, sound.samples.data(), sound.frames());
    sf_close(f);
}

Sound readSound(const fs::path& path) {
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f) return s;
    s.sampleRate = info.samplerate;
    s.channels = info.channels;
    s.format = info.format;
    s.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, s.samples.data(), info.frames);
    // Shrinks to the frames really decoded, if fewer than the header announced.
    s.samples.resize(size_t(got) * size_t(info.channels));
    sf_close(f);
    return s;
}

Sound makeNoisyTone(int sampleRate, int channels, int format, double seconds) {
    Sound s{sampleRate, channels, format, {}};
    const int64_t n = int64_t(seconds * sampleRate);
    // The fixed seed makes equal calls return equal sounds.
    std::mt19937 rng(1234);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    s.samples.resize(size_t(n) * size_t(channels));
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / sampleRate;
        // The tone sounds for 0.25 s of every 0.4 s; at 0.3 s there is only noise.
        const double gate = std::fmod(t, 0.4) < 0.25 ? 1.0 : 0.0;
        double v = 0.0;
        for (int h = 1; h <= 4; ++h) v += 0.15 / h * std::sin(2.0 * std::numbers::pi * 220.0 * h * t);
        for (int c = 0; c < channels; ++c) s.samples[size_t(i * channels + c)] = float(gate * v) + noise(rng);
    }
    return s;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "nimbus-cli-test-XXXXXX").string();
    // mkdtemp writes the final name into `pattern` itself.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error code version does not throw on a failed removal, which a destructor must not do.
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::list() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
