#include "record_walk.hpp"

#include "extractor_walk.hpp"

namespace drovenna {

bool read_table_record(record_walk& walk, in_channel& table, file_record& record, std::string_view& name) {
    if (walk.extra_pending) {
        walk.extra_pending = false;
        read_bytes(table, 3);
    }
    int lead = walk.layout == layout_2 ? next_file_lead(table, walk.dirs) : next_file_lead_1(table, walk.dirs);
    if (lead == 0x00) {
        walk.ended = true;
        return false;
    }
    record = walk.layout == layout_2 ? read_file_record(lead & 0x3F, table, walk.base)
                                     : read_file_record_1(lead & 0x3F, table, walk.base);
    check_listing_head(record.offset, record.size, record.position);
    name = record.field;
    if (walk.layout == layout_2) {
        name = file_name_of(record, walk.file_name);
        name = name.substr(0, name.find('\0'));
    }
    walk.extra_pending = lead >= 0x40;
    return true;
}

}  // namespace drovenna
