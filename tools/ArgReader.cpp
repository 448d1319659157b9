/*
 * Classifies one argument per next() call and keeps views into argv rather than copies. value()
 * moves the same index on, so call it at most once for an option without an inline value.
 */
#include "tools/ArgReader.h"

#include "tools/CliError.h"

#include <string>

bool ArgReader::next() {
    while (++i_ < argc_) {
        arg_ = argv_[i_];
        name_ = arg_;
        hasInline_ = false;
        inline_ = {};
        // The empty test comes before arg_[0], which must not be read from an empty view.
        positional_ = onlyPositional_ || arg_.empty() || arg_[0] != '-' || arg_ == "-";
        if (positional_) return true;
        if (arg_ == "--") {
            onlyPositional_ = true;
            continue;
        }
        // Only long options are split, so "-j=4" keeps that whole text as its name.
        if (arg_.starts_with("--"))
            if (const auto eq = arg_.find('='); eq != std::string_view::npos) {
                name_ = arg_.substr(0, eq);
                inline_ = arg_.substr(eq + 1);
                hasInline_ = true;
            }
        return true;
    }
    return false;
}

std::string_view ArgReader::value() {
    if (hasInline_) return inline_;
    if (i_ + 1 >= argc_) throw CliError(kExitUsage, std::string(name_) + " needs a value");
    return argv_[++i_];
}

void ArgReader::flag() const {
    if (hasInline_) throw CliError(kExitUsage, std::string(name_) + " takes no value");
}
