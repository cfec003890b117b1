// make_raw_image MODE in.iso out.bin [FORM2_FIRST FORM2_COUNT]...
//
// A test helper: writes the raw data track (2352-byte sectors) that a CD
// holding the 2048-byte sectors of in.iso would give, as disc readers dump
// it. MODE is 1 (Mode 1 sectors) or 2 (Mode 2 Form 1 sectors). With MODE 2,
// each FORM2_FIRST FORM2_COUNT pair turns that run of sectors into Form 2
// sectors (as audio or video streams are stored): their payload is the
// sector's 2048 bytes padded with zeros to 2324, so a reader that took them
// for data would see the right bytes at the wrong offset.
//
// Every sector gets its sync bytes, its address (minute, second, frame in
// BCD of sector + 150), its mode byte, for Mode 2 the subheader twice, the
// data and the EDC; Mode 1 and Mode 2 Form 1 sectors get their ECC too (P
// and Q parity, Form 1's made over a zero header), so that the images are
// whole sectors that disc tools which check the codes accept. Form 2
// sectors carry no ECC. A last partial sector of in.iso is padded with zeros.
//
// The EDC is computed here bit by bit, apart from the disc layer's table,
// so that the tests compare two computations. The ECC is the disc layer's
// (raw_sector_ecc): the tests check it from the decoding side instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "byte_fields.hpp"
#include "raw_sector.hpp"

namespace {

constexpr std::int64_t data_size = 2048;
constexpr std::int64_t raw_size = 2352;
constexpr std::int64_t form2_payload = 2324;

// Submode bytes as disc builders write them.
constexpr unsigned char submode_data = 0x08;
constexpr unsigned char submode_last_data = 0x89;  // end of file, data, end of record
constexpr unsigned char submode_form2 = 0x24;      // Form 2, audio

struct form2_run {
    std::int64_t first, count;
};

std::uint32_t edc_bit_by_bit(const unsigned char* bytes, std::int64_t count) {
    std::uint32_t edc = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        edc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0u);
    }
    return edc;
}

unsigned char bcd(std::int64_t value) { return static_cast<unsigned char>(value / 10 * 16 + value % 10); }

bool in_form2_run(const std::vector<form2_run>& runs, std::int64_t n) {
    for (const form2_run& run : runs) {
        if (n >= run.first && n - run.first < run.count) return true;
    }
    return false;
}

void make_raw_sector(unsigned char* raw, const unsigned char* data, std::int64_t n, int mode, bool form2, bool last) {
    std::memset(raw, 0, raw_size);
    std::memset(raw + 1, 0xFF, 10);
    std::int64_t position = n + 150;
    raw[12] = bcd(position / (75 * 60) % 100);
    raw[13] = bcd(position / 75 % 60);
    raw[14] = bcd(position % 75);
    raw[15] = static_cast<unsigned char>(mode);
    if (mode == 1) {
        std::memcpy(raw + 16, data, data_size);
        drovenna::put_le32(raw + 2064, edc_bit_by_bit(raw, 2064));
        drovenna::raw_sector_ecc(raw, false);
        return;
    }
    unsigned char submode = form2 ? submode_form2 : last ? submode_last_data : submode_data;
    raw[18] = raw[22] = submode;
    std::memcpy(raw + 24, data, data_size);
    if (form2) {
        drovenna::put_le32(raw + 24 + form2_payload, edc_bit_by_bit(raw + 16, 8 + form2_payload));
    } else {
        drovenna::put_le32(raw + 24 + data_size, edc_bit_by_bit(raw + 16, 8 + data_size));
        drovenna::raw_sector_ecc(raw, true);
    }
}

int usage() {
    std::fputs("usage: make_raw_image MODE in.iso out.bin [FORM2_FIRST FORM2_COUNT]...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) return usage();
    int mode = std::atoi(argv[1]);
    if (mode != 1 && mode != 2) return usage();
    std::vector<form2_run> runs;
    for (int i = 4; i + 1 < argc; i += 2) runs.push_back({std::atoll(argv[i]), std::atoll(argv[i + 1])});
    if (mode == 1 && !runs.empty()) return usage();

    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_raw_image: cannot open %s\n", argv[2]);
        return 1;
    }
    in.seekg(0, std::ios::end);
    std::int64_t bytes = in.tellg();
    in.seekg(0);
    std::int64_t sectors = (bytes + data_size - 1) / data_size;

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "make_raw_image: cannot create %s\n", argv[3]);
        return 1;
    }
    unsigned char data[data_size];
    unsigned char raw[raw_size];
    for (std::int64_t n = 0; n < sectors; ++n) {
        std::memset(data, 0, sizeof data);
        in.read(reinterpret_cast<char*>(data), data_size);
        make_raw_sector(raw, data, n, mode, in_form2_run(runs, n), n == sectors - 1);
        out.write(reinterpret_cast<const char*>(raw), raw_size);
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_raw_image: writing %s failed\n", argv[3]);
        return 1;
    }
    return 0;
}
