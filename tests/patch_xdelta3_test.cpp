// The patches of patch.hpp as players apply them: `xdelta3 -d -s old patch
// new` (Debian's xdelta3, tools/install-deps.sh native installs it) must
// make the new image byte for byte from the old one, and must fail on any
// other old image, the window checksums telling. Their size is held to the
// bytes written, and set beside that of xdelta3's own patch of the same two
// images. Native only: it runs xdelta3.
//
// PatchSpeed.DISABLED_OneGibImage measures the Adler-32 and write_patch on
// a 1 GiB image (--gtest_also_run_disabled_tests), beside sha1sum and md5sum
// side by side over both images.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "adler32.hpp"
#include "patch.hpp"
#include "platform.hpp"

using namespace drovenna;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t mib = std::int64_t{1} << 20;

struct removed_at_exit {
    fs::path path;
    ~removed_at_exit() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

fs::path work_dir() {
    static const removed_at_exit dir{[] {
        fs::path d = fs::temp_directory_path() /
                     ("drovenna-patch-" + std::to_string(fs::file_time_type::clock::now().time_since_epoch().count()));
        fs::create_directories(d);
        return d;
    }()};
    return dir.path;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command, its standard output and error into `output`; its status.
int run(const std::string& command, const fs::path& output) {
    const std::string line = command + " >'" + output.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    return status;
}

void fill_random(std::string& bytes, std::mt19937_64& random) {
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t r = random();
        std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, bytes.size() - i));
    }
}

// every_100th: the old bytes with every 100th one changed; raw_sectors:
// 2352-byte sectors of random bytes, each one the one before but for its
// address (bytes 12 to 14), as raw sectors of the same data are.
enum class fill { random, zeros, sevens, old, every_100th, raw_sectors };

// Bytes [at, at + count) of the new image, written.
struct change {
    std::int64_t at = 0, count = 0;
    fill with = fill::random;
};

