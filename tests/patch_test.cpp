// The patch writer (patch.hpp): its Adler-32 against the sum written out
// plainly, and its patches applied by a VCDIFF decoder written here from RFC
// 3284 (the default code table, ADD, RUN, and COPY from the old image or the
// window's own bytes in every address mode, and xdelta3's Adler-32 of each
// window), which must give the new image byte for byte from the old one, and
// refuse another old image.
// The patches' sizes and the bytes read of the new image are held to what
// was written. xdelta3 itself applies them in patch_xdelta3_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "adler32.hpp"
#include "image_hashes.hpp"
#include "patch.hpp"
#include "patch_check.hpp"
#include "platform.hpp"
#include "test_files.hpp"

using namespace drovenna;
using testing_files::describe;
using testing_files::error_of;
using testing_files::read_file;
using testing_files::temp_file;

namespace {

constexpr std::int64_t mib = std::int64_t{1} << 20;

// == Adler-32

// One byte at a time, the modulo taken after 5552 bytes at most: the most
// that leaves B below 2^32 in 32 bits (RFC 1950's reference, zlib's NMAX).
std::uint32_t plain_adler32(std::uint32_t adler, const unsigned char* bytes, std::int64_t count) {
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (std::int64_t i = 0; i < count; ++i) {
        a += bytes[i];
        b += a;
        if ((i + 1) % 5552 == 0 || i + 1 == count) {
            a %= 65521;
            b %= 65521;
        }
    }
    return b << 16 | a;
}

std::vector<unsigned char> random_bytes(std::int64_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t r = random();
        std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, bytes.size() - i));
    }
    return bytes;
}

// Sizes around the vector blocks (512 bytes, 128 KiB) and zlib's 5552.
const std::int64_t adler_sizes[] = {0, 1, 31, 32, 511, 512, 513, 5552, 5553, 131071, 131072, 131073, 8 * mib + 3};

TEST(Adler32, EqualsThePlainSumOnRandomBytes) {
    for (std::int64_t size : adler_sizes) {
        const std::vector<unsigned char> bytes = random_bytes(size, static_cast<std::uint64_t>(size) + 7);
        EXPECT_EQ(adler32(adler32_start, bytes.data(), size), plain_adler32(1, bytes.data(), size)) << size;
    }
}

// All bytes 0xFF: the largest sums the lanes can hold before their modulo.
TEST(Adler32, EqualsThePlainSumOnTheLargestBytes) {
    const std::vector<unsigned char> bytes(static_cast<std::size_t>(8 * mib + 3), 0xFF);
    for (std::int64_t size : adler_sizes) {
        EXPECT_EQ(adler32(adler32_start, bytes.data(), size), plain_adler32(1, bytes.data(), size)) << size;
    }
}

TEST(Adler32, GoesOnFromAnyChecksum) {
    const std::vector<unsigned char> bytes = random_bytes(300000, 1);
    for (std::uint32_t from : {0x00000001u, 0xFFF0FFF0u, 0x12345678u, 0x0000FFF0u}) {
        EXPECT_EQ(adler32(from, bytes.data(), 300000), plain_adler32(from, bytes.data(), 300000)) << from;
    }
}

// The combined checksum of two strings is that of the one after the other,
// for each cut of a string, the empty ends included.
TEST(Adler32, CombinesTwoStrings) {
    const std::vector<unsigned char> bytes = random_bytes(200000, 2);
    const std::uint32_t whole = plain_adler32(1, bytes.data(), 200000);
    for (std::int64_t cut : {0, 1, 5552, 65521, 65522, 131072, 199999, 200000}) {
        const std::uint32_t first = adler32(adler32_start, bytes.data(), cut);
        const std::uint32_t second = adler32(adler32_start, bytes.data() + cut, 200000 - cut);
        EXPECT_EQ(adler32_combine(first, second, 200000 - cut), whole) << cut;
    }
}

// == A VCDIFF decoder

enum class op { none, add, run, copy };

struct code_half {
    op type = op::none;
    std::int64_t size = 0;
    int mode = 0;
};

