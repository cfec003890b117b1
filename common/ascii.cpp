/*
 * Applies the ASCII-only case rules of ascii.hpp to whole strings, and quotes text for messages
 * with control bytes shown as upper-case hex escapes.
 */
#include "ascii.hpp"

#include "hex.hpp"

namespace drovenna {

std::string ascii_lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool ends_with_any_case(std::string_view text, std::string_view tail) {
    // The end of `text` is lowered before comparing, so `tail` must already be lower case: "A.ISO"
    // ends with ".iso" but never with ".ISO".
    return text.size() >= tail.size() && ascii_lower_case(text.substr(text.size() - tail.size())) == tail;
}

std::string quoted_text(std::string_view text, std::size_t longest) {
    std::string out = "\"";
    for (char c : text.substr(0, longest)) {
        if (is_control_byte(c)) {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += upper_hex_digits[byte >> 4];
            out += upper_hex_digits[byte & 15];
        } else {
            out += c;
        }
    }
    // Text of exactly `longest` bytes gets a plain closing quote.
    return out + (text.size() > longest ? "\"..." : "\"");
}

}  // namespace drovenna
