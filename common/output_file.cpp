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
    if (!temp.present) return;
    platform::remove_on_interrupt(temp.slot, "");
    platform::remove_file(temp.path);
    temp.present = false;
}

std::string temporary_name(std::string_view target, std::string_view mark, int attempt) {
    return std::string(target) + "." + std::string(mark) + "-" + std::to_string(attempt) + ".tmp";
}

void name_free(temporary_file& temp, const std::string& target, std::string_view mark) {
    for (int attempt = 0;; ++attempt) {
        temp.path = temporary_name(target, mark, attempt);
        if (platform::type_of_path(temp.path) == platform::entry_type::missing) break;
        if (attempt == last_attempt) fail(temp.path + ": no free name for a temporary file");
    }
    platform::remove_on_interrupt(temp.slot, temp.path);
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
