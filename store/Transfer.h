#pragma once

// Set-at-once work on whole tables that the cursor API would do record by record: moving a
// temporary table into its master twin, and setting a logical field. Each call takes the
// tables' open locks like an open does and tells other open Table objects of the same files
// in this process to re-read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Value.h"

namespace ardmark::store {

struct MoveResult {
    std::int64_t added = 0;      // appended to the master table
    std::int64_t remaining = 0;  // held back, still in the temporary table
    std::int64_t dropped = 0;    // deleted from the temporary table without a master copy
};

// Moves every record of `tempName` whose `holdField` is not true into `masterName` (both in
// `dir`, the same fields in the same order), copying fields by position, in ONE transaction
// over both files: a record is appended only when the master table has no record with the
// same key (the first such record in record order when the temporary table holds the key
// more than once); every record not held back then leaves the temporary table. An empty
// `holdField` holds nothing back. `thenOnMaster`, if given, returns a statement over the master
// table (named `data`) that runs in the same transaction after the move; it is given the last
// record number the master table held before. Throws EngineError (nothing moved) on failure.
MoveResult MoveTable(const std::filesystem::path& dir, std::string_view tempName,
                     std::string_view masterName, const std::vector<std::string>& keyFields,
                     std::string_view holdField = "DUPLICATE",
                     const std::function<std::string(std::int64_t)>& thenOnMaster = {});

class Table;

// The whole new content of one table: rows of values for the named fields (the others empty).
struct TableContents {
    std::string name;
    std::vector<std::string> fields;
    std::vector<std::vector<Value>> rows;
};

// Replaces the records of each table in `dir` with its rows, all tables in ONE transaction, so
// that a failure or a kill leaves every table as it was or every table new. The values are
// converted for their fields before anything changes (ConversionError names the field). Each
// table is opened through `open` (a plain open when empty), which may retry or give up by
// throwing; nothing changes then.
void ReplaceContents(const std::filesystem::path& dir, const std::vector<TableContents>& tables,
                     const std::function<void(Table&)>& open = {});

// Sets the logical `field` of every record of the table to `value` (one transaction).
void SetFlagAll(const std::filesystem::path& dir, std::string_view table, std::string_view field,
                bool value);
// Sets the logical `field` to `value` in every record whose `keyField` equals one of `keys`.
void SetFlagWhere(const std::filesystem::path& dir, std::string_view table, std::string_view field,
                  bool value, std::string_view keyField, const std::vector<std::string>& keys);

// Walks `tempName` in record order and, for each record whose `keyField` is found in
// `masterName`, calls visit with the record's `fields` and those of the first master record
// of that key (as text; empty values as ""). Reads one record at a time.
void ForEachKeyMatch(const std::filesystem::path& dir, std::string_view tempName,
                     std::string_view masterName, std::string_view keyField,
                     const std::vector<std::string>& fields,
                     const std::function<void(const std::vector<std::string>& temp,
                                              const std::vector<std::string>& master)>& visit);

}  // namespace ardmark::store
