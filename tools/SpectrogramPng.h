// Draws two spectrograms of one recording one above the other into a PNG file, with a time axis in
// seconds, frequency axes in kHz, a label over each panel and a colour scale in dBFS.
#pragma once

#include "tools/Spectrogram.h"

#include <string>

/// Writes `top` above `bottom` to `path`, each under its label (such as "input: talk.wav"). Both
/// share one time axis, as long as the longer of the two. Colours span 90 dB below the loudest
/// point of `top`, rounded up to 10 dB; the scale beside the panels gives them in dBFS (0 dBFS: a
/// full-scale sine). Throws CliError(kExitOutput) when the file cannot be written.
void writeSpectrogramPng(const std::string& path, const Spectrogram& top, const std::string& topLabel,
                         const Spectrogram& bottom, const std::string& bottomLabel);

