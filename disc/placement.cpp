#include "placement.hpp"

#include <algorithm>

namespace drovenna {

namespace {

bool by_start(const sector_range& a, const sector_range& b) {
    return a.first != b.first ? a.first < b.first : a.end < b.end;
}

void add_range(std::vector<sector_range>& list, sector_range range) {
    if (range.end > range.first) list.push_back(range);
}

std::vector<std::int64_t> reach_of(const std::vector<sector_range>& sorted) {
    std::vector<std::int64_t> reach(sorted.size());
    std::int64_t furthest = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) reach[i] = furthest = std::max(furthest, sorted[i].end);
    return reach;
}

// The first range that starts at or after `sector`.
std::size_t first_from(const std::vector<sector_range>& sorted, std::int64_t sector) {
    return static_cast<std::size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), sector,
                         [](const sector_range& r, std::int64_t s) { return r.first < s; }) -
        sorted.begin());
}

// Whether a range that starts before `range` reaches into it.
bool reached_from_before(const std::vector<sector_range>& sorted, const std::vector<std::int64_t>& reach,
                         sector_range range) {
    std::size_t i = first_from(sorted, range.first);
    return i > 0 && reach[i - 1] > range.first;
}

bool any_between(const std::vector<std::int64_t>& sorted, std::int64_t after, std::int64_t before) {
    auto i = std::upper_bound(sorted.begin(), sorted.end(), after);
    return i != sorted.end() && *i < before;
}

}  // namespace

void expect_line_uses(sector_uses& uses, std::size_t count) { uses.lines.reserve(count); }
void add_line_use(sector_uses& uses, sector_range range) { add_range(uses.lines, range); }
void add_fixed_use(sector_uses& uses, sector_range range) { add_range(uses.fixed, range); }

void add_file_use(sector_uses& uses, sector_range range) {
    if (range.end <= range.first) return;
    uses.file_starts.push_back(range.first);
    uses.file_ends.push_back(range.end);
}

void seal_uses(sector_uses& uses) {
    std::sort(uses.lines.begin(), uses.lines.end(), by_start);
    std::sort(uses.fixed.begin(), uses.fixed.end(), by_start);
    std::sort(uses.file_starts.begin(), uses.file_starts.end());
    std::sort(uses.file_ends.begin(), uses.file_ends.end());
    uses.lines_reach = reach_of(uses.lines);
    uses.fixed_reach = reach_of(uses.fixed);
}

bool free_for_rewrite(const sector_uses& uses, sector_range range, std::int64_t lines_rewritten) {
    if (range.end <= range.first) return true;
    // Fixed structures: none may start before the range and reach into it,
    // nor start inside it.
    if (reached_from_before(uses.fixed, uses.fixed_reach, range)) return false;
    std::size_t f = first_from(uses.fixed, range.first);
    if (f < uses.fixed.size() && uses.fixed[f].first < range.end) return false;
    // Lines: only those with exactly this data, and all of them rewritten.
    if (reached_from_before(uses.lines, uses.lines_reach, range)) return false;
    std::int64_t same = 0;
    for (std::size_t i = first_from(uses.lines, range.first); i < uses.lines.size() && uses.lines[i].first < range.end;
         ++i) {
        if (!(uses.lines[i] == range)) return false;
        ++same;
    }
    if (same != lines_rewritten) return false;
    // Files: one that ends inside the range, or starts inside it after its
    // first sector, holds part of it; one that starts at or before it and
    // ends at or after its end holds it whole.
    return !any_between(uses.file_ends, range.first, range.end) &&
           !any_between(uses.file_starts, range.first, range.end);
}

std::vector<sector_range> ranges_without(const std::vector<sector_range>& from,
                                         const std::vector<sector_range>& taken) {
    std::vector<sector_range> out;
    std::size_t t = 0;
    for (sector_range r : from) {
        while (t < taken.size() && taken[t].end <= r.first) ++t;
        for (std::size_t k = t; k < taken.size() && taken[k].first < r.end; ++k) {
            if (taken[k].first > r.first) out.push_back({r.first, taken[k].first});
            r.first = std::max(r.first, taken[k].end);
        }
        if (r.first < r.end) out.push_back(r);
    }
    return out;
}

}  // namespace drovenna
