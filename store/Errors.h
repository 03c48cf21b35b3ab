#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace ardmark::store {

// Every failure of the table store is a StoreError; the kinds below let callers
// tell an engine failure (retried by OpenTableWithRetry) from a bad value or text.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The table engine could not do what was asked: a table that cannot be opened
// (missing, locked by another program, damaged, of an unknown format), a failed
// write, a lost lock.
class EngineError : public StoreError {
public:
    using StoreError::StoreError;
};

// A write transaction could not begin because another program or workstation is writing the
// same tables and did not finish within the wait: nothing was done, and trying again later
// may succeed.
class TablesBusy : public EngineError {
public:
    using EngineError::EngineError;
};

// A value that cannot be converted to the type asked for. One refused by a field also names
// the field and the problem apart, so a window can put the field's caption in its message.
class ConversionError : public StoreError {
public:
    using StoreError::StoreError;
    ConversionError(std::string field, std::string problem)
        : StoreError("Field " + field + ": " + problem),
          m_field(std::move(field)),
          m_problem(std::move(problem)) {}
    const std::string& Field() const { return m_field; }
    const std::string& Problem() const { return m_problem; }

private:
    std::string m_field;
    std::string m_problem;
};

// A field-definition text, key, condition or filter expression that does not parse.
class DefinitionError : public StoreError {
public:
    using StoreError::StoreError;
};

// A local SQL statement that the engine rejects.
class SqlError : public StoreError {
public:
    using StoreError::StoreError;
};

}  // namespace ardmark::store
