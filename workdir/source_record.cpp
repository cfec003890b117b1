#include "source_record.hpp"

#include <cstdint>
#include <string_view>

#include "channel.hpp"
#include "platform.hpp"
#include "record_file.hpp"

namespace drovenna {

namespace {

// A record longer than this is no record of ours: the longest path a
// system takes is 32,767 wide characters, at most three bytes each.
constexpr std::int64_t max_record_bytes = 3 * 32'768 + 2 + 16;

constexpr std::string_view unfinished_line = "unfinished\n";

// The path of the record's text after its `header`, or empty.
std::string recorded_path(const work_folder& work, std::string_view header) {
    std::string bytes;
    if (!read_record_file(work.source, header, max_record_bytes, bytes)) return "";
    bytes.erase(0, header.size());
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    if (bytes.find_first_of(std::string("\0\n\r", 3)) != std::string::npos) return "";
    return bytes;
}

}  // namespace

std::string read_source_record(const work_folder& work) {
    // One line: an unfinished record has two.
    return recorded_path(work, "");
}

std::string read_unfinished_source_record(const work_folder& work) { return recorded_path(work, unfinished_line); }

void write_source_record(const work_folder& work, const std::string& image, bool finished) {
    std::string full;
    if (int code = platform::full_path(image, full)) raise_file_error(image, code);
    temporary_file temp;
    write_record_file(temp, work.source, std::string(finished ? "" : unfinished_line) + full + "\n");
}

}  // namespace drovenna
