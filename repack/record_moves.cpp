#include "record_moves.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "file_names.hpp"
#include "hex.hpp"

namespace drovenna {

namespace {

using old_extent = std::pair<std::int64_t, std::int64_t>;  // first sector, size

// A changed line with data of its own, and where it goes.
struct line_move {
    std::size_t replacement = 0;
    extent_move move;
    old_extent old() const { return {move.old_first, move.old_size}; }
};

std::vector<line_move> line_moves(const repack_source& source, const repack_plan& plan) {
    std::vector<line_move> moves;
    for (std::size_t i = 0; i < plan.replaced.size(); ++i) {
        const replacement& r = plan.replaced[i];
        const line_info& line = source.lines[r.line];
        // An empty file has no extent of its own: the records of other empty
        // files may carry the same sector number.
        if (r.where == placement::unchanged || line.size == 0) continue;
        moves.push_back({i, {line.first, line.size, r.new_first, r.size}});
    }
    std::sort(moves.begin(), moves.end(), [](const line_move& a, const line_move& b) {
        return std::tie(a.move.old_first, a.move.old_size, a.replacement) <
               std::tie(b.move.old_first, b.move.old_size, b.replacement);
    });
    return moves;
}

// The old extents whose lines do not all go to one new extent, sorted:
// some line of the extent is not changed, or its changed lines are not all
// one unit (which is written once, to one place). Known before placement.
std::vector<old_extent> parted_extents(const repack_source& source, const repack_plan& plan,
                                       const std::vector<line_move>& moves) {
    std::vector<old_extent> olds;
    for (const line_move& m : moves) olds.push_back(m.old());
    olds.erase(std::unique(olds.begin(), olds.end()), olds.end());
    std::vector<std::int64_t> lines(olds.size());
    for (const line_info& line : source.lines) {
        auto at = std::lower_bound(olds.begin(), olds.end(), old_extent(line.first, line.size));
        if (at != olds.end() && *at == old_extent(line.first, line.size)) {
            ++lines[static_cast<std::size_t>(at - olds.begin())];
        }
    }
    std::vector<old_extent> parted;
    std::size_t i = 0;
    for (std::size_t k = 0; k < olds.size(); ++k) {
        const std::size_t from = i;
        const std::size_t unit = plan.replaced[moves[from].replacement].unit;
        bool one_unit = true;
        for (; i < moves.size() && moves[i].old() == olds[k]; ++i) {
            one_unit = one_unit && plan.replaced[moves[i].replacement].unit == unit;
        }
        if (!one_unit || static_cast<std::int64_t>(i - from) < lines[k]) parted.push_back(olds[k]);
    }
    return parted;
}

bool is_parted(const std::vector<old_extent>& parted, old_extent old) {
    return std::binary_search(parted.begin(), parted.end(), old);
}

// An ISO 9660 record's path from its tree's root, as a listing writes paths
// (folded): a name without an extension may be recorded with its dot.
std::string record_key(const iso_volume& iso, const fs_record& record) {
    std::string path = record_path(iso, record);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.ends_with('.')) path.pop_back();
    return folded_key(path);
}

// For each line move of a parted extent, the ISO 9660 records that name it.
struct parted_records {
    std::vector<extent_move> moves;  // one for each record that follows a line
    std::vector<bool> named;         // by line move: a record follows it
};

parted_records follow_names(const repack_source& source, const repack_plan& plan, const std::vector<line_move>& moves,
                            const std::vector<old_extent>& parted) {
    parted_records found{{}, std::vector<bool>(moves.size())};
    const iso_volume& iso = source.file_systems.iso;
    for (std::size_t i = 0; i < iso.records.size(); ++i) {
        const fs_record& record = iso.records[i];
        if (record.directory || !is_parted(parted, {record.extent, record.length})) continue;
        const std::string key = record_key(iso, record);
        for (std::size_t m = 0; m < moves.size(); ++m) {
            if (moves[m].old() != old_extent(record.extent, record.length) ||
                folded_key(plan.replaced[moves[m].replacement].path) != key) {
                continue;
            }
            extent_move move = moves[m].move;
            move.iso_record = static_cast<std::int64_t>(i);
            move.udf = false;
            found.moves.push_back(move);
            found.named[m] = true;
            break;
        }
    }
    return found;
}

// The UDF entries of a parted extent follow its ISO 9660 records when all
// those that moved went one way and none stayed.
void add_udf_moves(const iso_volume& iso, const std::vector<old_extent>& parted, std::vector<extent_move>& moves) {
    for (const old_extent& old : parted) {
        const extent_move* way = nullptr;
        bool one_way = true;
        for (std::size_t i = 0; i < iso.records.size() && one_way; ++i) {
            const fs_record& record = iso.records[i];
            if (record.directory || old_extent(record.extent, record.length) != old) continue;
            auto followed = std::find_if(moves.begin(), moves.end(), [i](const extent_move& m) {
                return m.iso_record == static_cast<std::int64_t>(i);
            });
            if (followed == moves.end()) {
                one_way = false;
            } else if (way == nullptr) {
                way = &*followed;
            } else {
                one_way = way->new_first == followed->new_first && way->new_size == followed->new_size;
            }
        }
        if (way && one_way) {
            extent_move udf = *way;
            udf.iso_record = extent_move::no_record;
            udf.udf = true;
            moves.push_back(udf);
        }
    }
}

}  // namespace

