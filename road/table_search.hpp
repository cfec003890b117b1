// Finding the game's table on a disc, for the short forms of the image
// programs: no table file at hand, only the image.
//
// Every regular file of the disc's file systems (both ISO 9660 trees, and
// the UDF bridge where there is one), each extent once, of at most 64 MiB,
// is a candidate. A candidate reads as a table with a walk (extract's, for
// episodes II/III, or extractor's, for episode I) when that walk reads it
// to its end byte without an error, as that program would. Its score for
// the walk: the share of its non-empty file records that line up with the
// disc, then their number. A record lines up when its data lies inside the
// image and either its sector and size are those of a file of the file
// systems, or its data lies wholly inside one such file (the container
// files games keep their data in). At least one record must line up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_systems.hpp"
#include "image.hpp"

namespace drovenna {

struct table_candidate {
    std::int64_t first = 0;  // its first sector
    std::int64_t length = 0;
    std::string path;              // on the disc; named only for the candidates of the result
    std::int64_t iso_record = -1;  // where the path is read from: its ISO 9660 record,
    std::int64_t udf_entry = -1;   // or else its UDF file entry's sector
    int layout = -1;               // the walk its score is for; -1 when no walk reads it as a table
    std::int64_t records = 0;      // its non-empty file records, for that walk
    std::int64_t lined_up = 0;     // those that line up with the disc
};

struct table_search {
    std::int64_t candidates = 0;        // files looked at
    std::vector<table_candidate> best;  // every candidate with the best score; empty when none reads as a table
    table_candidate runner_up;          // the best of the others; layout -1 when there is none
};

// Looks at every candidate of the image. Reads are bounded by the image and
// by each candidate's length; Sys_error when the image cannot be read.
// A raw image's candidates are decoded into scratch files, one for each
// thread, which the search makes under temporary names beside
// `scratch_beside` and removes.
table_search search_table(const disc_image& image, const disc_file_systems& fs, const std::string& scratch_beside);

// "9,812 of 9,812 records line up", for the report.
std::string score_text(const table_candidate& candidate);

}  // namespace drovenna
