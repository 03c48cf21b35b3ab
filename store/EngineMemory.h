#pragma once

#include <cstdint>

namespace ardmark::store {

// While an object lives, the page caches of every table this process has open share one
// budget of `bytes` (each table alone may hold up to 32 MB): an operation that keeps many
// large tables open at once, such as reading a long scan file into five temporary tables,
// then stays within the budget however large the tables grow. The earlier budget comes back
// when the object goes. The server backend keeps its caches on the server; this is for the
// files.
class EngineMemoryBudget {
public:
    explicit EngineMemoryBudget(std::int64_t bytes);
    ~EngineMemoryBudget();
    EngineMemoryBudget(const EngineMemoryBudget&) = delete;
    EngineMemoryBudget& operator=(const EngineMemoryBudget&) = delete;

private:
    std::int64_t m_previous;
};

}  // namespace ardmark::store
