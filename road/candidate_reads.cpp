#include "candidate_reads.hpp"

#include <algorithm>
#include <cstring>

#include "error.hpp"
#include "platform.hpp"

namespace drovenna {

namespace {

// The first bytes a walk is given: most walks of what is no table end within them.
constexpr std::int64_t first_sectors = channel_buffer_size / sector_size;
static_assert(channel_buffer_size % sector_size == 0);

// The walk's channel reads from the candidate's first byte on; positions
// count from there.
void start_at(in_channel& channel, platform::file file, std::int64_t offset, const std::string& path) {
    channel.file = file;
    if (int code = platform::seek_to(file, offset)) raise_file_error(path, code);
    channel.offset = 0;
    channel.filled = 0;
    channel.current = 0;
}

enum class walk_outcome { table, not_table, needs_more };

std::int64_t first_sectors_of(const table_candidate& c) { return std::min(first_sectors, sectors_of(c.length)); }

// Reads the window from candidate `at` on, over the first sectors of the
// candidates after it in the run that fit (sorted by first sector).
void load_window(candidate_reader& reader, const std::vector<table_candidate>& candidates, std::size_t at,
                 std::size_t run_end) {
    const std::int64_t first = candidates[at].first;
    std::int64_t end = first + first_sectors_of(candidates[at]);
    for (std::size_t i = at + 1; i < run_end; ++i) {
        const std::int64_t needed_end = candidates[i].first + first_sectors_of(candidates[i]);
        if (needed_end - first > window_sectors || candidates[i].first - end > window_gap) break;
        end = std::max(end, needed_end);
    }
    const sector_outcome outcome = read_sectors(*reader.image, first, end - first, reader.window.get());
    reader.window_first = first;
    reader.window_good = outcome.ok() ? end - first : outcome.bad_sector - first;
}

}  // namespace

void park_at_end(candidate_reader& reader) {
    if (int code = platform::seek_to(reader.source, reader.image->bytes)) raise_file_error(reader.image->path, code);
}

std::int64_t load_first_bytes(candidate_reader& reader, in_channel& channel,
                              const std::vector<table_candidate>& candidates, std::size_t at, std::size_t run_end) {
    const table_candidate& c = candidates[at];
    // (Two candidates may start at one sector with different lengths.)
    if (reader.started == c.first && back_in_buffer(channel, 0)) return std::min(reader.first_read, c.length);
    const std::int64_t needed = first_sectors_of(c);
    if (c.first < reader.window_first || c.first + needed > reader.window_first + reader.window_good) {
        load_window(reader, candidates, at, run_end);
    }
    // A sector that is not whole ends what can be read (only at the window's first candidate).
    const std::int64_t good = std::clamp(reader.window_first + reader.window_good - c.first, std::int64_t{0}, needed);
    const std::int64_t read = good * sector_size;
    std::memcpy(channel.buffer, reader.window.get() + (c.first - reader.window_first) * sector_size,
                static_cast<std::size_t>(read));
    channel.file = reader.source;
    channel.offset = read;
    channel.filled = static_cast<int>(read);
    channel.current = 0;
    reader.started = c.first;
    reader.first_read = read;
    return std::min(read, c.length);
}

std::int64_t load_more(candidate_reader& reader, in_channel& channel, const table_candidate& c, std::int64_t wanted) {
    reader.started = -1;
    if (reader.image->layout == image_layout::cooked) {
        start_at(channel, reader.source, c.first * sector_size, reader.image->path);
        return c.length;
    }
    if (reader.decoded < wanted) {
        sector_outcome outcome = copy_data(*reader.image, c.first, wanted, reader.scratch.file, reader.scratch_path, 0);
        reader.decoded = outcome.ok() ? wanted : (outcome.bad_sector - c.first) * sector_size;
    }
    start_at(channel, reader.scratch.file, 0, "the search's scratch file");
    return std::min(reader.decoded, c.length);
}

void make_scratch(temporary_file& decoded, candidate_reader& reader, const std::string& beside) {
    reader.scratch.file = make_new(decoded, beside, "lbaunpack-search");
    reader.scratch.open = true;
    reader.scratch_path = decoded.path;
}

}  // namespace drovenna
