// Writes a sound file so that the target is replaced only by a complete result: the audio goes to
// a temporary file in the target's folder, which commit() renames over the target. Until then
// (and when anything fails) the target is left as it was and the temporary file is removed.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

class SoundFileWriter {
public:
    /// Creates the temporary file next to `target`. `format` is a full libsndfile format.
    /// Throws CliError(kExitOutput) when the folder is not writable or the format is refused.
    SoundFileWriter(const std::string& target, int format, int sampleRate, int channels);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    /// Appends `frames` interleaved frames. Throws CliError(kExitOutput) on a write error.
    void write(const float* interleaved, int64_t frames);

    /// Finishes the file and moves it over the target; the target keeps its permissions if it
    /// existed. Throws CliError(kExitOutput) on failure, leaving the target untouched.
    void commit();

    /// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files being written (by any thread)
    /// before the process ends with the signal. Call once from main.
    static void removeTemporaryOnSignals();

private:
    void discard();

    std::string target_;
    std::string tempPath_;
    SNDFILE* file_ = nullptr;
    bool committed_ = false;
    int signalSlot_ = -1;  ///< where the signal handler finds tempPath_
};
