#include "source_record.hpp"

#include <cstdint>

#include "channel.hpp"
#include "interrupt_slots.hpp"
#include "platform.hpp"
#include "record_file.hpp"

namespace drovenna {

namespace {

// A record longer than this is no record of ours: the longest path a
// system takes is 32,767 wide characters, at most three bytes each.
constexpr std::int64_t max_record_bytes = 3 * 32'768 + 2;

}  // namespace

std::string read_source_record(const work_folder& work) {
    std::string bytes;
    if (!read_record_file(work.source, "", max_record_bytes, bytes)) return "";
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    if (bytes.find_first_of(std::string("\0\n\r", 3)) != std::string::npos) return "";
    return bytes;
}

void write_source_record(const work_folder& work, const std::string& image) {
    std::string full;
    if (int code = platform::full_path(image, full)) raise_file_error(image, code);
    temporary_file temp(interrupt_slot::source_record);
    write_record_file(temp, work.source, full + "\n");
}

}  // namespace drovenna
