// Text rules on bytes: the case of ASCII letters, and how a piece of text
// that may hold anything is shown in a message.
// Only the 26 ASCII letters have a case here. Every other byte, UTF-8 and
// the old code pages included, is left as it is: the systems fold those
// each in their own way, and a name that differs there is another name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drovenna {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower_case(std::string_view text);
std::string ascii_upper_case(std::string_view text);

// Whether `text` ends with `tail` (in lower case) in any case of its letters.
bool ends_with_any_case(std::string_view text, std::string_view tail);

// The control bytes: below space, and DEL.
constexpr bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A piece of text as a message shows it: in double quotes, each control
// byte as \xNN (upper-case digits), cut after `longest` bytes with "..."
// after the closing quote. Other bytes go as they are.
std::string quoted_text(std::string_view text, std::size_t longest = 64);

}  // namespace drovenna
