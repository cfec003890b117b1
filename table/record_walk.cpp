#include "record_walk.hpp"

#include "extractor_walk.hpp"

namespace drovenna {

namespace {

// A quiet walk stops where the extractor would fail: the byte it fails on is read.
bool stop_quietly(record_walk& walk) {
    walk.stopped = true;
    return false;
}

// A directory record's length counts its lead byte, its close count, for
// the episode II/III layout its merge byte, and its name: a shorter length
// leaves the name a negative size, which the extractor refuses once it has
// read the bytes before the name.
constexpr int directory_fields_2 = 3, directory_fields_1 = 2;

// The lead byte of the next file record, through the directory records
// before it, as next_file_lead (or next_file_lead_1) reads it; a quiet walk
// first looks at each directory record's close count, which the extractor
// refuses when it exceeds the open directories, and at its length.
int next_lead(record_walk& walk, in_channel& table) {
    if (!walk.quiet) {
        return walk.layout == layout_2 ? next_file_lead(table, walk.dirs) : next_file_lead_1(table, walk.dirs);
    }
    for (;;) {
        int lead = input_byte(table);
        if (lead < 0x80) return lead;
        if (load_ahead(table) && static_cast<unsigned char>(buffered_ahead(table)[0]) > walk.dirs.size()) {
            input_byte(table);
            stop_quietly(walk);
            return -1;
        }
        const int length = walk.layout == layout_2 ? lead - 0x80 : split_nibbles(lead).second;
        if (length < (walk.layout == layout_2 ? directory_fields_2 : directory_fields_1)) {
            input_byte(table);                               // the close count
            if (walk.layout == layout_2) input_byte(table);  // the merge byte
            stop_quietly(walk);
            return -1;
        }
        if (walk.layout == layout_2) {
            read_directory_record(length, walk.dirs, table);
        } else {
            read_directory_record_1(length, walk.dirs, table);
        }
    }
}

// A file record's head length counts, besides its name, the merge byte and
// the lead byte (episode II/III layout) or the lead byte alone (episode I):
// a shorter one leaves the name a negative size, refused by the extractor
// once the merge byte is read.
bool file_head_too_short(record_walk& walk, in_channel& table, int head_length) {
    if (head_length >= (walk.layout == layout_2 ? 2 : 1)) return false;
    if (walk.layout == layout_2) input_byte(table);  // the merge byte
    return true;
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
    if (walk.quiet && file_head_too_short(walk, table, lead & 0x3F)) return stop_quietly(walk);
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