// RFC 3284, section 5.6.
std::array<std::array<code_half, 2>, 256> default_code_table() {
    std::array<std::array<code_half, 2>, 256> table{};
    std::size_t code = 0;
    table[code++][0] = {op::run, 0, 0};
    for (int size = 0; size <= 17; ++size) table[code++][0] = {op::add, size, 0};
    for (int mode = 0; mode <= 8; ++mode) {
        table[code++][0] = {op::copy, 0, mode};
        for (int size = 4; size <= 18; ++size) table[code++][0] = {op::copy, size, mode};
    }
    for (int mode = 0; mode <= 5; ++mode) {
        for (int add = 1; add <= 4; ++add) {
            for (int copy = 4; copy <= 6; ++copy) table[code++] = {{{op::add, add, 0}, {op::copy, copy, mode}}};
        }
    }
    for (int mode = 6; mode <= 8; ++mode) {
        for (int add = 1; add <= 4; ++add) table[code++] = {{{op::add, add, 0}, {op::copy, 4, mode}}};
    }
    for (int mode = 0; mode <= 8; ++mode) table[code++] = {{{op::copy, 4, mode}, {op::add, 1, 0}}};
    EXPECT_EQ(code, 256u);
    return table;
}

struct reader {
    const std::string& bytes;
    std::size_t at = 0;
    std::size_t end = 0;
    bool failed = false;
    unsigned char byte() {
        if (at >= end) {
            failed = true;
            return 0;
        }
        return static_cast<unsigned char>(bytes[at++]);
    }
    std::int64_t integer() {
        std::int64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            const unsigned char b = byte();
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        failed = true;
        return 0;
    }
};

struct decoded {
    std::string target;
    std::string refused;  // why the patch was not applied; empty when it was
    std::int64_t windows = 0;
    std::int64_t copies = 0, runs = 0, adds = 0;
};

// Applies the patch to `source` as a decoder must: a window whose Adler-32
// differs from its target's, or that reads beyond the source, refuses it.
decoded apply_patch(const std::string& patch, const std::string& source) {
    static const auto table = default_code_table();
    decoded out;
    reader in{patch, 0, patch.size()};
    if (patch.compare(0, 5, std::string("\xD6\xC3\xC4\x00\x00", 5)) != 0) return {{}, "header"};
    in.at = 5;
    while (in.at < patch.size()) {
        const unsigned char indicator = in.byte();
        if ((indicator & ~0x05) != 0) return {{}, "window indicator"};
        std::int64_t segment_length = 0, segment_position = 0;
        if (indicator & 0x01) {
            segment_length = in.integer();
            segment_position = in.integer();
        }
        const std::int64_t delta_length = in.integer();
        const std::size_t delta_start = in.at;
        const std::int64_t target_length = in.integer();
        if (in.byte() != 0) return {{}, "delta indicator"};
        const std::int64_t data_length = in.integer(), instructions_length = in.integer(),
                           addresses_length = in.integer();
        std::uint32_t checksum = 0;
        if ((indicator & 0x04) == 0) return {{}, "no checksum"};
        for (int i = 0; i < 4; ++i) checksum = checksum << 8 | in.byte();
        if (in.failed ||
            static_cast<std::int64_t>(in.at - delta_start) + data_length + instructions_length + addresses_length !=
                delta_length) {
            return {{}, "delta length"};
        }
        if (segment_position + segment_length > static_cast<std::int64_t>(source.size())) return {{}, "source"};
        const std::string segment =
            source.substr(static_cast<std::size_t>(segment_position), static_cast<std::size_t>(segment_length));
        const std::size_t data_at = in.at, instructions_at = data_at + static_cast<std::size_t>(data_length),
                          addresses_at = instructions_at + static_cast<std::size_t>(instructions_length),
                          window_end = addresses_at + static_cast<std::size_t>(addresses_length);
        if (window_end > patch.size()) return {{}, "sections"};
        reader data{patch, data_at, instructions_at}, instructions{patch, instructions_at, addresses_at},
            addresses{patch, addresses_at, window_end};
        std::int64_t near[4] = {};
        int next_near = 0;
        std::vector<std::int64_t> same(768, 0);
        std::string target;
        while (instructions.at < instructions.end) {
            const auto& code = table[instructions.byte()];
            for (const code_half& half : code) {
                if (half.type == op::none) continue;
                std::int64_t size = half.size != 0 ? half.size : instructions.integer();
                if (half.type == op::add) {
                    if (size > static_cast<std::int64_t>(data.end - data.at)) return {{}, "data"};
                    target.append(patch, data.at, static_cast<std::size_t>(size));
                    data.at += static_cast<std::size_t>(size);
                    ++out.adds;
                } else if (half.type == op::run) {
                    target.append(static_cast<std::size_t>(size), static_cast<char>(data.byte()));
                    ++out.runs;
                } else {
                    const std::int64_t here = segment_length + static_cast<std::int64_t>(target.size());
                    std::int64_t address = 0;
                    if (half.mode == 0) {
                        address = addresses.integer();
                    } else if (half.mode == 1) {
                        address = here - addresses.integer();
                    } else if (half.mode < 6) {
                        address = near[half.mode - 2] + addresses.integer();
                    } else {
                        address = same[static_cast<std::size_t>((half.mode - 6) * 256 + addresses.byte())];
                    }
                    if (address < 0 || address >= here) return {{}, "copy address"};
                    near[next_near] = address;
                    next_near = (next_near + 1) % 4;
                    same[static_cast<std::size_t>(address % 768)] = address;
                    if (address + size <= segment_length) {
                        target.append(segment, static_cast<std::size_t>(address), static_cast<std::size_t>(size));
                        size = 0;
                    }
                    for (std::int64_t i = 0; i < size; ++i, ++address) {
                        target += address < segment_length ? segment[static_cast<std::size_t>(address)]
                                                           : target[static_cast<std::size_t>(address - segment_length)];
                    }
                    ++out.copies;
                }
            }
        }
        if (data.failed || instructions.failed || addresses.failed || data.at != data.end ||
            addresses.at != addresses.end) {
            return {{}, "sections not used up"};
        }
        if (static_cast<std::int64_t>(target.size()) != target_length) return {{}, "target length"};
        const auto* t = reinterpret_cast<const unsigned char*>(target.data());
        if (plain_adler32(1, t, target_length) != checksum) return {{}, "checksum"};
        out.target += target;
        ++out.windows;
        in.at = window_end;
    }
    return out;
}

