// POSIX side of the platform layer: files (opening, reading and writing at
// 64-bit offsets, copies, stamps, folders); see platform_posix.hpp.
#include "command_line.hpp"
#include "file_times.hpp"
#include "platform.hpp"
#include "platform_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace drovenna::platform {

using namespace posix;

namespace {

// One system call never moves more than this (Linux stops short of 2 GiB
// anyway); the loops around them take care of the rest.
constexpr std::int64_t max_transfer = std::int64_t{1} << 30;

std::size_t transfer_size(std::int64_t count) {
    return static_cast<std::size_t>(count < max_transfer ? count : max_transfer);
}

// The block that copies go through when the kernel cannot copy by itself.
constexpr std::int64_t copy_block = std::int64_t{1} << 20;

int open_path(const std::string& path, int flags, file& result) {
    int fd;
    do fd = ::open(system_name(path).c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    result.handle = fd;
    return 0;
}

// Copies through a buffer, from where copy_range has got to (`copied`) on.
int copy_in_blocks(file from, std::int64_t from_offset, file to, std::int64_t to_offset, std::int64_t count,
                   std::int64_t& copied, const std::atomic<bool>* cancel) {
    if (copied >= count) return 0;
    std::vector<unsigned char> block(
        static_cast<std::size_t>(count - copied < copy_block ? count - copied : copy_block));
    while (copied < count) {
        if (cancel && cancel->load()) return ECANCELED;
        std::int64_t want = count - copied < copy_block ? count - copied : copy_block;
        std::int64_t got = 0;
        if (int code = read_at(from, from_offset + copied, block.data(), want, got)) return code;
        if (got == 0) return 0;  // the source has ended
        if (int code = write_at(to, to_offset + copied, block.data(), got)) return code;
        copied += got;
        if (got < want) return 0;
    }
    return 0;
}

}  // namespace

int open_for_reading(const std::string& path, file& result) { return open_path(path, O_RDONLY, result); }

int open_for_writing(const std::string& path, file& result) {
    return open_path(path, O_WRONLY | O_CREAT | O_TRUNC, result);
}

int read_some(file f, unsigned char* buffer, std::int64_t capacity, std::int64_t& got) {
    ssize_t n;
    do n = ::read(descriptor(f), buffer, static_cast<std::size_t>(capacity));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        got = 0;
        return errno;
    }
    got = n;
    return 0;
}

