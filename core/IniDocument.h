// A parsed INI document: named sections of key/value texts, looked up by exact name.
//
// Dialect: "[name]" opens a section; "key = value" defines a key (whitespace around key and value
// removed, the value may be empty); lines starting with ';' or '#' are comments. A value may be
// quoted with '"' or '\'' (keeping inner whitespace) and may hold backslash escapes (\\ \" \' \; \#
// \= \: \t \n \r \0). Keys before the first section belong to the unnamed section "". A repeated
// section continues the earlier one; a repeated key keeps the last value.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace dfnr {

class IniSection {
public:
    /// The value of `key` (exact case), or null when absent.
    const std::string* get(std::string_view key) const;
    void set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

class IniDocument {
public:
    /// Parses UTF-8 text. Throws Error naming the line of a malformed section header, a line that
    /// is neither a section, a key nor a comment, or an unterminated quote.
    static IniDocument parse(std::string_view text);

    /// The section named `name` (exact case), or null when absent.
    const IniSection* section(std::string_view name) const;
    bool empty() const { return sections_.empty(); }

private:
    std::map<std::string, IniSection, std::less<>> sections_;
};

}  // namespace dfnr
