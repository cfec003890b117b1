/*
 * Turns numbers, path commands and raw bytes into SVG text and writes finished elements to an
 * output channel. markup_entity serves both append_xml_byte and xml_text_size, so a measured size
 * always matches the escaped output. svg_writer counts the bytes it puts out.
 */
#include "svg_text.hpp"

#include <charconv>

#include "hex.hpp"

namespace drovenna {

namespace {

// The entity of a markup character; empty for every other byte.
std::string_view markup_entity(unsigned char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        default:
            return {};
    }
}

// Control bytes and every byte from 0x7F up are written as \xNN.
bool shown_as_code(unsigned char c) { return c < 0x20 || c >= 0x7F; }

}  // namespace

void append_number(std::string& out, std::int64_t value) {
    // The longest int64 value, with its sign, takes 20 characters, so 24 is enough.
    char digits[24];
    auto done = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, done.ptr);
}

void append_point(std::string& out, char command, std::int64_t x, std::int64_t y) {
    out += command;
    append_number(out, x);
    out += ' ';
    append_number(out, y);
}

void append_line_to(std::string& out, char command, std::int64_t value) {
    out += command;
    append_number(out, value);
}


void append_xml_byte(std::string& out, unsigned char c) {
    const std::string_view entity = markup_entity(c);
    if (!entity.empty()) {
        out += entity;
    } else if (shown_as_code(c)) {
        out += "\\x";
        out += hex_text(c, 2);
    } else {
        out += static_cast<char>(c);
    }
}

std::size_t xml_text_size(unsigned char c) {
    const std::string_view entity = markup_entity(c);
    if (!entity.empty()) return entity.size();
    // Four bytes, for the form "\xNN".
    return shown_as_code(c) ? 4 : 1;
}

void append_text(std::string& out, std::string_view bytes) {
    for (char c : bytes) append_xml_byte(out, static_cast<unsigned char>(c));
}

void put(svg_writer& w, std::string_view text) {
    output_bytes(w.out, text);
    // Keeps a running total of every byte written through this writer.
    w.bytes += static_cast<std::int64_t>(text.size());
}

void put_element(svg_writer& w) {
    // clear keeps the string's capacity, so the next element reuses its memory.
    w.element += '\n';
    put(w, w.element);
    w.element.clear();
}


}  // namespace drovenna
