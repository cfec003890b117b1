/*
 * Turns digit values into upper-case hexadecimal characters, one at a time, into a fixed field of
 * a caller's buffer, or as a new text; every digit goes through hexa, so any out-of-range digit
 * ends in a Failure.
 */
#include "hex.hpp"

#include "error.hpp"

namespace drovenna {

unsigned char hexa(std::int64_t digit) {
    if (digit < 0 || digit > 15) fail("Fonction Hexa : Pas un chiffre \n");
    return static_cast<unsigned char>(upper_hex_digits[static_cast<std::size_t>(digit)]);
}

void create_hexa(std::int64_t value, std::int64_t count, std::string& buffer) {
    while (count > 0) {
        if (count > static_cast<std::int64_t>(buffer.size())) fail("Fonction Create-hexa : table trop petite \n");
        // Truncating division: the remainder carries the sign of the value.
        buffer[static_cast<std::size_t>(count - 1)] = static_cast<char>(hexa(value % 16));
        value /= 16;
        --count;
    }
}

std::string hex_text(std::int64_t value, int width) {
    std::string text;
    // The do-while gives zero one digit, "0"; then zeros pad to width: hex_text(255, 4) gives
    // "00FF".
    do {
        text.insert(text.begin(), static_cast<char>(hexa(value % 16)));
        value /= 16;
    } while (value > 0 || static_cast<int>(text.size()) < width);
    return text;
}

}  // namespace drovenna
