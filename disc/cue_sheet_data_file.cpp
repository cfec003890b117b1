// The data file of a sheet named in another letter case: the step after the
// reader (which reads only the sheet's text) that looks in the data file's
// folder. See read_cue_sheet.
#include <algorithm>
#include <string>
#include <vector>

#include "ascii.hpp"
#include "cue_sheet.hpp"
#include "cue_sheet_parts.hpp"
#include "paths.hpp"
#include "platform.hpp"

namespace drovenna::cue_parts {

namespace {

// The entries of the data file's folder whose names differ from its name
// only in the case of ASCII letters (the folders before it as written). Nothing when the folder cannot be
// listed: opening the file as named then tells what is wrong.
std::vector<std::string> entries_in_any_case(const std::string& data_file) {
    const std::string folder(paths::folder_prefix(data_file));
    const std::string name = ascii_upper_case(paths::file_name(data_file));
    std::vector<std::string> entries, found;
    if (name.empty() || platform::list_directory(folder.empty() ? "." : folder, entries) != 0) return found;
    for (const std::string& entry : entries) {
        if (ascii_upper_case(entry) == name) found.push_back(entry);
    }
    // In one order on every system, whatever order it lists them in.
    std::sort(found.begin(), found.end());
    return found;
}

std::string names_text(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + quoted_text(name);
    return text;
}

}  // namespace

void find_data_file_in_any_case(cue_sheet& sheet) {
    if (sheet.data_file_line < 0 || platform::type_of_path(sheet.data_file) != platform::entry_type::missing) return;
    const std::vector<std::string> found = entries_in_any_case(sheet.data_file);
    if (found.empty()) return;
    const cue_file_line& file = sheet.files[static_cast<std::size_t>(sheet.data_file_line)];
    if (found.size() > 1) {
        sheet.problems.push_back(
            {file.line, "no file is named " + quoted_text(file.name) + ", and " + std::to_string(found.size()) +
                            " in its folder differ from it only in letter case: " + names_text(found) +
                            "; name the one meant as it is written"});
        forget_data_track(sheet);
        return;
    }
    sheet.data_file = std::string(paths::folder_prefix(sheet.data_file)) + found.front();
    sheet.warnings.push_back({file.line, "no file is named " + quoted_text(file.name) + "; " +
                                             quoted_text(found.front()) +
                                             ", which differs from it only in letter case, is read"});
}

}  // namespace drovenna::cue_parts
