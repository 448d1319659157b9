// Reads a WAV, FLAC or Ogg file as interleaved floats, checking it is something we can process.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

class SoundFileReader {
public:
    /// Opens `path`. Throws CliError(kExitInput) when it cannot be read, is not WAV, FLAC or Ogg,
    /// holds no audio, or has a sample rate outside 8 ... 384 kHz.
    explicit SoundFileReader(const std::string& path);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int sampleRate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    int format() const { return info_.format; }
    /// Frames the file announces (what read() delivers for any well-formed file).
    int64_t frames() const { return info_.frames; }

    /// Reads up to `frames` frames into `interleaved` (frames × channels floats); returns the
    /// number read, 0 at the end. Throws CliError(kExitInput) on a read error.
    int64_t read(float* interleaved, int64_t frames);

    static constexpr int kMinRate = 8000;
    static constexpr int kMaxRate = 384000;

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};
