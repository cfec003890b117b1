// The disc-image layer on images made by real mastering tools, checked
// against independent readers: xorriso and genisoimage master the images,
// pycdlib (with the system's Python) and libcdio's cd-info and iso-info
// read them back. Native only: it starts those Debian tools
// (tools/install-deps.sh native installs them).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "image.hpp"
#include "iso9660.hpp"

using namespace drovenna;
namespace fs = std::filesystem;

namespace {

struct command_result {
    int status = -1;
    std::string out;
    std::string err;
};

// One directory for the whole run: the images are mastered once. Removed
// when the test program ends.
struct work_directory {
    fs::path path = fs::temp_directory_path() /
                    ("drovenna-disc-images-" + std::to_string(getpid()) + "-" +
                     std::to_string(fs::file_time_type::clock::now().time_since_epoch().count()));
    work_directory() { fs::create_directories(path); }
    ~work_directory() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path work_dir() {
    static const work_directory dir;
    return dir.path;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command; its standard error is kept apart for the message
// of a failed assertion.
command_result run(const std::string& command) {
    const fs::path err = work_dir() / "stderr.txt";
    command_result result;
    FILE* pipe = popen((command + " 2>" + quoted(err)).c_str(), "r");
    if (!pipe) return result;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) result.out.append(block, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err, std::ios::binary);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 97) & 0xFF);
    return bytes;
}

// The files the images are mastered from: empty files, sizes around a
// sector's, a file of many sectors, deep and wide directories (the wide one
// takes several directory sectors in both trees), a name Joliet keeps long.
fs::path source_tree() {
    static const fs::path root = [] {
        fs::path r = work_dir() / "source";
        write_file(r / "README.TXT", "hello\n");
        write_file(r / "EMPTY.DAT", "");
        write_file(r / "SECTOR.BIN", pattern(2048, 1));
        write_file(r / "SECTOR1.BIN", pattern(2049, 2));
        write_file(r / "MOVIE" / "OPENING.PSS", pattern(70000, 3));
        write_file(r / "A" / "B" / "C" / "D" / "DEEP.DAT", pattern(10, 4));
        for (int i = 0; i < 120; ++i) {
            write_file(r / "VOICE" / ("voice_line_of_the_second_chapter_" + std::to_string(i) + ".adx"),
                       pattern(static_cast<std::size_t>(i * 37), static_cast<unsigned>(i)));
        }
        write_file(r / "Sound Track With A Long Name.dat", pattern(4096, 5));
        return r;
    }();
    return root;
}

struct mastered {
    const char* name;
    const char* command;  // {out} and {src} are replaced
    bool udf;
};

const mastered images[] = {
    {"xorriso.iso", "xorriso -as mkisofs -quiet -J -o {out} {src}", false},
    {"genisoimage.iso", "genisoimage -quiet -J -o {out} {src}", false},
    {"genisoimage-udf.iso", "genisoimage -quiet -J -udf -o {out} {src}", true},
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// Masters the image once and gives its path.
fs::path master(const mastered& m) {
    const fs::path out = work_dir() / m.name;
    if (!fs::exists(out)) {
        command_result r = run(replaced(replaced(m.command, "{out}", quoted(out)), "{src}", quoted(source_tree())));
        EXPECT_EQ(r.status, 0) << m.command << ": " << r.err << " (tools/install-deps.sh native installs it)";
    }
    return out;
}

// Every record of every tree as pycdlib reads it: tree (0 ISO 9660, 1
// Joliet), extent, data length, directory; then whether it finds UDF.
const char* pycdlib_lister = R"(
import sys
import pycdlib

iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])

def walk(tree, kind, path, encoding):
    for record in iso.list_children(**{kind: path}):
        if record.is_dot() or record.is_dotdot():
            continue
        print(tree, record.extent_location(), record.get_data_length(), int(record.is_dir()))
        if record.is_dir():
            name = record.file_identifier().decode(encoding)
            walk(tree, kind, path.rstrip('/') + '/' + name, encoding)

walk(0, 'iso_path', '/', 'ascii')
if iso.has_joliet():
    walk(1, 'joliet_path', '/', 'utf-16_be')
print('udf', int(iso.has_udf()))
)";

using record_key = std::tuple<int, std::int64_t, std::int64_t, bool>;

struct reference_listing {
    std::vector<record_key> records;
    bool udf = false;
};

