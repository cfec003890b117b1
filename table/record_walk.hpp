// The file records of a table as an extractor reads them, one at a time,
// for the programs that look at a table without writing its listing: the
// checker, which keeps both layouts' walks in step with a listing, and the
// search for the table on a disc, which tries both layouts on every
// candidate file.
//
// A record is read exactly as extract (episode II/III layout) or extractor
// (episode I layout) reads it while listing it, failures included: what the
// extractor could not list is raised here as it is raised there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "channel.hpp"
#include "extract_walk.hpp"
#include "fields.hpp"
#include "listing.hpp"

namespace drovenna {

// The two layouts a table may have, read by the walks of extract and extractor.
constexpr int layout_2 = 0;  // episodes II and III
constexpr int layout_1 = 1;  // episode I
constexpr int layout_count = 2;

inline std::string layout_name(int layout) { return layout == layout_2 ? "episode II/III" : "episode I"; }

struct record_walk {
    int layout = layout_2;
    std::int64_t base = 0;  // the table's first byte, read by the caller
    std::string file_name = std::string(file_name_buffer_size, 'a');
    dir_list dirs;
    bool extra_pending = false;  // a long-form record's extra field is still to be read
    bool ended = false;          // the end byte was read
    // A quiet walk only asks whether the bytes read as a table, and most
    // bytes that are not a table fail on one of four faults: a directory
    // record closing more directories than are open, a record too short for
    // its own fields, numbers that no listing line can hold, or a name that
    // cannot be merged. There a quiet walk stops without raising, at the
    // byte where the extractor fails, and sets `stopped`; every other fault
    // is raised as the extractor raises it.
    bool quiet = false;
    bool stopped = false;
};

// Reads the next file record from `table`; false at the end byte (or where
// a quiet walk stopped). `name` is
// the record's name as the extractor lists it (valid until the next call).
bool read_table_record(record_walk& walk, in_channel& table, file_record& record, std::string_view& name);

}  // namespace drovenna
