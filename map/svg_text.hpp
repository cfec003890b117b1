// The SVG as text: numbers and path commands, the XML text of any bytes
// (one escape table for the text and its size), and the writer that puts
// the elements out as they are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel.hpp"

namespace drovenna {

void append_number(std::string& out, std::int64_t value);
// A path command and its point: "M12 30".
void append_point(std::string& out, char command, std::int64_t x, std::int64_t y);
// A path command and its one value: "H140".
void append_line_to(std::string& out, char command, std::int64_t value);

// A byte from the table as XML text: the five markup characters as
// entities, every byte outside printable ASCII as \xNN (the checker shows
// control bytes so too), so that any path keeps the file well-formed
// whatever its code page.
void append_xml_byte(std::string& out, unsigned char c);
// The bytes append_xml_byte makes of `c`.
std::size_t xml_text_size(unsigned char c);
void append_text(std::string& out, std::string_view bytes);

struct svg_writer {
    out_channel& out;
    std::int64_t bytes = 0;
    std::int64_t runs = 0;
    std::string element;  // the one being made, its memory kept from one to the next
};

void put(svg_writer& w, std::string_view text);
// Puts out the element made in w.element, on a line of its own.
void put_element(svg_writer& w);

}  // namespace drovenna
