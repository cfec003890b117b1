// The lbarepack program: changed game files into a new disc image, every
// other file kept at its sector, the game's table and the disc's file
// system updated together.
//
// A game reads its files by the sector numbers of its own table, so no file
// moves unless it must: a replacement that fits the old sectors, which
// nothing else uses, goes there; any other is appended after the image's
// last sector. Everything is checked before the first byte is written, the
// new image is written under a temporary name, read back and verified, and
// only then takes its name.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check.hpp"
#include "error.hpp"
#include "file_names.hpp"
#include "hex.hpp"
#include "image.hpp"
#include "iso9660.hpp"
#include "listing.hpp"
#include "placement.hpp"
#include "platform.hpp"
#include "program.hpp"
#include "rebuild.hpp"
#include "report.hpp"

namespace drovenna {
namespace {

constexpr std::int64_t block_sectors = 512;  // 1 MiB: the unit of every comparison and scan
constexpr std::int64_t block_bytes = block_sectors * sector_size;
constexpr std::int64_t max_replacement = std::int64_t{1} << 32;   // the listing's size field holds less
constexpr std::int64_t max_table_sector = std::int64_t{1} << 24;  // the table's 24-bit sector field
constexpr std::int64_t dvd_capacity = 4'700'372'992;
constexpr std::int64_t cd_capacity = 360'000 * sector_size;
constexpr int max_folder_depth = 64;

std::string sector_text(std::int64_t sector) { return hex_text(sector, 6); }

// A listing line as the placement sees it; line i is listing line i + 1.
struct line_info {
    std::int64_t start = 0;     // its first byte in the listing
    std::int64_t position = 0;  // of its location field in the table
    std::int64_t first = 0;     // its first sector
    std::int64_t size = 0;
};

// The lines by the hash of their paths, to match replacement files with.
struct path_hash {
    std::uint64_t hash = 0;
    std::uint32_t line = 0;  // index in the lines
    bool operator<(const path_hash& other) const { return hash != other.hash ? hash < other.hash : line < other.line; }
};
using path_hashes = std::vector<path_hash>;

enum class placement { unchanged, in_place, moved };

struct replacement {
    std::size_t line = 0;  // index in the lines, by line number
    std::string file;      // the replacement file
    std::string path;      // the listing path it replaces
    std::int64_t size = 0;
    placement where = placement::unchanged;
    std::int64_t new_first = 0;
    std::size_t unit = 0;  // the replacements that share one new extent
};

// Replacements that are written once, to one extent.
struct unit {
    std::size_t leader = 0;  // the replacement whose file is written
    std::int64_t old_first = 0, old_sectors = 0;
    std::int64_t lines = 0;
    bool owns_old = false;  // nothing else uses the old sectors: the rest of them is zero-filled
};

struct repack_job {
    std::string table_name, listing_name, image_name, files_dir, new_image_name, new_listing_name;
    disc_image image;
    iso_volume volume;
    std::int64_t base = 0;
    diagnostics found;
    std::vector<line_info> lines;
    path_hashes exact, folded;  // of the paths as written, and with letter case folded
    std::vector<replacement> replaced;
    std::vector<unit> units;
    std::int64_t table_first = -1, table_size = 0;
    std::int64_t append_first = 0;  // where moved data begins
    std::int64_t new_end = 0;       // the sectors of the new image
    std::int64_t old_volume_sectors = 0;
    std::int64_t bytes_written = 0;
};

// Reading and comparing ----------------------------------------------------------

bool read_sector(void* context, std::int64_t sector, unsigned char* data) {
    const disc_image& image = *static_cast<const disc_image*>(context);
    if (sector < 0 || sector >= image.sectors) return false;
    return read_sectors(image, sector, 1, data).ok();
}

struct open_file {
    platform::file file;
    bool open = false;
    open_file() = default;
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file() {
        if (open) platform::close_file(file);
    }
};

void open_reading(open_file& f, const std::string& path) {
    if (int code = platform::open_for_reading(path, f.file)) raise_file_error(path, code);
    f.open = true;
}

void open_updating(open_file& f, const std::string& path) {
    if (int code = platform::open_for_update(path, f.file)) raise_file_error(path, code);
    f.open = true;
}

std::int64_t file_size(const std::string& path) {
    open_file f;
    open_reading(f, path);
    std::int64_t size = 0;
    if (int code = platform::size_of_file(f.file, size)) raise_file_error(path, code);
    return size;
}

// Reads exactly `count` bytes at `offset`; fewer only at the end of the file.
std::int64_t read_exactly(platform::file f, const std::string& path, std::int64_t offset, unsigned char* buffer,
                          std::int64_t count) {
    std::int64_t got = 0;
    if (int code = platform::read_at(f, offset, buffer, count, got)) raise_file_error(path, code);
    return got;
}

// Whether the file's `size` bytes equal the image's data from sector `first` on.
bool file_equals_sectors(const std::string& path, std::int64_t size, const disc_image& image, std::int64_t first) {
    if (first < 0 || first + sectors_of(size) > image.sectors) return false;
    open_file f;
    open_reading(f, path);
    std::vector<unsigned char> wanted(block_bytes), found(block_bytes);
    for (std::int64_t done = 0; done < size; done += block_bytes) {
        std::int64_t n = std::min(block_bytes, size - done);
        if (read_exactly(f.file, path, done, wanted.data(), n) != n) return false;
        if (!read_sectors(image, first + done / sector_size, sectors_of(n), found.data()).ok()) return false;
        if (!std::equal(wanted.begin(), wanted.begin() + n, found.begin())) return false;
    }
    return true;
}

bool same_file_bytes(const std::string& a, const std::string& b, std::int64_t size) {
    open_file fa, fb;
    open_reading(fa, a);
    open_reading(fb, b);
    std::vector<unsigned char> ba(block_bytes), bb(block_bytes);
    for (std::int64_t done = 0; done < size; done += block_bytes) {
        std::int64_t n = std::min(block_bytes, size - done);
        if (read_exactly(fa.file, a, done, ba.data(), n) != n || read_exactly(fb.file, b, done, bb.data(), n) != n) {
            return false;
        }
        if (!std::equal(ba.begin(), ba.begin() + n, bb.begin())) return false;
    }
    return true;
}

// Before anything is written: the outputs ------------------------------------------

// An output that names an input or the other output, also through a link,
// would destroy what the run reads.
void check_outputs(repack_job& job) {
    const std::string* inputs[] = {&job.table_name, &job.listing_name, &job.image_name};
    const std::string* outputs[] = {&job.new_image_name, &job.new_listing_name};
    for (const std::string* output : outputs) {
        platform::file_identity out_id;
        if (!platform::identity_of_path(*output, out_id)) continue;
        for (const std::string* input : inputs) {
            platform::file_identity in_id;
            if (platform::identity_of_path(*input, in_id) && in_id == out_id) {
                diagnose(job.found, *output, 0, true, "this output is the input " + *input + ": choose another name");
            }
        }
    }
    platform::file_identity a, b;
    if (job.new_image_name == job.new_listing_name || (platform::identity_of_path(job.new_image_name, a) &&
                                                       platform::identity_of_path(job.new_listing_name, b) && a == b)) {
        diagnose(job.found, job.new_listing_name, 0, true, "the new listing and the new image are one file");
    }
}

// The lines and the replacement files ---------------------------------------------------

void index_lines(repack_job& job) {
    auto listing = open_in(job.listing_name);
    for (std::int64_t number = 1;; ++number) {
        std::int64_t start = input_offset(*listing);
        path_text path;
        listing_entry entry = read_listing_entry(*listing, &path);
        if (entry.end) break;
        const auto index = static_cast<std::uint32_t>(job.lines.size());
        job.exact.push_back(
            {key_hash(std::string_view(path.bytes).substr(path.bytes.starts_with('\\') ? 1 : 0)), index});
        job.folded.push_back({key_hash(folded_key(path.bytes)), index});
        line_info line;
        line.start = start;
        line.position = entry.position;
        line.first = entry.offset / sector_size + job.base;
        line.size = entry.size;
        job.lines.push_back(line);
    }
    close_in(*listing);
}

// The line that a replacement file's path names: the exact bytes, else the
// one line whose path differs only in letter case.
path_hashes lookup(const path_hashes& index, std::uint64_t hash) {
    auto from = std::lower_bound(index.begin(), index.end(), path_hash{hash, 0});
    auto to = std::upper_bound(index.begin(), index.end(), path_hash{hash, UINT32_MAX});
    return path_hashes(from, to);
}

void match_file(repack_job& job, const std::string& file, const std::string& path) {
    path_hashes candidates = lookup(job.exact, key_hash(path));
    if (candidates.empty()) candidates = lookup(job.folded, key_hash(folded_key(path)));
    if (candidates.size() != 1) {
        diagnose(job.found, file, 0, true,
                 candidates.empty() ? "this file names no line of the listing " + job.listing_name
                                    : "this file names " + std::to_string(candidates.size()) +
                                          " lines of the listing, whose paths differ only in letter case");
        return;
    }
    std::int64_t size = file_size(file);
    if (size >= max_replacement) {
        diagnose(job.found, file, 0, true, "this file is 4 GiB or more: a listing line's size cannot hold it");
        return;
    }
    replacement r;
    r.line = candidates[0].line;
    r.file = file;
    r.size = size;
    job.replaced.push_back(std::move(r));
}

// Every regular file under the folder of replacements, by its path relative to it.
void walk_files(repack_job& job, const std::string& folder, const std::string& path, int depth) {
    std::vector<std::string> names;
    if (int code = platform::list_directory(folder, names)) raise_file_error(folder, code);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string file = folder + platform::path_separator() + name;
        std::string file_path = path + "\\" + name;
        switch (platform::type_of_path(file)) {
            case platform::entry_type::regular:
                match_file(job, file, file_path.substr(1));
                break;
            case platform::entry_type::directory: {
                if (!lookup(job.folded, key_hash(folded_key(file_path))).empty()) {
                    diagnose(job.found, file, 0, true, "this is a folder where the listing names a file");
                } else if (depth >= max_folder_depth) {
                    diagnose(job.found, file, 0, true, "folders nested this deep name no file of the listing");
                } else {
                    walk_files(job, file, file_path, depth + 1);
                }
                break;
            }
            default:
                diagnose(job.found, file, 0, true, "this is neither a file nor a folder");
        }
    }
}

void match_files(repack_job& job) {
    std::sort(job.exact.begin(), job.exact.end());
    std::sort(job.folded.begin(), job.folded.end());
    if (platform::type_of_path(job.files_dir) != platform::entry_type::directory) {
        diagnose(job.found, job.files_dir, 0, true, "this is not a folder of replacement files");
        return;
    }
    walk_files(job, job.files_dir, "", 0);
    // The hashes are not needed any more: their memory goes back before the placement.
    path_hashes().swap(job.exact);
    path_hashes().swap(job.folded);
    std::sort(job.replaced.begin(), job.replaced.end(),
              [](const replacement& a, const replacement& b) { return a.line < b.line; });
    for (std::size_t i = 1; i < job.replaced.size(); ++i) {
        if (job.replaced[i].line == job.replaced[i - 1].line) {
            diagnose(job.found, job.replaced[i].file, 0, true,
                     "this file and " + job.replaced[i - 1].file + " both name line " +
                         std::to_string(job.replaced[i].line + 1));
        }
    }
}

// The listing's own paths of the replaced lines, read again: a hash that
// matched by chance is found here.
void confirm_paths(repack_job& job) {
    std::size_t next = 0;
    for_each_listing_line(job.listing_name, [&](std::int64_t number, const listing_entry&, const path_text& path) {
        while (next < job.replaced.size() && static_cast<std::int64_t>(job.replaced[next].line) + 1 == number) {
            replacement& r = job.replaced[next++];
            r.path = path.bytes;
            std::string relative = r.file.substr(job.files_dir.size() + 1);
            std::replace(relative.begin(), relative.end(), platform::path_separator(), '\\');
            if (folded_key(relative) != folded_key(path.bytes)) {
                diagnose(job.found, r.file, 0, true, "this file names no line of the listing " + job.listing_name);
            }
        }
    });
}

// The table on the disc ------------------------------------------------------------------

// The sectors that hold exactly the table's bytes: a file of the file
// system of the table's length, else any sector start.
void find_table(repack_job& job) {
    job.table_size = file_size(job.table_name);
    if (job.table_size == 0) {
        diagnose(job.found, job.table_name, 0, true, "the table is empty: it cannot be found on the disc");
        return;
    }
    std::vector<std::int64_t> places;
    std::vector<std::int64_t> tried;
    for (const fs_record& record : job.volume.records) {
        if (record.directory || record.length != job.table_size) continue;
        if (std::find(tried.begin(), tried.end(), record.extent) != tried.end()) continue;
        tried.push_back(record.extent);
        if (file_equals_sectors(job.table_name, job.table_size, job.image, record.extent)) {
            places.push_back(record.extent);
        }
    }
    if (places.empty()) {
        // A scan of every sector start, a block at a time, for the table's first bytes.
        open_file table;
        open_reading(table, job.table_name);
        std::int64_t head_size = std::min(sector_size, job.table_size);
        std::vector<unsigned char> head(static_cast<std::size_t>(head_size)), block(block_bytes);
        read_exactly(table.file, job.table_name, 0, head.data(), head_size);
        const std::int64_t last = job.image.sectors - sectors_of(job.table_size);
        for (std::int64_t first = 0; first <= last && places.size() < 2; first += block_sectors) {
            std::int64_t count = std::min(block_sectors, job.image.sectors - first);
            if (!read_sectors(job.image, first, count, block.data()).ok()) continue;
            for (std::int64_t s = 0; s < count && first + s <= last; ++s) {
                const unsigned char* at = block.data() + s * sector_size;
                if (std::equal(head.begin(), head.end(), at) &&
                    file_equals_sectors(job.table_name, job.table_size, job.image, first + s)) {
                    places.push_back(first + s);
                }
            }
        }
    }
    if (places.size() == 1) {
        job.table_first = places[0];
        return;
    }
    diagnose(job.found, job.image_name, 0, true,
             places.empty() ? "the table " + job.table_name + " is nowhere on this disc: is it this disc's table?"
                            : "the table " + job.table_name + " lies on the disc more than once (sectors " +
                                  sector_text(places[0]) + " and " + sector_text(places[1]) +
                                  "): the one the game reads cannot be told");
}

// Placement -------------------------------------------------------------------------------

sector_range line_range(const line_info& line) { return {line.first, line.first + sectors_of(line.size)}; }

sector_uses disc_uses(const repack_job& job) {
    sector_uses uses;
    for (const line_info& line : job.lines) add_line_use(uses, line_range(line));
    add_fixed_use(uses, {0, std::max<std::int64_t>(job.volume.descriptors_end, 17)});
    for (const volume_descriptor& d : job.volume.descriptors) {
        for (std::int64_t table : d.path_tables) {
            if (table > 0)
                add_fixed_use(uses, {table, table + std::max<std::int64_t>(1, sectors_of(d.path_table_size))});
        }
    }
    for (auto [first, end] : job.volume.directory_extents) add_fixed_use(uses, {first, end});
    for (const fs_record& record : job.volume.records) {
        if (!record.directory) add_file_use(uses, {record.extent, record.extent + sectors_of(record.length)});
    }
    add_fixed_use(uses, {job.table_first, job.table_first + sectors_of(job.table_size)});
    seal_uses(uses);
    return uses;
}

// Replacements whose bytes are the old data change nothing. A replaced
// line whose old data is not on the image tells of another disc.
void find_unchanged(repack_job& job) {
    for (replacement& r : job.replaced) {
        const line_info& line = job.lines[r.line];
        if (line_range(line).end > job.image.sectors) {
            diagnose(job.found, job.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "the old data (sectors " + sector_text(line.first) + "-" + sector_text(line_range(line).end - 1) +
                         ") lies beyond the end of the image, which holds " + std::to_string(job.image.sectors) +
                         " sectors: is the image this table's disc, and whole?");
            continue;
        }
        bool same = r.size == line.size && file_equals_sectors(r.file, r.size, job.image, line.first);
        r.where = same ? placement::unchanged : placement::moved;
    }
}

// Changed replacements of lines that share one old extent and are given
// the same bytes become one unit, written once.
void form_units(repack_job& job) {
    for (std::size_t i = 0; i < job.replaced.size(); ++i) {
        replacement& r = job.replaced[i];
        if (r.where == placement::unchanged) continue;
        const line_info& line = job.lines[r.line];
        bool joined = false;
        for (std::size_t u = 0; u < job.units.size() && !joined && line.size > 0; ++u) {
            unit& candidate = job.units[u];
            const replacement& leader = job.replaced[candidate.leader];
            const line_info& leader_line = job.lines[leader.line];
            if (line_range(leader_line) == line_range(line) && leader.size == r.size &&
                same_file_bytes(leader.file, r.file, r.size)) {
                r.unit = u;
                ++candidate.lines;
                joined = true;
            }
        }
        if (joined) continue;
        r.unit = job.units.size();
        job.units.push_back({i, line.first, sectors_of(line.size), 1, false});
    }
}

void place_units(repack_job& job) {
    sector_uses uses = disc_uses(job);
    std::int64_t next = job.append_first;
    for (unit& u : job.units) {
        replacement& leader = job.replaced[u.leader];
        sector_range old{u.old_first, u.old_first + u.old_sectors};
        u.owns_old = free_for_rewrite(uses, old, u.lines);
        // An empty replacement needs no sector: it keeps its offset, wherever that lies.
        if ((u.owns_old && sectors_of(leader.size) <= u.old_sectors) || leader.size == 0) {
            leader.where = placement::in_place;
            leader.new_first = u.old_first;
        } else {
            leader.where = placement::moved;
            leader.new_first = next;
            next += sectors_of(leader.size);
        }
    }
    // The image grows only when data was appended.
    job.new_end = next > job.append_first ? next : 0;
    for (replacement& r : job.replaced) {
        if (r.where == placement::unchanged) continue;
        r.where = job.replaced[job.units[r.unit].leader].where;
        r.new_first = job.replaced[job.units[r.unit].leader].new_first;
        if (r.new_first >= max_table_sector || (r.new_first - job.base) * sector_size >= listing_field_limit) {
            diagnose(job.found, job.listing_name, static_cast<std::int64_t>(r.line) + 1, true,
                     "the new sector " + sector_text(r.new_first) +
                         " does not fit the table's 24-bit sector field and the listing's data offset");
        }
    }
}

// What cannot be kept true, and growth that the disc cannot take.
void check_growth(repack_job& job) {
    const bool changes = std::any_of(job.replaced.begin(), job.replaced.end(),
                                     [](const replacement& r) { return r.where != placement::unchanged; });
    if (job.volume.udf && changes) {
        diagnose(job.found, job.image_name, 0, false,
                 "the image also carries a UDF file system: its entries for moved or resized files keep their old "
                 "values (the console reads ISO 9660)");
    }
    const std::int64_t old_bytes = job.image.bytes;
    const std::int64_t new_bytes = job.new_end * sector_size;
    if (new_bytes <= old_bytes) return;
    if (job.volume.second_layer) {
        diagnose(job.found, job.image_name, 0, true,
                 "the image holds a second layer after the first volume: data moved to its end would land in the "
                 "second layer; make the replacements fit their old sectors");
    }
    if (old_bytes <= dvd_capacity && new_bytes > dvd_capacity) {
        diagnose(job.found, job.image_name, 0, false,
                 "the new image, " + std::to_string(new_bytes) +
                     " bytes, no longer fits a single-layer DVD (4,700,372,992 bytes)");
    }
    if (old_bytes <= cd_capacity && new_bytes > cd_capacity) {
        diagnose(
            job.found, job.image_name, 0, false,
            "the new image, " + std::to_string(new_bytes) + " bytes, no longer fits an 80-minute CD (360,000 sectors)");
    }
}

// Writing ---------------------------------------------------------------------------------

// A temporary output beside its final name, removed unless it was renamed,
// also when the run is interrupted. Each has a slot of its own among the
// files that an interrupt removes.
struct temporary_file {
    int slot = 0;
    std::string path;
    bool present = false;
    explicit temporary_file(int interrupt_slot) : slot(interrupt_slot) {}
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() {
        if (!present) return;
        platform::remove_on_interrupt(slot, "");
        platform::remove_file(path);
    }
};

void made(temporary_file& temp) {
    temp.present = true;
    platform::remove_on_interrupt(temp.slot, temp.path);
}

// Makes `temp` a copy of `source` under a free name beside `target`. The
// name is watched from before the copy begins, so that an interrupt during
// a long copy removes the part made; a name someone takes meanwhile is let go.
void copy_beside(temporary_file& temp, const std::string& source, const std::string& target) {
    for (int attempt = 0;; ++attempt) {
        temp.path = target + ".lbarepack-" + std::to_string(attempt) + ".tmp";
        if (platform::type_of_path(temp.path) != platform::entry_type::missing && attempt < 99) continue;
        platform::remove_on_interrupt(temp.slot, temp.path);
        int code = platform::clone_file(source, temp.path);
        if (code == 0) break;
        platform::remove_on_interrupt(temp.slot, "");
        if (code != platform::file_exists_code() || attempt == 99) raise_file_error(temp.path, code);
    }
    made(temp);
}

void commit(temporary_file& temp, const std::string& target) {
    if (int code = platform::rename_file(temp.path, target)) raise_file_error(target, code);
    platform::remove_on_interrupt(temp.slot, "");
    temp.present = false;
}

void write_bytes_at(platform::file f, const std::string& path, std::int64_t offset, const unsigned char* data,
                    std::int64_t count) {
    if (int code = platform::write_at(f, offset, data, count)) raise_file_error(path, code);
}

void write_zeros(platform::file f, const std::string& path, std::int64_t offset, std::int64_t count) {
    static const std::vector<unsigned char> zeros(block_bytes);
    for (std::int64_t done = 0; done < count; done += block_bytes) {
        write_bytes_at(f, path, offset + done, zeros.data(), std::min(block_bytes, count - done));
    }
}

void copy_file_to(platform::file to, const std::string& to_path, std::int64_t offset, const std::string& from,
                  std::int64_t size) {
    open_file source;
    open_reading(source, from);
    std::int64_t copied = 0;
    if (int code = platform::copy_range(source.file, 0, to, offset, size, copied)) raise_file_error(to_path, code);
    if (copied != size) fail(from + ": the file changed while it was being copied");
}

std::string hex8(std::int64_t value) { return hex_text(value, 8); }

// The new listing: the old one with the data offset and size of every
// changed line rewritten in place, every other byte kept.
void write_new_listing(repack_job& job, temporary_file& temp) {
    copy_beside(temp, job.listing_name, job.new_listing_name);
    open_file listing;
    open_updating(listing, temp.path);
    const platform::file f = listing.file;
    for (const replacement& r : job.replaced) {
        if (r.where == placement::unchanged) continue;
        const line_info& line = job.lines[r.line];
        std::string offset = hex8((r.new_first - job.base) * sector_size), size = hex8(r.size);
        write_bytes_at(f, temp.path, line.start, reinterpret_cast<const unsigned char*>(offset.data()), 8);
        write_bytes_at(f, temp.path, line.start + 9, reinterpret_cast<const unsigned char*>(size.data()), 8);
    }
    if (int code = platform::sync_file(f)) raise_file_error(temp.path, code);
}

// The new table: what tablebuild makes from the old table and the new listing.
// A free name for a temporary file beside `target`, watched from before it
// is made; the caller makes it.
void name_beside(temporary_file& temp, const std::string& target, const std::string& what) {
    for (int attempt = 0;; ++attempt) {
        temp.path = target + ".lbarepack-" + what + "-" + std::to_string(attempt) + ".tmp";
        if (platform::type_of_path(temp.path) == platform::entry_type::missing) break;
        if (attempt == 99) fail(temp.path + ": no free name for a temporary file");
    }
    platform::remove_on_interrupt(temp.slot, temp.path);
}

// The lines that change the table, as a listing of their own: when the
// given listing changes nothing in the table (it was extracted from it),
// tablebuild makes the same table from these lines alone as from the whole
// new listing, and two system calls a line are spent on them only.
void write_changed_lines(const repack_job& job, temporary_file& temp) {
    name_beside(temp, job.new_listing_name, "changes");
    out_channel& out = open_out(temp.path);
    made(temp);
    for (const replacement& r : job.replaced) {
        if (r.where == placement::unchanged) continue;
        write_listing_head(out, (r.new_first - job.base) * sector_size, r.size, job.lines[r.line].position, {});
        output_bytes(out, "\r\n");
    }
    output_byte(out, 0);
    close_out(out);
}

// The new table: what tablebuild makes from the old table and the new
// listing; the verification compares it with exactly that.
void write_new_table(repack_job& job, const check_verdict& check, const temporary_file& new_listing,
                     temporary_file& temp) {
    temporary_file changes(3);
    const bool only_changes = check.changing_lines == 0;
    if (only_changes) write_changed_lines(job, changes);
    name_beside(temp, job.new_image_name, "table");
    auto old_table = open_in(job.table_name);
    auto listing = open_in(only_changes ? changes.path : new_listing.path);
    out_channel& out = open_out(temp.path);
    made(temp);
    std::int64_t base = input_byte(*old_table);
    advance_input(*old_table, -1);
    rebuild(*old_table, *listing, out, base);
    close_out(out);
    close_in(*old_table);
    close_in(*listing);
    if (file_size(temp.path) != job.table_size) fail(temp.path + ": the new table is not as long as the old one");
}

// The directory records of replaced files and the volume space size.
struct record_change {
    std::int64_t old_first, old_size, new_first, new_size;
};

bool old_before(const record_change& a, const record_change& b) {
    return a.old_first != b.old_first ? a.old_first < b.old_first : a.old_size < b.old_size;
}

// Sorted by the old extent and length.
std::vector<record_change> record_changes(const repack_job& job) {
    std::vector<record_change> changes;
    for (const replacement& r : job.replaced) {
        const line_info& line = job.lines[r.line];
        // An empty file has no extent of its own: the records of other empty
        // files may carry the same sector number.
        if (r.where == placement::unchanged || line.size == 0) continue;
        changes.push_back({line.first, line.size, r.new_first, r.size});
    }
    std::sort(changes.begin(), changes.end(), old_before);
    return changes;
}

const record_change* change_of(const std::vector<record_change>& changes, const fs_record& record) {
    record_change key{record.extent, record.length, 0, 0};
    auto found = std::lower_bound(changes.begin(), changes.end(), key, old_before);
    if (found == changes.end() || found->old_first != record.extent || found->old_size != record.length) {
        return nullptr;
    }
    return &*found;
}

void update_file_system(repack_job& job, platform::file f, const std::string& path) {
    std::vector<record_change> changes = record_changes(job);
    unsigned char sector[sector_size];
    for (const fs_record& record : job.volume.records) {
        if (record.directory) continue;
        const record_change* c = change_of(changes, record);
        if (!c) continue;
        std::int64_t at = record.record_sector * sector_size;
        if (read_exactly(f, path, at, sector, sector_size) != sector_size)
            fail(path + ": a directory sector is missing");
        set_record_extent(sector + record.record_offset, c->new_first, c->new_size);
        write_bytes_at(f, path, at, sector, sector_size);
    }
    if (job.new_end <= job.old_volume_sectors) return;
    for (const volume_descriptor& d : job.volume.descriptors) {
        std::int64_t at = d.sector * sector_size;
        if (read_exactly(f, path, at, sector, sector_size) != sector_size)
            fail(path + ": a volume descriptor is missing");
        set_volume_sectors(sector, job.new_end);
        write_bytes_at(f, path, at, sector, sector_size);
    }
}

void write_image(repack_job& job, temporary_file& image, const temporary_file& new_table) {
    copy_beside(image, job.image_name, job.new_image_name);
    open_file updated;
    open_updating(updated, image.path);
    const platform::file f = updated.file;
    std::int64_t total = 0;
    for (const unit& u : job.units) total += job.replaced[u.leader].size;
    progress shown = start_progress("written", static_cast<std::int64_t>(job.units.size()), total);
    for (const unit& u : job.units) {
        const replacement& r = job.replaced[u.leader];
        std::int64_t at = r.new_first * sector_size;
        copy_file_to(f, image.path, at, r.file, r.size);
        // In place, the rest of the old extent is zero-filled when nothing
        // else uses it; moved, the last sector is padded.
        std::int64_t end = r.where == placement::moved ? (r.new_first + sectors_of(r.size)) * sector_size
                           : u.owns_old                ? (u.old_first + u.old_sectors) * sector_size
                                                       : at + r.size;
        write_zeros(f, image.path, at + r.size, end - at - r.size);
        job.bytes_written += r.size;
        advance_progress(shown, 1, r.size);
    }
    end_progress(shown);
    copy_file_to(f, image.path, job.table_first * sector_size, new_table.path, job.table_size);
    update_file_system(job, f, image.path);
    // A moved file that ends the image ends it on a whole sector.
    std::int64_t size = 0;
    if (int code = platform::size_of_file(f, size)) raise_file_error(image.path, code);
    if (size % sector_size != 0 && size < job.new_end * sector_size) {
        write_zeros(f, image.path, size, sector_size - size % sector_size);
    }
    // No fsync: the new image takes its name only once written and read
    // back, and reaches the disk as any copy does; the old image, the one
    // copy that matters, is never touched. Forcing gigabytes out here would
    // double the time of a copy.
}

// Verifying -------------------------------------------------------------------------------

[[noreturn]] void not_verified(const std::string& what) {
    fail("the new image does not read back as written: " + what);
}

void verify(repack_job& job, const temporary_file& image, const temporary_file& new_table,
            const temporary_file& new_listing) {
    disc_image written = open_image(image.path);
    if (!file_equals_sectors(new_table.path, job.table_size, written, job.table_first)) {
        not_verified("the table's sectors");
    }
    for (const replacement& r : job.replaced) {
        if (r.where != placement::unchanged && !file_equals_sectors(r.file, r.size, written, r.new_first)) {
            not_verified("the data of " + r.path);
        }
    }
    iso_volume volume = read_iso_volume(read_sector, &written, written.sectors);
    std::vector<record_change> changes = record_changes(job);
    for (std::size_t i = 0; i < job.volume.records.size() && i < volume.records.size(); ++i) {
        const record_change* c = change_of(changes, job.volume.records[i]);
        if (c && (volume.records[i].extent != c->new_first || volume.records[i].length != c->new_size)) {
            not_verified("the directory record of a replaced file");
        }
    }
    close_image(written);
    // The new listing fits the old table, and the new table is what
    // tablebuild makes from them, byte for byte.
    check_run check = check_listing(job.table_name, new_listing.path, &new_table.path);
    if (check_errors(check) > 0) not_verified("the new table is not what tablebuild makes from the new listing");
}

// The report ------------------------------------------------------------------------------

void print_replacements(const repack_job& job) {
    for (const replacement& r : job.replaced) {
        const line_info& line = job.lines[r.line];
        std::string text = job.listing_name + ":" + std::to_string(r.line + 1) + ": " + r.path + ": ";
        switch (r.where) {
            case placement::unchanged:
                text += "unchanged (" + std::to_string(r.size) + " bytes)";
                break;
            case placement::in_place:
                text += "in place at sector " + sector_text(r.new_first) + " (" + std::to_string(line.size) + " -> " +
                        std::to_string(r.size) + " bytes)";
                break;
            case placement::moved:
                text += "moved from sector " + sector_text(line.first) + " to " + sector_text(r.new_first) + " (" +
                        std::to_string(line.size) + " -> " + std::to_string(r.size) + " bytes)";
                break;
        }
        print(text + "\n");
    }
}

void print_summary(const repack_job& job, const check_verdict& check, bool refused) {
    std::int64_t errors = check.errors + job.found.errors;
    std::int64_t warnings = check.warnings + job.found.warnings;
    if (refused) {
        print("Summary: refused, nothing written; " + error_count_text(errors, warnings) + "\n");
        return;
    }
    std::int64_t counts[3] = {0, 0, 0};
    for (const replacement& r : job.replaced) ++counts[static_cast<int>(r.where)];
    std::int64_t grown = std::max<std::int64_t>(0, job.new_end * sector_size - job.image.bytes);
    grown = sectors_of(grown) * sector_size;
    print("Summary: " + std::to_string(job.replaced.size()) + " files replaced: " + std::to_string(counts[1]) +
          " in place, " + std::to_string(counts[2]) + " moved, " + std::to_string(counts[0]) + " unchanged; " +
          mib_text(job.bytes_written) + " written; the image grew by " + mib_text(grown) + " (" +
          std::to_string(grown / sector_size) + " sectors); verified; " + error_count_text(errors, warnings) + "\n");
}

// The steps ----------------------------------------------------------------------------------

// Everything that can be found before writing; false when the run is refused.
bool plan(repack_job& job, const check_verdict& check) {
    check_outputs(job);
    job.image = open_image(job.image_name);
    if (job.image.layout == image_layout::raw) {
        diagnose(job.found, job.image_name, 0, true,
                 "this is a raw image of 2352-byte sectors: writing them needs their error-correction codes, which "
                 "lbarepack does not make yet; repack the .iso of the data track instead");
    }
    if (check.errors > 0 || job.found.errors > 0) return false;
    index_lines(job);
    match_files(job);
    if (job.found.errors > 0) return false;
    confirm_paths(job);
    job.volume = read_iso_volume(read_sector, &job.image, job.image.sectors);
    for (const std::string& problem : job.volume.problems) diagnose(job.found, job.image_name, 0, false, problem);
    job.old_volume_sectors = job.volume.descriptors.empty() ? 0 : job.volume.descriptors[0].volume_sectors;
    job.append_first = std::max(sectors_of(job.image.bytes), job.old_volume_sectors);
    find_table(job);
    if (job.found.errors > 0) return false;
    find_unchanged(job);
    if (job.found.errors > 0) return false;
    form_units(job);
    place_units(job);
    check_growth(job);
    return job.found.errors == 0;
}

int lbarepack_main(const argument_list& args) {
    print_banner("Drovenna LBA Repacker\n");
    if (args.size() != 7) {
        print_usage(args, {" 00file lbaname image filesdir newimage newlbaname\n\n",
                           "Where 00file is the table file of the game, lbaname the listing extracted from it,\n",
                           "image the disc image (.iso of 2048-byte sectors), filesdir a folder of replacement\n",
                           "files laid out as lbaunpack writes them, newimage the new disc image\n",
                           "and newlbaname the new listing.\n\n"});
        return 2;
    }
    repack_job job;
    job.table_name = argument(args, 1);
    job.listing_name = argument(args, 2);
    job.image_name = argument(args, 3);
    job.files_dir = argument(args, 4);
    job.new_image_name = argument(args, 5);
    job.new_listing_name = argument(args, 6);

    const check_verdict check = check_and_report(job.table_name, job.listing_name);
    job.base = check.base;
    if (!plan(job, check)) {
        end_diagnostics(job.found);
        print_summary(job, check, true);
        return 1;
    }
    temporary_file new_listing(0), new_table(1), new_image(2);
    write_new_listing(job, new_listing);
    write_new_table(job, check, new_listing, new_table);
    write_image(job, new_image, new_table);
    verify(job, new_image, new_table, new_listing);
    commit(new_image, job.new_image_name);
    commit(new_listing, job.new_listing_name);
    print_replacements(job);
    end_diagnostics(job.found);
    print_summary(job, check, false);
    close_image(job.image);
    flush(standard_output());
    return 0;
}

}  // namespace
}  // namespace drovenna

int main(int argc, char** argv) { return drovenna::run_program(argc, argv, drovenna::lbarepack_main); }
