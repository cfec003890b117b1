/*
 * Collects what the map shows as runs of sectors, each with a kind, a line and a name kept in one
 * shared string. The add_ functions only append. disc_map_totals sorts the runs by layer and then
 * by disc position, and layer_range and same_extent_end rely on that order. From the sorted runs
 * come the totals, the regions where lines' data partly overlap, and a colour for each folder:
 * palette colours for the largest, hash-derived ones for the rest.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disc_map.hpp"
#include "hex.hpp"
#include "map_runs.hpp"

namespace drovenna {

namespace {

// Negative positions, lengths and sizes become 0. A name longer than max_map_path keeps its first
// map_path_head characters and enough of its end to make max_map_path in all. name_at and
// name_size index map.names, which only grows.
void add_run(disc_map& map, map_kind kind, std::int64_t line, std::string_view name, std::int64_t first,
             std::int64_t sectors, std::int64_t size) {
    map_run run;
    run.first = std::max<std::int64_t>(first, 0);
    run.sectors = std::max<std::int64_t>(sectors, 0);
    run.size = std::max<std::int64_t>(size, 0);
    run.line = line;
    run.kind = kind;
    run.name_at = static_cast<std::uint32_t>(map.names.size());
    run.name_cut = name.size() > max_map_path;
    if (run.name_cut) {
        map.names.append(name.substr(0, map_path_head));
        map.names.append(name.substr(name.size() - (max_map_path - map_path_head)));
    } else {
        map.names.append(name);
    }
    run.name_size = static_cast<std::uint32_t>(map.names.size() - run.name_at);
    map.runs.push_back(run);
}

// A palette of colours that tell apart at a glance, none grey (what the
// disc holds), dark (empty files) or of the red of the overlaps.
constexpr const char* palette[] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#edc948", "#76b7b2",
                                   "#9c755f", "#ff9da7", "#a0cbe8", "#8cd17d", "#b6992d", "#d37295",
                                   "#2f4b7c", "#ffbe7d", "#d7b5a6", "#c9b3e6"};
constexpr std::size_t palette_size = sizeof palette / sizeof palette[0];

}  // namespace

// Every kind but structures and old places belongs to the lines layer.
map_layer layer_of(map_kind kind) {
    switch (kind) {
        case map_kind::structure:
            return map_layer::structures;
        case map_kind::old_place:
            return map_layer::old_places;
        default:
            return map_layer::lines;
    }
}

void sort_runs(disc_map& map) {
    // Layers follow their enum order; within a layer the order is by first sector, then length,
    // then line. This puts the runs of one extent together in line order.
    std::sort(map.runs.begin(), map.runs.end(), [](const map_run& a, const map_run& b) {
        const map_layer la = layer_of(a.kind), lb = layer_of(b.kind);
        if (la != lb) return la < lb;
        if (a.first != b.first) return a.first < b.first;
        if (a.sectors != b.sectors) return a.sectors < b.sectors;
        return a.line < b.line;
    });
}

run_range layer_range(const disc_map& map, map_layer layer) {
    // Binary searches, valid only on runs sorted by layer; a layer with no runs gives an empty
    // range where it would be.
    auto from = std::partition_point(map.runs.begin(), map.runs.end(),
                                     [&](const map_run& r) { return layer_of(r.kind) < layer; });
    auto to = std::partition_point(from, map.runs.end(), [&](const map_run& r) { return layer_of(r.kind) <= layer; });
    return {static_cast<std::size_t>(from - map.runs.begin()), static_cast<std::size_t>(to - map.runs.begin())};
}

// Runs of lines with the very same sectors are one extent on the disc: data
// shared on purpose when it is not empty. The next group from `i`.
std::size_t same_extent_end(const disc_map& map, std::size_t i, std::size_t end) {
    std::size_t j = i + 1;
    while (j < end && map.runs[j].first == map.runs[i].first && map.runs[j].sectors == map.runs[i].sectors) ++j;
    return j;
}

std::string_view name_of(const disc_map& map, const map_run& run) {
    // A view into map.names, valid only until an added name makes the string reallocate.
    return std::string_view(map.names).substr(run.name_at, run.name_size);
}

// Partial overlaps ------------------------------------------------------------

namespace {

void name_in_region(overlap_region& region, const disc_map& map, std::size_t run, std::int64_t lines) {
    region.lines += lines;
    // The first lines met, named in line order.
    for (std::int64_t k = 0; k < lines && region.named_count < names_in_overlap; ++k) {
        std::int64_t line = map.runs[run + static_cast<std::size_t>(k)].line;
        int at = region.named_count++;
        // Insertion step: larger numbers shift one slot right, e.g. [3, 9] with 5 becomes [3, 5,
        // 9]. Once names_in_overlap are named, later lines are only counted.
        for (; at > 0 && region.named[at - 1] > line; --at) region.named[at] = region.named[at - 1];
        region.named[at] = line;
    }
}

}  // namespace

// Sweeps the distinct extents of the lines' data in disc order, with the
// active ones by their end: a region opens where a second extent is active
// and closes where only one is left. Also counts the lines whose extent
// reaches into a region, each once.
std::vector<overlap_region> find_overlap_regions(const disc_map& map, std::int64_t& overlapping_lines) {
    // One distinct extent: its sectors [first, end), how many lines share it, its first run, and
    // whether its lines are counted yet.
    struct extent {
        std::int64_t first = 0, end = 0, lines = 0;
        std::size_t run = 0;
        bool counted = false;
    };
    std::vector<extent> extents;
    run_range lines = layer_range(map, map_layer::lines);
    for (std::size_t i = lines.begin, j; i < lines.end; i = j) {
        j = same_extent_end(map, i, lines.end);
        // Empty files hold no data and overlap nothing.
        if (map.runs[i].sectors > 0) {
            extents.push_back({map.runs[i].first, map.runs[i].first + map.runs[i].sectors,
                               static_cast<std::int64_t>(j - i), i, false});
        }
    }
    std::vector<overlap_region> regions;
    std::set<std::pair<std::int64_t, std::size_t>> active;  // (end, extent)
    bool open = false;
    auto count = [&](std::size_t e) {
        // Adds to overlapping_lines without resetting it; each extent's lines are added once
        // however many regions it meets.
        if (!extents[e].counted) overlapping_lines += extents[e].lines;
        extents[e].counted = true;
    };
    auto leave_until = [&](std::int64_t position) {
        // Ends are exclusive, so an extent ending where the next begins leaves before that one
        // enters.
        while (!active.empty() && active.begin()->first <= position) {
            std::int64_t at = active.begin()->first;
            active.erase(active.begin());
            if (open && active.size() == 1) {
                regions.back().end = at;
                open = false;
            }
        }
    };
    // E.g. extents [0, 10), [5, 20), [8, 12). The second opens a region at 5 naming both, and the
    // third joins it. The final sweep leaves 10, then 12, where one is left, so the region is [5,
    // 12).
    for (std::size_t e = 0; e < extents.size(); ++e) {
        leave_until(extents[e].first);
        active.insert({extents[e].end, e});
        // Two active after the insert means one before it, so no region was open.
        if (active.size() == 2) {
            overlap_region region;
            region.first = extents[e].first;
            for (const auto& a : active) {
                name_in_region(region, map, extents[a.second].run, extents[a.second].lines);
                count(a.second);
            }
            regions.push_back(region);
            open = true;
        } else if (open) {
            name_in_region(regions.back(), map, extents[e].run, extents[e].lines);
            count(e);
        }
    }
    // Drains every active extent, closing a region still open at the end.
    leave_until(INT64_MAX);
    return regions;
}

// Totals ------------------------------------------------------------------------

namespace {

// The sectors [first, end) that a set of ranges covers, merged and in order.
using sector_ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

sector_ranges used_ranges(const disc_map& map) {
    sector_ranges ranges;
    for (const map_run& r : map.runs) {
        if (layer_of(r.kind) != map_layer::old_places && r.sectors > 0) ranges.push_back({r.first, r.first + r.sectors});
    }
    std::sort(ranges.begin(), ranges.end());
    sector_ranges merged;
    for (auto [first, end] : ranges) {
        // Touching ranges merge too: [0, 4), [4, 6), [10, 12) give [0, 6), [10, 12).
        if (!merged.empty() && first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, end);
        } else {
            merged.push_back({first, end});
        }
    }
    return merged;
}

// The sectors of [first, end) that none of the merged ranges covers.
std::int64_t uncovered(const sector_ranges& used, std::int64_t first, std::int64_t end) {
    std::int64_t left = end - first;
    // Finds the first range ending after `first`, valid because the ranges are sorted and
    // disjoint. E.g. used [0, 6), [10, 12) and [4, 11): 7 sectors less 2 and 1 covered leaves 4.
    auto at = std::lower_bound(used.begin(), used.end(), std::pair<std::int64_t, std::int64_t>{first, first},
                               [](const auto& a, const auto& b) { return a.second <= b.first; });
    for (; at != used.end() && at->first < end; ++at) left -= std::min(end, at->second) - std::max(first, at->first);
    return left;
}

}  // namespace

map_totals count_totals(const disc_map& map) {
    map_totals t;
    // A run counts at least one sector, so an empty file on the last sector still lies inside the
    // map.
    for (const map_run& r : map.runs) t.end = std::max(t.end, r.first + std::max<std::int64_t>(r.sectors, 1));
    t.end = std::max(t.end, map.disc_sectors);
    run_range lines = layer_range(map, map_layer::lines);
    for (std::size_t i = lines.begin, j; i < lines.end; i = j) {
        j = same_extent_end(map, i, lines.end);
        // Shared means one non-empty extent with two or more lines; every line run, empty or not,
        // is a file.
        if (map.runs[i].sectors > 0 && j - i > 1) {
            ++t.shared_extents;
            t.sharing_lines += static_cast<std::int64_t>(j - i);
        }
        for (std::size_t k = i; k < j; ++k) {
            const map_run& r = map.runs[k];
            ++t.files;
            if (r.sectors == 0) ++t.empty_files;
            if (r.kind == map_kind::moved) ++t.moved;
            if (r.kind == map_kind::in_place) ++t.in_place;
        }
    }
    sector_ranges used = used_ranges(map);
    for (auto [first, end] : used) t.used += end - first;
    t.free = t.end - t.used;
    run_range old = layer_range(map, map_layer::old_places);
    sector_ranges old_ranges;
    for (std::size_t i = old.begin; i < old.end; ++i) {
        const map_run& r = map.runs[i];
        if (r.sectors > 0) old_ranges.push_back({r.first, r.first + r.sectors});
    }
    // Old places may overlap one another (lines that shared an extent):
    // each sector is freed once.
    std::int64_t reach = 0;
    for (auto [first, end] : old_ranges) {
        // Each range is clipped to what earlier ones did not reach, and only sectors no current
        // run uses count. Old places come sorted by first sector, so [10, 20), [15, 25) with used
        // [18, 30) free 8, then 0.
        first = std::max(first, reach);
        if (first < end) t.freed += uncovered(used, first, end);
        reach = std::max(reach, end);
    }
    return t;
}

std::string_view folder_of(std::string_view path) {
    // One leading separator is dropped, then the text up to the next one is the folder:
    // "/docs/a.txt" gives "docs", "a.txt" an empty view.
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.remove_prefix(1);
    std::size_t end = path.find_first_of("\\/");
    return end == std::string_view::npos ? std::string_view() : path.substr(0, end);
}

namespace {

std::uint64_t folder_hash(std::string_view folder) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    // Each byte is xored in and the value multiplied; every file with no folder gets the same
    // hash.
    for (char c : folder) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    return h;
}

// A colour of the hash alone, for the folders past the palette: a hue, and
// one of a few saturations and lightnesses.
std::string colour_of_hash(std::uint64_t hash) {
    // Saturation is 0.55 or 0.80 and lightness 0.40, 0.54 or 0.68, taken from hash bits apart from
    // the hue.
    const double hue = static_cast<double>(hash % 360);
    const double saturation = 0.55 + static_cast<double>((hash >> 24) % 2) * 0.25;
    const double lightness = 0.40 + static_cast<double>((hash >> 20) % 3) * 0.14;
    // HSL to RGB: chroma and the middle component x are placed by the sixth of the hue circle h
    // lies in, and lightness − chroma/2 is added to each. E.g. hue 90, 0.55, 0.40: chroma 0.44, x
    // 0.22, sextant 1 gives 0.22, 0.44, 0, then 102, 158, 46.
    const double chroma = (1 - std::abs(2 * lightness - 1)) * saturation;
    const double h = hue / 60;
    const double x = chroma * (1 - std::abs(h - 2 * static_cast<double>(static_cast<int>(h / 2)) - 1));
    double rgb[3] = {0, 0, 0};
    const int sextant = static_cast<int>(h);
    const int order[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
    const double values[3] = {chroma, x, 0};
    for (int i = 0; i < 3; ++i) rgb[i] = values[order[sextant][i]];
    std::string text = "#";
    for (double v : rgb) text += hex_text(static_cast<std::int64_t>((v + lightness - chroma / 2) * 255 + 0.5), 2);
    return text;
}

}  // namespace

std::uint64_t folder_hash_of(const disc_map& map, const map_run& run) {
    return folder_hash(folder_of(name_of(map, run)));
}

folder_colours colour_folders(const disc_map& map) {
    folder_colours f;
    run_range lines = layer_range(map, map_layer::lines);
    std::vector<folder_use> uses;
    for (std::size_t i = lines.begin; i < lines.end; ++i) {
        uses.push_back({folder_hash_of(map, map.runs[i]), map.runs[i].sectors, 1, i, ""});
    }
    // Sorting by hash brings a folder's runs together, so equal hashes merge into one use with
    // summed sectors and a file count. The run kept is one of that folder's, for its name.
    std::sort(uses.begin(), uses.end(), [](const folder_use& a, const folder_use& b) { return a.hash < b.hash; });
    for (const folder_use& u : uses) {
        if (!f.largest.empty() && f.largest.back().hash == u.hash) {
            f.largest.back().sectors += u.sectors;
            f.largest.back().files += 1;
        } else {
            f.largest.push_back(u);
        }
    }
    std::sort(f.largest.begin(), f.largest.end(), [](const folder_use& a, const folder_use& b) {
        return a.sectors != b.sectors ? a.sectors > b.sectors : a.hash < b.hash;
    });
    bool taken[palette_size] = {};
    for (std::size_t i = 0; i < f.largest.size(); ++i) {
        folder_use& folder = f.largest[i];
        if (i < palette_size) {
            // Palette slot by hash, moving to the next free slot on a clash. Only the first 16
            // folders take slots, so one is always free; the rest get colours from the hash alone.
            std::size_t slot = folder.hash % palette_size;
            while (taken[slot]) slot = (slot + 1) % palette_size;
            taken[slot] = true;
            folder.colour = palette[slot];
        } else {
            folder.colour = colour_of_hash(folder.hash);
        }
        f.by_hash.push_back({folder.hash, folder.colour});
    }
    std::sort(f.by_hash.begin(), f.by_hash.end());
    return f;
}

const std::string& colour_of_folder(const folder_colours& colours, std::uint64_t hash) {
    // The hash must be the folder hash of a lines-layer run, which colour_folders has given a
    // colour.
    return std::lower_bound(colours.by_hash.begin(), colours.by_hash.end(), hash,
                            [](const auto& entry, std::uint64_t h) { return entry.first < h; })
        ->second;
}

void add_map_line(disc_map& map, std::int64_t line, std::string_view path, std::int64_t first, std::int64_t size,
                  map_kind kind) {
    // The sector count comes from the byte size; a negative size counts as 0.
    add_run(map, kind, line, path, first, sectors_of(std::max<std::int64_t>(size, 0)), size);
}

void add_map_structure(disc_map& map, std::string_view name, std::int64_t first, std::int64_t sectors) {
    add_run(map, map_kind::structure, 0, name, first, sectors, 0);
}

void add_map_old_place(disc_map& map, std::int64_t line, std::string_view path, std::int64_t first,
                       std::int64_t sectors) {
    add_run(map, map_kind::old_place, line, path, first, sectors, 0);
}

map_totals disc_map_totals(disc_map& map) {
    // Sorting comes first because count_totals and the overlap sweep use layer_range and
    // same_extent_end. The regions are dropped; only the count of overlapping lines is kept.
    sort_runs(map);
    map_totals t = count_totals(map);
    find_overlap_regions(map, t.overlapping_lines);
    return t;
}

}  // namespace drovenna
