#pragma once

// Tests that run once on SQLite files and once on a private PostgreSQL server: a fixture
// whose parameter is the backend. On the server, the data root is the system's temporary
// directory, so each test's own directory is a schema of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/Database.h"
#include "tests/PgServer.h"

namespace ardmark::test {

class OnBackend : public ::testing::TestWithParam<store::BackendKind> {
protected:
    void SetUp() override {
        if (GetParam() != store::BackendKind::Postgres) return;
        if (PgServer::Absent()) GTEST_SKIP() << PgServer::Shared().Why();
        PgServer& pg = PgServer::Shared();
        ASSERT_TRUE(pg.Running()) << pg.Why();
        store::UseDatabase({store::BackendKind::Postgres, pg.Connection(),
                            std::filesystem::temp_directory_path()});
    }
    void TearDown() override { store::UseDatabase({}); }
    bool OnServer() const { return GetParam() == store::BackendKind::Postgres; }
};

inline std::string BackendName(const ::testing::TestParamInfo<store::BackendKind>& info) {
    return info.param == store::BackendKind::Postgres ? "PostgreSQL" : "SQLite";
}

}  // namespace ardmark::test

#define ARDMARK_ON_BOTH_BACKENDS(Suite)                                                \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                          \
                             ::testing::Values(ardmark::store::BackendKind::Sqlite,    \
                                               ardmark::store::BackendKind::Postgres), \
                             ardmark::test::BackendName)
