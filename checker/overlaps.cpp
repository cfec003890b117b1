// Lines whose data partly overlaps another line's: found across the whole
// listing once it is read, and told as warnings that name both lines and
// their sectors.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "check.hpp"
#include "check_state.hpp"

namespace drovenna {

// Every line whose data partly overlaps another line's, each with one line
// it overlaps, in line order. Identical ranges are data shared on purpose and
// pass. Sorted by start (then end), a range partly overlaps an earlier one
// exactly when the furthest end of the earlier, different ranges lies past
// its start, and a later one exactly when the next different range starts
// before its end.
std::deque<overlap> find_overlaps(std::deque<line_span>& spans) {
    std::sort(spans.begin(), spans.end(), [](const line_span& a, const line_span& b) {
        return a.first != b.first ? a.first < b.first : a.end != b.end ? a.end < b.end : a.line < b.line;
    });
    std::deque<overlap> found;
    std::uint32_t reach_end = 0, reach_line = 0;  // the earlier range that ends furthest
    for (std::size_t i = 0, next; i < spans.size(); i = next) {
        // [i, next): the lines with the very same range.
        for (next = i + 1;
             next < spans.size() && spans[next].first == spans[i].first && spans[next].end == spans[i].end; ++next) {
        }
        std::uint32_t partner = 0;
        if (reach_end > spans[i].first) {
            partner = reach_line;
        } else if (next < spans.size() && spans[next].first < spans[i].end) {
            partner = spans[next].line;
        }
        if (partner != 0) {
            for (std::size_t k = i; k < next; ++k) found.push_back({spans[k].line, partner});
        }
        if (spans[i].end > reach_end) {
            reach_end = spans[i].end;
            reach_line = spans[i].line;
        }
    }
    std::sort(found.begin(), found.end(), [](const overlap& a, const overlap& b) { return a.line < b.line; });
    return found;
}

namespace {

std::string span_text(const line_span& span, std::int64_t base) {
    return "sectors " + sector_text(span.first + base) + "-" + sector_text(span.end + base - 1);
}

// The span of a line that the report shows (find_overlapping_data kept it).
const line_span& span_of(const check_state& c, std::uint32_t line) {
    return *std::lower_bound(c.by_line.begin(), c.by_line.end(), line,
                             [](const line_span& s, std::uint32_t l) { return s.line < l; });
}

}  // namespace

// Partly overlapping data, named by both lines; the spans of the lines the
// report shows are kept by line for the texts.
void find_overlapping_data(check_state& c) {
    c.overlaps = find_overlaps(c.spans);
    c.r.warnings[c.chosen] += static_cast<std::int64_t>(c.overlaps.size());
    std::vector<std::uint32_t> wanted;
    for (const overlap& o : c.overlaps) {
        if (static_cast<std::int64_t>(wanted.size()) >= 2 * max_shown) break;
        wanted.push_back(o.line);
        wanted.push_back(o.other);
    }
    std::sort(wanted.begin(), wanted.end());
    for (const line_span& span : c.spans) {
        if (std::binary_search(wanted.begin(), wanted.end(), span.line)) c.by_line.push_back(span);
    }
    std::sort(c.by_line.begin(), c.by_line.end(),
              [](const line_span& a, const line_span& b) { return a.line < b.line; });
}

// The warning on a line of an overlap, with the sectors of both lines on the
// disc: the base sector added back.
std::string overlap_text(const check_state& c, const overlap& o) {
    return c.r.listing_name + ":" + std::to_string(o.line) + ": warning: the data (" +
           span_text(span_of(c, o.line), c.base) + ") partly overlaps that of line " + std::to_string(o.other) + " (" +
           span_text(span_of(c, o.other), c.base) + ")";
}

}  // namespace drovenna
