// Writing raw sectors: every byte of Mode 1 and Mode 2 Form 1 sectors of
// random data at addresses from the first to one past minute 99, read back
// as a reader reads them: its sector checks, the EDC's residue, and the ECC's
// syndromes computed from the decoding side (raw_codes.hpp), which must all
// be zero and must not stay so when any one covered byte changes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image.hpp"
#include "raw_codes.hpp"
#include "raw_sector.hpp"
#include "test_files.hpp"

using namespace drovenna;
using raw_codes::bad_codewords;
using testing_files::describe;
using testing_files::error_of;

namespace {

using byte_vector = std::vector<unsigned char>;
using subheader_bytes = std::array<unsigned char, 4>;

struct encode_case {
    std::string name;
    int mode;
    std::int64_t sector;
    subheader_bytes subheader;             // Mode 2: file, channel, submode, coding
    std::array<unsigned char, 3> address;  // BCD minute, second, frame of sector + 150
};

const std::vector<encode_case>& cases() {
    static const std::vector<encode_case> all = {
        {"Mode 1 at sector 0", 1, 0, {}, {0x00, 0x02, 0x00}},
        {"Mode 1 at sector 16", 1, 16, {}, {0x00, 0x02, 0x16}},
        {"Mode 1 at 01:01:74", 1, 4499, {}, {0x01, 0x01, 0x74}},
        {"Mode 1 at minute 100, which wraps to 00", 1, 449999, {}, {0x00, 0x01, 0x74}},
        {"Mode 2 Form 1 data at sector 0", 2, 0, {0, 0, 0x08, 0}, {0x00, 0x02, 0x00}},
        {"Mode 2 Form 1 end of file at sector 16", 2, 16, {0, 0, 0x89, 0}, {0x00, 0x02, 0x16}},
        {"Mode 2 Form 1 of file 1, channel 3 at 01:01:74", 2, 4499, {1, 3, 0x08, 0}, {0x01, 0x01, 0x74}},
        {"Mode 2 Form 1 at minute 100, which wraps to 00", 2, 449999, {0, 0, 0x08, 0}, {0x00, 0x01, 0x74}},
    };
    return all;
}

byte_vector random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    byte_vector bytes(count);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(generator));
    return bytes;
}

byte_vector encoded(const byte_vector& data, std::int64_t sector, int mode, const subheader_bytes& subheader) {
    byte_vector raw(2352, 0xA5);  // whatever was there before: every byte must be written
    encode_raw_sector(raw.data(), data.data(), sector, mode, subheader.data());
    return raw;
}

byte_vector encoded(const encode_case& c, unsigned seed) {
    return encoded(random_bytes(2048, seed), c.sector, c.mode, c.subheader);
}

