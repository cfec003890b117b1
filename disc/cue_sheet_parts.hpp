// What the parts of the cue sheet reader share (see cue_sheet.hpp for the
// sheet itself): the fields and times of a line (cue_sheet_fields.cpp), the
// reader (cue_sheet.cpp), and the step after it that looks for the data
// file under another letter case (cue_sheet_data_file.cpp). Nothing outside
// them includes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cue_sheet.hpp"

namespace drovenna::cue_parts {

// Fields and times (cue_sheet_fields.cpp) --------------------------------

constexpr std::int64_t frames_per_second = 75;

bool is_blank(char c);
// The number in two digits at least ("01").
std::string two_digits(int n);
// Frames as mm:ss:ff.
std::string time_text(std::int64_t frames);

struct field {
    std::size_t begin = 0, end = 0;  // in the line, quotes included
    bool quoted = false;
    std::string_view value;  // without the quotes
};

// Splits a line into its fields; the reason when it cannot be.
std::string split_fields(std::string_view line, std::vector<field>& fields);
// A number of one or two digits ("01", "1"), or -1.
int small_number(std::string_view text);
// mm:ss:ff in frames, or -1: minutes of one to three digits, seconds 00-59,
// frames 00-74.
std::int64_t frames_of(std::string_view text);

// The reader (cue_sheet.cpp) ---------------------------------------------

// A sheet with a problem has no data track to tell of.
void forget_data_track(cue_sheet& sheet);

// The data file (cue_sheet_data_file.cpp) --------------------------------

// After the reader, on the sheet as read: when no file has the data file's
// name as written, the one entry of its folder that differs from it only in
// the case of ASCII letters (see read_cue_sheet).
void find_data_file_in_any_case(cue_sheet& sheet);

}  // namespace drovenna::cue_parts
