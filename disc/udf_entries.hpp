// Inside the UDF reader and updater only (see udf.hpp): a file entry (tag
// 261) or an extended one (tag 266), the fields of both, and the
// allocation descriptors that give its extents. The tree walk reads them;
// the updater rewrites a file's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "udf_tags.hpp"

namespace drovenna::udf {

// A file entry, and where an extended one has the same fields.
constexpr int file_type_at = 27;
constexpr int icb_flags_at = 34;
constexpr int information_length_at = 56;
constexpr int entry_blocks_recorded_at = 64;
constexpr int entry_attributes_length_at = 168;
constexpr std::int64_t entry_fixed_size = 176;
constexpr int extended_object_size_at = 64;
constexpr int extended_blocks_recorded_at = 72;
constexpr int extended_attributes_length_at = 208;
constexpr std::int64_t extended_fixed_size = 216;

constexpr int file_type_directory = 4;
// ICB flags bits 0-2: how the entry holds its allocation descriptors.
constexpr int form_short = 0;
constexpr int form_long = 1;
constexpr int form_extended = 2;
constexpr int form_embedded = 3;
constexpr std::int64_t short_descriptor_size = 8;
constexpr std::int64_t long_descriptor_size = 16;

// An information length beyond this is damage, not a file.
constexpr std::int64_t max_information_length = std::int64_t{1} << 50;

// The fields of a file entry (tag 261) or an extended one (tag 266) that
// the reader and the updater use; the two differ only in where they are.
struct entry_layout {
    bool extended = false;
    int file_type = 0;
    int form = 0;  // ICB flags & 7
    std::int64_t information_length = 0;
    std::int64_t fixed_size = 0;  // where the extended attributes begin
    std::int64_t attributes_length = 0;
    std::int64_t descriptors_length = 0;
};

inline std::int64_t descriptors_at(const entry_layout& layout) { return layout.fixed_size + layout.attributes_length; }
inline std::int64_t descriptor_size(const entry_layout& layout) {
    return layout.form == form_long ? long_descriptor_size : short_descriptor_size;
}

// Reads the layout of an entry whose tag is already known good; why it
// cannot be trusted, or empty. The entry, its extended attributes and its
// allocation descriptors must fill no more than its block.
std::string read_entry_layout(const unsigned char* block, entry_layout& layout);

// One allocation descriptor, short or long.
struct extent_descriptor {
    int kind = 0;  // 0 recorded, 1 allocated only, 2 neither, 3 more descriptors
    std::int64_t length = 0;
    std::int64_t block = 0;
    std::int64_t partition = 0;  // the partition reference of a long one; 0 for a short one
};

// The allocation descriptors of an entry of short or long form, up to the
// first of length 0 or the end of L_AD. `whole` is false when L_AD is not
// a whole number of descriptors.
std::vector<extent_descriptor> read_descriptors(const unsigned char* block, const entry_layout& layout, bool& whole);

// Whether the extents are recorded, in our partition, one run of blocks in
// order without a gap, of `length` bytes in all.
bool one_recorded_run(const std::vector<extent_descriptor>& extents, std::int64_t length);

}  // namespace drovenna::udf