byte_vector bytes_at(const byte_vector& raw, std::size_t at, std::size_t count) {
    return byte_vector(raw.begin() + static_cast<std::ptrdiff_t>(at),
                       raw.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// The first byte that the codes cover: the header in Mode 1, the subheader
// in Mode 2 Form 1, whose codes are made over a zero header.
std::size_t first_covered(int mode) { return mode == 1 ? 12 : 16; }

TEST(EncodeRawSector, WritesWholeSectorsAReaderAccepts) {
    const byte_vector sync{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    unsigned seed = 1;
    for (const encode_case& c : cases()) {
        SCOPED_TRACE(c.name);
        byte_vector data = random_bytes(2048, seed);
        byte_vector raw = encoded(c, seed++);
        bool mode1 = c.mode == 1;

        EXPECT_EQ(bytes_at(raw, 0, 12), sync);
        EXPECT_EQ(raw[12], c.address[0]);
        EXPECT_EQ(raw[13], c.address[1]);
        EXPECT_EQ(raw[14], c.address[2]);
        EXPECT_EQ(raw[15], c.mode);
        EXPECT_EQ(examine_raw_sector(raw.data(), c.sector),
                  mode1 ? raw_sector_kind::mode1 : raw_sector_kind::mode2_form1);
        EXPECT_EQ(bytes_at(raw, mode1 ? 16 : 24, 2048), data);
        if (mode1) {
            EXPECT_EQ(bytes_at(raw, 2068, 8), byte_vector(8, 0));
            // The CRC over the covered bytes and the stored EDC after them is zero.
            EXPECT_EQ(raw_edc(raw.data(), 2068), 0u);
        } else {
            byte_vector subheader(c.subheader.begin(), c.subheader.end());
            EXPECT_EQ(bytes_at(raw, 16, 4), subheader);
            EXPECT_EQ(bytes_at(raw, 20, 4), subheader);
            EXPECT_EQ(raw_edc(raw.data() + 16, 2060), 0u);
        }

        EXPECT_EQ(bad_codewords(raw.data(), !mode1), std::vector<std::string>{});
        // The header's part in the codes: covered in Mode 1, taken as zero in
        // Mode 2 Form 1 (no address here is all zero), so that checking with
        // the other choice must fail.
        EXPECT_FALSE(bad_codewords(raw.data(), mode1).empty());
    }
}

TEST(EncodeRawSector, AnyOneChangedCoveredByteShowsInTheSyndromes) {
    unsigned seed = 100;
    for (const encode_case& c : cases()) {
        byte_vector raw = encoded(c, seed++);
        bool zero_header = c.mode == 2;
        for (std::size_t at = first_covered(c.mode); at < raw.size(); ++at) {
            unsigned char was = raw[at];
            raw[at] = static_cast<unsigned char>(was ^ (1 + at % 255));
            ASSERT_FALSE(bad_codewords(raw.data(), zero_header).empty()) << c.name << ", byte " << at;
            raw[at] = was;
        }
    }
}

TEST(EncodeRawSector, Mode2Form1SectorKeepsItsCodesAtAnotherAddress) {
    byte_vector data = random_bytes(2048, 7);
    const subheader_bytes subheader{0, 0, 0x08, 0};
    byte_vector at_16 = encoded(data, 16, 2, subheader);
    for (const encode_case& c : cases()) {
        if (c.mode != 2) continue;
        SCOPED_TRACE(c.name);
        byte_vector moved = at_16;
        std::memcpy(moved.data() + 12, c.address.data(), 3);
        EXPECT_EQ(examine_raw_sector(moved.data(), c.sector), raw_sector_kind::mode2_form1);
        EXPECT_EQ(bad_codewords(moved.data(), true), std::vector<std::string>{});
        EXPECT_EQ(moved, encoded(data, c.sector, 2, subheader));
    }
}

TEST(RawSectorEcc, CodesAnyBytesAndWritesOnlyTheEcc) {
    for (bool zero_header : {false, true}) {
        SCOPED_TRACE(zero_header ? "header taken as zero" : "header covered");
        byte_vector before = random_bytes(2352, zero_header ? 11 : 12);
        before[12] = 0x12;  // no header of zeros, for which both ways agree
        byte_vector raw = before;
        raw_sector_ecc(raw.data(), zero_header);
        EXPECT_EQ(bytes_at(raw, 0, raw_ecc_offset), bytes_at(before, 0, raw_ecc_offset));
        EXPECT_EQ(raw_ecc_offset + raw_ecc_size, 2352);
        EXPECT_EQ(bad_codewords(raw.data(), zero_header), std::vector<std::string>{});
        EXPECT_FALSE(bad_codewords(raw.data(), !zero_header).empty());
    }
}

TEST(EncodeRawSector, RefusesWhatNoSectorCanBe) {
    struct refused_case {
        std::string name;
        std::int64_t sector;
        int mode;
        subheader_bytes subheader;
    };
    const std::vector<refused_case> refused = {
        {"a negative sector", -1, 1, {}},
        {"a sector past any address", INT64_MAX, 1, {}},
        {"mode 0", 0, 0, {}},
        {"mode 3", 0, 3, {}},
        {"a Form 2 submode", 0, 2, {0, 0, 0x24, 0}},
    };
    byte_vector data(2048, 0);
    byte_vector raw(2352, 0);
    for (const refused_case& r : refused) {
        auto raised =
            error_of([&] { encode_raw_sector(raw.data(), data.data(), r.sector, r.mode, r.subheader.data()); });
        ASSERT_TRUE(raised.has_value()) << r.name;
        EXPECT_EQ(raised->kind, error_kind::failure) << r.name << ": " << describe(raised);
    }
}

}  // namespace
