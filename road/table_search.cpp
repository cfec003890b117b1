#include "table_search.hpp"

#include <algorithm>

#include "candidate_reads.hpp"
#include "channel.hpp"
#include "error.hpp"
#include "files.hpp"
#include "record_walk.hpp"
#include "two_threads.hpp"

namespace drovenna {

namespace {

constexpr std::int64_t max_candidate = std::int64_t{64} << 20;
// A raw image's candidate is decoded this far first: a walk of anything but
// a table stops long before.
constexpr std::int64_t raw_prefix = std::int64_t{256} << 10;
// Candidates are scored in runs of this many, the runs shared out between
// the two threads: neighbours on the disc are read by one thread.
constexpr std::size_t run_length = 256;

// The files of the file systems, to line records up with: sorted by first
// sector, with the furthest end up to each, so that "lies wholly inside one
// file" is one binary search.
struct disc_files {
    std::vector<file_extent> files;
    std::vector<std::int64_t> reach;  // the largest end sector of files[0..i]
    std::int64_t image_sectors = 0;
};

disc_files files_of(const disc_file_systems& fs, std::int64_t image_sectors) {
    disc_files d;
    d.image_sectors = image_sectors;
    d.files = file_extents(fs);
    std::erase_if(d.files, [](const file_extent& file) { return file.length <= 0; });
    d.reach.reserve(d.files.size());
    std::int64_t reach = 0;
    for (const file_extent& file : d.files) {
        reach = std::max(reach, file.first + sectors_of(file.length));
        d.reach.push_back(reach);
    }
    return d;
}

bool lines_up(const disc_files& d, std::int64_t first, std::int64_t size) {
    const std::int64_t end = first + sectors_of(size);
    if (first < 0 || end > d.image_sectors) return false;
    auto after = std::upper_bound(d.files.begin(), d.files.end(), first,
                                  [](std::int64_t sector, const file_extent& f) { return sector < f.first; });
    if (after == d.files.begin()) return false;
    const std::size_t last = static_cast<std::size_t>(after - d.files.begin()) - 1;
    if (d.reach[last] >= end) return true;  // some file from before `first` reaches past the data
    // The exact file, in case it is longer than what reaches furthest (equal ends are covered above).
    for (std::size_t i = last + 1; i-- > 0 && d.files[i].first == first;) {
        if (d.files[i].length == size) return true;
    }
    return false;
}

enum class walk_outcome { table, not_table, needs_more };

// One layout's walk over a candidate of `length` bytes whose first
// `available` bytes can be read (the rest, if any, is needed only when the
// walk gets there).
walk_outcome walk_candidate(in_channel& channel, int layout, std::int64_t length, std::int64_t available,
                            const disc_files& d, table_candidate& score) {
    record_walk walk;
    walk.layout = layout;
    walk.quiet = true;  // thousands of files that are no table: most stop without an exception
    std::int64_t records = 0, lined_up = 0;
    // Bytes past those that can be read are not the candidate's: what the
    // walk did there tells nothing. A walk that failed at the end of what
    // could be read (meeting the end of its input) may have failed for want
    // of the bytes after it.
    auto failed = [&] {
        return input_offset(channel) >= available && available < length ? walk_outcome::needs_more
                                                                        : walk_outcome::not_table;
    };
    try {
        walk.base = input_byte(channel);
        file_record record;
        std::string_view name;
        for (;;) {
            const bool more = read_table_record(walk, channel, record, name);
            if (walk.stopped) return failed();
            if (input_offset(channel) > available)
                return available < length ? walk_outcome::needs_more : walk_outcome::not_table;
            if (!more) break;
            if (record.size == 0) continue;
            ++records;
            if (lines_up(d, line_sector(record.offset, walk.base), record.size)) ++lined_up;
        }
    } catch (const error& e) {
        if (e.kind == error_kind::sys_error) throw;
        return failed();
    }
    if (lined_up == 0) return walk_outcome::not_table;
    score.layout = layout;
    score.records = records;
    score.lined_up = lined_up;
    return walk_outcome::table;
}

// Whether `a` scores higher than `b`: the larger share, then the more records.
bool better(const table_candidate& a, const table_candidate& b) {
    if (b.layout < 0) return a.layout >= 0;
    if (a.layout < 0) return false;
    const std::int64_t left = a.lined_up * b.records, right = b.lined_up * a.records;
    if (left != right) return left > right;
    return a.lined_up > b.lined_up;
}

bool same_score(const table_candidate& a, const table_candidate& b) {
    return a.layout >= 0 && b.layout >= 0 && !better(a, b) && !better(b, a);
}

// Both layouts' walks over one candidate; the better score is kept (the
// episode II/III layout on a tie). A walk that needs more than the first
// bytes is walked again over more: for a raw image the first part decoded,
// then the whole.
void score_candidate(candidate_reader& reader, in_channel& channel, const disc_files& d,
                     std::vector<table_candidate>& candidates, std::size_t at, std::size_t run_end) {
    table_candidate& c = candidates[at];
    reader.decoded = 0;
    const bool raw = reader.image->layout == image_layout::raw;
    for (int layout : {layout_2, layout_1}) {
        table_candidate score = c;
        score.layout = -1;
        walk_outcome outcome = walk_candidate(channel, layout, c.length,
                                              load_first_bytes(reader, channel, candidates, at, run_end), d, score);
        if (outcome == walk_outcome::needs_more && raw && c.length > raw_prefix) {
            outcome = walk_candidate(channel, layout, c.length, load_more(reader, channel, c, raw_prefix), d, score);
        }
        if (outcome == walk_outcome::needs_more) {
            outcome = walk_candidate(channel, layout, c.length, load_more(reader, channel, c, c.length), d, score);
            if (!raw) park_at_end(reader);
        }
        if (outcome == walk_outcome::table && better(score, c)) c = score;
    }
}

// A file whose extent runs past the image's end is no candidate: its bytes
// are not all there to be read.
std::vector<table_candidate> candidates_of(const disc_file_systems& fs, std::int64_t image_sectors) {
    // Sorted as small plain values, made candidates once each.
    struct extent_source {
        std::int64_t first, length, iso_record, udf_entry;
    };
    std::vector<extent_source> sources;
    sources.reserve(fs.iso.records.size() + fs.udf.files.size());
    auto add = [&](std::int64_t first, std::int64_t length, std::int64_t iso_record, std::int64_t udf_entry) {
        if (length <= 0 || length > max_candidate || first < 0 || first > image_sectors - sectors_of(length)) return;
        sources.push_back({first, length, iso_record, udf_entry});
    };
    for (std::size_t i = 0; i < fs.iso.records.size(); ++i) {
        const fs_record& record = fs.iso.records[i];
        if (!record.directory) add(record.extent, record.length, static_cast<std::int64_t>(i), -1);
    }
    if (fs.udf_present && fs.udf.usable) {
        for (const udf_file& file : fs.udf.files) {
            if (file.first >= 0) add(file.first, file.length, -1, file.entry_sector);
        }
    }
    // Each extent once, under the first path met (the primary tree's): the
    // records are in that order, and the sort keeps it among equals.
    std::stable_sort(sources.begin(), sources.end(), [](const extent_source& a, const extent_source& b) {
        return a.first != b.first ? a.first < b.first : a.length < b.length;
    });
    sources.erase(std::unique(sources.begin(), sources.end(),
                              [](const extent_source& a, const extent_source& b) {
                                  return a.first == b.first && a.length == b.length;
                              }),
                  sources.end());
    std::vector<table_candidate> candidates(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        candidates[i].first = sources[i].first;
        candidates[i].length = sources[i].length;
        candidates[i].iso_record = sources[i].iso_record;
        candidates[i].udf_entry = sources[i].udf_entry;
    }
    return candidates;
}

// The path of a candidate the search reports (thousands are looked at; a
// few are named).
void name_candidate(const disc_file_systems& fs, table_candidate& c) {
    if (c.iso_record >= 0) {
        c.path = record_path(fs.iso, fs.iso.records[static_cast<std::size_t>(c.iso_record)]);
    } else if (c.udf_entry >= 0) {
        c.path = "(UDF entry at sector " + std::to_string(c.udf_entry) + ")";
    }
}

// Scores the candidates of one part (every other run, from run `part` on).
void score_share(const disc_image& image, const disc_files& d, std::vector<table_candidate>& candidates, int part,
                 const std::string& scratch_beside) {
    // Declared first, removed last: after the reader has closed it.
    temporary_file decoded;
    candidate_reader reader;
    reader.image = &image;
    open_file source;
    open_reading(source, image.path);
    reader.source = source.file;
    park_at_end(reader);
    if (image.layout == image_layout::raw && candidates.size() > static_cast<std::size_t>(part) * run_length) {
        make_scratch(decoded, reader, scratch_beside);
    }
    // The channel borrows the files (it is never marked open): they close with their owners.
    in_channel channel;
    for (std::size_t run = static_cast<std::size_t>(part) * run_length; run < candidates.size();
         run += 2 * run_length) {
        const std::size_t run_end = std::min(candidates.size(), run + run_length);
        for (std::size_t i = run; i < run_end; ++i) score_candidate(reader, channel, d, candidates, i, run_end);
    }
}

}  // namespace

table_search search_table(const disc_image& image, const disc_file_systems& fs, const std::string& scratch_beside) {
    table_search result;
    const disc_files d = files_of(fs, image.sectors);
    std::vector<table_candidate> candidates = candidates_of(fs, image.sectors);
    result.candidates = static_cast<std::int64_t>(candidates.size());

    // Two threads, each on every other candidate with files of its own: the
    // walks of thousands of small files are work for the processor, not the disc.
    on_two_threads([&](int part) { score_share(image, d, candidates, part, scratch_beside); });
    for (const table_candidate& c : candidates) {
        if (c.layout < 0) continue;
        if (result.best.empty() || better(c, result.best[0])) {
            if (!result.best.empty() && better(result.best[0], result.runner_up)) result.runner_up = result.best[0];
            result.best = {c};
        } else if (same_score(c, result.best[0])) {
            result.best.push_back(c);
        } else if (better(c, result.runner_up)) {
            result.runner_up = c;
        }
    }
    for (table_candidate& c : result.best) name_candidate(fs, c);
    name_candidate(fs, result.runner_up);
    return result;
}

std::string score_text(const table_candidate& candidate) {
    return std::to_string(candidate.lined_up) + " of " + std::to_string(candidate.records) +
           " records line up with the disc";
}

}  // namespace drovenna
