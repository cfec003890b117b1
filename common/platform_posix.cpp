// POSIX side of the platform layer.
#include "command_line.hpp"
#include "file_times.hpp"
#include "platform.hpp"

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

namespace {

int descriptor(file f) { return static_cast<int>(f.handle); }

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
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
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

// The files that an interrupted run removes: fixed buffers, so that the
// signal handler reads them without allocating or locking anything.
char interrupt_paths[interrupt_slots][PATH_MAX];
// Whether a slot holds a name: lock-free atomics, so that the handler, on
// whichever thread the signal finds, sees a name only once it is whole.
std::atomic<int> interrupt_path_set[interrupt_slots] = {};
// Set by the handler before it reads any name. A thread that is about to
// rewrite a name while a handler runs (on another thread) waits for the
// process to end instead: the handler may be reading that very buffer.
// Every access is sequentially consistent, so that either the handler sees
// the slot switched off, or the writer sees the handler running.
std::atomic<int> interrupt_handling{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int signal_number) {
    interrupt_handling.store(1);
    for (int slot = 0; slot < interrupt_slots; ++slot) {
        if (interrupt_path_set[slot].load()) ::unlink(interrupt_paths[slot]);
    }
    // End as the signal would have ended the process without us.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
}

void install_interrupt_handlers() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
        // A signal the process was started to ignore (nohup, a background
        // job) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        // One removal at a time: the other two wait while the handler runs.
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGHUP);
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

void prepare_process() { std::signal(SIGPIPE, SIG_IGN); }

// Every first touch of a page of memory costs the process a fault, and on
// virtual machines a dear one (about 10 microseconds where we measure, the
// host mapping the page as well): a run over 20,000 records touches a few
// thousand pages, as much time as its reads. Three things make that cheap:
// - everything below 32 MiB comes from the one heap (not from a mapping of
//   its own, given back when freed and touched afresh when made again), and
//   what is freed stays in the heap for the next allocation;
// - the threads allocate from that heap too (not from heaps of their own);
// - the heap's first 64 MiB are made at once and marked for transparent
//   huge pages, where the system has them on request: a first touch brings
//   2 MiB. Nothing of it is used until touched.
void prepare_memory() {
    constexpr std::size_t piece = 16 << 20, pieces = 4;
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    ::mallopt(M_ARENA_MAX, 1);
    void* made[pieces] = {};
    bool one_run = true;  // each piece right after the one before: nothing of anyone else's between them
    for (std::size_t i = 0; i < pieces; ++i) {
        made[i] = std::malloc(piece);
        const auto at = reinterpret_cast<std::uintptr_t>(made[i]);
        if (at == 0 || (i > 0 && (at < reinterpret_cast<std::uintptr_t>(made[i - 1]) + piece ||
                                  at > reinterpret_cast<std::uintptr_t>(made[i - 1]) + piece + 4096))) {
            one_run = false;
        }
    }
    if (one_run) {
        constexpr std::uintptr_t huge = 2 << 20;
        const auto first = (reinterpret_cast<std::uintptr_t>(made[0]) + huge - 1) & ~(huge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(made[pieces - 1]) + piece) & ~(huge - 1);
        // Advice only: where the system has no huge pages, nothing changes.
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
    for (std::size_t i = pieces; i-- > 0;) std::free(made[i]);
}

int open_for_reading(const std::string& path, file& result) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    result.handle = fd;
    return 0;
}

int open_for_writing(const std::string& path, file& result) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    result.handle = fd;
    return 0;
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

file standard_output() { return file{STDOUT_FILENO}; }
file standard_error() { return file{STDERR_FILENO}; }

std::string error_reason(int code) { return std::strerror(code); }

bool identity_of_file(file f, file_identity& result) {
    struct stat st;
    if (::fstat(descriptor(f), &st) != 0) return false;
    result.volume = static_cast<std::uint64_t>(st.st_dev);
    result.index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool identity_of_path(const std::string& path, file_identity& result) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    result.volume = static_cast<std::uint64_t>(st.st_dev);
    result.index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

std::vector<std::string> raw_arguments(int argc, char** argv) {
    // The shell has split the command line already; take the words as they come.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

bool matching_entries(const std::string& pattern, std::vector<std::string>& names) {
    std::string directory = pattern_directory_part(pattern);
    std::string_view wanted = std::string_view(pattern).substr(directory.size());
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return false;
    while (struct dirent* entry = ::readdir(dir)) {
        if (pattern_matches(wanted, entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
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
    if (::stat(path.c_str(), &st) != 0) return entry_type::missing;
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

int clone_file(const std::string& from, const std::string& to, const std::atomic<bool>* cancel,
               const std::function<void()>& copying) {
    file source;
    if (int code = open_for_reading(from, source)) return code;
    file target;
    if (int code = open_path(to, O_WRONLY | O_CREAT | O_EXCL, target)) {
        close_file(source);
        return code;
    }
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
    int closed = close_file(target);
    if (code == 0) code = closed;
    // No half copy stays behind under the new name.
    if (code != 0) ::unlink(to.c_str());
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
    if (::stat(path.c_str(), &st) != 0) return entry_type::missing;
    if (S_ISREG(st.st_mode)) return entry_type::regular;
    if (S_ISDIR(st.st_mode)) return entry_type::directory;
    return entry_type::other;
}

entry_type type_and_size_of_path(const std::string& path, std::int64_t& size) {
    size = 0;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return entry_type::missing;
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

// The console ------------------------------------------------------------

bool is_terminal(file f) { return ::isatty(descriptor(f)) == 1; }

void remove_on_interrupt(int slot, const std::string& path) {
    // Slots are set from more than one thread (a search's scratch files, a
    // copy made beside the comparison): the handlers are installed once.
    static std::atomic<bool> installed{false};
    if (slot < 0 || slot >= interrupt_slots) return;
    // The handler never sees a half-written name: the slot is switched off
    // while its buffer changes, and a handler already running (which may
    // have seen the slot on) is let finish: it ends the process.
    interrupt_path_set[slot].store(0);
    if (interrupt_handling.load()) {
        for (;;) ::pause();
    }
    // A name too long for the buffer is too long for the system too: no
    // such file can have been made.
    if (path.empty() || path.size() >= sizeof interrupt_paths[slot]) return;
    std::memcpy(interrupt_paths[slot], path.c_str(), path.size() + 1);
    interrupt_path_set[slot].store(1);
    if (!installed.exchange(true)) install_interrupt_handlers();
}

// Response files and the console's window ----------------------------

std::vector<std::string> response_file_arguments(std::string_view contents) { return split_response_file(contents); }

// A terminal is never made for one program alone here: nothing to wait for.
console_facts facts_of_console() { return {}; }

void wait_for_enter(std::string_view) {}

}  // namespace drovenna::platform
