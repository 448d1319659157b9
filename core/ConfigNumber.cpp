/*
 * Turns text into numbers by strict, locale-independent rules: the whole text must be consumed,
 * and spaces are refused. Failures leave as an Error quoting the original text, including a
 * leading plus already stripped for parsing.
 */
#include "core/ConfigNumber.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/Error.h"

namespace dfnr {

uint64_t parse_unsigned(std::string_view text)
{
    const std::string quoted = "\"" + std::string(text) + "\"";
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        throw Error("cannot parse an unsigned integer from " + quoted);
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            throw Error("invalid digit in unsigned integer " + quoted);
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 passes and gives UINT64_MAX, while digit 6 lowers the limit
        // to 1844674407370955160 and throws.
        if (value > (UINT64_MAX - d) / 10)
            throw Error("unsigned integer " + quoted + " is too large for 64 bits");
        value = value * 10 + d;
    }
    return value;
}

float parse_float(std::string_view text)
{
    const std::string quoted = "\"" + std::string(text) + "\"";
    std::string_view s = text;
    // from_chars does not accept a leading plus.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    // Only decimal digits, sign, point and exponent: from_chars alone would accept "inf" and "nan".
    bool any_digit = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            any_digit = true;
        else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
            throw Error("invalid float literal " + quoted);
    }
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "1.5e" or "1.2.3".
    if (!any_digit || ec == std::errc::invalid_argument || end != s.data() + s.size())
        throw Error("invalid float literal " + quoted);
    if (ec == std::errc::result_out_of_range || !std::isfinite(value))
        throw Error("float literal " + quoted + " is out of range");
    return value;
}

}  // namespace dfnr
