#include "record_walk.hpp"

#include "extractor_walk.hpp"

namespace drovenna {

namespace {

// A quiet walk stops where the extractor would fail: the byte it fails on is read.
bool stop_quietly(record_walk& walk) {
    walk.stopped = true;
    return false;
}

// The lead byte of the next file record, through the directory records
// before it, as next_file_lead (or next_file_lead_1) reads it; a quiet walk
// first looks at each directory record's close count, which the extractor
// refuses when it exceeds the open directories.
int next_lead(record_walk& walk, in_channel& table) {
    if (!walk.quiet)
        return walk.layout == layout_2 ? next_file_lead(table, walk.dirs) : next_file_lead_1(table, walk.dirs);
    for (;;) {
        int lead = input_byte(table);
        if (lead < 0x80) return lead;
        if (load_ahead(table) && static_cast<unsigned char>(buffered_ahead(table)[0]) > walk.dirs.size()) {
            input_byte(table);
            stop_quietly(walk);
            return -1;
        }
        if (walk.layout == layout_2) {
            read_directory_record(lead - 0x80, walk.dirs, table);
        } else {
            read_directory_record_1(split_nibbles(lead).second, walk.dirs, table);
        }
    }
}

}  // namespace

bool read_table_record(record_walk& walk, in_channel& table, file_record& record, std::string_view& name) {
    if (walk.extra_pending) {
        walk.extra_pending = false;
        read_bytes(table, 3);
    }
    int lead = next_lead(walk, table);
    if (lead < 0) return false;
    if (lead == 0x00) {
        walk.ended = true;
        return false;
    }
    record = walk.layout == layout_2 ? read_file_record(lead & 0x3F, table, walk.base)
                                     : read_file_record_1(lead & 0x3F, table, walk.base);
    if (walk.quiet && listing_head_refused(record.offset, record.size, record.position)) return stop_quietly(walk);
    check_listing_head(record.offset, record.size, record.position);
    name = record.field;
    if (walk.layout == layout_2) {
        if (walk.quiet && record.copy_count != 0 &&
            merge_refused(walk.file_name, static_cast<std::int64_t>(record.field.size()), record.back_count,
                          record.copy_count)) {
            return stop_quietly(walk);
        }
        name = file_name_of(record, walk.file_name);
        name = name.substr(0, name.find('\0'));
    }
    walk.extra_pending = lead >= 0x40;
    return true;
}

}  // namespace drovenna
