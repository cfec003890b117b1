// An output written under a temporary name beside its final one: watched
// from before it is made (an interrupted run removes it through its slot,
// see interrupt_slots.hpp), removed unless it is given its final name, and
// renamed only once complete. Nobody's file is ever written over or removed:
// a temporary name is one that nothing has, and one taken meanwhile is let go.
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

// The temporary name tried at each attempt, from 0 on (100 at most).
using name_for_attempt = std::function<std::string(int attempt)>;
// Makes a file that must not exist yet; 0 or a system error code
// (platform::file_exists_code() when the name is taken).
using make_new_file = std::function<int(const std::string& path)>;

// A free name for `temp`, watched from before it is made; the caller makes
// it, then calls made(). "no free name" after 100 names taken.
void name_free(temporary_file& temp, const name_for_attempt& name_for);
// Makes `temp` under the first free name with `make`, watched from before
// it is made, so that an interrupt during a long making (a copy) removes
// the part made. A failure other than a name taken, or the last name taken,
// is a Sys_error naming `blame`, or the temporary name when it is empty.
void make_free(temporary_file& temp, const name_for_attempt& name_for, const make_new_file& make,
               const std::string& blame = {});
void made(temporary_file& temp);
// A small record's temporary file: made empty under `target` + ".tmp" (or
// ".tmp1", ".tmp2"...) and returned open; the caller closes it.
platform::file make_beside(temporary_file& temp, const std::string& target);
// Writes `text` into the temporary file (emptied first) and gives it the
// name `target`: the record is whole under its name, or not there.
void commit_text(temporary_file& temp, std::string_view text, const std::string& target);
// Gives the temporary file its final name.
void commit(temporary_file& temp, const std::string& target);
// Removes a temporary file whose work is done, before the run ends.
void discard(temporary_file& temp);

}  // namespace drovenna