int write_all(file f, const unsigned char* data, std::int64_t count, bool, std::int64_t& written) {
    written = 0;
    while (written < count) {
        ssize_t n = ::write(descriptor(f), data + written, static_cast<std::size_t>(count - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += n;
    }
    return 0;
}

int seek_to(file f, std::int64_t offset) {
    if (::lseek(descriptor(f), static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
    return 0;
}

int close_file(file f) {
    if (::close(descriptor(f)) < 0 && errno != EINTR) return errno;
    return 0;
}

bool identity_of_file(file f, file_identity& result) {
    struct stat st;
    if (::fstat(descriptor(f), &st) != 0) return false;
    result.volume = static_cast<std::uint64_t>(st.st_dev);
    result.index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool identity_of_path(const std::string& path, file_identity& result) {
    struct stat st;
    if (::stat(system_name(path).c_str(), &st) != 0) return false;
    result.volume = static_cast<std::uint64_t>(st.st_dev);
    result.index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// Large files ------------------------------------------------------------

int size_of_file(file f, std::int64_t& size) {
    struct stat st;
    if (::fstat(descriptor(f), &st) != 0) return errno;
    size = static_cast<std::int64_t>(st.st_size);
    return 0;
}

int read_at(file f, std::int64_t offset, unsigned char* buffer, std::int64_t count, std::int64_t& got) {
    got = 0;
    if (offset < 0 || count < 0) return EINVAL;
    while (got < count) {
        ssize_t n = ::pread(descriptor(f), buffer + got, transfer_size(count - got), static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;  // the end of the file
        got += n;
    }
    return 0;
}

int write_at(file f, std::int64_t offset, const unsigned char* data, std::int64_t count) {
    if (offset < 0 || count < 0) return EINVAL;
    std::int64_t written = 0;
    while (written < count) {
        ssize_t n = ::pwrite(descriptor(f), data + written, transfer_size(count - written),
                             static_cast<off_t>(offset + written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing and reports no error would loop forever.
        if (n == 0) return EIO;
        written += n;
    }
    return 0;
}

int copy_range(file from, std::int64_t from_offset, file to, std::int64_t to_offset, std::int64_t count,
               std::int64_t& copied, const std::atomic<bool>* cancel) {
    copied = 0;
    if (from_offset < 0 || to_offset < 0 || count < 0) return EINVAL;
#ifdef __linux__
    while (copied < count) {
        if (cancel && cancel->load()) return ECANCELED;
        off_t in = static_cast<off_t>(from_offset + copied);
        off_t out = static_cast<off_t>(to_offset + copied);
        // The whole rest at once: the kernel takes what it can (2 GiB less a
        // page); cutting the copy into smaller calls makes it several times
        // slower on ext4 (512 MiB calls: half again slower on a 4 GiB image).
        // A cancel is looked at between the calls.
        ssize_t n =
            ::copy_file_range(descriptor(from), &in, descriptor(to), &out, static_cast<std::size_t>(count - copied), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No such call, two file systems, files it does not take (or one
            // file with overlapping ranges): copy through a buffer.
            if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) break;
            return errno;
        }
        if (n == 0) {
            // The end of the source, or a file system that copies nothing
            // this way (/proc and the like report their files as empty).
            std::int64_t size = 0;
            if (int code = size_of_file(from, size)) return code;
            if (from_offset + copied >= size) return 0;
            break;
        }
        copied += n;
    }
#endif
    return copy_in_blocks(from, from_offset, to, to_offset, count, copied, cancel);
}

int open_for_update(const std::string& path, file& result) { return open_path(path, O_RDWR, result); }

// POSIX locks are advisory: whoever else has the file open is not told,
// and does not tell.
int open_for_update_alone(const std::string& path, file& result) { return open_for_update(path, result); }

int held_open_code() { return ETXTBSY; }

int set_file_size(file f, std::int64_t size) {
    if (::ftruncate(descriptor(f), static_cast<off_t>(size)) != 0) return errno;
    return 0;
}

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return file_times::nanoseconds_of_posix_time(static_cast<std::int64_t>(t.tv_sec),
                                                 static_cast<std::int64_t>(t.tv_nsec));
}

void stamp_of_stat(const struct stat& st, file_stamp& stamp) {
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified = nanoseconds(st.st_mtim);
    stamp.changed = nanoseconds(st.st_ctim);
    stamp.identity.volume = static_cast<std::uint64_t>(st.st_dev);
    stamp.identity.index = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

entry_type stamp_of_path(const std::string& path, file_stamp& stamp) {
    stamp = {};
    struct stat st;
    if (::stat(system_name(path).c_str(), &st) != 0) return entry_type::missing;
    if (S_ISDIR(st.st_mode)) return entry_type::directory;
    if (!S_ISREG(st.st_mode)) return entry_type::other;
    stamp_of_stat(st, stamp);
    return entry_type::regular;
}

int stamp_of_file(file f, file_stamp& stamp) {
    stamp = {};
    struct stat st;
    if (::fstat(descriptor(f), &st) != 0) return errno;
    stamp_of_stat(st, stamp);
    return 0;
}

int create_new_file(const std::string& path, file& result) {
    return open_path(path, O_RDWR | O_CREAT | O_EXCL, result);
}

int clone_file(const std::string& from, file target, const std::atomic<bool>* cancel,
               const std::function<void()>& copying) {
    file source;
    if (int code = open_for_reading(from, source)) return code;
    int code = 0;
    bool cloned = false;
#if defined(__linux__) && defined(FICLONE)
    // Shares the blocks on file systems that can (Btrfs, XFS, ...).
    cloned = ::ioctl(descriptor(target), FICLONE, descriptor(source)) == 0;
#endif
    if (!cloned) {
        std::int64_t size = 0;
        code = size_of_file(source, size);
        std::int64_t copied = 0;
        if (code == 0 && copying) copying();
        // A small first piece, then the rest: one call cannot be stopped, and
        // a caller that is still checking its inputs (a few tens of
        // milliseconds) and then refuses waits for that piece only, not for
        // gigabytes copied and thrown away.
        const std::int64_t first = std::min<std::int64_t>(size, std::int64_t{128} << 20);
        if (code == 0) code = copy_range(source, 0, target, 0, first, copied, cancel);
        if (code == 0 && first < size) code = copy_range(source, first, target, first, size - first, copied, cancel);
    }
    close_file(source);
    return code;
}

int sync_file(file f) {
    int result;
    do result = ::fsync(descriptor(f));
    while (result != 0 && errno == EINTR);
    return result != 0 ? errno : 0;
}

// File names -------------------------------------------------------------

entry_type type_of_path(const std::string& path) {
    // Links are followed: a link to a file is that file. A name that cannot
    // be examined counts as missing.
    struct stat st;
    if (::stat(system_name(path).c_str(), &st) != 0) return entry_type::missing;
    if (S_ISREG(st.st_mode)) return entry_type::regular;
    if (S_ISDIR(st.st_mode)) return entry_type::directory;
    return entry_type::other;
}

entry_type type_of_entry(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return entry_type::missing;
    if (S_ISREG(st.st_mode)) return entry_type::regular;
    if (S_ISDIR(st.st_mode)) return entry_type::directory;
    return entry_type::other;
}

entry_type type_and_size_of_path(const std::string& path, std::int64_t& size) {
    size = 0;
    struct stat st;
    if (::stat(system_name(path).c_str(), &st) != 0) return entry_type::missing;
    if (S_ISDIR(st.st_mode)) return entry_type::directory;
    if (!S_ISREG(st.st_mode)) return entry_type::other;
    size = static_cast<std::int64_t>(st.st_size);
    return entry_type::regular;
}

int make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) return errno;
    return 0;
}

int remove_directory(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return errno;
    return 0;
}

int remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return errno;
    return 0;
}

int rename_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
}

int list_directory(const std::string& path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return errno;
    std::vector<std::string> found;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        found.emplace_back(entry->d_name);
    }
    int code = errno;
    ::closedir(dir);
    if (code != 0) return code;
    names = std::move(found);
    return 0;
}

int file_exists_code() { return EEXIST; }

char path_separator() { return '/'; }

bool is_path_separator(char c) { return c == '/'; }

std::size_t path_root_length(std::string_view path) {
    // "//x" may mean something of its own to a system; Linux and the BSDs
    // take any run of slashes at the start as the one root.
    std::size_t length = 0;
    while (length < path.size() && path[length] == '/') ++length;
    return length;
}

bool same_path_part(std::string_view a, std::string_view b) { return a == b; }

int full_path(const std::string& path, std::string& result) {
    char* resolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (resolved == nullptr) return errno;
    result = resolved;
    std::free(resolved);
    return 0;
}

}  // namespace drovenna::platform
