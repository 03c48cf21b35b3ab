#pragma once

#include <cstdint>
#include <filesystem>

#include "model/Clock.h"
#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "model/Prompts.h"
#include "store/Table.h"

namespace ardmark::test {

// Builds the tree and every table of a data root as the program does at start.
inline bool BuildRoot(const std::filesystem::path& root, Prompts& prompts, const Clock& clock) {
    store::InitialAccounts accounts{"m", "v"};
    store::BuildContext ctx{root, {}, prompts, clock, nullptr, &accounts};
    try {
        store::BuildAtStart(ctx);
    } catch (const store::GaveUpOpening&) {
        return false;
    }
    return true;
}

// The records of a table (opened shared, closed again).
inline std::int64_t RecordCount(const std::filesystem::path& dir, const char* table) {
    store::Table t(dir, table);
    t.Open();
    return t.RecordCount();
}

}  // namespace ardmark::test