// == Patches

// every_100th: the old bytes with every 100th one changed; raw_sectors:
// 2352-byte sectors of random bytes, each one the one before but for its
// address (bytes 12 to 14), as raw sectors of the same data are.
enum class fill { random, zeros, old, sevens, every_100th, raw_sectors };

// Bytes [at, at + count) of the new image, written.
struct change {
    std::int64_t at = 0, count = 0;
    fill with = fill::random;
};

struct patch_case {
    std::string name;
    std::int64_t old_bytes = 0, new_bytes = 0;  // the bytes after the old end are random
    std::vector<change> changes;
    std::int64_t most_added = 0;  // bytes in the patch's data
    std::int64_t most_read = 0;   // of the new image
};

struct made_patch {
    std::string old_image, new_image, patch;
    std::vector<byte_range> written;
    patch_written result;
};

std::string as_text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string raw_sectors(std::int64_t count, std::uint64_t seed) {
    const std::string sector = as_text(random_bytes(2352, seed));
    std::string bytes;
    for (std::int64_t at = 0; at < count; at += 2352) {
        std::string s = sector;
        for (std::size_t i = 0; i < 3; ++i) s[12 + i] = static_cast<char>(at / 2352 >> (8 * i));
        bytes += s;
    }
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

made_patch make_patch(const patch_case& c) {
    made_patch made;
    made.old_image = as_text(random_bytes(c.old_bytes, 11));
    made.new_image = made.old_image.substr(0, static_cast<std::size_t>(std::min(c.old_bytes, c.new_bytes)));
    if (c.new_bytes > c.old_bytes) made.new_image += as_text(random_bytes(c.new_bytes - c.old_bytes, 12));
    std::uint64_t seed = 100;
    for (const change& ch : c.changes) {
        std::string bytes;
        switch (ch.with) {
            case fill::random:
                bytes = as_text(random_bytes(ch.count, ++seed));
                break;
            case fill::zeros:
                bytes.assign(static_cast<std::size_t>(ch.count), '\0');
                break;
            case fill::sevens:
                bytes.assign(static_cast<std::size_t>(ch.count), '\7');
                break;
            case fill::raw_sectors:
                bytes = raw_sectors(ch.count, ++seed);
                break;
            case fill::old:
            case fill::every_100th:
                bytes = made.new_image.substr(static_cast<std::size_t>(ch.at), static_cast<std::size_t>(ch.count));
                if (ch.with == fill::every_100th) {
                    for (std::size_t i = 37; i < bytes.size(); i += 100) bytes[i] = static_cast<char>(~bytes[i]);
                }
                break;
        }
        made.new_image.replace(static_cast<std::size_t>(ch.at), bytes.size(), bytes);
        made.written.push_back({ch.at, ch.at + ch.count});
    }
    const std::filesystem::path old_path = temp_file(made.old_image), new_path = temp_file(made.new_image),
                                patch_path = temp_file();
    patch_checksums sums;
    start_old_checksums(sums, old_path.string());
    platform::file out;
    EXPECT_EQ(platform::open_for_writing(patch_path.string(), out), 0);
    made.result = write_patch(sums, new_path.string(), made.written, out, patch_path.string());
    platform::close_file(out);
    made.patch = read_file(patch_path);
    return made;
}

std::int64_t bytes_in(const std::vector<byte_range>& ranges) {
    std::int64_t total = 0;
    for (const byte_range& r : ranges) total += r.end - r.first;
    return total;
}

const std::int64_t window = patch_window_bytes, block = patch_block_bytes;

const std::vector<patch_case>& patch_cases() {
    static const std::vector<patch_case> all = {
        // Nothing new to read or add: one copy a window, the last window short.
        {"nothing written", 17 * mib + 5, 17 * mib + 5, {}, 0, 0},
        {"one sector in the middle", 10 * mib, 10 * mib, {{5 * mib + 3 * 2048, 2048}}, 2048, block},
        {"raw sectors", 10 * mib, 10 * mib, {{3000 * 2352, 3 * 2352}, {3004 * 2352, 2352}}, 4 * 2352, 2 * block},
        {"written across a window boundary", 10 * mib, 10 * mib, {{window - 3000, 8000}}, 8000, 2 * block},
        {"written sectors over several windows",
         30 * mib,
         30 * mib,
         {{window - 4096, 2 * window}},
         2 * window,
         2 * window + 2 * block},
        // The appended bytes and the sector that straddles the old end are
        // added; the zero fill beyond is runs.
        {"growth",
         9 * mib + 100,
         21 * mib,
         {{9 * mib - 1948, 2048}, {12 * mib, 9 * mib, fill::zeros}},
         3 * mib + 2048,
         12 * mib + 2 * block},
        {"everything appended", 0, 10 * mib, {}, 10 * mib, 10 * mib},
        {"written as it was", 10 * mib, 10 * mib, {{4 * mib + 2048, mib, fill::old}}, 0, mib + block},
        {"zero fill", 10 * mib, 10 * mib, {{6 * mib, 2 * mib + 4096, fill::zeros}}, 64, 2 * mib + 2 * block},
        {"a file of one repeated byte and its zero tail",
         10 * mib,
         10 * mib,
         {{2 * mib, 100000, fill::sevens}, {2 * mib + 100000, 2848, fill::zeros}},
         64,
         2 * block},
        // A table's sectors: a few bytes changed in each line; the 6 bytes
        // after the last change are too few to copy.
        {"every 100th byte changed", 10 * mib, 10 * mib, {{mib, 256 * 1024, fill::every_100th}}, 2622 + 6, 5 * block},
        // Raw sectors of the same data, written in place and appended: each
        // but the first of each range copies the one before but for its
        // address, across reads (256 KiB) too.
        {"raw sectors of the same data",
         10 * mib,
         11 * mib,
         {{100 * 2352, 200 * 2352, fill::raw_sectors}, {10 * mib, mib, fill::raw_sectors}},
         2 * 2352 + 800 * 3,
         mib + 9 * block},
        // A copy of the sector before over each slot of the decoder's address
        // cache: the copy from the old image after them cannot be coded from
        // the cache's earlier addresses.
        {"raw sectors of the same data between old ones",
         10 * mib,
         10 * mib,
         {{100 * 2352, 2352}, {102 * 2352, 5 * 2352, fill::raw_sectors}},
         2 * 2352 + 16,
         block},
        {"a shorter image", 10 * mib, 9 * mib + 3, {{mib, 2048}}, 2048, block + 3},
    };
    return all;
}

void PrintTo(const patch_case& c, std::ostream* out) { *out << c.name; }

class patches : public testing::TestWithParam<patch_case> {};

// Applied to the old image, the new one; to another, no image: its first
// byte changed (every case copies it) or its second half gone (every case
// copies from there), a window is refused.
TEST_P(patches, ApplyToTheOldImageOnly) {
    const patch_case& c = GetParam();
    made_patch made = make_patch(c);
    const decoded d = apply_patch(made.patch, made.old_image);
    ASSERT_EQ(d.refused, "");
    EXPECT_TRUE(d.target == made.new_image);
    EXPECT_EQ(d.windows, (c.new_bytes + window - 1) / window);
    EXPECT_EQ(made.result.windows, d.windows);
    EXPECT_EQ(made.result.bytes, static_cast<std::int64_t>(made.patch.size()));
    EXPECT_LE(made.result.bytes_added, c.most_added);
    EXPECT_LE(made.result.bytes_read, c.most_read);
    const std::int64_t written = bytes_in(made.written) + std::max<std::int64_t>(c.new_bytes - c.old_bytes, 0);
    EXPECT_LE(made.result.bytes, written + written / 100 + 64 * 1024);
    if (c.old_bytes == 0) return;
    std::string& other = made.old_image;
    other[0] = static_cast<char>(~other[0]);
    EXPECT_EQ(apply_patch(made.patch, other).refused, "checksum");
    other[0] = static_cast<char>(~other[0]);
    other.resize(other.size() / 2);
    EXPECT_EQ(apply_patch(made.patch, other).refused, "source");
}

// The figures of both images, taken in the patch's pass from the old
// image's bytes and the new image's written blocks (threads a few reads
// behind, CRCs combined), are those of each image's bytes taken whole.
TEST_P(patches, NameBothImagesByTheirFigures) {
    const patch_case& c = GetParam();
    const made_patch made = make_patch(c);
    auto whole = [](const std::string& image) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
        const auto count = static_cast<std::int64_t>(image.size());
        md5_state md5;
        md5_add(md5, bytes, count);
        sha1_state sha1;
        sha1_add(sha1, bytes, count);
        return std::tuple(count, crc32(0, bytes, count), md5_end(md5), sha1_end(sha1));
    };
    auto taken = [](const image_hashes& h) { return std::tuple(h.bytes, h.crc32, h.md5, h.sha1); };
    EXPECT_EQ(taken(made.result.old_image), whole(made.old_image));
    EXPECT_EQ(taken(made.result.new_image), whole(made.new_image));
}

