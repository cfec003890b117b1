// The disc layer on images that real mastering tools make: xorriso and
// genisoimage master a small tree (with Joliet, some with a UDF bridge),
// isoinfo lists what it finds in them, and our reader must find the same
// records; on the UDF bridges, our UDF reader must find the files of the
// ISO 9660 tree and the bytes pycdlib extracts through the UDF tree. make_raw_image turns an image into raw sectors
// that must read back as the image's own sectors. Native only: it runs the Debian tools (tools/install-deps.sh native
// installs them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "error.hpp"
#include "image.hpp"
#include "iso9660.hpp"
#include "raw_codes.hpp"
#include "udf.hpp"

using namespace drovenna;
namespace fs = std::filesystem;

namespace {

// Removes the images and the tree when the test program ends.
struct removed_at_exit {
    fs::path path;
    ~removed_at_exit() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

fs::path work_dir() {
    static const removed_at_exit dir{[] {
        fs::path d =
            fs::temp_directory_path() /
            ("drovenna-disc-images-" + std::to_string(fs::file_time_type::clock::now().time_since_epoch().count()));
        fs::create_directories(d);
        return d;
    }()};
    return dir.path;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string pattern(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7 + i / 509) % 256);
    return bytes;
}

// Runs a shell command; its output goes to `output` when given.
void run(const std::string& command, const fs::path& output = {}) {
    std::string line = command + (output.empty() ? " >/dev/null" : " >'" + output.string() + "'") + " 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line << "\n(tools/install-deps.sh native installs the disc tools)";
}

// The tree the images hold: files of several sizes (an empty one among
// them), nested directories, and a directory of 90 long names whose records
// fill three sectors.
fs::path source_tree() {
    static const fs::path tree = [] {
        fs::path t = work_dir() / "tree";
        write_bytes(t / "EMPTY.TXT", "");
        write_bytes(t / "DATA" / "A.BIN", pattern(5000, 1));
        write_bytes(t / "DATA" / "SUB" / "B.DAT", pattern(2048, 2));
        write_bytes(t / "MOV" / "OPEN.PSS", pattern(100, 3));
        for (int i = 0; i < 90; ++i) {
            write_bytes(t / "MANY" / ("FILE_" + std::to_string(1000 + i) + "_LONGER.DAT"),
                        pattern(static_cast<std::size_t>(10 + i * 100), i));
        }
        return t;
    }();
    return tree;
}

// Masters the tree once per command; the images stay for all the tests.
fs::path mastered(const std::string& name, const std::string& command) {
    fs::path image = work_dir() / name;
    if (!fs::exists(image)) run(command + " -o '" + image.string() + "' '" + source_tree().string() + "'");
    return image;
}

fs::path xorriso_image() { return mastered("xorriso.iso", "xorriso -as mkisofs -J"); }
fs::path genisoimage_image() { return mastered("genisoimage.iso", "genisoimage -quiet -J"); }
fs::path udf_image() { return mastered("udf.iso", "genisoimage -quiet -J -udf"); }

bool read_from_image(void* context, std::int64_t sector, unsigned char* data) {
    const auto& image = *static_cast<const disc_image*>(context);
    if (sector < 0 || sector >= image.sectors) return false;
    return read_sectors(image, sector, 1, data).ok();
}

struct opened_volume {
    disc_image image;
    iso_volume volume;
};

opened_volume read_volume_of(const fs::path& path) {
    opened_volume result{open_image(path.string()), {}};
    result.volume = read_iso_volume(read_from_image, &result.image, result.image.sectors);
    return result;
}

// What a record is, as isoinfo shows it: name, extent, data length, directory.
using listed = std::tuple<std::string, std::int64_t, std::int64_t, bool>;

// isoinfo's `ls -lR`-like listing, "." and ".." left out. A line reads
//   ----------   0    0    0            5000 Dec 12 2026 [     33 00]  A.BIN;1
// with the size fifth and the extent and flags in brackets.
std::multiset<listed> isoinfo_records(const fs::path& image, bool joliet) {
    fs::path out = work_dir() / (image.filename().string() + (joliet ? ".joliet.txt" : ".txt"));
    run(std::string("isoinfo -l ") + (joliet ? "-J " : "") + "-i '" + image.string() + "'", out);
    std::multiset<listed> records;
    std::istringstream lines(file_bytes(out));
    for (std::string line; std::getline(lines, line);) {
        std::size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close + 3 > line.size()) continue;
        std::istringstream head(line.substr(0, open)), bracket(line.substr(open + 1, close - open - 1));
        std::vector<std::string> words{std::istream_iterator<std::string>(head), {}};
        std::int64_t extent = 0;
        int flags = 0;
        bracket >> extent >> std::hex >> flags;
        std::string name = line.substr(close + 3);
        name.erase(name.find_last_not_of(' ') + 1);
        if (name == "." || name == ".." || words.size() < 5) continue;
        records.insert({name, extent, std::stoll(words[4]), (flags & 2) != 0});
    }
    return records;
}

