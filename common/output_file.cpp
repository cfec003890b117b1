#include "output_file.hpp"

#include "channel.hpp"
#include "error.hpp"
#include "platform.hpp"

namespace drovenna {

namespace {

constexpr int last_attempt = 99;

}  // namespace

temporary_file::~temporary_file() { discard(*this); }

void discard(temporary_file& temp) {
    // The slot is cleared whatever happened: a name that is not (or no
    // longer) ours is never left watched.
    platform::remove_on_interrupt(temp.slot, "");
    if (!temp.present) return;
    platform::remove_file(temp.path);
    temp.present = false;
}

std::string temporary_name(std::string_view target, std::string_view mark, int attempt) {
    return std::string(target) + "." + std::string(mark) + "-" + std::to_string(attempt) + ".tmp";
}

platform::file make_new(temporary_file& temp, const std::string& target, std::string_view mark) {
    platform::file f;
    for (int attempt = 0;; ++attempt) {
        temp.path = temporary_name(target, mark, attempt);
        // A name seen taken (a file, a folder) is passed over; one taken
        // between the look and the making fails the making, and is passed
        // over too.
        if (platform::type_of_path(temp.path) == platform::entry_type::missing) {
            const int code = platform::create_new_file(temp.path, f);
            if (code == 0) break;
            if (code != platform::file_exists_code()) raise_file_error(temp.path, code);
        }
        if (attempt == last_attempt) fail(temp.path + ": no free name for a temporary file");
    }
    made(temp);
    return f;
}

void make_free(temporary_file& temp, const std::string& target, std::string_view mark, const make_new_file& make,
               const std::string& blame) {
    for (int attempt = 0;; ++attempt) {
        temp.path = temporary_name(target, mark, attempt);
        // A name seen taken is passed over without trying to make it (the
        // last is tried all the same, for the reason it fails).
        if (platform::type_of_path(temp.path) != platform::entry_type::missing && attempt < last_attempt) continue;
        platform::remove_on_interrupt(temp.slot, temp.path);
        const int code = make(temp.path);
        if (code == 0) break;
        platform::remove_on_interrupt(temp.slot, "");
        if (code != platform::file_exists_code() || attempt == last_attempt) {
            raise_file_error(blame.empty() ? temp.path : blame, code);
        }
    }
    made(temp);
}

void made(temporary_file& temp) {
    temp.present = true;
    platform::remove_on_interrupt(temp.slot, temp.path);
}

void commit(temporary_file& temp, const std::string& target) {
    if (int code = platform::rename_file(temp.path, target)) raise_file_error(target, code);
    platform::remove_on_interrupt(temp.slot, "");
    temp.present = false;
}

}  // namespace drovenna
