// Options of the image programs and the checker: "--name value" pairs and
// "--name" flags that may stand anywhere among the arguments (after response files and patterns
// are expanded, as every argument is), and "--" after which every argument
// is an operand, also one that starts with "--". The seed programs take no
// options: their arguments are all operands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "program.hpp"

namespace drovenna {

struct option_value {
    std::string name;  // "--patch"
    std::string value;
    bool given = false;
    bool takes_value = true;  // "--patch FILE"; else a flag, "--whole"
};

struct split_arguments {
    argument_list operands;             // the program's name first, then the operands in order
    std::vector<option_value> options;  // one per known option name, in the order asked
    std::string problem;                // an unknown option, a missing value, an option given twice; empty if none
};

// Splits `args` (the program's name first) into operands, the values of
// the options named in `known` and the flags named in `flags` (options
// without a value). Anything else starting with "--" before a "--" is a
// problem; a lone "-" is an operand.
split_arguments split_options(const argument_list& args, const std::vector<std::string_view>& known,
                               const std::vector<std::string_view>& flags = {});

// The value of a known option, or null when it was not given.
const std::string* option(const split_arguments& split, std::string_view name);

}  // namespace drovenna
