#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::placement {

struct EvaluationOptions {
    std::filesystem::path dataDir;   // student, result and placement tables
    std::filesystem::path setupDir;  // PCRITTMP, PlacLevl, PlacCrit
    bool readMaster = false;
    bool readTemporary = false;
    bool writeMaster = false;                // PlacMast, else PlacTemp
    std::function<void(int done)> progress;  // after each student ("Records: " + done)
};

// Places every student of the list (with the parallel dates) into the highest matched level
// of each sequence and appends the placement records it does not have yet. Each level's test
// is compiled once for the whole list; a student's values are gathered once by key. Returns
// the number of records appended. Throws store::GaveUpOpening when a table could not be opened
// and the user gave up (the program ends); so do the functions below.
int EvaluatePlacements(const std::vector<std::string>& ssns, const std::vector<store::Date>& dates,
                       const EvaluationOptions& options, Prompts& prompts);

// The evaluation that reading and sending to the temporary tables ask for: the temporary
// tables of `dataDir`, with `progress` after each student.
std::function<int(const std::vector<std::string>& ssns, const std::vector<store::Date>& dates)>
TemporaryEvaluation(std::filesystem::path dataDir, std::filesystem::path setupDir, Prompts& prompts,
                    std::function<void(int done)> progress = {});

// The same, done step by step as the rules describe it: for every student a fresh copy of
// PCRITTMP filled through the table store and one SQL query per level against it. Kept as
// the reference the fast evaluation is checked against. The copy lives in a directory of its
// own per run, so two workstations on one data directory do not share it.
int EvaluatePlacementsLiteral(const std::vector<std::string>& ssns,
                              const std::vector<store::Date>& dates,
                              const EvaluationOptions& options, Prompts& prompts);

// Marks, per student and sequence, the highest valid placement of PlacMast in `dataDir`;
// with `afterRecNo`, only for the students of the records appended after that record number.
void MarkHighestPlacements(const std::filesystem::path& dataDir, Prompts& prompts,
                           std::int64_t afterRecNo = 0);

// The highest level of each sequence among matched level codes: sorted as text without regard
// to case, the last code of each run of the same first two characters.
std::vector<std::string> HighestPerSequence(std::vector<std::string> matched);

// The recalculation: every assessment record of the chosen tables (with its date) is
// evaluated; the placement table is emptied first when `erase`; master placements are marked
// afterwards.
void Recalculate(const std::filesystem::path& dataDir, const std::filesystem::path& setupDir,
                 bool master, bool erase, Prompts& prompts,
                 const std::function<void(int done)>& progress = {});

}  // namespace ardmark::placement