// The records our reader found in one tree, named by the bytes at the
// place it gives for each (Joliet names are UCS-2, big-endian).
std::multiset<listed> our_records(const opened_volume& opened, int tree) {
    std::multiset<listed> records;
    std::vector<unsigned char> sector(2048);
    for (const fs_record& r : opened.volume.records) {
        if (r.tree != tree) continue;
        EXPECT_TRUE(read_sectors(opened.image, r.record_sector, 1, sector.data()).ok());
        const unsigned char* record = sector.data() + r.record_offset;
        EXPECT_EQ(both_endian_32(record + 2), r.extent);
        EXPECT_EQ(both_endian_32(record + 10), r.length);
        std::string name;
        bool joliet = opened.volume.descriptors[static_cast<std::size_t>(tree)].joliet;
        for (int i = 0; i < record[32]; i += joliet ? 2 : 1)
            name += static_cast<char>(record[33 + i + (joliet ? 1 : 0)]);
        records.insert({name, r.extent, r.length, r.directory});
    }
    return records;
}

std::string problems_of(const iso_volume& volume) {
    std::string text;
    for (const std::string& p : volume.problems) text += p + "\n";
    return text;
}

void expect_same_records_as_isoinfo(const fs::path& image) {
    opened_volume opened = read_volume_of(image);
    ASSERT_TRUE(opened.volume.found);
    EXPECT_TRUE(opened.volume.problems.empty()) << problems_of(opened.volume);
    ASSERT_EQ(opened.volume.descriptors.size(), 2u);
    EXPECT_EQ(opened.volume.descriptors[0].type, 1);
    EXPECT_EQ(opened.volume.descriptors[0].volume_sectors, opened.image.sectors);
    EXPECT_TRUE(opened.volume.descriptors[1].joliet);

    std::multiset<listed> primary = isoinfo_records(image, false);
    EXPECT_EQ(primary.size(), 90u + 8u);
    EXPECT_EQ(our_records(opened, 0), primary);
    EXPECT_EQ(our_records(opened, 1), isoinfo_records(image, true));

    // Every directory of both trees, each once, the roots included; MANY
    // takes more than one sector in each tree.
    std::set<std::pair<std::int64_t, std::int64_t>> expected_extents;
    for (const volume_descriptor& d : opened.volume.descriptors) {
        expected_extents.insert({d.root_extent, d.root_extent + d.root_length / 2048});
    }
    int long_directories = 0;
    for (const fs_record& r : opened.volume.records) {
        if (r.directory) expected_extents.insert({r.extent, r.extent + r.length / 2048});
        long_directories += r.directory && r.length > 2048;
    }
    EXPECT_EQ(long_directories, 2);
    std::set<std::pair<std::int64_t, std::int64_t>> extents(opened.volume.directory_extents.begin(),
                                                            opened.volume.directory_extents.end());
    EXPECT_EQ(extents, expected_extents);
    EXPECT_EQ(extents.size(), opened.volume.directory_extents.size());
    close_image(opened.image);
}

