/*
 * Makes each temporary output beside its target under a name saying lbarepack made it, and checks
 * a run's output names before anything is written. check_outputs takes every output in turn: one
 * naming a folder is reported and compared no further; any other is compared with every input and
 * with each output before it, and each clash is an error in `found`.
 */
#include "outputs.hpp"

#include "error.hpp"
#include "platform.hpp"

namespace drovenna {

platform::file make_beside(temporary_file& temp, const std::string& target, const std::string& what) {
    return make_new(temp, target, "lbarepack-" + what);
}

void copy_beside(temporary_file& temp, const std::string& source, const std::string& target,
                 const std::atomic<bool>* cancel, const std::function<void()>& copying) {
    make_copy(temp, source, target, "lbarepack", cancel, copying);
}

namespace {

// False when either path has no identity, such as an output not made yet, so two new outputs are
// told apart only by their names.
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
        // Only earlier outputs: each pair is reported once, on the later name.
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[i] == outputs[j] || same_file(outputs[i], outputs[j])) {
                diagnose(found, outputs[i], 0, true, "this output and " + outputs[j] + " are one file");
            }
        }
    }
}

}  // namespace drovenna
