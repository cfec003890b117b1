// The one way an output is written. Every file a program writes as its
// output (an image, a listing, a table, a sheet, a patch, a map, a record
// of the work folder, a scratch file) is made here, under a temporary name
// beside its own, and appears under its own name only when `commit` gives
// it that name, complete. Until then nothing of it outlives the run, however
// the run ends: an error or an early return (`discard`, or the
// temporary_file's end), an interrupt or a closed window, a kill (the
// platform makes the file so: platform.hpp, "Outputs under way"). Nobody's
// file is ever written over, emptied or removed: a temporary name is one
// that nothing has, or an unfinished output that an earlier run of ours
// left behind, which is removed first.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "platform.hpp"

namespace drovenna {

struct temporary_file {
    std::string path;      // its temporary name, by which this process reaches it until it is named
    bool present = false;  // made, and not yet named or let go
    temporary_file() = default;
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file();
};

// The one form of a temporary name: beside `target`, in its folder, as
// "<target>.<mark>-<attempt>.tmp", the attempt counted from 0 (100 at the
// most). The mark says whose it is: "lbarepack" (the new image),
// "lbarepack-listing", "map", "record" (workdir/record_file.hpp),
// "lbaunpack-search"...
std::string temporary_name(std::string_view target, std::string_view mark, int attempt);

// Makes `temp`, empty, under the first free temporary name beside
// `target`, and returns it open for reading and writing (the caller closes
// it; this process may also open it again by temp.path). A failure is a
// Sys_error naming `blame`, or the temporary name when it is empty.
platform::file make_new(temporary_file& temp, const std::string& target, std::string_view mark,
                        const std::string& blame = {});
// Makes `temp` as make_new does, as a whole copy of the file `source`
// (platform::clone_file: `cancel` and `copying` as there).
void make_copy(temporary_file& temp, const std::string& source, const std::string& target, std::string_view mark,
               const std::atomic<bool>* cancel = nullptr, const std::function<void()>& copying = {});
// Gives the temporary file its final name (a file there is replaced).
void commit(temporary_file& temp, const std::string& target);
// Lets a temporary file go before the run ends: nothing of it stays.
void discard(temporary_file& temp);

}  // namespace drovenna
