// POSIX side of the platform layer: the process, its command line and its
// console. Files are in platform_posix_files.cpp, outputs under way and
// interrupts in platform_posix_outputs.cpp.
#include "command_line.hpp"
#include "platform.hpp"
#include "platform_posix.hpp"

#include <dirent.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace drovenna::platform {

using namespace posix;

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

file standard_output() { return file{STDOUT_FILENO}; }
file standard_error() { return file{STDERR_FILENO}; }

std::string error_reason(int code) { return std::strerror(code); }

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

// The console ------------------------------------------------------------

bool is_terminal(file f) { return ::isatty(descriptor(f)) == 1; }

// Response files and the console's window ----------------------------

std::vector<std::string> response_file_arguments(std::string_view contents) { return split_response_file(contents); }

// A terminal is never made for one program alone here: nothing to wait for.
console_facts facts_of_console() { return {}; }

void wait_for_enter(std::string_view) {}

}  // namespace drovenna::platform
