// The file formats nimbus-nr reads and writes (WAV, FLAC, Ogg), in libsndfile's terms.
#pragma once

#include <string>

/// The libsndfile major format (SF_FORMAT_WAV, SF_FORMAT_FLAC, SF_FORMAT_OGG) that a file name's
/// extension asks for (case-insensitive .wav, .flac, .ogg, .oga), or 0 for any other name.
int majorFormatForPath(const std::string& path);

/// True when libsndfile's full format value is WAV (also WAVEX, RF64), FLAC or Ogg.
bool isSupportedFormat(int sfFormat);

/// The full format to write a file of major format `outputMajor` from an input of format
/// `inputFormat`: the input's sample encoding when the output can hold it at this rate and
/// channel count, else the nearest one (24-bit PCM for float or 32-bit sources in FLAC, 16-bit
/// PCM otherwise, Vorbis in Ogg).
int outputFormatFor(int inputFormat, int outputMajor, int sampleRate, int channels);

/// "WAV", "FLAC" or "Ogg" for a supported format; a short description otherwise.
std::string formatName(int sfFormat);
