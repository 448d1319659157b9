/*
 * Translates between file names, libsndfile format values and display names. A format value
 * combines a container and a sample encoding, which the functions separate with TYPEMASK and
 * SUBMASK. The choice of an output format tries the input's encoding first and then falls back
 * step by step.
 */
#include "tools/SoundFormat.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

int majorFormatForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav") return SF_FORMAT_WAV;
    if (ext == ".flac") return SF_FORMAT_FLAC;
    if (ext == ".ogg" || ext == ".oga") return SF_FORMAT_OGG;
    return 0;
}

bool isSupportedFormat(int sfFormat) {
    const int major = sfFormat & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
           major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG;
}

static bool formatWorks(int format, int sampleRate, int channels) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    return sf_format_check(&info) != 0;
}

int outputFormatFor(int inputFormat, int outputMajor, int sampleRate, int channels) {
    const int sub = inputFormat & SF_FORMAT_SUBMASK;
    const int inMajor = inputFormat & SF_FORMAT_TYPEMASK;
    // A WAVEX or RF64 input written as .wav keeps its own container (needed for many channels or
    // for more than 4 GiB).
    const bool wavVariant = inMajor == SF_FORMAT_WAVEX || inMajor == SF_FORMAT_RF64;
    const int major = (outputMajor == SF_FORMAT_WAV && wavVariant) ? inMajor : outputMajor;

    // A 16-bit WAV written to FLAC keeps PCM_16 here. A float WAV fails this test for FLAC, counts
    // as wide and becomes PCM_24; an 8-bit unsigned WAV also fails but is not wide, and becomes
    // PCM_16.
    if (formatWorks(major | sub, sampleRate, channels)) return major | sub;
    if (major == SF_FORMAT_OGG) return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    const bool wide = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_PCM_32 ||
                      sub == SF_FORMAT_PCM_24;
    if (wide && formatWorks(major | SF_FORMAT_PCM_24, sampleRate, channels)) return major | SF_FORMAT_PCM_24;
    return major | SF_FORMAT_PCM_16;
}

std::string formatName(int sfFormat) {
    switch (sfFormat & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return "WAV";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_OGG: return "Ogg";
        default: {
            SF_FORMAT_INFO info{};
            info.format = sfFormat & SF_FORMAT_TYPEMASK;
            // This query concerns the library and not an open file, hence the null handle.
            if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
                return info.name;
            return "an unknown format";
        }
    }
}
