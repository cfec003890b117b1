/*
 * Backs the test helpers declared in test_files.hpp. Each temporary path gets a name from a
 * per-run stamp and a shared counter, so names do not repeat. Files made by temp_file are listed
 * in one static cleanup object that removes them when the program ends, while a temp_folder
 * removes its own tree in its destructor. read_file goes through the platform layer for outputs
 * still under way. output_of joins open_out, error_of and close_out so that a raised error still
 * leaves a closed file to read back.
 */
#include "test_files.hpp"

#include "platform.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace testing_files {

namespace fs = std::filesystem;

namespace {

// The destructor runs during static destruction, at program end. The error_code overload makes a
// path that cannot be removed a silent skip rather than a throw.
struct cleanup {
    std::vector<fs::path> paths;
    ~cleanup() {
        std::error_code ec;
        for (const auto& p : paths) fs::remove(p, ec);
    }
};

// A function-local static, built on first use, so a temp_file made from any test finds the list
// ready.
cleanup& created() {
    static cleanup c;
    return c;
}

}  // namespace

// Each whitespace-separated word is read in base 16 and only its low byte is kept by the char
// cast: "20 87 00" gives 0x20, 0x87, 0x00. A word that is not hexadecimal makes std::stoi throw.
std::string bytes_of(const std::string& hex) {
    std::string bytes;
    std::istringstream in(hex);
    std::string word;
    while (in >> word) bytes += static_cast<char>(std::stoi(word, nullptr, 16));
    return bytes;
}

namespace {

// A name that no other test, nor another run of the tests, has.
fs::path fresh_temp_path() {
    // The stamp is taken once per run and the atomic counter rises on every call, so two calls
    // never share a name, even from two threads.
    static std::atomic<int> counter{0};
    static const std::string stamp = std::to_string(fs::file_time_type::clock::now().time_since_epoch().count());
    return fs::temp_directory_path() / ("drovenna-unit-" + stamp + "-" + std::to_string(counter++));
}

}  // namespace

temp_folder::temp_folder() : path(fresh_temp_path()) { fs::create_directories(path); }

temp_folder::~temp_folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Every path made here is recorded for removal at program end.
fs::path temp_file(const std::string& bytes) {
    fs::path path = fresh_temp_path();
    write_file(path, bytes);
    created().paths.push_back(path);
    return path;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::unique_ptr<drovenna::in_channel> input_of(const std::string& bytes) {
    return drovenna::open_in(temp_file(bytes).string());
}

std::string read_file(const fs::path& path) {
    // An output under way (output_file.hpp) is reached through the platform:
    // it may have no name in its folder.
    if (drovenna::platform::is_output_file(path.string())) {
        drovenna::platform::file f;
        std::string text;
        // A file that cannot be opened reads as the empty string.
        if (drovenna::platform::open_for_reading(path.string(), f) != 0) return text;
        unsigned char buffer[1 << 16];
        std::int64_t got = 0;
        // Reading stops at the first failed read or at a read that returns no bytes.
        while (drovenna::platform::read_some(f, buffer, sizeof buffer, got) == 0 && got > 0) {
            text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
        }
        drovenna::platform::close_file(f);
        return text;
    }
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only drovenna::error is caught; any other exception passes through to the test.
std::optional<drovenna::error> error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const drovenna::error& e) {
        return e;
    }
    return std::nullopt;
}

std::string output_of(const std::function<void(drovenna::out_channel&)>& action,
                      std::optional<drovenna::error>* raised) {
    fs::path path = temp_file();
    drovenna::out_channel& out = drovenna::open_out(path.string());
    auto e = error_of([&] { action(out); });
    // This is reached even when the action raised, because error_of caught the error; raised is
    // filled only when a pointer was given.
    drovenna::close_out(out);
    if (raised) *raised = e;
    return read_file(path);
}

std::string describe(const std::optional<drovenna::error>& e) {
    return e ? drovenna::compose_error_text(*e) : "no error";
}

}  // namespace testing_files
