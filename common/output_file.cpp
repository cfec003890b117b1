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
    platform::drop_output_file(temp.path);
    temp.present = false;
}

std::string temporary_name(std::string_view target, std::string_view mark, int attempt) {
    return std::string(target) + "." + std::string(mark) + "-" + std::to_string(attempt) + ".tmp";
}

platform::file make_new(temporary_file& temp, const std::string& target, std::string_view mark,
                        const std::string& blame) {
    discard(temp);
    platform::file f;
    for (int attempt = 0;; ++attempt) {
        temp.path = temporary_name(target, mark, attempt);
        // A name taken is passed over, unless what has it is an unfinished
        // output that an earlier run left: that is removed, and the name
        // used. A name taken between the look and the making fails the
        // making, and is passed over too (the last is tried all the same,
        // for the reason it fails).
        const bool free = platform::type_of_path(temp.path) == platform::entry_type::missing ||
                          platform::remove_unfinished_output(temp.path);
        if (free || attempt == last_attempt) {
            const int code = platform::make_output_file(temp.path, f);
            if (code == 0) break;
            if (code != platform::file_exists_code() || attempt == last_attempt) {
                raise_file_error(blame.empty() ? temp.path : blame, code);
            }
        }
    }
    temp.present = true;
    return f;
}

void make_copy(temporary_file& temp, const std::string& source, const std::string& target, std::string_view mark,
               const std::atomic<bool>* cancel, const std::function<void()>& copying) {
    platform::file f = make_new(temp, target, mark);
    const int code = platform::clone_file(source, f, cancel, copying);
    const int closed = platform::close_file(f);
    if (code != 0 || closed != 0) {
        discard(temp);
        raise_file_error(temp.path, code != 0 ? code : closed);
    }
}

void commit(temporary_file& temp, const std::string& target) {
    if (int code = platform::name_output_file(temp.path, target)) raise_file_error(target, code);
    temp.present = false;
}

}  // namespace drovenna