TEST(MasteredImages, XorrisoRecordsAsIsoinfoListsThem) { expect_same_records_as_isoinfo(xorriso_image()); }
TEST(MasteredImages, GenisoimageRecordsAsIsoinfoListsThem) { expect_same_records_as_isoinfo(genisoimage_image()); }
TEST(MasteredImages, UdfBridgeRecordsAsIsoinfoListsThem) { expect_same_records_as_isoinfo(udf_image()); }

TEST(MasteredImages, UdfBridgeIsRecognised) {
    for (auto [image, udf] : {std::pair{udf_image(), true}, {xorriso_image(), false}, {genisoimage_image(), false}}) {
        opened_volume opened = read_volume_of(image);
        EXPECT_EQ(opened.volume.udf, udf) << image;
        close_image(opened.image);
    }
}

TEST(MasteredImages, SecondVolumeAfterTheFirstIsASecondLayer) {
    // Two volumes one after the other, as a dual-layer image holds them.
    fs::path dual = work_dir() / "dual.iso";
    write_bytes(dual, file_bytes(genisoimage_image()) + file_bytes(xorriso_image()));
    opened_volume opened = read_volume_of(dual);
    EXPECT_TRUE(opened.volume.second_layer);
    EXPECT_TRUE(opened.volume.problems.empty()) << problems_of(opened.volume);
    close_image(opened.image);

    opened_volume single = read_volume_of(genisoimage_image());
    EXPECT_FALSE(single.volume.second_layer);
    close_image(single.image);
}

// UDF bridges -----------------------------------------------------------------

// genisoimage's UDF bridge with and without Joliet, padded (150 sectors of
// anchors at the end) and not.
fs::path udf_plain_image() { return mastered("udf-plain.iso", "genisoimage -quiet -udf"); }
fs::path udf_unpadded_image() { return mastered("udf-no-pad.iso", "genisoimage -quiet -J -udf -no-pad"); }

std::string udf_problems_of(const udf_volume& volume) {
    std::string text = volume.stopped.empty() ? "" : "stopped: " + volume.stopped + "\n";
    for (const std::string& p : volume.problems) text += p + "\n";
    return text;
}

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// Every file of the UDF tree as pycdlib sees it (Debian's python3-pycdlib):
// its size and the FNV-1a hash of the bytes it extracts.
std::multiset<std::pair<std::int64_t, std::uint64_t>> pycdlib_udf_files(const fs::path& image) {
    fs::path script = work_dir() / "udf_files.py";
    write_bytes(script,
                "import io, sys, pycdlib\n"
                "iso = pycdlib.PyCdlib()\n"
                "iso.open(sys.argv[1])\n"
                "for directory, _, files in iso.walk(udf_path='/'):\n"
                "    for name in files:\n"
                "        out = io.BytesIO()\n"
                "        iso.get_file_from_iso_fp(out, udf_path=directory.rstrip('/') + '/' + name)\n"
                "        h = 14695981039346656037\n"
                "        for b in out.getvalue():\n"
                "            h = ((h ^ b) * 1099511628211) % (1 << 64)\n"
                "        print(len(out.getvalue()), h)\n");
    fs::path out = work_dir() / (image.filename().string() + ".udf.txt");
    run("/usr/bin/python3 '" + script.string() + "' '" + image.string() + "'", out);
    std::multiset<std::pair<std::int64_t, std::uint64_t>> files;
    std::istringstream lines(file_bytes(out));
    std::int64_t size = 0;
    std::uint64_t hash = 0;
    while (lines >> size >> hash) files.insert({size, hash});
    return files;
}

struct opened_udf {
    disc_image image;
    udf_volume volume;
    std::string bytes;  // the whole image
    const unsigned char* sector(std::int64_t n) const {
        return reinterpret_cast<const unsigned char*>(bytes.data()) + n * 2048;
    }
};

opened_udf read_udf_of(const fs::path& path) {
    opened_udf result{open_image(path.string()), {}, file_bytes(path)};
    result.volume = read_udf_volume(read_from_image, &result.image, result.image.sectors);
    return result;
}

class UdfBridge : public testing::TestWithParam<const char*> {
  protected:
    fs::path image() const {
        std::string which = GetParam();
        return which == "joliet" ? udf_image() : which == "plain" ? udf_plain_image() : udf_unpadded_image();
    }
};

