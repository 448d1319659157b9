// Walks a command line option by option: "--name value", "--name=value", flags, positionals and "--".
#pragma once

#include <string_view>

class ArgReader {
public:
    /// argv[0] is skipped.
    ArgReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    /// Moves to the next argument; false when there is none.
    bool next();
    /// The current argument is a positional one (no leading '-', "-" itself, or anything after "--").
    bool positional() const { return positional_; }
    /// The whole current argument.
    std::string_view arg() const { return arg_; }
    /// The option's name without an inline "=value" ("--mix" for "--mix=20").
    std::string_view name() const { return name_; }
    /// The option's value: the inline one, or the next argument. Throws CliError (usage) when missing.
    std::string_view value();
    /// Throws CliError (usage) when a flag was given an inline value.
    void flag() const;

private:
    int argc_;
    const char* const* argv_;
    int i_ = 0;
    bool onlyPositional_ = false;
    bool positional_ = false;
    bool hasInline_ = false;
    std::string_view arg_, name_, inline_;
};
