// An output written under a temporary name beside its final one: watched
// once it is made (an interrupted run removes it through its slot, see
// interrupt_slots.hpp; a copy, whose making is long, from just before),
// removed unless it is given its final name, and renamed only once
// complete. Nobody's file is ever written over, emptied or removed: a
// temporary name is one that nothing has, the file is made new under it,
// and a name taken meanwhile is let go (its slot cleared, whatever failed).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform.hpp"

namespace drovenna {

struct temporary_file {
    int slot = 0;
    std::string path;
    bool present = false;  // made, and not yet renamed or removed
    explicit temporary_file(int slot_number) : slot(slot_number) {}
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

// Makes a file that must not exist yet; 0 or a system error code
// (platform::file_exists_code() when the name is taken).
using make_new_file = std::function<int(const std::string& path)>;

// Makes `temp`, empty, under the first free temporary name beside
// `target`, and returns it open for reading and writing (the caller closes
// it). It is made new (never a file that was there, which is left as it
// was) and watched only once it is: an interrupt removes it from then on,
// and never a file of that name that is not ours. Errors as make_free's.
platform::file make_new(temporary_file& temp, const std::string& target, std::string_view mark);
// Makes `temp` under the first free temporary name beside `target` with
// `make`, watched from before it is made, so that an interrupt during a
// long making (a copy) removes the part made. A failure other than a name
// taken, or the last name taken, is a Sys_error naming `blame`, or the
// temporary name when it is empty.
void make_free(temporary_file& temp, const std::string& target, std::string_view mark, const make_new_file& make,
               const std::string& blame = {});
void made(temporary_file& temp);
// Gives the temporary file its final name.
void commit(temporary_file& temp, const std::string& target);
// Removes a temporary file whose work is done, before the run ends.
void discard(temporary_file& temp);

}  // namespace drovenna
