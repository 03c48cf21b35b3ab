#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/Clock.h"
#include "model/Prompts.h"

namespace ardmark::store {

// What the build window shows: a message line and a progress value.
class BuildObserver {
public:
    virtual ~BuildObserver() = default;
    virtual void Message(const std::string& text) = 0;
    virtual void Advance(int by) = 0;
};

// The two first accounts of the user table, with their passwords already hashed
// (installation settings).
struct InitialAccounts {
    std::string masterPasswordHash;
    std::string volraPasswordHash;
};

struct BuildContext {
    std::filesystem::path appDir;  // the data root
    std::filesystem::path tempDir;
    Prompts& prompts;
    const Clock& clock;
    BuildObserver* observer = nullptr;
    const InitialAccounts* accounts = nullptr;  // needed only when the user table is missing
};

// Creates the fixed directories when missing; throws std::filesystem::filesystem_error
// naming the directory that cannot be created.
void BuildDirectories(const BuildContext& ctx);

// Each throws GaveUpOpening when the user gave up opening a table (the program must end); a
// result table whose keys could not be built has asked for the end already.
void BuildSetupTables(BuildContext& ctx, bool rebuild);
void BuildTPSetupTables(BuildContext& ctx, const std::filesystem::path& dir, bool rebuild);
void BuildTPDataTables(BuildContext& ctx, const std::filesystem::path& dir, bool rebuild);
// Adds the letter blocks of the testing period to RPTSETUP when they are missing.
void EnsureLetterBlocks(BuildContext& ctx, int tpNumber);

// The start-up order: directories, set-up tables, then the set-up and data tables of every
// testing period of TOLKTP.
void BuildAtStart(BuildContext& ctx);

// Empties the temporary tables of a testing period's data directory, each opened exclusively.
// A table the user gave up opening is left as it is and the others are emptied; then
// GaveUpOpening is thrown (the program is to end after the command).
void EmptyTemporaryTables(const std::filesystem::path& dataDir, Prompts& prompts);

// Marks the highest valid placement of every student and sequence in an open PlacMast:
// DUPLICATE true on the first record of each run of SSN and sequence code on SSNCODED, false
// on the others. With `afterRecNo`, only the students of the records after that record number
// are marked again (the others cannot have changed when records were only appended).
class Table;
void MarkHighestInTable(Table& placMast, std::int64_t afterRecNo = 0);
// The same marking as one statement over the placement table named `data`, for work that
// runs it inside a transaction of its own (posting marks in the move's transaction).
std::string MarkHighestStatement(std::int64_t afterRecNo);

// The default letter blocks (rich text) of a testing period.
std::string DefaultLetterBlock(int tpNumber, int block);

}  // namespace ardmark::store
