// File entries: their layout and their allocation descriptors, as the tree
// walk reads them and as the updater finds them before it rewrites a
// file's entry (see udf.hpp).
#include "udf_entries.hpp"

namespace drovenna {

using namespace udf;

namespace {

// An extent length's top two bits say what the extent is; 0: recorded.
constexpr std::int64_t extent_length_mask = 0x3FFFFFFF;
// Shifting a raw 32-bit extent length right by 30 leaves its kind, 0 to 3; for example, raw
// 0x40000800 gives kind 1 and length 2048.
constexpr int extent_kind_shift = 30;

}  // namespace

// Offsets are chosen by the tag identifier, so one reader serves both entry kinds. The other
// fields are filled even when a check fails, but information_length is set only when both checks
// pass.
std::string udf::read_entry_layout(const unsigned char* block, entry_layout& layout) {
    layout.extended = get_le16(block) == tag_extended_file_entry;
    layout.file_type = block[file_type_at];
    layout.form = static_cast<int>(get_le16(block + icb_flags_at) & 7);
    layout.fixed_size = layout.extended ? extended_fixed_size : entry_fixed_size;
    int lengths_at = layout.extended ? extended_attributes_length_at : entry_attributes_length_at;
    layout.attributes_length = get_le32(block + lengths_at);
    layout.descriptors_length = get_le32(block + lengths_at + 4);
    std::uint64_t information_length = get_le64(block + information_length_at);
    // For example, a plain entry with no attributes and 1900 bytes of descriptors gives 176 + 1900
    // = 2076, which runs past a 2048-byte block and is refused.
    if (layout.fixed_size + layout.attributes_length + layout.descriptors_length > sector_size) {
        return "its extended attributes (" + std::to_string(layout.attributes_length) +
               " bytes) and allocation descriptors (" + std::to_string(layout.descriptors_length) +
               " bytes) run past its block";
    }
    // Comparing unsigned keeps a top-bit value from passing as negative before the cast below.
    if (information_length > static_cast<std::uint64_t>(max_information_length)) {
        return "its information length " + std::to_string(information_length) + " is not that of a file on a disc";
    }
    layout.information_length = static_cast<std::int64_t>(information_length);
    return {};
}

std::vector<extent_descriptor> udf::read_descriptors(const unsigned char* block, const entry_layout& layout,
                                                     bool& whole) {
    std::vector<extent_descriptor> extents;
    std::int64_t size = descriptor_size(layout);
    std::int64_t at = descriptors_at(layout);
    std::int64_t end = at + layout.descriptors_length;
    // The loop skips a partial trailing descriptor, and only `whole` reports it; 20 bytes of short
    // descriptors yield two extents with whole false.
    whole = layout.descriptors_length % size == 0;
    for (; at + size <= end; at += size) {
        std::int64_t raw = get_le32(block + at);
        // A raw word of zero (kind 0, length 0) ends the list.
        if (raw == 0) break;
        extent_descriptor extent;
        extent.kind = static_cast<int>(raw >> extent_kind_shift);
        extent.length = raw & extent_length_mask;
        extent.block = get_le32(block + at + 4);
        if (layout.form == form_long) extent.partition = get_le16(block + at + 8);
        extents.push_back(extent);
    }
    return extents;
}

bool udf::one_recorded_run(const std::vector<extent_descriptor>& extents, std::int64_t length) {
    if (extents.empty()) return false;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const extent_descriptor& extent = extents[i];
        // Only recorded extents with reference 0 count; short descriptors always leave the
        // reference at 0.
        if (extent.kind != 0 || extent.partition != 0) return false;
        bool last = i + 1 == extents.size();
        // Every extent but the last must fill whole sectors and end where the next begins: 4096
        // bytes at block 10 requires the next at block 12.
        if (!last &&
            (extent.length % sector_size != 0 || extent.block + sectors_of(extent.length) != extents[i + 1].block)) {
            return false;
        }
        total += extent.length;
    }
    // Extents covering more or less than the length are refused.
    return total == length;
}

}  // namespace drovenna