INSTANTIATE_TEST_SUITE_P(Genisoimage, UdfBridge, testing::Values("joliet", "plain", "unpadded"));

TEST_P(UdfBridge, VolumeAsGenisoimageLaysItOut) {
    opened_udf opened = read_udf_of(image());
    const udf_volume& v = opened.volume;
    ASSERT_TRUE(v.usable) << udf_problems_of(v);
    EXPECT_TRUE(v.problems.empty()) << udf_problems_of(v);
    std::int64_t last = opened.image.sectors - 1;
    EXPECT_EQ(v.anchors, (std::vector<std::int64_t>{256, last}));
    EXPECT_EQ(v.anchor_model, 256);
    EXPECT_EQ(v.partition_start, 257);
    EXPECT_EQ(v.partition_descriptors, (std::vector<std::int64_t>{34, 50}));
    EXPECT_EQ(v.integrity_sector, 64);
    EXPECT_EQ(v.partition_index, 0);
    // The partition ends at the last data sector, or takes the first padding anchor too.
    EXPECT_EQ(v.partition_start + v.partition_length, std::string(GetParam()) == "unpadded" ? last : last - 149);
    EXPECT_EQ(v.files.size(), 90u + 4u);
    for (std::int64_t sector : {32, 47, 48, 63, 64, 65, 256, 257, 259, 260}) {
        EXPECT_TRUE(std::any_of(v.structures.begin(), v.structures.end(),
                                [&](auto range) { return range.first <= sector && sector < range.second; }))
            << "sector " << sector;
    }
    close_image(opened.image);
}

TEST_P(UdfBridge, FilesAreTheIsoRecordsFilesAndPycdlibs) {
    opened_udf opened = read_udf_of(image());
    const udf_volume& v = opened.volume;
    ASSERT_TRUE(v.usable) << udf_problems_of(v);

    // The same extents and sizes as the ISO 9660 tree's files; an empty
    // file has no UDF extent.
    opened_volume iso = read_volume_of(image());
    std::multiset<std::pair<std::int64_t, std::int64_t>> iso_files, udf_files;
    for (const fs_record& r : iso.volume.records) {
        if (r.tree == 0 && !r.directory) iso_files.insert({r.length == 0 ? -1 : r.extent, r.length});
    }
    for (const udf_file& f : v.files) {
        udf_files.insert({f.first, f.length});
        EXPECT_FALSE(f.extended);
        EXPECT_EQ(f.descriptor_room, 234);
    }
    EXPECT_EQ(udf_files, iso_files);

    // The bytes at each file's first sector are the file pycdlib extracts
    // through the UDF tree.
    std::multiset<std::pair<std::int64_t, std::uint64_t>> ours;
    for (const udf_file& f : v.files) {
        std::string data = f.first < 0 ? std::string()
                                       : opened.bytes.substr(static_cast<std::size_t>(f.first * 2048),
                                                             static_cast<std::size_t>(f.length));
        ours.insert({f.length, fnv1a(data)});
    }
    EXPECT_EQ(ours, pycdlib_udf_files(image()));

    // No UDF structure lies on file data.
    for (const udf_file& f : v.files) {
        for (const auto& [first, end] : v.structures) {
            if (f.first >= 0) {
                EXPECT_TRUE(f.first + (f.length + 2047) / 2048 <= first || end <= f.first);
            }
        }
    }
    close_image(iso.image);
    close_image(opened.image);
}