reference_listing pycdlib_listing(const fs::path& image) {
    const fs::path script = work_dir() / "list_records.py";
    if (!fs::exists(script)) write_file(script, pycdlib_lister);
    command_result r = run("/usr/bin/python3 " + quoted(script) + " " + quoted(image));
    EXPECT_EQ(r.status, 0) << r.err;
    reference_listing listing;
    std::istringstream in(r.out);
    for (std::string word; in >> word;) {
        if (word == "udf") {
            int udf = 0;
            in >> udf;
            listing.udf = udf != 0;
            continue;
        }
        std::int64_t extent = 0, length = 0;
        int directory = 0;
        in >> extent >> length >> directory;
        listing.records.emplace_back(std::stoi(word), extent, length, directory != 0);
    }
    std::sort(listing.records.begin(), listing.records.end());
    return listing;
}

bool read_image_sector(void* context, std::int64_t sector, unsigned char* data) {
    const auto& image = *static_cast<const disc_image*>(context);
    return sector >= 0 && sector < image.sectors && read_sectors(image, sector, 1, data).ok();
}

struct open_disc {
    disc_image image;
    explicit open_disc(const fs::path& path) : image(open_image(path.string())) {}
    ~open_disc() { close_image(image); }
    iso_volume volume() { return read_iso_volume(read_image_sector, &image, image.sectors); }
};

