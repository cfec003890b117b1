/*
 * Sorts arguments into operands and option values in one pass, recording only the first problem it
 * meets while still reading the rest; option then looks a name up in the result.
 */
#include "options.hpp"

namespace drovenna {

split_arguments split_options(const argument_list& args, const std::vector<std::string_view>& known,
                               const std::vector<std::string_view>& flags) {
    split_arguments split;
    for (std::string_view name : known) split.options.push_back({std::string(name), "", false, true});
    for (std::string_view name : flags) split.options.push_back({std::string(name), "", false, false});
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The program's name and any argument not starting with "--", "-x" included, is an
        // operand.
        if (i == 0 || operands_only || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            split.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operands_only = true;
            continue;
        }
        option_value* found = nullptr;
        // With no break, a name listed both as known and as a flag resolves to the flag.
        for (option_value& o : split.options) {
            if (o.name == arg) found = &o;
        }
        if (found == nullptr) {
            if (split.problem.empty()) split.problem = "unknown option " + arg;
            continue;
        }
        if (!found->takes_value) {
            if (found->given && split.problem.empty()) split.problem = "the option " + arg + " is given twice";
            found->given = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            if (split.problem.empty()) split.problem = "the option " + arg + " needs a file name after it";
            continue;
        }
        // A repeated option is a problem, yet its last value is kept.
        if (found->given && split.problem.empty()) split.problem = "the option " + arg + " is given twice";
        found->given = true;
        // The next argument is taken as the value even when it starts with "--".
        found->value = args[++i];
    }
    return split;
}

const std::string* option(const split_arguments& split, std::string_view name) {
    for (const option_value& o : split.options) {
        // A given flag yields a pointer to an empty value; the pointer lives as long as split.
        if (o.name == name && o.given) return &o.value;
    }
    return nullptr;
}

}  // namespace drovenna
