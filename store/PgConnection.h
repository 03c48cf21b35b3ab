#pragma once

// A connection of the table store to a PostgreSQL server: one pooled session, its prepared
// statements and its transactions.

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "store/PgSession.h"
#include "store/Sql.h"

namespace ardmark::store::detail::pg {

// A store connection on `session`, given back to `pool` when it closes. `tables`: the tables a
// write transaction of the connection holds against other writers (empty: none).
std::unique_ptr<sql::ConnectionImpl> OpenConnection(Pool& pool, std::unique_ptr<Session> session,
                                                    std::string tables = {});

// The server connection of a store connection made by Connect, with what waits on it sent
// first; nullptr for a connection of another kind.
PGconn* SettledConnection(sql::ConnectionImpl* connection);

}  // namespace ardmark::store::detail::pg
