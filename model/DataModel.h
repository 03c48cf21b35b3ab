#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/Helpers.h"
#include "store/FieldDef.h"
#include "store/Table.h"

namespace ardmark::store::model {

// The definition of one table of the program, or of a temporary/master pair (one definition
// serves both: same fields in the same order, same tags).
struct TableDefinition {
    std::string name;                // the table, or the temporary table of a pair ("StudTemp")
    std::string masterName;          // the master table of a pair ("StudMast"); empty otherwise
    std::vector<DefRow> rows;        // fields in order: name, type letter, length, decimals
    std::vector<TagDef> tags;        // in the order they are built
    std::vector<TagDef> masterTags;  // tags only the master table has (PlacMast's SSNCODED)

    std::vector<FieldDef> Fields() const;
    std::string FieldText() const { return DefRowsToText(rows); }
    // The tags of `table` (the temporary or the master name).
    std::vector<TagDef> TagsOf(std::string_view table) const;
};

// Set-up directory.
const TableDefinition& TolkInfo();
const TableDefinition& InstId();
const TableDefinition& RptSetup();
const TableDefinition& LetterHd();
const TableDefinition& TolkTp();
// Set-up directory of a testing period.
const TableDefinition& Test();
const TableDefinition& Sequence();  // placement sequences
const TableDefinition& PlacLevl();  // placement levels
const TableDefinition& PlacCrit();  // placement criteria
// Questionnaire tables of TestDir: TOLKQUES, and the template VOLQUES and the working copy
// TEMPQUES with the same fields.
const TableDefinition& Questionnaire();
std::vector<TagDef> WorkingQuestionnaireTags();  // the tags of TEMPQUES
// Data directory of a testing period, pairs in build order.
const TableDefinition& Students();
const TableDefinition& Addresses();
const TableDefinition& Assessments();
const TableDefinition& Scores();
const TableDefinition& Placements();
// Work tables of the reading of scan records.
const TableDefinition& ArdmarkWork();
const TableDefinition& TempRead();
// REVIEW: the sheets of a period the reader was not sure of, waiting for a person's decision.
const TableDefinition& Review();

std::span<const TableDefinition* const> SetupTables();
std::span<const TableDefinition* const> PeriodSetupTables();
std::span<const TableDefinition* const> DataPairs();
// Every definition, for look-ups by table name.
std::span<const TableDefinition* const> AllTables();
// The definition of a table by its name (temporary or master; any letter case), or nullptr.
const TableDefinition* Find(std::string_view tableName);

}  // namespace ardmark::store::model
