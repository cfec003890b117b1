/*
 * Gives the harnesses memfd files that the code under test can open again by their /proc/self/fd
 * path, helpers that replace or read back their bytes, and a check for descriptors left open by a
 * run. Every setup failure prints the errno message and aborts instead of returning, since a
 * harness cannot go on without its files. check_descriptors compares the lowest free descriptor
 * before and after a run, so the value before must be taken after the run's memory files exist, or
 * they would count as a leak.
 */
#include "fuzz_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void quiet_standard_output() {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // After dup2, standard output holds its own copy of /dev/null, so the first descriptor can be
    // closed without undoing the redirection.
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        std::perror("standard output to /dev/null");
        std::abort();
    }
    close(null);
}

void broken(const char* target, const char* what) {
    std::fprintf(stderr, "%s fuzz target: %s\n", target, what);
    std::abort();
}

memory_file make_memory_file(const char* name) {
    memory_file file;
    file.descriptor = memfd_create(name, 0);
    if (file.descriptor < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    // Opening this path gives a new descriptor onto the same memory, so a channel that takes only
    // a path reads what fill wrote.
    file.path = "/proc/self/fd/" + std::to_string(file.descriptor);
    return file;
}

void fill(const memory_file& file, const std::uint8_t* data, std::size_t size) {
    // Truncating first keeps a shorter input from leaving the tail of the previous one; an empty
    // input skips the write and leaves the file empty.
    if (ftruncate(file.descriptor, 0) != 0 ||
        (size > 0 && pwrite(file.descriptor, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("filling a memory file");
        std::abort();
    }
}

void fill(const memory_file& file, const std::string& bytes) {
    fill(file, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string contents(const memory_file& file) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        // Reads at an offset equal to the bytes gathered so far, so the descriptor's own position
        // is never used or moved; the first zero-length read ends the loop.
        ssize_t n = pread(file.descriptor, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) {
            std::perror("reading a memory file");
            std::abort();
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

int lowest_free_descriptor() {
    // open returns the lowest free number; closing it at once leaves the table as it was, e.g.
    // with 0 to 4 taken it returns 5.
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open /dev/null");
        std::abort();
    }
    close(fd);
    return fd;
}

void check_descriptors(int free_before) {
    int free_after = lowest_free_descriptor();
    if (free_after != free_before) {
        std::fprintf(stderr, "file descriptor leak: lowest free descriptor %d before the run, %d after\n", free_before,
                     free_after);
        std::abort();
    }
}

}  // namespace fuzz
