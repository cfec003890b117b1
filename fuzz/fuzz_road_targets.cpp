/*
 * Fuzz targets for the table search, the patch read-back check and the file systems record. Each
 * copies the input into a static memory file, notes the lowest free descriptor, runs the library
 * with drovenna::error swallowed, then checks that every descriptor came back. on_image pairs
 * opening and closing an image around a run. The search's results go through check_search, and its
 * scratch folder, shared by every run through a function-local static, must be empty afterwards.
 * records_target wraps the input in the writer's own head lines and a matching CRC check line, so
 * the reader gets past them to the input's lines.
 */
#include "fuzz_road_targets.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "error.hpp"
#include "file_systems.hpp"
#include "file_systems_record.hpp"
#include "fuzz_files.hpp"
#include "image.hpp"
#include "image_hashes.hpp"
#include "patch_check.hpp"
#include "report.hpp"
#include "table_search.hpp"

namespace fuzz {

using namespace drovenna;

namespace {

[[noreturn]] void broken(const char* what) { fuzz::broken("road", what); }

// A folder of the run's own for the search's scratch files, made once and
// removed when the run ends.
struct scratch_place {
    std::filesystem::path folder;
    scratch_place() {
        // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer, which
        // then holds the folder's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-search-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) broken("no scratch folder");
        folder = pattern;
    }
    scratch_place(const scratch_place&) = delete;
    scratch_place& operator=(const scratch_place&) = delete;
    ~scratch_place() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const std::filesystem::path& scratch_folder() {
    // Made on the first call and removed at program exit, so all runs share one folder.
    static const scratch_place place;
    return place.folder;
}

// Whether `a` scores higher than `b` (a larger share of lined-up records,
// then more of them), as the search promises its report.
bool scores_higher(const table_candidate& a, const table_candidate& b) {
    // Compares the shares lined_up/records by cross-multiplying, without division: 3 of 4 against
    // 5 of 8 gives 24 against 20, so the first scores higher; equal shares such as 1 of 2 and 2 of
    // 4 fall back to the count, 2 beating 1.
    const std::int64_t left = a.lined_up * b.records, right = b.lined_up * a.records;
    return left != right ? left > right : a.lined_up > b.lined_up;
}

void check_candidate(const table_candidate& c, const disc_image& image) {
    if (c.layout < 0 || c.lined_up < 1 || c.lined_up > c.records) broken("a best candidate that is no table");
    // The length must be positive and at most 64 MiB (64 << 20 bytes).
    if (c.length <= 0 || c.length > (std::int64_t{64} << 20)) broken("a best candidate of no candidate's size");
    if (c.first < 0 || c.first + sectors_of(c.length) > image.sectors) broken("a best candidate outside the image");
    if (c.path.empty()) broken("a best candidate without a name");
}

void check_search(const table_search& search, const disc_image& image) {
    if (static_cast<std::int64_t>(search.best.size()) > search.candidates) broken("more best than candidates");
    for (const table_candidate& c : search.best) {
        check_candidate(c, image);
        // Testing both directions makes every best tie with best[0].
        if (scores_higher(c, search.best[0]) || scores_higher(search.best[0], c)) broken("best of different scores");
    }
    // A negative layout marks that there is no runner-up.
    if (search.runner_up.layout >= 0) {
        if (search.best.empty()) broken("a runner-up without a best");
        check_candidate(search.runner_up, image);
        if (!scores_higher(search.best[0], search.runner_up)) broken("a runner-up as good as the best");
    }
}

// Runs `run` on the memory file opened as a disc image, closed again
// whatever happens; a drovenna::error is an expected end.
void on_image(const memory_file& file, const std::function<void(disc_image&)>& run) {
    // The inner catch closes the image on any exception and rethrows; the outer one swallows only
    // drovenna::error, so any other exception reaches the fuzzer as a finding. When open_image
    // throws, there is nothing to close.
    try {
        disc_image image = open_image(file.path);
        try {
            run(image);
        } catch (...) {
            close_image(image);
            throw;
        }
        close_image(image);
    } catch (const error&) {
    }
}

}  // namespace

void search_target(const std::uint8_t* data, std::size_t size) {
    static const memory_file image_file = make_memory_file("image");
    fill(image_file, data, size);
    const std::filesystem::path scratch = scratch_folder() / "scratch";
    // Taken after the static memory file exists, so that file is not counted as a leak.
    const int free_before = lowest_free_descriptor();
    on_image(image_file, [&](disc_image& image) {
        diagnostics found;
        const disc_file_systems fs = read_file_systems(image, found, "image");
        check_search(search_table(image, fs, scratch.string()), image);
    });
    check_descriptors(free_before);
    if (!std::filesystem::is_empty(scratch_folder())) broken("a scratch file left behind");
}

void patch_check_target(const std::uint8_t* data, std::size_t size) {
    static const memory_file image_file = make_memory_file("new-image");
    static const memory_file patch_file = make_memory_file("patch");
    if (size < 6) return;
    // Byte 3 is widened to 64 bits before its shift, so bytes 00 00 00 80 give 2147483648 rather
    // than a negative int.
    const std::int64_t old_bytes = data[0] | data[1] << 8 | data[2] << 16 | std::int64_t{data[3]} << 24;
    // The stated size is clipped to what the input holds: with 10 bytes in all and 100 stated, the
    // new image gets 4 bytes and the patch is empty.
    const std::size_t new_bytes = std::min<std::size_t>(static_cast<std::size_t>(data[4] | data[5] << 8), size - 6);
    fill(image_file, data + 6, new_bytes);
    fill(patch_file, data + 6 + new_bytes, size - 6 - new_bytes);
    const int free_before = lowest_free_descriptor();
    try {
        verify_patch(patch_file.path, old_bytes, image_file.path, static_cast<std::int64_t>(new_bytes));
    } catch (const error&) {
    }
    check_descriptors(free_before);
}

namespace {

constexpr std::size_t record_image_sectors = 2048;

// The record's first lines (its header, its image and its layout) for the
// image, as the writer makes them.
std::string record_head(const image_record& identity, const disc_image& image) {
    const std::string genuine = file_systems_text(identity, image, disc_file_systems{});
    std::size_t cut = 0;
    // Each step moves cut past the next newline, so after three steps it is the length of the
    // first three lines.
    for (int line = 0; line < 3 && cut != std::string::npos; ++line) cut = genuine.find('\n', cut) + 1;
    return genuine.substr(0, cut);
}

void check_record(const std::string& text, const image_record& identity, const disc_image& image) {
    const std::optional<disc_file_systems> fs = file_systems_from_text(text, identity, image);
    // An untrusted record is an expected outcome.
    if (!fs) return;
    // A trusted record must round-trip: read again, and written back byte for byte the same.
    const std::string again = file_systems_text(identity, image, *fs);
    const std::optional<disc_file_systems> read_again = file_systems_from_text(again, identity, image);
    if (!read_again) broken("a trusted record, written again, is not trusted");
    if (file_systems_text(identity, image, *read_again) != again) broken("a trusted record is not written back the same");
}

}  // namespace

void records_target(const std::uint8_t* data, std::size_t size) {
    // Runs once: an image of 2048 zero sectors shared by every run.
    static const memory_file image_file = [] {
        memory_file f = make_memory_file("records-image");
        fill(f, std::string(record_image_sectors * sector_size, '\0'));
        return f;
    }();
    const int free_before = lowest_free_descriptor();
    on_image(image_file, [&](disc_image& image) {
        image_record identity;
        identity.path = "/images/disc.iso";
        // The memory file's stamp goes into the identity so that the head lines match the opened
        // image; a nonzero return means no stamp.
        if (platform::stamp_of_file(image.file, identity.stamp) != 0) broken("no stamp of the memory image");
        std::string text = record_head(identity, image) + std::string(reinterpret_cast<const char*>(data), size);
        // A final newline keeps the check line on a line of its own.
        if (!text.empty() && text.back() != '\n') text += '\n';
        // The CRC covers everything before the check line, as the reader checks it, so a record is
        // not turned away for its check alone.
        const std::uint32_t check =
            crc32(0, reinterpret_cast<const unsigned char*>(text.data()), static_cast<std::int64_t>(text.size()));
        check_record(text + "check " + crc32_text(check) + "\nend\n", identity, image);
    });
    check_descriptors(free_before);
}

}  // namespace fuzz
