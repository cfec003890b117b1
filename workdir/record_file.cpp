#include "record_file.hpp"

#include "channel.hpp"

namespace drovenna {

bool read_record_file(const std::string& path, std::string_view header, std::int64_t max_bytes, std::string& text) {
    if (read_small_file(path, max_bytes, text) != 0) return false;
    return static_cast<std::int64_t>(text.size()) <= max_bytes && text.starts_with(header);
}

platform::file begin_record_file(temporary_file& temp, const std::string& path) {
    platform::file f;
    make_free(temp, path, "record", [&f](const std::string& name) { return platform::create_new_file(name, f); });
    return f;
}

void write_record_file(temporary_file& temp, const std::string& path, std::string_view text) {
    if (!temp.present) platform::close_file(begin_record_file(temp, path));
    out_channel& out = open_out(temp.path);
    output_bytes(out, text);
    close_out(out);
    commit(temp, path);
}

}  // namespace drovenna
