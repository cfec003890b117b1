// POSIX side of the platform layer: outputs under way, and what an
// interrupted run removes (see platform.hpp).
//
// On Linux an output is written into a file made with O_TMPFILE: it has no
// name in any folder, and the kernel frees it when its last descriptor
// closes, so a run that ends in any way (a kill included) leaves nothing of
// it. Naming it links it in: straight under its final name when that name
// is free, else under the temporary name and then renamed over the final
// one (the one moment a kill can leave a named file: between two calls).
//
// Where the file system has no such files (FAT, exFAT, some network file
// systems), the output is made under its temporary name, marked as ours
// (an extended attribute where the file system keeps one) and locked while
// the run holds it; an interrupt removes it, and a later run removes one
// that a kill left, when the mark proves it ours and no lock holds it.
#include "platform.hpp"
#include "platform_held_outputs.hpp"
#include "platform_posix.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace drovenna::platform {

using namespace posix;

namespace {

// Interrupts ------------------------------------------------------------

// The files that an interrupted run removes: fixed buffers, so that the
// signal handler reads them without allocating or locking anything.
char interrupt_paths[interrupt_slots][PATH_MAX];
// Whether a slot holds a name: lock-free atomics, so that the handler, on
// whichever thread the signal finds, sees a name only once it is whole.
std::atomic<int> interrupt_path_set[interrupt_slots] = {};
// Whether a slot is handed out.
std::atomic<bool> interrupt_slot_taken[interrupt_slots] = {};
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

// Outputs under way -------------------------------------------------------

// The mark of a named output under way (an extended attribute): a file
// that has it was made by one of our runs and never finished.
constexpr const char* mark_name = "user.drovenna";
constexpr const char mark_value[] = "unfinished output";

using held::held_output;

int descriptor_of(const held_output& h) { return static_cast<int>(h.handle); }

std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string folder_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

bool name_taken(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

// A file with no name in the folder of `name`, or -1 with `code` 0 where
// the file system (or the system) has no such files.
int make_anonymous(const std::string& name, int& code) {
    code = 0;
#ifdef O_TMPFILE
    // Naming it goes through /proc; without /proc it could never be named.
    static const bool proc_there = ::access("/proc/self/fd", X_OK) == 0;
    if (!proc_there) return -1;
    int fd;
    do fd = ::open(folder_of(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    // The file system cannot (EOPNOTSUPP), or the kernel does not know the
    // flag and took it for a folder's opening (EISDIR, EINVAL).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) code = errno;
#else
    (void)name;
#endif
    return -1;
}

int make_named(const std::string& name, int& code) {
    int fd;
    do fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    code = fd < 0 ? errno : 0;
    if (fd < 0) return -1;
    // Both where the file system has them; without, a leftover is never
    // proved ours and stays (the next run takes another name).
    ::fsetxattr(fd, mark_name, mark_value, sizeof mark_value - 1, 0);
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// Links the nameless file in as `target`, through the temporary name when
// the target is there already.
int link_anonymous(const held_output& h, const std::string& target) {
    const std::string source = proc_name(descriptor_of(h));
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) return errno;
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, h.name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    if (::rename(h.name.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(h.name.c_str());
        return code;
    }
    return 0;
}

}  // namespace

std::string posix::system_name(const std::string& path) {
    std::lock_guard<std::mutex> guard(held::lock());
    const held_output* h = held::find(path);
    return h != nullptr && h->self_removing ? proc_name(descriptor_of(*h)) : path;
}

int make_output_file(const std::string& name, file& result) {
    // The name is taken for this output at once (two threads may make
    // outputs beside one target): a nameless file takes it in no folder.
    {
        std::lock_guard<std::mutex> guard(held::lock());
        if (held::find(name) != nullptr || name_taken(name)) return EEXIST;
        held::add({name, -1, false, -1});
    }
    held_output h;
    h.name = name;
    int code = 0;
    int fd = make_anonymous(name, code);
    h.self_removing = fd >= 0;
    if (!h.self_removing && code == 0) {
        fd = make_named(name, code);
        if (fd >= 0) {
            h.slot = take_interrupt_slot();
            remove_on_interrupt(h.slot, name);
        }
    }
    h.handle = fd;
    const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::lock_guard<std::mutex> guard(held::lock());
    if (own < 0) {
        if (code == 0) code = errno;
        if (fd >= 0) {
            if (!h.self_removing) ::unlink(name.c_str());
            give_back_interrupt_slot(h.slot);
            ::close(fd);
        }
        held::forget(name);
        return code;
    }
    result.handle = own;
    *held::find(name) = std::move(h);
    return 0;
}

int name_output_file(const std::string& name, const std::string& target) {
    std::lock_guard<std::mutex> guard(held::lock());
    held_output* h = held::find(name);
    if (h == nullptr) return ENOENT;
    if (h->self_removing) {
        if (int code = link_anonymous(*h, target)) return code;
    } else {
        ::fremovexattr(descriptor_of(*h), mark_name);
        if (::rename(name.c_str(), target.c_str()) != 0) {
            const int code = errno;
            ::fsetxattr(descriptor_of(*h), mark_name, mark_value, sizeof mark_value - 1, 0);
            return code;
        }
        give_back_interrupt_slot(h->slot);
    }
    ::close(descriptor_of(*h));
    held::forget(name);
    return 0;
}

void drop_output_file(const std::string& name) {
    std::lock_guard<std::mutex> guard(held::lock());
    held_output* h = held::find(name);
    if (h == nullptr) return;
    if (!h->self_removing) {
        ::unlink(name.c_str());
        give_back_interrupt_slot(h->slot);
    }
    ::close(descriptor_of(*h));
    held::forget(name);
}

bool remove_unfinished_output(const std::string& name) {
    int fd;
    do fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    char value[sizeof mark_value] = {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::fgetxattr(fd, mark_name, value, sizeof value) == static_cast<ssize_t>(sizeof mark_value - 1) &&
                      std::memcmp(value, mark_value, sizeof mark_value - 1) == 0;
    // A run that still writes it holds its lock.
    const bool left = ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = left && ::unlink(name.c_str()) == 0;
    ::close(fd);
    return removed;
}

// Interrupt slots -----------------------------------------------------------

int take_interrupt_slot() {
    for (int slot = 0; slot < interrupt_slots; ++slot) {
        if (!interrupt_slot_taken[slot].exchange(true)) return slot;
    }
    return -1;
}

void give_back_interrupt_slot(int slot) {
    if (slot < 0 || slot >= interrupt_slots) return;
    remove_on_interrupt(slot, "");
    interrupt_slot_taken[slot].store(false);
}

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

}  // namespace drovenna::platform
