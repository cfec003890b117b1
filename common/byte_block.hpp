#pragma once

#include <cstdint>
#include <memory>

namespace drovenna {

// A block of bytes that reads land in and writes leave from, left
// uninitialised. A block of 256 KiB made with zeros touches its 64 pages at
// once, though most files read into it are a few KiB: every first touch of
// a page costs a fault, and on a virtual machine a dear one. Uninitialised,
// a page is touched only when data is put in it, and a block kept for the
// whole run is touched once.
using byte_block = std::unique_ptr<unsigned char[]>;

inline byte_block new_byte_block(std::int64_t bytes) {
    return std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(bytes));
}

}  // namespace drovenna