TEST_P(UdfBridge, UpdatesGiveGenisoimagesBytesBack) {
    // Written with the values they hold, the entries, partition
    // descriptors, integrity descriptor and end anchor come out byte for
    // byte as genisoimage wrote them.
    opened_udf opened = read_udf_of(image());
    const udf_volume& v = opened.volume;
    ASSERT_TRUE(v.usable) << udf_problems_of(v);
    // A copy of a sector as genisoimage wrote it.
    auto original = [&](std::int64_t sector) {
        return std::vector<unsigned char>(opened.sector(sector), opened.sector(sector) + 2048);
    };
    for (const udf_file& f : v.files) {
        std::vector<unsigned char> entry = original(f.entry_sector);
        ASSERT_TRUE(udf_set_file_extent(entry.data(), v.partition_start, f.first < 0 ? 0 : f.first, f.length));
        EXPECT_EQ(entry, original(f.entry_sector)) << "entry at sector " << f.entry_sector;
    }
    for (std::int64_t sector : v.partition_descriptors) {
        std::vector<unsigned char> pd = original(sector);
        udf_set_partition_length(pd.data(), v.partition_length);
        EXPECT_EQ(pd, original(sector)) << "sector " << sector;
    }
    std::vector<unsigned char> integrity = original(v.integrity_sector);
    ASSERT_TRUE(udf_set_integrity_size(integrity.data(), v.partition_index, v.partition_length));
    EXPECT_EQ(integrity, original(v.integrity_sector));
    std::int64_t last = opened.image.sectors - 1;
    std::vector<unsigned char> anchor(2048);
    udf_make_anchor(opened.sector(256), last, anchor.data());
    EXPECT_EQ(anchor, original(last));
    close_image(opened.image);
}

TEST(UdfBridgeAbsent, ImagesWithoutOneAreNotUsable) {
    for (const fs::path& path : {genisoimage_image(), xorriso_image()}) {
        opened_udf opened = read_udf_of(path);
        EXPECT_FALSE(opened.volume.usable) << path;
        EXPECT_NE(opened.volume.stopped.find("no anchor"), std::string::npos) << opened.volume.stopped;
        close_image(opened.image);
    }
}

// Raw images ---------------------------------------------------------------

// make_raw_image MODE iso raw FORM2_RUNS, once per name.
fs::path raw_of(const fs::path& iso, int mode, const std::string& form2_runs, const std::string& name) {
    fs::path raw = work_dir() / name;
    if (!fs::exists(raw)) {
        run(std::string("'") + DROVENNA_MAKE_RAW_IMAGE + "' " + std::to_string(mode) + " '" + iso.string() + "' '" +
            raw.string() + "' " + form2_runs);
    }
    return raw;
}

// The Mode 2 image of the xorriso image, its last two sectors in Form 2.
fs::path mode2_image() {
    std::int64_t count = static_cast<std::int64_t>(fs::file_size(xorriso_image())) / 2048;
    return raw_of(xorriso_image(), 2, std::to_string(count - 2) + " 2", "mode2.bin");
}
fs::path mode1_image() { return raw_of(xorriso_image(), 1, "", "mode1.bin"); }

std::string all_data(const disc_image& image, std::int64_t count, sector_outcome& outcome) {
    std::string data(static_cast<std::size_t>(count * 2048), '\0');
    outcome = read_sectors(image, 0, count, reinterpret_cast<unsigned char*>(data.data()));
    return data;
}

std::uint32_t stored_edc(const std::string& raw, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(raw[at + static_cast<std::size_t>(i)]);
    return value;
}

TEST(RawImages, Mode1ReadsBackAsTheIsoSectors) {
    fs::path iso = xorriso_image();
    disc_image image = open_image(mode1_image().string());
    std::string cooked = file_bytes(iso);
    std::int64_t count = static_cast<std::int64_t>(cooked.size()) / 2048;
    EXPECT_EQ(image.layout, image_layout::raw);
    EXPECT_EQ(image.raw_mode, 1);
    EXPECT_EQ(image.sectors, count);
    sector_outcome outcome;
    EXPECT_EQ(all_data(image, count, outcome), cooked);
    EXPECT_TRUE(outcome.ok());
    close_image(image);
}

