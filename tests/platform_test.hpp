// What the platform layer's tests share: helpers and the fixture that gives
// each test a directory of its own. The tests of what only one system has
// are in platform_posix_test.cpp and platform_windows_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform.hpp"

namespace platform = drovenna::platform;
namespace fs = std::filesystem;

namespace platform_test {

inline constexpr std::int64_t gib = std::int64_t{1} << 30;
inline constexpr std::int64_t mib = std::int64_t{1} << 20;

inline std::string numbered_bytes(std::int64_t n, int seed = 0) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) bytes += static_cast<char>((i * 7 + seed) % 251);
    return bytes;
}

inline const unsigned char* data_of(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

inline std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_whole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads `count` bytes at `offset` and gives what came.
inline std::string bytes_at(platform::file f, std::int64_t offset, std::int64_t count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    std::int64_t got = -1;
    EXPECT_EQ(platform::read_at(f, offset, reinterpret_cast<unsigned char*>(bytes.data()), count, got), 0);
    bytes.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    return bytes;
}

inline std::int64_t size_of(platform::file f) {
    std::int64_t size = -1;
    EXPECT_EQ(platform::size_of_file(f, size), 0);
    return size;
}

// A file of several GiB holds almost nothing: on Windows it must be marked
// sparse before anything is written far out (Linux file systems are sparse
// anyway). In the test file of each system.
void make_sparse(platform::file f);

// Each test works in a directory of its own under the system's temporary
// directory, removed with all it holds at the test's end.
class Platform : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        directory_ = fs::temp_directory_path() /
                     ("drovenna-platform-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        fs::create_directories(directory_);
    }

    void TearDown() override {
        for (platform::file f : open_) platform::close_file(f);
        std::error_code ec;
        // Read-only files are left writable again so that Windows removes them.
        for (const auto& entry : fs::recursive_directory_iterator(directory_, ec))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(directory_, ec);
    }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    // A file left open is closed at the test's end.
    platform::file keep_open(platform::file f) {
        open_.push_back(f);
        return f;
    }

    platform::file created(const std::string& name) {
        platform::file f;
        EXPECT_EQ(platform::create_new_file(path(name), f), 0) << name;
        return keep_open(f);
    }

    platform::file opened_for_update(const std::string& name) {
        platform::file f;
        EXPECT_EQ(platform::open_for_update(path(name), f), 0) << name;
        return keep_open(f);
    }

    // clone_file from the file `from` into the new file `to`, closed after.
    int clone_into(const std::string& from, const std::string& to, const std::atomic<bool>* cancel = nullptr,
                   const std::function<void()>& copying = {}) {
        platform::file target = created(to);
        const int code = platform::clone_file(path(from), target, cancel, copying);
        close(target);
        return code;
    }

    void close(platform::file f) {
        open_.erase(std::remove_if(open_.begin(), open_.end(), [&](platform::file g) { return g.handle == f.handle; }),
                    open_.end());
        EXPECT_EQ(platform::close_file(f), 0);
    }

    fs::path directory_;
    std::vector<platform::file> open_;
};

}  // namespace platform_test