// The read-back check passes every patch as written, and finds a patch
// that decodes to other bytes, is cut short, or goes on past the new image.
TEST_P(patches, ReadsBackAsWritten) {
    const patch_case& c = GetParam();
    made_patch made = make_patch(c);
    const std::filesystem::path new_path = temp_file(made.new_image);
    auto check = [&](const std::string& patch) {
        const std::filesystem::path patch_path = temp_file(patch);
        verify_patch(patch_path.string(), c.old_bytes, new_path.string(), c.new_bytes);
    };
    EXPECT_NO_THROW(check(made.patch));
    std::string cut = made.patch.substr(0, made.patch.size() - 1);
    EXPECT_THROW(check(cut), error);
    EXPECT_THROW(check(made.patch + made.patch.substr(5)), error);
    if (made.result.bytes_added > 0) {
        // The last byte of the last window is in its addresses section, its
        // data before: a data byte changed is an added byte that is not the
        // new image's (or a run of another byte).
        std::string other = made.new_image;
        for (char& b : other) b = static_cast<char>(~b);
        const std::filesystem::path other_path = temp_file(other);
        const std::filesystem::path patch_path = temp_file(made.patch);
        EXPECT_THROW(verify_patch(patch_path.string(), c.old_bytes, other_path.string(), c.new_bytes), error);
    }
}

