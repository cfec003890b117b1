/*
 * Reads byte runs and little-endian fields from an input channel, and writes the open directories
 * as a backslash path. Each reader copies from the channel's buffer when buffered_ahead already
 * holds every byte it needs. Otherwise it takes the bytes one at a time through input_byte, which
 * raises End_of_file at the end of the input.
 */
#include "fields.hpp"

#include "byte_fields.hpp"
#include "error.hpp"

namespace drovenna {

std::string read_bytes(in_channel& in, std::int64_t n) {
    if (n < 0) raise_invalid_argument("String.create");
    std::string_view ahead = buffered_ahead(in);
    if (static_cast<std::size_t>(n) <= ahead.size()) {
        // All of them in the buffer already: one copy.
        std::string bytes(ahead.substr(0, static_cast<std::size_t>(n)));
        consume(in, static_cast<std::size_t>(n));
        return bytes;
    }
    // If End_of_file is raised partway, the bytes already taken stay consumed.
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (auto& b : bytes) b = static_cast<char>(input_byte(in));
    return bytes;
}

// The record length counts three bytes besides the name, so n = 10 reads 7 bytes, and an n below 3
// fails in read_bytes.
std::string read_name(std::int64_t n, in_channel& in) { return read_bytes(in, n - 3); }

std::int64_t read_lba_offset(in_channel& in, std::int64_t base) {
    std::string_view ahead = buffered_ahead(in);
    if (ahead.size() >= 3) {
        // In the buffer already: no check per byte.
        auto b = reinterpret_cast<const unsigned char*>(ahead.data());
        consume(in, 3);
        // Sector 0x000105 with base 5 gives 0x100 * 2048 = 0x80000, and a sector below the base
        // gives a negative offset.
        return (get_le24(b) - base) * 2048;
    }
    unsigned char b[3];
    for (unsigned char& byte : b) byte = static_cast<unsigned char>(input_byte(in));
    return (get_le24(b) - base) * 2048;
}

std::int64_t read_u32(in_channel& in) {
    std::string_view ahead = buffered_ahead(in);
    if (ahead.size() >= 4) {
        auto b = reinterpret_cast<const unsigned char*>(ahead.data());
        consume(in, 4);
        return get_le32(b);
    }
    unsigned char b[4];
    for (unsigned char& byte : b) byte = static_cast<unsigned char>(input_byte(in));
    return get_le32(b);
}

// An empty list gives "\", and {"A", "B"} gives "\A\B\"; write_dir_path writes the same bytes
// straight into a channel.
std::string dir_path(const dir_list& dirs) {
    std::string path = "\\";
    for (const auto& name : dirs) {
        path += name;
        path += '\\';
    }
    return path;
}

void write_dir_path(out_channel& out, const dir_list& dirs) {
    output_byte(out, '\\');
    for (const auto& name : dirs) {
        output_bytes(out, name);
        output_byte(out, '\\');
    }
}

}  // namespace drovenna
