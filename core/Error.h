// Failures inside the suppression core.
//
// Error carries a message with its causes already rendered, outermost first, joined by ": ".
// InternalFailure marks faults that the C interface reports only as a generic creation failure
// (a missing configuration section or key, an undecodable archive path, rejected spectral sizes).
#pragma once

#include <stdexcept>
#include <string>

namespace dfnr {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    /// "message: cause".
    Error(const std::string& message, const std::string& cause) : std::runtime_error(message + ": " + cause) {}
};

class InternalFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace dfnr