TEST(RawImages, Mode2ReadsBackUpToItsForm2Sectors) {
    fs::path iso = xorriso_image();
    std::string cooked = file_bytes(iso);
    std::int64_t count = static_cast<std::int64_t>(cooked.size()) / 2048;
    std::int64_t form2 = count - 2;
    disc_image image = open_image(mode2_image().string());
    EXPECT_EQ(image.raw_mode, 2);
    EXPECT_EQ(image_kind_text(image), "raw 2352-byte sectors, Mode 2");
    sector_outcome outcome;
    EXPECT_EQ(all_data(image, form2, outcome), cooked.substr(0, static_cast<std::size_t>(form2 * 2048)));
    EXPECT_TRUE(outcome.ok());
    all_data(image, count, outcome);
    EXPECT_EQ(outcome.bad_sector, form2);
    EXPECT_EQ(outcome.kind, raw_sector_kind::mode2_form2);

    // The same volume through the raw sectors.
    opened_volume from_raw{image, read_iso_volume(read_from_image, &image, image.sectors)};
    opened_volume from_iso = read_volume_of(iso);
    EXPECT_EQ(our_records(from_raw, 0), our_records(from_iso, 0));
    EXPECT_EQ(our_records(from_raw, 1), our_records(from_iso, 1));
    EXPECT_EQ(from_raw.volume.directory_extents, from_iso.volume.directory_extents);
    close_image(from_iso.image);
    close_image(image);
}

TEST(RawImages, EdcOfTheHelperAgreesWithOurs) {
    // make_raw_image computes the EDC bit by bit; ours is table-driven. Its
    // ECC must also check out from the decoding side: zero syndromes in every
    // P and Q codeword of every Mode 1 and Mode 2 Form 1 sector.
    fs::path iso = xorriso_image();
    std::int64_t count = static_cast<std::int64_t>(fs::file_size(iso)) / 2048;
    for (const fs::path& path : {mode1_image(), mode2_image()}) {
        std::string name = path.filename().string();
        std::string raw = file_bytes(path);
        for (std::int64_t n = 0; n < count; ++n) {
            std::string sector = raw.substr(static_cast<std::size_t>(n * 2352), 2352);
            const auto* bytes = reinterpret_cast<const unsigned char*>(sector.data());
            raw_sector_kind kind = examine_raw_sector(bytes, n);
            if (kind == raw_sector_kind::mode1) {
                ASSERT_EQ(raw_edc(bytes, 2064), stored_edc(sector, 2064)) << name << " sector " << n;
                ASSERT_EQ(raw_codes::bad_codewords(bytes, false), std::vector<std::string>{})
                    << name << " sector " << n;
            } else if (kind == raw_sector_kind::mode2_form1) {
                ASSERT_EQ(raw_edc(bytes + 16, 2056), stored_edc(sector, 2072)) << name << " sector " << n;
                ASSERT_EQ(raw_codes::bad_codewords(bytes, true), std::vector<std::string>{}) << name << " sector " << n;
            } else {
                ASSERT_EQ(kind, raw_sector_kind::mode2_form2) << name << " sector " << n;
                ASSERT_EQ(raw_edc(bytes + 16, 2332), stored_edc(sector, 2348)) << name << " sector " << n;
            }
        }
    }
}

TEST(RawImages, CopyDataGivesTheFilesBackFromBothLayouts) {
    fs::path iso = xorriso_image();
    fs::path raw = mode2_image();
    opened_volume opened = read_volume_of(iso);
    // A.BIN: 5000 bytes; the last of the MANY files: 8910 bytes.
    std::vector<std::pair<fs_record, std::string>> wanted;
    for (const fs_record& r : opened.volume.records) {
        if (r.tree != 0) continue;
        if (r.length == 5000) wanted.push_back({r, pattern(5000, 1)});
        if (r.length == 10 + 89 * 100) wanted.push_back({r, pattern(10 + 89 * 100, 89)});
    }
    ASSERT_EQ(wanted.size(), 2u);
    disc_image raw_image = open_image(raw.string());
    for (const disc_image* image : {&opened.image, &raw_image}) {
        for (const auto& [record, contents] : wanted) {
            fs::path out = work_dir() / "copied";
            platform::file to;
            ASSERT_EQ(platform::open_for_writing(out.string(), to), 0);
            sector_outcome outcome = copy_data(*image, record.extent, record.length, to, out.string(), 0);
            platform::close_file(to);
            EXPECT_TRUE(outcome.ok());
            EXPECT_EQ(file_bytes(out), contents) << image_kind_text(*image) << ", " << record.length << " bytes";
        }
    }
    close_image(raw_image);
    close_image(opened.image);
}

}  // namespace