// The old image: `old_bytes` random bytes. The new one: a copy of it, cut or
// grown to `new_bytes` (random bytes after the old end), then the changes
// written into it. Made a block at a time: the images may be large.
void make_images(const fs::path& old_path, const fs::path& new_path, std::int64_t old_bytes, std::int64_t new_bytes,
                 const std::vector<change>& changes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    {
        std::ofstream old_image(old_path, std::ios::binary | std::ios::trunc);
        std::string block(static_cast<std::size_t>(8 * mib), '\0');
        for (std::int64_t at = 0; at < old_bytes; at += 8 * mib) {
            block.resize(static_cast<std::size_t>(std::min(8 * mib, old_bytes - at)));
            fill_random(block, random);
            old_image.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    fs::copy_file(old_path, new_path, fs::copy_options::overwrite_existing);
    fs::resize_file(new_path, static_cast<std::uintmax_t>(std::min(old_bytes, new_bytes)));
    std::fstream image(new_path, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes;
    for (std::int64_t at = old_bytes; at < new_bytes; at += 8 * mib) {
        bytes.resize(static_cast<std::size_t>(std::min(8 * mib, new_bytes - at)));
        fill_random(bytes, random);
        image.seekp(at);
        image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (const change& c : changes) {
        bytes.assign(static_cast<std::size_t>(c.count), '\0');
        if (c.with == fill::random || c.with == fill::raw_sectors) fill_random(bytes, random);
        if (c.with == fill::sevens) bytes.assign(bytes.size(), '\7');
        if (c.with == fill::raw_sectors) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = i % 2352 >= 12 && i % 2352 < 15 ? static_cast<char>(i / 2352 >> (8 * (i % 2352 - 12)))
                                                           : bytes[i % 2352];
            }
        }
        if (c.with == fill::old || c.with == fill::every_100th) {
            image.seekg(c.at);
            image.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (c.with == fill::every_100th) {
                for (std::size_t i = 37; i < bytes.size(); i += 100) bytes[i] = static_cast<char>(~bytes[i]);
            }
        }
        image.seekp(c.at);
        image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

patch_written make_patch(const fs::path& old_path, const fs::path& new_path, const std::vector<change>& changes,
                         const fs::path& patch_path) {
    std::vector<byte_range> written;
    for (const change& c : changes) written.push_back({c.at, c.at + c.count});
    patch_checksums sums;
    start_old_checksums(sums, old_path.string());
    platform::file out;
    EXPECT_EQ(platform::open_for_writing(patch_path.string(), out), 0);
    const patch_written result = write_patch(sums, new_path.string(), written, out, patch_path.string());
    platform::close_file(out);
    return result;
}

struct xdelta3_case {
    std::string name;
    std::int64_t old_bytes = 0, new_bytes = 0;
    std::vector<change> changes;
};

// Sectors of 2048 bytes unless said otherwise.
const std::vector<xdelta3_case>& xdelta3_cases() {
    static const std::vector<xdelta3_case> all = {
        // Files replaced in place (one with the zero-filled rest of its
        // extent), one of raw 2352-byte sectors, one written with its own
        // bytes, a table's sectors with a byte changed in each line, and files
        // moved past the old end, across window boundaries; the last window
        // of the new image lies wholly after the old end.
        {"files replaced and moved",
         20 * mib,
         29 * mib,
         {{100 * 2048, 40 * 2048},
          {3000 * 2048, 600 * 2048},
          {3600 * 2048, 200 * 2048, fill::zeros},
          {4096 * 2048 - 7 * 2048, 14 * 2048},
          {1500 * 2352, 9 * 2352},
          {1600 * 2352, 300 * 2352, fill::raw_sectors},
          {6000 * 2048, 300 * 2048, fill::old},
          {8000 * 2048, 64 * 2048, fill::every_100th},
          {20 * mib, 2 * mib + 4096, fill::sevens},
          {22 * mib + 4096, 5 * mib, fill::zeros}}},
        {"nothing written", 20 * mib + 2048, 20 * mib + 2048, {}},
        {"an empty old image", 0, 9 * mib, {{mib, 3 * mib, fill::zeros}}},
        {"a shorter new image", 20 * mib, 17 * mib, {{16 * mib, 2048}}},
    };
    return all;
}

std::int64_t bytes_written(const xdelta3_case& c) {
    std::int64_t total = std::max<std::int64_t>(c.new_bytes - c.old_bytes, 0);
    for (const change& ch : c.changes)
        total += std::max<std::int64_t>(std::min(ch.at + ch.count, c.old_bytes) - ch.at, 0);
    return total;
}

void PrintTo(const xdelta3_case& c, std::ostream* out) { *out << c.name; }

class xdelta3 : public testing::TestWithParam<xdelta3_case> {};

TEST_P(xdelta3, AppliesThePatch) {
    const xdelta3_case& c = GetParam();
    const fs::path dir = work_dir() / std::to_string(std::hash<std::string>{}(c.name));
    fs::create_directories(dir);
    const fs::path old_path = dir / "old.iso", new_path = dir / "new.iso", patch_path = dir / "patch.vcdiff";
    make_images(old_path, new_path, c.old_bytes, c.new_bytes, c.changes, 1);
    const patch_written result = make_patch(old_path, new_path, c.changes, patch_path);

    const fs::path out = dir / "out.iso", log = dir / "log.txt";
    ASSERT_EQ(
        run("xdelta3 -d -f -s '" + old_path.string() + "' '" + patch_path.string() + "' '" + out.string() + "'", log),
        0)
        << file_bytes(log) << "(tools/install-deps.sh native installs xdelta3)";
    EXPECT_TRUE(file_bytes(out) == file_bytes(new_path));

    const std::int64_t written = bytes_written(c), size = static_cast<std::int64_t>(fs::file_size(patch_path));
    EXPECT_EQ(size, result.bytes);
    EXPECT_LE(size, written + written / 100 + 64 * 1024);
    // xdelta3's own patch of the same images, for comparison.
    const fs::path theirs = dir / "xdelta3.vcdiff";
    ASSERT_EQ(
        run("xdelta3 -e -f -s '" + old_path.string() + "' '" + new_path.string() + "' '" + theirs.string() + "'", log),
        0)
        << file_bytes(log);
    std::cout << "      " << c.name << ": " << written << " bytes written; patch " << size << " bytes, xdelta3 -e "
              << fs::file_size(theirs) << " bytes\n";

    if (c.old_bytes == 0) return;
    // Another old image: a byte changed in a part the patch copies (the
    // first), or a part it copies cut off.
    const fs::path other = dir / "other.iso";
    fs::copy_file(old_path, other, fs::copy_options::overwrite_existing);
    {
        std::fstream image(other, std::ios::binary | std::ios::in | std::ios::out);
        char first = 0;
        image.read(&first, 1);
        first = static_cast<char>(~first);
        image.seekp(0);
        image.write(&first, 1);
    }
    const std::string apply_other =
        "xdelta3 -d -f -s '" + other.string() + "' '" + patch_path.string() + "' '" + out.string() + "'";
    EXPECT_NE(run(apply_other, log), 0);
    EXPECT_NE(file_bytes(log).find("target window checksum mismatch"), std::string::npos) << file_bytes(log);
    fs::copy_file(old_path, other, fs::copy_options::overwrite_existing);
    fs::resize_file(other, static_cast<std::uintmax_t>(c.old_bytes / 2));
    EXPECT_NE(run(apply_other, log), 0);
    EXPECT_NE(file_bytes(log).find("source file too short"), std::string::npos) << file_bytes(log);
}

INSTANTIATE_TEST_SUITE_P(Patch, xdelta3, testing::ValuesIn(xdelta3_cases()),
                         [](const testing::TestParamInfo<xdelta3_case>& param) {
                             std::string name;
                             for (char ch : param.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A 1 GiB image of which about 80 MB are written: 100 files of 400 KB
// replaced in place, 100 moved past the old end, and the table's sectors.
// Prints the speed of the Adler-32, the time of sha1sum and md5sum side by
// side over both images, of write_patch (its one pass takes the same
// hashes), and the patch's size beside xdelta3's.
TEST(PatchSpeed, DISABLED_OneGibImage) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(256 * mib));
    std::mt19937_64 random(5);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    std::uint32_t sum = adler32_start;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) sum = adler32(sum, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    std::cout << "      Adler-32: " << 8 * 256 / 1024.0 / seconds_since(start) * 1.073741824 << " GB/s (" << sum
              << ")\n";
    bytes = {};

    for (fill content : {fill::random, fill::sevens}) {
        const std::int64_t old_bytes = 1024 * mib, file = 400 * 1000, sectors = (file + 2047) / 2048 * 2048;
        std::vector<change> changes{{64 * 2048, 20 * 2048, fill::every_100th}};
        for (std::int64_t i = 0; i < 100; ++i) changes.push_back({(i * 5 + 1) * mib, file, content});
        for (std::int64_t i = 0; i < 100; ++i) changes.push_back({old_bytes + i * sectors, file, content});
        const std::int64_t new_bytes = old_bytes + 100 * sectors;
        const fs::path dir = work_dir() / "speed";
        fs::create_directories(dir);
        const fs::path old_path = dir / "old.iso", new_path = dir / "new.iso", patch_path = dir / "patch.vcdiff";
        make_images(old_path, new_path, old_bytes, new_bytes, changes, 2);
        std::system(("cat '" + old_path.string() + "' '" + new_path.string() + "' >/dev/null").c_str());

        std::vector<byte_range> written;
        for (const change& c : changes) written.push_back({c.at, c.at + c.count});
        // The floor of the hashes the patch takes: sha1sum and md5sum side by side over both images.
        start = std::chrono::steady_clock::now();
        const std::string both = "'" + old_path.string() + "' '" + new_path.string() + "'";
        ASSERT_EQ(std::system(("sha1sum " + both + " >/dev/null & p=$!; md5sum " + both + " >/dev/null && wait $p")
                                  .c_str()),
                  0);
        const double hashing = seconds_since(start);
        patch_checksums sums;
        start_old_checksums(sums, old_path.string());
        platform::file out;
        ASSERT_EQ(platform::open_for_writing(patch_path.string(), out), 0);
        start = std::chrono::steady_clock::now();
        const patch_written result = write_patch(sums, new_path.string(), written, out, patch_path.string());
        const double writing = seconds_since(start);
        platform::close_file(out);

        const fs::path theirs = dir / "xdelta3.vcdiff", log = dir / "log.txt";
        start = std::chrono::steady_clock::now();
        ASSERT_EQ(
            run("xdelta3 -e -f -s '" + old_path.string() + "' '" + new_path.string() + "' '" + theirs.string() + "'",
                log),
            0);
        const double xdelta3_seconds = seconds_since(start);
        const fs::path applied = dir / "applied.iso";
        ASSERT_EQ(run("xdelta3 -d -f -s '" + old_path.string() + "' '" + patch_path.string() + "' '" +
                          applied.string() + "' && cmp '" + applied.string() + "' '" + new_path.string() + "'",
                      log),
                  0)
            << file_bytes(log);
        std::cout << "      " << (content == fill::random ? "random" : "one-byte")
                  << " files: sha1sum and md5sum side by side " << hashing << " s; write_patch (with the hashes) "
                  << writing << " s (" << result.bytes_read
                  << " bytes of the new image read, " << result.windows << " windows); patch " << result.bytes
                  << " bytes, data " << result.bytes_added << "; xdelta3 -e " << fs::file_size(theirs) << " bytes in "
                  << xdelta3_seconds << " s\n";
        fs::remove_all(dir);
    }
}

}  // namespace
