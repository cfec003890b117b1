// The platform layer: the only code that knows which operating system it runs
// on. Everything above it (channels, command line, programs) is the same on
// POSIX and Windows. Each operation returns 0 on success or a system error
// code that `error_reason` turns into the reason text of a Sys_error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace drovenna::platform {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
struct file {
    std::intptr_t handle = -1;
};

// Identity of a file on its volume, to tell when two names designate one file.
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const file_identity&) const = default;
};

// Called once before anything else: a closed pipe must show up as a failed
// write, not kill the process.
void prepare_process();
// Called once at the start of the programs that hold thousands of records
// (the image and check programs): makes the first touches of memory cheap
// where the system can (see the POSIX implementation).
void prepare_memory();

int open_for_reading(const std::string& path, file& result);
// Created if missing (permission bits 0666 less the umask), truncated if present.
int open_for_writing(const std::string& path, file& result);
// Reads up to `capacity` bytes; `got` is 0 at the end of the file.
int read_some(file f, unsigned char* buffer, std::int64_t capacity, std::int64_t& got);
// Writes all `count` bytes or fails; `written` tells how many reached the system.
// With `text` set, each line feed goes out as the platform's line end.
int write_all(file f, const unsigned char* data, std::int64_t count, bool text, std::int64_t& written);
int seek_to(file f, std::int64_t offset);
int close_file(file f);

file standard_output();
file standard_error();

// The reason text of a Sys_error for a system error code.
std::string error_reason(int code);

bool identity_of_file(file f, file_identity& result);
// False when the path designates no file that can be examined.
bool identity_of_path(const std::string& path, file_identity& result);

// The command line as the system hands it over, split into arguments but not
// yet expanded. On Windows it is read in wide characters and handed over in
// UTF-8, the form every path has inside the programs (see
// platform_windows_names.cpp for how a path's parts reach the system).
std::vector<std::string> raw_arguments(int argc, char** argv);

// The arguments that a response file's bytes hold, in the form the command
// line's arguments have: on Windows a file written in the ANSI code page is
// read in it, and one that starts with a UTF-8 byte-order mark as UTF-8
// (the mark dropped); on POSIX the bytes are taken as they are.
std::vector<std::string> response_file_arguments(std::string_view contents);

// Names (without directory) of the entries of the pattern's directory that
// match the pattern's last component, in the order the system lists them.
// False when the directory cannot be listed.
bool matching_entries(const std::string& pattern, std::vector<std::string>& names);

// Large files ------------------------------------------------------------
// Disc images exceed 4 GiB: every position and count here is 64-bit on
// every system.

// The file's size in bytes.
int size_of_file(file f, std::int64_t& size);
// Reads up to `count` bytes at `offset` without moving any file position;
// fewer only at the end of the file (`got` 0 there).
int read_at(file f, std::int64_t offset, unsigned char* buffer, std::int64_t count, std::int64_t& got);
// Writes all `count` bytes at `offset` without moving any file position.
int write_at(file f, std::int64_t offset, const unsigned char* data, std::int64_t count);
// Copies `count` bytes from `from` at `from_offset` to `to` at `to_offset`,
// inside the kernel where the system can (copy_file_range on Linux), else
// in large blocks. `copied` tells how many arrived; fewer than asked only
// when the source ends first, or when `cancel` (when given) asks the copy to
// stop, which is then a failure.
int copy_range(file from, std::int64_t from_offset, file to, std::int64_t to_offset, std::int64_t count,
               std::int64_t& copied, const std::atomic<bool>* cancel = nullptr);
// Opens an existing file for reading and writing, without truncating it.
int open_for_update(const std::string& path, file& result);
// The same, alone: on Windows, a file that another program holds open (an
// emulator running the image) is refused with held_open_code(), so that
// nothing is written under a reader's feet. POSIX has no such refusal.
int open_for_update_alone(const std::string& path, file& result);
int held_open_code();
// Makes the file `size` bytes long: cut, or grown with zeros.
int set_file_size(file f, std::int64_t size);
// Creates a new file for reading and writing; fails (file_exists_code) when
// the name is taken, so that nothing of anyone's is overwritten.
int create_new_file(const std::string& path, file& result);
// Makes `to` (a file just made, empty, open for writing) a whole copy of
// the file `from`, by the cheapest means the system has: a clone sharing
// the blocks (FICLONE on Linux file systems that have it), else a
// kernel-side copy, else large blocks. A copy that `cancel` (when given)
// asks to stop ends early with a failure.
//
// When the bytes are copied range by range (no clone), `copying` (when
// given) is called on the copying thread before they are: from then on,
// until clone_file returns, another thread may write into `to` past the
// size of `from`, where the copy never writes, through a handle of its own.
int clone_file(const std::string& from, file to, const std::atomic<bool>* cancel = nullptr,
               const std::function<void()>& copying = {});
// Writes the file's data through to the device.
int sync_file(file f);

// File names -------------------------------------------------------------

enum class entry_type { missing, regular, directory, other };
entry_type type_of_path(const std::string& path);
// The type of the entry itself, a link not followed: a symbolic link, a
// junction or any other reparse point is `other`.
entry_type type_of_entry(const std::string& path);
// The same, and for a regular file its size in bytes (0 for anything else).
entry_type type_and_size_of_path(const std::string& path, std::int64_t& size);

