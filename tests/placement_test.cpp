// Whether a file's old sectors may be rewritten: nothing else on the disc
// may use any of them, except a file that wholly contains them.
#include <gtest/gtest.h>

#include "placement.hpp"

namespace drovenna {
namespace {

TEST(placement, old_sectors_are_free_only_when_nothing_else_uses_them) {
    sector_uses uses;
    add_line_use(uses, {100, 110});  // the file to rewrite
    add_line_use(uses, {200, 210});  // shared by two lines
    add_line_use(uses, {200, 210});
    add_line_use(uses, {300, 310});  // partly overlapped by the next line
    add_line_use(uses, {305, 320});
    add_line_use(uses, {400, 410});  // a directory lies inside
    add_fixed_use(uses, {405, 406});
    add_line_use(uses, {500, 510});  // a file of the file system ends inside
    add_file_use(uses, {495, 502});
    add_line_use(uses, {600, 610});  // a file of the file system starts inside
    add_file_use(uses, {605, 700});
    add_line_use(uses, {800, 810});  // the very file, and the container holding it
    add_file_use(uses, {800, 810});
    add_file_use(uses, {50, 1000});
    add_line_use(uses, {900, 920});  // a line that holds another line's data whole
    add_line_use(uses, {905, 906});
    add_fixed_use(uses, {0, 20});
    add_line_use(uses, {10, 12});  // over the volume descriptors
    seal_uses(uses);

    struct query {
        sector_range range;
        std::int64_t lines;
        bool free;
    };
    const query cases[] = {
        {{100, 110}, 1, true},  {{200, 210}, 1, false}, {{200, 210}, 2, true},  {{300, 310}, 1, false},
        {{305, 320}, 1, false}, {{400, 410}, 1, false}, {{500, 510}, 1, false}, {{600, 610}, 1, false},
        {{800, 810}, 1, true},  {{900, 920}, 1, false}, {{905, 906}, 1, false}, {{10, 12}, 1, false},
        {{100, 100}, 0, true},
    };
    for (const query& q : cases) {
        EXPECT_EQ(free_for_rewrite(uses, q.range, q.lines), q.free) << q.range.first << "-" << q.range.end;
    }
}

}  // namespace
}  // namespace drovenna