std::vector<extent_move> extent_moves(const repack_source& source, const repack_plan& plan) {
    const std::vector<line_move> moves = line_moves(source, plan);
    const std::vector<old_extent> parted = parted_extents(source, plan, moves);
    std::vector<extent_move> result;
    for (std::size_t m = 0; m < moves.size(); ++m) {
        // One move for every record of an extent whose lines go one way.
        if (is_parted(parted, moves[m].old()) || (m > 0 && moves[m - 1].old() == moves[m].old())) continue;
        result.push_back(moves[m].move);
    }
    parted_records named = follow_names(source, plan, moves, parted);
    add_udf_moves(source.file_systems.iso, parted, named.moves);
    result.insert(result.end(), named.moves.begin(), named.moves.end());
    return result;
}

std::vector<bool> units_records_follow(const repack_source& source, const repack_plan& plan) {
    const std::vector<line_move> moves = line_moves(source, plan);
    const std::vector<old_extent> parted = parted_extents(source, plan, moves);
    const parted_records named = follow_names(source, plan, moves, parted);
    std::vector<bool> follow(plan.units.size());
    for (std::size_t m = 0; m < moves.size(); ++m) {
        const std::size_t unit = plan.replaced[moves[m].replacement].unit;
        if (names_file(source.file_systems, moves[m].move.old_first, moves[m].move.old_size) &&
            (named.named[m] || !is_parted(parted, moves[m].old()))) {
            follow[unit] = true;
        }
    }
    return follow;
}

void warn_of_records_left(const repack_request& request, const repack_source& source, const repack_plan& plan,
                          diagnostics& found) {
    const std::vector<line_move> moves = line_moves(source, plan);
    const std::vector<old_extent> parted = parted_extents(source, plan, moves);
    const parted_records named = follow_names(source, plan, moves, parted);
    for (std::size_t m = 0; m < moves.size(); ++m) {
        const line_move& lm = moves[m];
        if (named.named[m] || !is_parted(parted, lm.old()) ||
            !names_file(source.file_systems, lm.move.old_first, lm.move.old_size)) {
            continue;
        }
        const replacement& r = plan.replaced[lm.replacement];
        const line_info& line = source.lines[r.line];
        diagnose(found, request.listing_name, static_cast<std::int64_t>(r.line) + 1, false,
                 "other lines share this line's old data (sectors " + hex_text(line.first, 6) + "-" +
                     hex_text(line_end(line) - 1, 6) +
                     ") and do not change with it, and no file of the disc's file systems is named by its path: "
                     "their records of that data keep pointing at it (the game reads its table; a PC reading the "
                     "disc sees the old bytes there)");
    }
}

}  // namespace drovenna
