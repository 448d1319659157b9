// Strict parsers for configuration numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace dfnr {

/// Decimal digits with an optional leading '+', fitting in 64 bits. Throws Error otherwise.
uint64_t parse_unsigned(std::string_view text);

/// A finite decimal floating-point number (sign, fraction, exponent). Throws Error otherwise.
float parse_float(std::string_view text);

}  // namespace dfnr
