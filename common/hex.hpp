// Hexadecimal digits, and the fixed-width upper-case text of the listing lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drovenna {

// The digits by their value: upper case as the listing and the messages
// write them, lower case as the work folder's records write digests.
constexpr std::string_view upper_hex_digits = "0123456789ABCDEF";
constexpr std::string_view lower_hex_digits = "0123456789abcdef";

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The character of one digit value 0..15; anything else is a Failure.
unsigned char hexa(std::int64_t digit);

// Writes the `count` low hexadecimal digits of `value` into buffer[0..count),
// most significant first, working from the right. Values too large simply
// lose their high digits. A negative value fails at its first non-zero digit,
// after the zero digits to its right have been stored. A count larger than
// the buffer fails before anything is stored.
void create_hexa(std::int64_t value, std::int64_t count, std::string& buffer);

// A non-negative value in upper-case hexadecimal, at least `width` digits,
// for the texts of error messages.
std::string hex_text(std::int64_t value, int width = 1);

}  // namespace drovenna
