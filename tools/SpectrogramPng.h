// Draws two spectrograms of equal width one above the other into a PNG file.
#pragma once

#include "tools/Spectrogram.h"

#include <string>

/// Writes `top` above `bottom` (separated by a thin band) to `path`. Colours span 90 dB below the
/// loudest point of `top`. Throws CliError(kExitOutput) when the file cannot be written.
void writeSpectrogramPng(const std::string& path, const Spectrogram& top, const Spectrogram& bottom);
