#include "record_file.hpp"

#include "channel.hpp"

namespace drovenna {

bool read_record_file(const std::string& path, std::string_view header, std::int64_t max_bytes, std::string& text) {
    if (read_small_file(path, max_bytes, text) != 0) return false;
    return static_cast<std::int64_t>(text.size()) <= max_bytes && text.starts_with(header);
}

platform::file begin_record_file(temporary_file& temp, const std::string& path) {
    return make_new(temp, path, "record");
}

void write_record_file(temporary_file& temp, const std::string& path, std::string_view text) {
    // A record begun earlier (its file made to read the clock) is opened
    // again; else the file just made is written as it is.
    out_channel& out = temp.present ? open_out(temp.path) : adopt_out(begin_record_file(temp, path));
    output_bytes(out, text);
    close_out(out);
    commit(temp, path);
}

}  // namespace drovenna
