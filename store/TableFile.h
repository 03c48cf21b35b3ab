#pragma once

// The files behind a table: the native table file's layout, its tag manifest and the
// SQL that both kinds of table share once loaded into the engine. Internal to the store.

#include <filesystem>
#include <string>
#include <vector>

#include "store/FieldDef.h"
#include "store/Sql.h"
#include "store/Table.h"
#include "store/Value.h"

namespace ardmark::store::detail {

inline constexpr const char* kFormatName = "ardmark-table";
inline constexpr int kFormatVersion = 1;

std::string ColumnType(const FieldDef& f);
// "CREATE TABLE <schema>data(...)" for the fields (plus extra column definitions).
std::string CreateDataSql(const std::vector<FieldDef>& fields, const std::string& extra = {});

// Writes a new native table file at `path` (which must not exist).
void CreateAdtFile(const std::filesystem::path& path, const std::vector<FieldDef>& fields);
// Reads the field list of an open native table file; throws EngineError naming `path` when
// the file is not one of ours.
std::vector<FieldDef> ReadAdtFields(sql::Db& db, const std::filesystem::path& path);

std::vector<TagDef> ReadManifest(const std::filesystem::path& path);
void WriteManifest(const std::filesystem::path& path, const std::vector<TagDef>& tags);

// Binds a stored value to a statement parameter. With `borrowText` a text value is not
// copied: the value must outlive the statement's next step.
void BindValue(sql::Stmt& stmt, int index, const Value& v, bool borrowText = false);
// Reads column `col` as the field stores it.
Value ColumnValue(const sql::Stmt& stmt, int col, const FieldDef& f);
// Reads column `col` by its engine type (key parts, expression columns).
Value RawColumnValue(const sql::Stmt& stmt, int col);

}  // namespace ardmark::store::detail