// What tells that a file was not written since it was looked at: its size,
// its modification time, its change time (which no program can set back)
// and its identity on the volume. Times are in nanoseconds of the system's
// own clock (its own count: they are compared, never shown).
struct file_stamp {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    file_identity identity;
    bool operator==(const file_stamp&) const = default;
};
// The type of the path, and for a regular file its stamp.
entry_type stamp_of_path(const std::string& path, file_stamp& stamp);
int stamp_of_file(file f, file_stamp& stamp);
// Makes one directory; file_exists_code when something has that name.
int make_directory(const std::string& path);
int remove_file(const std::string& path);
// Removes an empty folder.
int remove_directory(const std::string& path);
// Gives `from` the name `to`, replacing a file there.
int rename_file(const std::string& from, const std::string& to);
// The names in a directory, without "." and "..", in the order the system
// lists them.
int list_directory(const std::string& path, std::vector<std::string>& names);
// The error code that make_directory and create_new_file return when the
// name is taken.
int file_exists_code();
// The separator between the parts of a path: "\" on Windows, "/" elsewhere.
char path_separator();
// Whether the byte separates the parts of a path: "/" on POSIX; "\" and "/"
// on Windows.
bool is_path_separator(char c);
// The length of the root that starts the path, 0 when it has none (a path
// relative to the working folder): "/" on POSIX; on Windows "C:\",
// "\\server\share\", "\\?\C:\", "\" (the root of the working folder's
// drive) or "C:" (the working folder of drive C).
std::size_t path_root_length(std::string_view path);
// Whether two parts of paths (or two roots) name the same entry: byte for
// byte on POSIX; on Windows letters compare without case (ASCII, as
// file_names.hpp folds names) and "\" and "/" are one separator.
bool same_path_part(std::string_view a, std::string_view b);
// The path from its root that names the same folder or file as `path` (the
// working folder for an empty path), into `result`. On POSIX every symbolic
// link in it is resolved, and it must exist; on Windows it is completed as
// the system completes a name (the working folder of its drive put before a
// relative path, "." and ".." parts taken away, "\" as the separator), which
// is also how the system itself resolves ".." parts, and it need not exist.
int full_path(const std::string& path, std::string& result);

// The console ------------------------------------------------------------

bool is_terminal(file f);

// What decides whether a run waits before its console window closes: the
// processes attached to the program's console (0 when it has none) and
// whether standard input and output are that console.
struct console_facts {
    int processes = 0;
    bool input_is_console = false;
    bool output_is_console = false;
};
console_facts facts_of_console();
// Shows `prompt` on the console and waits until Enter is pressed (or the
// console's input ends).
void wait_for_enter(std::string_view prompt);

// The processor -----------------------------------------------------------

// Takes the first bytes of `count` into `crc`, the register (no inversions)
// of the CRC-32 of zip (reflected polynomial 0xEDB88320), with the
// processor's carry-less multiply where it has one, and returns how many
// it took: a multiple of 16, or 0 (too few bytes, or no such instruction),
// the rest left to the tables.
std::int64_t fold_crc32(std::uint32_t& crc, const unsigned char* bytes, std::int64_t count);

// Outputs under way -------------------------------------------------------
// An output is written into a file that nobody sees under any name of its
// own until it is complete, and that nothing of the run outlives unless it
// is given its name, whatever ends the run (an error, Ctrl-C, a closed
// window, a kill):
//   - on Linux, a file with no name at all (O_TMPFILE), linked in at the end;
//   - on Windows, a file that deletes itself when the process ends (its
//     delete disposition, set when it is made and cleared when it is named);
//   - elsewhere (a file system that has neither), a file under the
//     temporary name, marked as an unfinished output of ours, removed by an
//     interrupt, and by the next run that finds it left (see
//     remove_unfinished_output).
// Until it is named, the file is reached by its temporary name: every
// opening and examining of that name in this process (open_for_reading,
// open_for_update, stamp_of_path...) reaches the file itself, even where
// it has no name or where the system refuses new openings of it.

// Makes the output file for the temporary name `name` (beside the output's
// own name, in its folder), empty, and returns a handle of the caller's own
// to it (the caller closes it). Fails with file_exists_code() when something
// has that name already.
int make_output_file(const std::string& name, file& result);
// Gives the output file made for `name` the name `target`, replacing a
// file there. On failure the file stays as it was, to be named again or
// dropped.
int name_output_file(const std::string& name, const std::string& target);
// Lets the output file made for `name` go: nothing of it stays.
void drop_output_file(const std::string& name);
// Whether an output file made for `name` is under way in this process.
bool is_output_file(const std::string& name);
// Removes the file `name` when it is an unfinished output of ours that an
// earlier run left (a named one, see above: its mark set, and no run
// holding it); true when it did. Anything else is left alone.
bool remove_unfinished_output(const std::string& name);

// An interrupted run (Ctrl-C, a terminate request, a closed console window)
// removes the files named in the slots it holds before it ends, so that no
// half-written output stays behind. Slots are handed out: take one, name a
// file in it (an empty path clears it), give it back when the file is done.
constexpr int interrupt_slots = 24;
// A free slot, or -1 when all are taken (the file is then not watched).
int take_interrupt_slot();
void give_back_interrupt_slot(int slot);
void remove_on_interrupt(int slot, const std::string& path);

}  // namespace drovenna::platform
