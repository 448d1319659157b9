/*
 * Parses INI text in one pass, line by line, into nested ordered maps. parse() trims each line,
 * skips blanks and comments, and either switches the current section or splits a key from its
 * value, which parse_value() unquotes and unescapes. A malformed line ends the parse through
 * fail(), so a caller gets a whole document or an exception with the line number.
 */
#include "core/IniDocument.h"

#include "core/Error.h"

namespace dfnr {

namespace {

std::string_view trim(std::string_view s)
{
    const char* ws = " \t\r\f\v";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

[[noreturn]] void fail(size_t line, const std::string& what)
{
    throw Error("line " + std::to_string(line) + ": " + what);
}

/// Appends the character an escape stands for; unknown escapes are kept as written.
void unescape(char c, std::string& out)
{
    switch (c) {
    case 't': out += '\t'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case '0': out += '\0'; break;
    case '\\': case '"': case '\'': case ';': case '#': case '=': case ':': out += c; break;
    default: out += '\\'; out += c; break;
    }
}

// raw arrives already trimmed, so plain spaces at the ends survive only inside quotes, while
// escapes such as \t are expanded after trimming and stay.
std::string parse_value(std::string_view raw, size_t line)
{
    std::string out;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
        const char quote = raw.front();
        size_t i = 1;
        for (;; ++i) {
            if (i >= raw.size())
                fail(line, "unterminated quoted value");
            const char c = raw[i];
            if (c == quote)
                break;
            // Consuming the escaped character here keeps an escaped quote from ending the value:
            // "a\"b" yields a"b.
            if (c == '\\' && i + 1 < raw.size())
                unescape(raw[++i], out);
            else
                out += c;
        }
        if (!trim(raw.substr(i + 1)).empty())
            fail(line, "text after the closing quote");
        return out;
    }
    for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept. Unknown escapes stay too,
        // so C:\dir is unchanged, while C:\new gets a line break.
        if (raw[i] == '\\' && i + 1 < raw.size())
            unescape(raw[++i], out);
        else
            out += raw[i];
    }
    return out;
}

}  // namespace

const std::string* IniSection::get(std::string_view key) const
{
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

const IniSection* IniDocument::section(std::string_view name) const
{
    const auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : &it->second;
}

IniDocument IniDocument::parse(std::string_view text)
{
    // Left in place, a byte order mark would hide the '[' of a section header on the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    IniDocument doc;
    IniSection* current = nullptr;
    size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const size_t nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                fail(line_no, "section header without closing ']'");
            // Map nodes do not move on insertion, so current stays valid as sections are added.
            current = &doc.sections_[std::string(trim(line.substr(1, line.size() - 2)))];
            continue;
        }
        // Only the first '=' splits: a=b=c gives key a and value b=c.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            fail(line_no, "expected 'key = value'");
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty())
            fail(line_no, "key without a name");
        if (current == nullptr)
            current = &doc.sections_[std::string()];
        current->set(std::string(key), parse_value(trim(line.substr(eq + 1)), line_no));
    }
    return doc;
}

}  // namespace dfnr
