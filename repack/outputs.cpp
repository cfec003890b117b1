#include "outputs.hpp"

#include "channel.hpp"
#include "error.hpp"
#include "platform.hpp"

namespace drovenna {

temporary_file::~temporary_file() { discard(*this); }

void discard(temporary_file& temp) {
    if (!temp.present) return;
    platform::remove_on_interrupt(temp.slot, "");
    platform::remove_file(temp.path);
    temp.present = false;
}

void name_beside(temporary_file& temp, const std::string& target, const std::string& what) {
    for (int attempt = 0;; ++attempt) {
        temp.path = target + ".lbarepack-" + what + "-" + std::to_string(attempt) + ".tmp";
        if (platform::type_of_path(temp.path) == platform::entry_type::missing) break;
        if (attempt == 99) fail(temp.path + ": no free name for a temporary file");
    }
    platform::remove_on_interrupt(temp.slot, temp.path);
}

void made(temporary_file& temp) {
    temp.present = true;
    platform::remove_on_interrupt(temp.slot, temp.path);
}

void copy_beside(temporary_file& temp, const std::string& source, const std::string& target,
                 const std::atomic<bool>* cancel, const std::function<void()>& copying) {
    for (int attempt = 0;; ++attempt) {
        temp.path = target + ".lbarepack-" + std::to_string(attempt) + ".tmp";
        if (platform::type_of_path(temp.path) != platform::entry_type::missing && attempt < 99) continue;
        platform::remove_on_interrupt(temp.slot, temp.path);
        int code = platform::clone_file(source, temp.path, cancel, copying);
        if (code == 0) break;
        platform::remove_on_interrupt(temp.slot, "");
        if (code != platform::file_exists_code() || attempt == 99) raise_file_error(temp.path, code);
    }
    made(temp);
}

void commit(temporary_file& temp, const std::string& target) {
    if (int code = platform::rename_file(temp.path, target)) raise_file_error(target, code);
    platform::remove_on_interrupt(temp.slot, "");
    temp.present = false;
}

namespace {

bool same_file(const std::string& a, const std::string& b) {
    platform::file_identity ia, ib;
    return platform::identity_of_path(a, ia) && platform::identity_of_path(b, ib) && ia == ib;
}

}  // namespace

void check_outputs(diagnostics& found, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // A folder cannot take an output's name: found now, not at the rename
        // after everything is written.
        if (platform::type_of_path(outputs[i]) == platform::entry_type::directory) {
            diagnose(found, outputs[i], 0, true, "this output names a folder: name a file");
            continue;
        }
        for (const std::string& input : inputs) {
            if (same_file(outputs[i], input)) {
                diagnose(found, outputs[i], 0, true, "this output is the input " + input + ": choose another name");
            }
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[i] == outputs[j] || same_file(outputs[i], outputs[j])) {
                diagnose(found, outputs[i], 0, true, "this output and " + outputs[j] + " are one file");
            }
        }
    }
}

}  // namespace drovenna
