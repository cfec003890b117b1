// make_raw_image MODE IN_ISO OUT_BIN [FORM2_FIRST FORM2_COUNT]...
//
// Writes the raw data track (2352-byte sectors, as a CD holds them) of a
// .iso image, for the tests: no common tool writes one. MODE is 1 or 2.
// Each sector gets its sync bytes, its address (minute, second, frame of
// sector n + 150, in BCD), its mode byte, for Mode 2 its subheader twice,
// the 2048 data bytes of the .iso's sector, and its EDC.
//
// Mode 2 sectors are Form 1 (submode 0x08, data; the last sector of the
// track 0x89, which also ends its file and record, as disc builders mark a
// file's last sector), except those in the FORM2_FIRST FORM2_COUNT ranges:
// these become Form 2 (submode 0x24, Form 2 audio) whose 2324-byte payload
// is the sector's 2048 data bytes followed by zeros. A reader must stop at
// them: they hold no file data.
//
// The ECC bytes (P and Q parity) stay zero: none of our readers checks them,
// and a drive's error correction is not what these images test.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "image.hpp"

namespace {

using drovenna::raw_sector_size;
using drovenna::sector_size;

unsigned char bcd(std::int64_t value) { return static_cast<unsigned char>(value / 10 * 16 + value % 10); }

void put_little_endian_32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
}

// The raw sector n holding the 2048 data bytes `data`.
void make_sector(unsigned char* raw, const unsigned char* data, std::int64_t n, int mode, bool form2, bool last) {
    std::memset(raw, 0, static_cast<std::size_t>(raw_sector_size));
    std::memset(raw + 1, 0xFF, 10);
    const std::int64_t frame = n + 150;
    raw[12] = bcd(frame / 75 / 60);
    raw[13] = bcd(frame / 75 % 60);
    raw[14] = bcd(frame % 75);
    raw[15] = static_cast<unsigned char>(mode);
    if (mode == 1) {
        std::memcpy(raw + 16, data, static_cast<std::size_t>(sector_size));
        put_little_endian_32(raw + 2064, drovenna::raw_edc(raw, 2064));
        return;
    }
    const unsigned char submode = form2 ? 0x24 : last ? 0x89 : 0x08;
    const unsigned char subheader[4] = {0, 0, submode, 0};
    std::memcpy(raw + 16, subheader, 4);
    std::memcpy(raw + 20, subheader, 4);
    std::memcpy(raw + 24, data, static_cast<std::size_t>(sector_size));
    if (form2) {
        put_little_endian_32(raw + 2348, drovenna::raw_edc(raw + 16, 2348 - 16));
    } else {
        put_little_endian_32(raw + 2072, drovenna::raw_edc(raw + 16, 2072 - 16));
    }
}

// A whole decimal number, or -1.
long long parse_number(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(text);
}

int usage() {
    std::fprintf(stderr,
                 "usage: make_raw_image MODE IN_ISO OUT_BIN [FORM2_FIRST FORM2_COUNT]...\n"
                 "  MODE  1 or 2; Form 2 ranges only with Mode 2\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2 != 0) return usage();
    const long long mode = parse_number(argv[1]);
    std::vector<std::pair<long long, long long>> form2_ranges;
    for (int i = 4; i < argc; i += 2) {
        const long long first = parse_number(argv[i]), count = parse_number(argv[i + 1]);
        if (first < 0 || count < 0) return usage();
        form2_ranges.emplace_back(first, first + count);
    }
    if ((mode != 1 && mode != 2) || (mode == 1 && !form2_ranges.empty())) return usage();

    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_raw_image: cannot open %s\n", argv[2]);
        return 1;
    }
    std::vector<char> iso((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto sectors = static_cast<std::int64_t>((iso.size() + sector_size - 1) / sector_size);
    iso.resize(static_cast<std::size_t>(sectors * sector_size));  // a last partial sector gets zeros

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> raw(static_cast<std::size_t>(raw_sector_size));
    for (std::int64_t n = 0; n < sectors; ++n) {
        bool form2 = false;
        for (const auto& [first, end] : form2_ranges) form2 = form2 || (n >= first && n < end);
        const auto* data = reinterpret_cast<const unsigned char*>(iso.data() + n * sector_size);
        make_sector(raw.data(), data, n, static_cast<int>(mode), form2, n == sectors - 1);
        out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_raw_image: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