INSTANTIATE_TEST_SUITE_P(Patch, patches, testing::ValuesIn(patch_cases()),
                         [](const testing::TestParamInfo<patch_case>& param) {
                             std::string name;
                             for (char ch : param.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The written ranges come in any order, overlapping: the same patch.
TEST(Patch, TakesTheWrittenRangesInAnyOrder) {
    patch_case c{"unordered", 12 * mib, 12 * mib, {{9 * mib, 4096}, {mib, 4096}, {mib + 2048, 4096}, {9 * mib, 10}}};
    const made_patch made = make_patch(c);
    EXPECT_TRUE(apply_patch(made.patch, made.old_image).target == made.new_image);
    EXPECT_LE(made.result.bytes_added, 4096 + 6144);
}

TEST(Patch, WrittenByteRangesOfSectors) {
    EXPECT_EQ(written_byte_ranges({{10, 12}, {3, 4}, {12, 13}, {4, 5}, {20, 21}}, 2352),
              (std::vector<byte_range>{{3 * 2352, 5 * 2352}, {10 * 2352, 13 * 2352}, {20 * 2352, 21 * 2352}}));
    EXPECT_EQ(written_byte_ranges({}, 2048), std::vector<byte_range>{});
}

// == Errors

TEST(Patch, MissingOldImage) {
    const std::string path = (std::filesystem::temp_directory_path() / "drovenna-no-such-image.iso").string();
    patch_checksums sums;
    EXPECT_EQ(describe(error_of([&] { start_old_checksums(sums, path); })).rfind("Sys_error(\"" + path + ": ", 0), 0u);
}

TEST(Patch, MissingNewImage) {
    patch_checksums sums;
    start_old_checksums(sums, temp_file("old").string());
    const std::string path = (std::filesystem::temp_directory_path() / "drovenna-no-such-image.iso").string();
    const std::filesystem::path patch_path = temp_file();
    platform::file out;
    ASSERT_EQ(platform::open_for_writing(patch_path.string(), out), 0);
    EXPECT_EQ(describe(error_of([&] {
                  write_patch(sums, path, {}, out, patch_path.string());
              })).rfind("Sys_error(\"" + path + ": ", 0),
              0u);
    platform::close_file(out);
}

// The old image cut short after its checksums began: whether the thread or
// the comparison of the written bytes meets its end first, no patch.
TEST(Patch, OldImageChangedMeanwhile) {
    const std::filesystem::path old_path = temp_file(as_text(random_bytes(4 * mib, 3)));
    const std::filesystem::path new_path = temp_file(read_file(old_path)), patch_path = temp_file();
    patch_checksums sums;
    start_old_checksums(sums, old_path.string());
    std::filesystem::resize_file(old_path, mib);
    platform::file out;
    ASSERT_EQ(platform::open_for_writing(patch_path.string(), out), 0);
    EXPECT_EQ(describe(error_of([&] {
                  write_patch(sums, new_path.string(), {{2 * mib, 2 * mib + 2048}}, out, patch_path.string());
              })),
              "Failure(\"" + old_path.string() + ": the old image changed while the patch was being made\")");
    platform::close_file(out);
}

TEST(Patch, WithoutTheOldChecksums) {
    patch_checksums sums;
    platform::file out;
    const std::filesystem::path patch_path = temp_file();
    ASSERT_EQ(platform::open_for_writing(patch_path.string(), out), 0);
    EXPECT_EQ(describe(error_of([&] { write_patch(sums, temp_file("x").string(), {}, out, patch_path.string()); })),
              "Failure(\"the patch is written without the old image's checksums\")");
    platform::close_file(out);
}

// A run that fails before its patch: the thread is stopped and waited for.
TEST(Patch, ChecksumsLeftUnused) {
    const std::filesystem::path old_path = temp_file(as_text(random_bytes(16 * mib, 4)));
    patch_checksums sums;
    start_old_checksums(sums, old_path.string());
}

}  // namespace
