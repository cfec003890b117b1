// Cue sheets: the text file that comes with a raw CD image and says which
// files hold which tracks.
//
// One command a line: an upper-case keyword, then fields separated by spaces
// or tabs; a field with a space is written in double quotes. LF or CRLF line
// ends. The commands that place sectors:
//   FILE name type       the file of the tracks that follow (name relative
//                        to the sheet's folder); type BINARY for raw bytes,
//                        MOTOROLA, WAVE, AIFF or MP3 for audio
//   TRACK nn type        tracks 01-99, each one more than the last; the type
//                        gives the bytes of a sector in the file: AUDIO,
//                        MODE1/2352, MODE2/2352 and CDI/2352 2352,
//                        MODE1/2048 2048, MODE2/2336 and CDI/2336 2336, CDG 2448
//   INDEX nn mm:ss:ff    a position in the current file, in sectors
//                        ((mm * 60 + ss) * 75 + ff); 01 is the track's start,
//                        00 the start of its pregap when the file holds it
//   PREGAP, POSTGAP      gaps that have no sectors in the file
// and those that place nothing, passed over here: REM (a comment), CATALOG,
// CDTEXTFILE, TITLE, PERFORMER, SONGWRITER, FLAGS, ISRC.
//
// A track's sectors in its file start at its first INDEX and end at the
// first INDEX of the next track of the same file, or at the file's end. Our
// programs work on the disc's file system, which lies in the first track:
// it must be a data track (MODE1/2352, MODE2/2352 or MODE1/2048) at the start
// of a BINARY file (INDEX 01 00:00:00), so that disc sector n is the file's
// sector n. Tracks after it (audio, mostly) are kept, not read.
//
// The sheet comes from anywhere: it is read whole but bounded (1 MiB, lines
// of 4096 bytes), and every line that is not one of the commands above, well
// formed and in its place, is a problem named by its line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drovenna {

// Whether the path ends in ".cue", in any case.
bool is_cue_sheet_name(const std::string& path);

// Whether the text can be a quoted field of a sheet, as the reader takes
// one: no double quote (it would close the field), no control byte but a tab.
bool fits_quoted_field(std::string_view text);

struct cue_problem {
    std::int64_t line = 0;  // 1 for the first line; 0 for the sheet as a whole
    std::string text;
};

// A FILE line: where its name field lies in the sheet's text, so that the
// sheet can be written again with another name and nothing else changed.
struct cue_file_line {
    std::int64_t line = 0;
    std::int64_t name_begin = 0;  // the name field's bytes in `text`, its quotes included
    std::int64_t name_end = 0;
    bool quoted = false;
    std::string name;  // as written, without its quotes
    std::string type;  // BINARY, MOTOROLA, WAVE, AIFF, MP3
};

struct cue_sheet {
    std::string path;                   // the sheet as given
    std::vector<cue_problem> problems;  // errors; the sheet is usable only when empty
    std::vector<cue_problem> warnings;  // told to the user; they leave the sheet usable

    // The data track (the first), when there is no problem.
    std::string data_file;               // its file, resolved from the sheet's folder
    int data_mode = 0;                   // 1 or 2
    std::int64_t data_sector_bytes = 0;  // 2352 or 2048
    // Some later track has sectors in the data track's file (its INDEX 00 or
    // 01 lies there): the data track cannot grow without moving them.
    bool tracks_after_data_in_file = false;
    // Where the data track ends, in sectors of its file: the first index of
    // the next track of the file; -1 when no track follows it there and it
    // runs to the file's end.
    std::int64_t data_track_end = -1;

    std::string text;                  // the sheet's bytes as read
    std::int64_t lines = 0;            // its lines (a last one without a line end counts)
    std::vector<cue_file_line> files;  // every FILE line, in order
    int data_file_line = -1;           // the data track's FILE line: an index in `files`
};

// Reads the sheet at `path`. Sys_error("path: reason") when it cannot be
// opened or read; what is wrong with its contents is in `problems`.
//
// Sheets made on Windows, where names are the same in any letter case,
// often name the data file otherwise than it is written in its folder
// ("GAME.BIN" beside game.bin). When no file has the data file's name as
// written, the folder is listed: the one entry whose name differs from it
// only in the case of ASCII letters is taken, with a warning on the FILE
// line; several such entries are a problem on that line, naming them.
cue_sheet read_cue_sheet(const std::string& path);
// The same on a sheet's text, read as if it were the file at `path` (whose
// folder its FILE names are relative to). Only the text is read: the data
// file is named as written.
cue_sheet parse_cue_sheet(const std::string& path, std::string text);

// The file a FILE line names, as a path the program can open: the name
// itself when it starts from a root, else the name after the sheet's folder;
// for the data track's line, the data file as read_cue_sheet found it.
std::string sheet_file_path(const cue_sheet& sheet, const cue_file_line& file);

}  // namespace drovenna
