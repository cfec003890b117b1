/*
 * Reads a cue sheet and checks it until it can say where the disc's data track is. parse_cue_sheet
 * splits the text into lines for reader::read_line, which splits fields, matches the keyword and
 * hands the line to on_file, on_track, on_index or on_gap. Those handlers record FILE lines in the
 * sheet, keep one track_state per TRACK and report problems. The first problem clears in_order,
 * and from then on only each line's own form is checked. The data track's file, mode and sector
 * size stay set only if the whole sheet has no problem.
 */
#include "cue_sheet.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "ascii.hpp"
#include "channel.hpp"
#include "cue_sheet_parts.hpp"
#include "error.hpp"
#include "paths.hpp"
#include "platform.hpp"

namespace drovenna {

using namespace cue_parts;

namespace {

// A sheet names a file a track, 99 at most, in lines of a few dozen bytes:
// anything near these limits is no cue sheet.
constexpr std::int64_t max_sheet_mib = 1;
// 1,048,576 bytes; read_cue_sheet reads at most one byte more than this, so parse_cue_sheet can
// see a sheet that is over the limit.
constexpr std::int64_t max_sheet_bytes = max_sheet_mib << 20;
constexpr std::size_t max_line_bytes = 4096;
// Past this many the rest of a broken sheet is not worth reading.
constexpr std::size_t max_problems = 100;

constexpr int max_track_number = 99;
constexpr int max_index_number = 99;

// Notepad and others start a UTF-8 file with these bytes.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// One kind of TRACK line. sector_bytes is the size of each of the track's sectors in its file, for
// example 2352 for MODE1/2352.
struct track_type {
    std::string_view name;
    std::int64_t sector_bytes;
    int data_mode;  // 1 or 2 for the data tracks our programs read; 0 for the others
};

// Names are matched exactly, so case matters. Only the first three entries have a data_mode, and
// only those pass check_data_track as the first track.
constexpr std::array<track_type, 8> track_types = {{
    {"MODE1/2352", 2352, 1},
    {"MODE2/2352", 2352, 2},
    {"MODE1/2048", 2048, 1},
    {"AUDIO", 2352, 0},
    {"CDG", 2448, 0},
    {"MODE2/2336", 2336, 0},
    {"CDI/2336", 2336, 0},
    {"CDI/2352", 2352, 0},
}};

// The types a FILE line may name; check_data_track accepts only BINARY for the data track.
constexpr std::array<std::string_view, 5> file_types = {"BINARY", "MOTOROLA", "WAVE", "AIFF", "MP3"};

// passed_over covers keywords whose field count is checked and that are otherwise ignored.
enum class command { file, track, index, pregap, postgap, rem, passed_over, flags };

struct keyword {
    std::string_view name;
    command what;
    std::size_t fields;      // the keyword included; FLAGS takes this many or more
    std::string_view usage;  // the line as it reads
};

// The count includes the keyword, so FILE name type is 3. Only FLAGS may have more; any other
// keyword with too few or too many fields is a problem.
constexpr std::array<keyword, 13> keywords = {{
    {"FILE", command::file, 3, "FILE name type"},
    {"TRACK", command::track, 3, "TRACK number type"},
    {"INDEX", command::index, 3, "INDEX number mm:ss:ff"},
    {"PREGAP", command::pregap, 2, "PREGAP mm:ss:ff"},
    {"POSTGAP", command::postgap, 2, "POSTGAP mm:ss:ff"},
    {"REM", command::rem, 1, "REM anything"},
    {"CATALOG", command::passed_over, 2, "CATALOG number"},
    {"CDTEXTFILE", command::passed_over, 2, "CDTEXTFILE name"},
    {"TITLE", command::passed_over, 2, "TITLE text"},
    {"PERFORMER", command::passed_over, 2, "PERFORMER text"},
    {"SONGWRITER", command::passed_over, 2, "SONGWRITER text"},
    {"ISRC", command::passed_over, 2, "ISRC code"},
    {"FLAGS", command::flags, 2, "FLAGS flag..."},
}};

const keyword* find_keyword(std::string_view name) {
    for (const keyword& k : keywords) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

const track_type* find_track_type(std::string_view name) {
    for (const track_type& t : track_types) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

bool is_file_type(std::string_view name) {
    return std::find(file_types.begin(), file_types.end(), name) != file_types.end();
}

// "unknown X", with a hint when only the case is wrong: every tool writes
// keywords and types in upper case, and none reads them otherwise.
std::string unknown(std::string_view what, std::string_view name, bool known_in_upper_case) {
    std::string text = "unknown " + std::string(what) + " " + quoted_text(name);
    // For example, a keyword written "track" is not found, but "TRACK" is, so the text ends with
    // the upper-case hint.
    if (known_in_upper_case)
        text += " (cue sheets write it in upper case: " + quoted_text(ascii_upper_case(name)) + ")";
    return text;
}

// What the reader knows of one TRACK while later lines add to it. The first_index fields stay at
// their defaults until the track's first INDEX. check_data_track compares them with INDEX 01 at
// frame 0 of the track's own file.
struct track_state {
    int number = 0;
    std::int64_t line = 0;
    const track_type* type = nullptr;
    int file = -1;        // its TRACK line's FILE, an index in sheet.files
    int last_index = -1;  // the number of its last INDEX
    bool has_index_01 = false;
    bool pregap = false, postgap = false;
    // Its first INDEX line: where the track starts.
    std::int64_t first_index_line = 0;
    int first_index_number = -1;
    int first_index_file = -1;
    std::int64_t first_index_frames = -1;
};

// Holds the state across the lines. sheet is the result being filled, and the reader refers to it,
// so the reader must not outlive it.
struct reader {
    cue_sheet& sheet;
    bool in_order = true;  // no problem yet: the order of the lines is still checked
    std::vector<track_state> tracks;
    std::int64_t last_frames_in_file = -1;  // the current file's last INDEX

    void problem(std::int64_t line, std::string text) {
        // in_order is cleared for every problem, even one that is not stored because max_problems
        // are already kept.
        in_order = false;
        if (sheet.problems.size() < max_problems) sheet.problems.push_back({line, std::move(text)});
    }

    // The previous track ends here: it must have had its start.
    void end_track() {
        // Called when each TRACK starts and once after the last line. A track missing INDEX 01 is
        // reported at its own TRACK line.
        if (tracks.empty() || tracks.back().has_index_01) return;
        problem(tracks.back().line, "track " + two_digits(tracks.back().number) + " has no INDEX 01");
    }

    void on_file(std::int64_t line, std::int64_t line_start, const std::vector<field>& fields) {
        // read_line has already checked the count, so fields[2] exists: FILE takes exactly three
        // fields.
        std::string_view type = fields[2].value;
        if (!is_file_type(type)) {
            problem(line, unknown("file type", type, is_file_type(ascii_upper_case(type))) +
                              ": BINARY, MOTOROLA, WAVE, AIFF or MP3");
            return;
        }
        // Checked after the type, so a line that is wrong in both ways reports only the type.
        if (fields[1].value.empty()) {
            problem(line, "the FILE line names no file");
            return;
        }
        cue_file_line file;
        file.line = line;
        // line_start is the line's first byte in the whole text, and begin and end lie within the
        // line, so these are the name's offsets in the text. For example, a line starting at 40
        // with its name at 5 to 13 gives 45 to 53.
        file.name_begin = line_start + static_cast<std::int64_t>(fields[1].begin);
        file.name_end = line_start + static_cast<std::int64_t>(fields[1].end);
        file.quoted = fields[1].quoted;
        file.name = fields[1].value;
        file.type = type;
        sheet.files.push_back(std::move(file));
        // INDEX positions count from each file's start, so the next INDEX only has to come after
        // -1.
        last_frames_in_file = -1;
    }

    void on_track(std::int64_t line, const std::vector<field>& fields) {
        int number = small_number(fields[1].value);
        if (number < 1 || number > max_track_number) {
            problem(line, "bad track number " + quoted_text(fields[1].value) + ": 01 to 99");
            return;
        }
        const track_type* type = find_track_type(fields[2].value);
        if (type == nullptr) {
            bool case_only = find_track_type(ascii_upper_case(fields[2].value)) != nullptr;
            problem(line, unknown("track type", fields[2].value, case_only) +
                              ": MODE1/2352, MODE2/2352, MODE1/2048, AUDIO, MODE2/2336, CDI/2336, CDI/2352 or CDG");
            return;
        }
        // The form of the line is checked even after a problem; its place among the tracks is
        // checked only while in_order holds.
        if (!in_order) return;
        if (sheet.files.empty()) return problem(line, "TRACK before any FILE line");
        // Ends the previous track first. If that reports a missing INDEX 01, in_order is now false
        // and the new track is not added.
        end_track();
        if (!in_order) return;
        // Numbers must be consecutive: after track 02, TRACK 04 is a problem. The first track may
        // carry any number from 01 to 99.
        if (!tracks.empty() && number != tracks.back().number + 1) {
            return problem(line, "track " + two_digits(number) + " follows track " + two_digits(tracks.back().number) +
                                     ": each track is numbered one more than the last");
        }
        track_state track;
        track.number = number;
        track.line = line;
        track.type = type;
        // The track belongs to the latest FILE line; the check above ensures there is one.
        track.file = static_cast<int>(sheet.files.size()) - 1;
        tracks.push_back(track);
    }

    void on_index(std::int64_t line, const std::vector<field>& fields) {
        int number = small_number(fields[1].value);
        if (number < 0 || number > max_index_number) {
            return problem(line, "bad index number " + quoted_text(fields[1].value) + ": 00 to 99");
        }
        std::int64_t frames = frames_of(fields[2].value);
        if (frames < 0) return problem(line, bad_time(fields[2].value));
        if (!in_order) return;
        if (tracks.empty()) return problem(line, "INDEX outside a track (before any TRACK line)");
        track_state& track = tracks.back();
        if (track.postgap) return problem(line, "INDEX after the track's POSTGAP");
        // A track's first INDEX must be 00 or 01, so a first INDEX 02 is refused. After that, each
        // INDEX number must be one more than the last.
        if (track.last_index < 0 && number > 1) {
            return problem(line, "the first INDEX of track " + two_digits(track.number) + " is " + two_digits(number) +
                                     ": it must be 00 or 01");
        }
        if (track.last_index >= 0 && number != track.last_index + 1) {
            return problem(line, "INDEX " + two_digits(number) + " follows INDEX " + two_digits(track.last_index) +
                                     ": each index is numbered one more than the last");
        }
        // Positions in a file only go forward, across its tracks too.
        if (frames <= last_frames_in_file) {
            return problem(line, "INDEX " + two_digits(number) + " at " + time_text(frames) +
                                     " is not after the previous INDEX of its file (" + time_text(last_frames_in_file) +
                                     ")");
        }
        int file = static_cast<int>(sheet.files.size()) - 1;
        // Only the track's first INDEX is recorded, whatever its number, so that check_data_track
        // can tell an INDEX 00 start from an INDEX 01 start.
        if (track.last_index < 0) {
            track.first_index_line = line;
            track.first_index_number = number;
            track.first_index_file = file;
            track.first_index_frames = frames;
        }
        track.last_index = number;
        if (number == 1) track.has_index_01 = true;
        last_frames_in_file = frames;
        // A later track with sectors in the data track's file: the first
        // one bounds the data track.
        if (tracks.size() > 1 && file == tracks.front().file && !sheet.tracks_after_data_in_file) {
            // Set only once: the first INDEX of a later track in the data track's file. Its
            // position is kept as data_track_end, in frames from that file's start.
            // parse_cue_sheet clears both values if any problem was found.
            sheet.tracks_after_data_in_file = true;
            sheet.data_track_end = frames;
        }
    }

    void on_gap(std::int64_t line, const std::vector<field>& fields, bool pregap) {
        std::int64_t frames = frames_of(fields[1].value);
        if (frames < 0) return problem(line, bad_time(fields[1].value));
        if (!in_order) return;
        std::string name = pregap ? "PREGAP" : "POSTGAP";
        if (tracks.empty()) return problem(line, name + " outside a track (before any TRACK line)");
        track_state& track = tracks.back();
        // Each kind of gap is allowed once per track.
        if (pregap ? track.pregap : track.postgap) {
            return problem(line, "a second " + name + " in track " + two_digits(track.number));
        }
        // PREGAP must come before the track's first INDEX, and POSTGAP after its INDEX 01. Once
        // POSTGAP is set, on_index refuses any further INDEX.
        if (pregap && track.last_index >= 0) return problem(line, "PREGAP after the track's INDEX lines");
        if (!pregap && !track.has_index_01) return problem(line, "POSTGAP before the track's INDEX 01");
        (pregap ? track.pregap : track.postgap) = true;
    }

    static std::string bad_time(std::string_view text) {
        return "bad time " + quoted_text(text) + ": mm:ss:ff, with seconds 00 to 59 and frames 00 to 74";
    }

    // The first track holds the disc's file system: it must be one of ours,
    // in a BINARY file, and start that file, so that disc sector n is the
    // file's sector n.
    void check_data_track() {
        if (tracks.empty()) return problem(0, "the sheet has no TRACK line");
        const track_state& track = tracks.front();
        // track.file is at least 0, because on_track adds a track only when a FILE line came
        // before it.
        const cue_file_line& file = sheet.files[static_cast<std::size_t>(track.file)];
        if (track.type->data_mode == 0) {
            return problem(track.line, "the first track (" + two_digits(track.number) + ") is " +
                                           std::string(track.type->name) +
                                           ": the disc's file system is in a data track, MODE1/2352, MODE2/2352 or "
                                           "MODE1/2048, that comes first");
        }
        if (file.type != "BINARY") {
            return problem(file.line,
                           "the data track's file is " + file.type + ": a data track's sectors are in a BINARY file");
        }
        // The first INDEX must be 01, in the track's own file, at frame 0. So INDEX 00 00:00:00
        // followed by INDEX 01 fails, and so does INDEX 01 00:02:00.
        if (track.first_index_number != 1 || track.first_index_file != track.file || track.first_index_frames != 0) {
            return problem(track.first_index_line,
                           "the data track must start its file: INDEX 01 00:00:00, with no INDEX 00 before it");
        }
        sheet.data_file_line = track.file;
        sheet.data_mode = track.type->data_mode;
        sheet.data_sector_bytes = track.type->sector_bytes;
        sheet.data_file = sheet_file_path(sheet, file);
    }

    void read_line(std::int64_t line, std::int64_t line_start, std::string_view text) {
        // Checked before any splitting, so a 5000-byte line is one problem, whatever it holds.
        if (text.size() > max_line_bytes) {
            return problem(line, "the line is longer than " + std::to_string(max_line_bytes) + " bytes");
        }
        // REM takes anything after it, and nothing in it is looked at.
        std::size_t start = 0;
        while (start < text.size() && is_blank(text[start])) ++start;
        std::size_t end = start;
        while (end < text.size() && !is_blank(text[end])) ++end;
        // A REM line returns before split_fields, so nothing in it can produce a problem from
        // splitting.
        if (text.substr(start, end - start) == "REM") return;

        std::vector<field> fields;
        if (std::string reason = split_fields(text, fields); !reason.empty()) return problem(line, reason);
        // A line with no fields is passed over.
        if (fields.empty()) return;
        const field& first = fields[0];
        // A quoted first field is never a keyword, even "FILE" in quotes, and it gets no case
        // hint.
        const keyword* k = first.quoted ? nullptr : find_keyword(first.value);
        if (k == nullptr) {
            bool case_only = !first.quoted && find_keyword(ascii_upper_case(first.value)) != nullptr;
            return problem(line, unknown("keyword", text.substr(first.begin, first.end - first.begin), case_only));
        }
        std::string usage(k->usage);
        if (fields.size() < k->fields) return problem(line, "missing fields: the line reads " + usage);
        // For example, TRACK 01 MODE1/2352 x names "x", the first field past the three, as the
        // extra field.
        if (fields.size() > k->fields && k->what != command::flags) {
            const field& extra = fields[k->fields];
            return problem(line, "extra field " + quoted_text(text.substr(extra.begin, extra.end - extra.begin)) +
                                     ": the line reads " + usage);
        }
        switch (k->what) {
            case command::file:
                return on_file(line, line_start, fields);
            case command::track:
                return on_track(line, fields);
            case command::index:
                return on_index(line, fields);
            case command::pregap:
                return on_gap(line, fields, true);
            case command::postgap:
                return on_gap(line, fields, false);
            case command::rem:
            case command::passed_over:
            case command::flags:
                return;
        }
    }
};

// Compared by line number, so any cue_file_line with the data FILE line's number counts. A
// data_file_line of -1 means there is no data track.
bool is_data_file_line(const cue_sheet& sheet, const cue_file_line& file) {
    return sheet.data_file_line >= 0 && sheet.files[static_cast<std::size_t>(sheet.data_file_line)].line == file.line;
}

}  // namespace

namespace cue_parts {

// Undoes everything check_data_track and on_index set; the sheet's files and problems stay as they
// are.
void forget_data_track(cue_sheet& sheet) {
    sheet.data_file.clear();
    sheet.data_mode = 0;
    sheet.data_sector_bytes = 0;
    sheet.tracks_after_data_in_file = false;
    sheet.data_track_end = -1;
    sheet.data_file_line = -1;
}

}  // namespace cue_parts

cue_sheet parse_cue_sheet(const std::string& path, std::string text) {
    cue_sheet sheet;
    sheet.path = path;
    sheet.text = std::move(text);
    std::string_view all = sheet.text;
    // A last line without a newline counts too: "a\nb" and "a\nb\n" both give 2, and empty text
    // gives 0.
    sheet.lines = std::count(all.begin(), all.end(), '\n') + (!all.empty() && all.back() != '\n');
    // A sheet that is too large gets one problem, and none of its lines are read.
    if (static_cast<std::int64_t>(all.size()) > max_sheet_bytes) {
        sheet.problems.push_back({0, "the sheet is larger than " + std::to_string(max_sheet_mib) +
                                         " MiB, more than any cue sheet needs"});
        return sheet;
    }
    reader r{sheet, true, {}, -1};
    std::size_t at = 0;
    // The byte order mark is stepped over, but offsets still count from the start of the whole
    // text, so FILE name offsets include its three bytes.
    if (all.starts_with(byte_order_mark)) at = byte_order_mark.size();
    std::int64_t line = 0;
    // Reading stops once max_problems are stored.
    while (at < all.size() && sheet.problems.size() < max_problems) {
        std::size_t end = all.find('\n', at);
        std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
        if (end == std::string_view::npos) end = all.size();
        // A line ending in CR LF loses the CR, so such a sheet splits as one with bare LF endings
        // does.
        if (end > at && all[end - 1] == '\r') --end;
        ++line;
        r.read_line(line, static_cast<std::int64_t>(at), all.substr(at, end - at));
        at = next;
    }
    // After any problem, end_track and check_data_track are skipped, so nothing here sets the data
    // file or mode.
    if (!r.in_order) {
        // What the facts of the data track were found from is not to be trusted.
        sheet.tracks_after_data_in_file = false;
        sheet.data_track_end = -1;
        return sheet;
    }
    // The last track ends with the text, and its INDEX 01 is checked here.
    r.end_track();
    if (r.in_order) r.check_data_track();
    // A problem from check_data_track would leave on_index's data_track_end and
    // tracks_after_data_in_file set; this clears them with the rest.
    if (!sheet.problems.empty()) forget_data_track(sheet);
    return sheet;
}

cue_sheet read_cue_sheet(const std::string& path) {
    platform::file f;
    if (int code = platform::open_for_reading(path, f)) raise_file_error(path, code);
    std::int64_t size = 0;
    std::string text;
    int code = platform::size_of_file(f, size);
    if (code == 0) {
        // One byte more than the limit tells a sheet that is too large, even
        // one that grew since its size was asked.
        text.resize(static_cast<std::size_t>(std::min(size, max_sheet_bytes) + 1));
        std::int64_t got = 0;
        code = platform::read_at(f, 0, reinterpret_cast<unsigned char*>(text.data()),
                                 static_cast<std::int64_t>(text.size()), got);
        text.resize(static_cast<std::size_t>(got));
    }
    // The file is closed even after a failed size or read. The earlier failure is the one raised,
    // and the close's failure is raised only when everything before it worked.
    int closed = platform::close_file(f);
    if (code == 0) code = closed;
    if (code != 0) raise_file_error(path, code);
    cue_sheet sheet = parse_cue_sheet(path, std::move(text));
    find_data_file_in_any_case(sheet);
    return sheet;
}

std::string sheet_file_path(const cue_sheet& sheet, const cue_file_line& file) {
    // The data FILE line's resolved path comes first. Any other name with a root is taken as
    // written, and the rest are joined to the sheet's own folder.
    if (is_data_file_line(sheet, file) && !sheet.data_file.empty()) return sheet.data_file;
    if (platform::path_root_length(file.name) > 0) return file.name;
    return std::string(paths::folder_prefix(sheet.path)) + file.name;
}

}  // namespace drovenna
