/*
 * Opens a file through libsndfile and does all its checks in the constructor, so read works only
 * on a handle that passed them. Failures found on the way are turned into CliError with the path
 * in the message.
 */
#include "tools/SoundFileReader.h"

#include "tools/CliError.h"
#include "tools/SoundFormat.h"

#include <filesystem>

SoundFileReader::SoundFileReader(const std::string& path) : path_(path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw CliError(kExitInput, "cannot read '" + path + "': no such file");
    if (std::filesystem::is_directory(path, ec))
        throw CliError(kExitInput, "cannot read '" + path + "': it is a folder");

    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_)
        throw CliError(kExitInput, "cannot read '" + path + "': " + sf_strerror(nullptr) +
                                       " (WAV, FLAC and Ogg are supported)");
    // The destructor does not run for an object whose constructor throws, so the handle must be
    // closed here first.
    auto fail = [&](const std::string& why) {
        sf_close(file_);
        file_ = nullptr;
        throw CliError(kExitInput, "cannot process '" + path + "': " + why);
    };
    if (!isSupportedFormat(info_.format))
        fail("it is " + formatName(info_.format) + "; WAV, FLAC and Ogg are supported");
    if (info_.channels < 1) fail("it has no channels");
    if (info_.frames <= 0) fail("it holds no audio");
    // Both limits are accepted: 8000 Hz passes, 7999 Hz does not.
    if (info_.samplerate < kMinRate || info_.samplerate > kMaxRate)
        fail("its sample rate " + std::to_string(info_.samplerate) + " Hz is outside 8000 ... 384000 Hz");
}

SoundFileReader::~SoundFileReader() {
    if (file_) sf_close(file_);
}

int64_t SoundFileReader::read(float* interleaved, int64_t frames) {
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    // A short count alone is the normal end of the file; only together with a libsndfile error is
    // it a failure.
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR)
        throw CliError(kExitInput, "cannot read '" + path_ + "': " + sf_strerror(file_));
    return got;
}
