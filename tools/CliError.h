// Errors the command-line tool reports to its user, each with the process exit code it ends in.
#pragma once

#include <stdexcept>
#include <string>

/// Process exit codes of nimbus-nr and nimbus-mic. Several files: the code of the first failure.
enum ExitCode : int {
    kExitOk = 0,
    kExitInternal = 1,  ///< unexpected failure inside the tool
    kExitUsage = 2,     ///< bad option, bad value, refused overwrite
    kExitInput = 3,     ///< input unreadable, empty or of an unsupported kind
    kExitModel = 4,     ///< model archive missing or not loadable
    kExitOutput = 5,    ///< output (or spectrogram) could not be written
    kExitServer = 6,    ///< nimbus-mic: the audio server cannot be reached or went away
};

/// A failure with a message meant for the user (no "error:" prefix; the caller adds it).
class CliError : public std::runtime_error {
public:
    CliError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};
