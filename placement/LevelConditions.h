#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "store/FieldDef.h"
#include "store/Value.h"

namespace ardmark::placement {

// The level tests ("SELECT * FROM PCRITTMP WHERE ...") decided in the program for the one
// record of the criterion table, by the engine's own rules: each column's affinity when a value
// is stored and when it is compared, NULL through comparisons, AND, OR and NOT, BETWEEN, the
// operators' precedence, integer and real arithmetic. The engine's statement stays the
// reference: a test using anything else (another operator or function, a literal whose value
// could round differently) is not compiled, and a record holding a value whose conversion is
// not covered (text read as a number, a real stored as text) leaves every test undecided, so
// the caller asks the engine instead.
class LevelConditions {
public:
    enum class Outcome { NoMatch, Match, Undecided };

    // The fields of the criterion table, in their order.
    explicit LevelConditions(const std::vector<store::FieldDef>& fields);
    ~LevelConditions();
    LevelConditions(const LevelConditions&) = delete;
    LevelConditions& operator=(const LevelConditions&) = delete;

    // A level's test as the rules write it; -1 when it is not compiled.
    int Compile(std::string_view select, std::string_view tableName);
    // The record: values as normalized for their fields; `exists` false leaves the table
    // empty, so no test matches. False when the record leaves every test undecided.
    bool SetRecord(const std::vector<store::Value>& values, bool exists);
    Outcome Decide(int id) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ardmark::placement