// Our records in pycdlib's terms: the Joliet tree is tree 1.
std::vector<record_key> our_records(const iso_volume& volume) {
    std::vector<record_key> keys;
    for (const fs_record& r : volume.records) {
        keys.emplace_back(volume.descriptors[static_cast<std::size_t>(r.tree)].joliet ? 1 : 0, r.extent, r.length,
                          r.directory);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string all_problems(const iso_volume& volume) {
    std::string text;
    for (const auto& p : volume.problems) text += p + "\n";
    return text;
}

TEST(MasteredImages, RecordsAndUdfAsPycdlibReadsThem) {
    for (const mastered& m : images) {
        SCOPED_TRACE(m.name);
        const fs::path path = master(m);
        open_disc disc(path);
        ASSERT_EQ(disc.image.layout, image_layout::cooked);
        iso_volume volume = disc.volume();
        ASSERT_TRUE(volume.found);
        EXPECT_TRUE(volume.problems.empty()) << all_problems(volume);
        ASSERT_EQ(volume.descriptors.size(), 2u);
        EXPECT_TRUE(volume.descriptors[1].joliet);
        EXPECT_EQ(volume.descriptors[0].volume_sectors, disc.image.sectors);
        EXPECT_FALSE(volume.second_layer);

        reference_listing reference = pycdlib_listing(path);
        EXPECT_EQ(our_records(volume), reference.records);
        EXPECT_EQ(volume.udf, reference.udf);
        EXPECT_EQ(volume.udf, m.udf);

        // The wide directory spans several sectors in both trees, and every
        // directory (roots included) is among the directory extents.
        std::vector<std::pair<std::int64_t, std::int64_t>> expected_extents;
        int wide = 0;
        for (const volume_descriptor& d : volume.descriptors) {
            expected_extents.emplace_back(d.root_extent, d.root_extent + (d.root_length + 2047) / 2048);
        }
        for (const fs_record& r : volume.records) {
            if (!r.directory) continue;
            wide += r.length > 2048;
            expected_extents.emplace_back(r.extent, r.extent + (r.length + 2047) / 2048);
        }
        EXPECT_EQ(wide, 2);
        auto extents = volume.directory_extents;
        std::sort(extents.begin(), extents.end());
        std::sort(expected_extents.begin(), expected_extents.end());
        EXPECT_EQ(extents, expected_extents);
    }
}

// The raw track of the .iso made by make_raw_image; `form2` holds its
// FORM2_FIRST FORM2_COUNT arguments.
fs::path raw_image_of(const fs::path& iso, const std::string& name, int mode, const std::string& form2 = "") {
    const fs::path out = work_dir() / name;
    command_result r = run(std::string(DROVENNA_MAKE_RAW_IMAGE) + " " + std::to_string(mode) + " " + quoted(iso) +
                           " " + quoted(out) + " " + form2);
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

// The EDC of raw sectors by a bit-at-a-time CRC in Python, apart from our
// table-driven one: "n ok" for each sector whose stored EDC matches.
const char* edc_checker = R"(
import sys

def crc(data):
    r = 0
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ (0xD8018001 if r & 1 else 0)
    return r

image = open(sys.argv[1], 'rb').read()
for n in map(int, sys.argv[2:]):
    s = image[n * 2352:(n + 1) * 2352]
    if s[15] == 1:
        covered, at = s[0:2064], 2064
    elif s[18] & 0x20:
        covered, at = s[16:2348], 2348
    else:
        covered, at = s[16:2072], 2072
    print(n, 'ok' if int.from_bytes(s[at:at + 4], 'little') == crc(covered) else 'bad')
)";

std::string edc_report(const fs::path& bin, const std::vector<std::int64_t>& sectors) {
    const fs::path checker = work_dir() / "check_edc.py";
    if (!fs::exists(checker)) write_file(checker, edc_checker);
    std::string command = "/usr/bin/python3 " + quoted(checker) + " " + quoted(bin);
    for (std::int64_t n : sectors) command += " " + std::to_string(n);
    command_result r = run(command);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The names and extents libcdio lists: iso-info on a .iso, cd-info through
// a cue sheet on a raw track.
std::string libcdio_lines(const std::string& output) {
    std::istringstream in(output);
    std::string lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find("[LSN") != std::string::npos) lines += line + "\n";
    }
    return lines;
}

TEST(RawImages, MakeRawImageOutputReadsBackAsTheIsoSectors) {
    const fs::path iso = master(images[0]);
    const std::string iso_bytes = read_file(iso);
    open_disc cooked(iso);
    const iso_volume cooked_volume = cooked.volume();
    const std::string iso_listing = libcdio_lines(run("iso-info --no-header -l -i " + quoted(iso)).out);
    ASSERT_FALSE(iso_listing.empty());

    for (int mode : {1, 2}) {
        SCOPED_TRACE("Mode " + std::to_string(mode));
        const std::string name = "mode" + std::to_string(mode);
        const fs::path bin = raw_image_of(iso, name + ".bin", mode);
        open_disc raw(bin);
        ASSERT_EQ(raw.image.layout, image_layout::raw);
        EXPECT_EQ(raw.image.raw_mode, mode);
        ASSERT_EQ(raw.image.sectors * 2048, static_cast<std::int64_t>(iso_bytes.size()));
        std::string data(iso_bytes.size(), '\0');
        sector_outcome outcome =
            read_sectors(raw.image, 0, raw.image.sectors, reinterpret_cast<unsigned char*>(data.data()));
        EXPECT_TRUE(outcome.ok());
        EXPECT_TRUE(data == iso_bytes);

        const iso_volume volume = raw.volume();
        EXPECT_EQ(our_records(volume), our_records(cooked_volume));

        // libcdio reads the raw track as the same file system.
        write_file(work_dir() / (name + ".cue"), "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE" +
                                                     std::to_string(mode) + "/2352\n    INDEX 01 00:00:00\n");
        command_result listed = run("cd-info --no-header --no-device-info --iso9660 --cue-file " +
                                    quoted(work_dir() / (name + ".cue")));
        EXPECT_EQ(libcdio_lines(listed.out), iso_listing) << listed.err;

        const std::int64_t last = raw.image.sectors - 1;
        EXPECT_EQ(edc_report(bin, {0, 16, 17, last}), "0 ok\n16 ok\n17 ok\n" + std::to_string(last) + " ok\n");
    }
}

TEST(RawImages, AForm2RangeStopsReads) {
    const fs::path iso = master(images[0]);
    open_disc cooked(iso);
    const iso_volume volume = cooked.volume();
    // The sectors of the 70000-byte file become Form 2.
    auto movie = std::find_if(volume.records.begin(), volume.records.end(),
                              [](const fs_record& r) { return r.length == 70000; });
    ASSERT_NE(movie, volume.records.end());
    const fs::path bin = raw_image_of(iso, "form2.bin", 2, std::to_string(movie->extent) + " 35");
    open_disc raw(bin);
    EXPECT_EQ(raw.image.raw_mode, 2);

    std::vector<unsigned char> buffer(static_cast<std::size_t>(raw.image.sectors * 2048));
    sector_outcome outcome = read_sectors(raw.image, 16, raw.image.sectors - 16, buffer.data());
    EXPECT_EQ(outcome.bad_sector, movie->extent);
    EXPECT_EQ(outcome.kind, raw_sector_kind::mode2_form2);
    // The file system itself lies before the movie and reads as before.
    EXPECT_EQ(our_records(raw.volume()), our_records(volume));

    EXPECT_EQ(edc_report(bin, {movie->extent, movie->extent + 34}),
              std::to_string(movie->extent) + " ok\n" + std::to_string(movie->extent + 34) + " ok\n");
}

}  // namespace
