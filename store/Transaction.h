#pragma once

#include <utility>

#include "store/Errors.h"

namespace ardmark::store {

class Table;

// Says that the connection's transaction was begun by a statement of the caller's own.
struct AlreadyBegun {};

// One transaction of a Table (or of an engine connection): begun by the constructor, written
// by Commit, and rolled back when the guard goes without a Commit (an error unwinding through
// it, an early return), so that no path leaves half of the work behind or the transaction
// open. A Commit that throws leaves the transaction to the guard, which rolls it back.
template <typename Connection>
class BasicTransaction {
public:
    template <typename... BeginArgs>
    explicit BasicTransaction(Connection& connection, BeginArgs&&... begin)
        : m_connection(&connection) {
        connection.BeginTransaction(std::forward<BeginArgs>(begin)...);
    }
    BasicTransaction(Connection& connection, AlreadyBegun) : m_connection(&connection) {}
    ~BasicTransaction() {
        if (!m_connection) return;
        try {
            m_connection->Rollback();
        } catch (const StoreError&) {  // a connection lost takes its transaction with it
        }
    }
    BasicTransaction(const BasicTransaction&) = delete;
    BasicTransaction& operator=(const BasicTransaction&) = delete;

    void Commit() {
        m_connection->Commit();
        m_connection = nullptr;
    }

private:
    Connection* m_connection;
};

using Transaction = BasicTransaction<Table>;

}  // namespace ardmark::store
