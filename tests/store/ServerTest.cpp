// What only a database server shows: connection strings whose password never reaches a
// message, a server that is down or refuses the login, a schema per directory, and a table
// file layout that is made whole on first use.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "store/Database.h"
#include "store/Errors.h"
#include "store/Migrate.h"
#include "store/Table.h"
#include "store/Transfer.h"
#include "tests/PgServer.h"
#include "tests/StoreBackends.h"
#include "tests/TestUtil.h"

using namespace ardmark::store;
using ardmark::test::PgServer;
using ardmark::test::TempDir;

namespace {

// Only the value of the password changes. The key, its capitals and the blanks around the equals
// sign come back as given, and a string without a password comes back whole.
TEST(DatabaseSettings, PasswordsAreMaskedInEveryFormOfConnectionString) {
    struct Case {
        const char* given;
        const char* shown;
    };
    // The second case puts a blank and an escaped quote inside a quoted value. A mask that ended
    // at the first blank or the first quote would leave the rest of the password readable. The
    // last two cases are the URI forms, with the password before the @ or among the parameters.
    const Case cases[] = {
        {"host=db user=office password=s3cret dbname=ardmark",
         "host=db user=office password=***** dbname=ardmark"},
        {"password = 's3 cr\\'et' host=db", "password = ***** host=db"},
        {"PASSWORD=s3cret", "PASSWORD=*****"},
        {"host=db dbname=ardmark", "host=db dbname=ardmark"},
        {"postgresql://office:s3cret@db:5432/ardmark", "postgresql://office:*****@db:5432/ardmark"},
        {"postgres://db/ardmark?user=office&password=s3cret&sslmode=require",
         "postgres://db/ardmark?user=office&password=*****&sslmode=require"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskPassword(c.given), c.shown) << c.given;
}

// The schema name is the path below the root in capitals, its parts joined by a slash. The root
// itself has no such path and gets the fixed name ROOT.
TEST(DatabaseSettings, DirectoriesMapToSchemasByTheirPathBelowTheRoot) {
    const std::filesystem::path root = "/srv/ardmark";
    EXPECT_EQ(SchemaForDirectory(root, root), "ROOT");
    EXPECT_EQ(SchemaForDirectory(root, root / "Setup"), "SETUP");
    EXPECT_EQ(SchemaForDirectory(root, root / "SETUP" / "setup007"), "SETUP/SETUP007");
    // The empty last part gives the path a slash at its end, which must not reach the schema name.
    EXPECT_EQ(SchemaForDirectory(root, root / "DATA" / "DATA007" / ""), "DATA/DATA007");
    // Outside the root: one schema per directory, the same each time.
    std::string station = SchemaForDirectory(root, "/var/tmp/VOLRATMP");
    // rfind with position 0 can only match at the very start, so this checks the prefix and not a
    // later EXT_.
    EXPECT_EQ(station.rfind("EXT_", 0), 0u) << station;
    EXPECT_EQ(station, SchemaForDirectory(root, "/var/tmp/VOLRATMP"));
    EXPECT_NE(station, SchemaForDirectory(root, "/var/tmp/OTHER"));
    // Blanks around the name and its capitals do not count, and an empty setting means SQLite. An
    // unknown name throws instead of falling back to a default.
    EXPECT_EQ(ParseBackendKind(" PostgreSQL "), BackendKind::Postgres);
    EXPECT_EQ(ParseBackendKind(""), BackendKind::Sqlite);
    EXPECT_THROW(ParseBackendKind("oracle"), StoreError);
}

// A server of version 11 (too old: no stored procedures as the store uses them) is refused
// when the session starts, with its version said and the password masked. The peer speaks
// just enough of the server's protocol to let a client in: no authentication asked, its
// version among the parameters, ready.
TEST(DatabaseSettings, AnOlderServerIsRefusedWithItsVersion) {
    TempDir dir;
    // libpq takes a host that begins with a slash as a directory and looks in it for a socket
    // named after the port, so the 5998 here and in the connection string below must agree.
    const std::string socketPath = (dir.path() / ".s.PGSQL.5998").string();
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a short fixed array and strcpy checks no length. The strict comparison leaves
    // room for the closing zero; a longer temporary path stops the test here.
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the thread does, so a client that connects before the peer reaches
    // accept waits in the queue instead of being refused.
    ASSERT_EQ(listen(listener, 4), 0);
    // Each wait for the client ends after 10 seconds, so the join below returns even if nobody
    // connects. Until that join the test must not return early, because destroying a joinable
    // thread ends the whole program; the checks in between are of the kind that lets the test run
    // on.
    std::thread peer([listener] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        int c = accept(listener, nullptr, nullptr);
        if (c < 0) return;
        // A stream socket may hand over fewer bytes than asked for, so this reads on until all n
        // are there. It returns false on a timeout, an error or the end of the connection.
        auto readAll = [c](void* buf, size_t n) {
            auto* at = static_cast<char*>(buf);
            while (n > 0) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 10000) != 1) return false;
                ssize_t got = read(c, at, n);
                if (got <= 0) return false;
                at += got;
                n -= static_cast<size_t>(got);
            }
            return true;
        };
        std::uint32_t length = 0;
        std::string startup;
        // The startup message, after any request for encryption, which is declined.
        for (;;) {
            if (!readAll(&length, 4)) break;
            // The length arrives in network order and counts its own four bytes: a length of 8
            // leaves a body of 4.
            startup.assign(ntohl(length) - 4, '\0');
            if (!readAll(startup.data(), startup.size())) break;
            std::uint32_t code;
            std::memcpy(&code, startup.data(), 4);
            // Both numbers are codes of encryption requests. Any other code belongs to the real
            // startup message and ends the loop.
            if (ntohl(code) != 80877103 && ntohl(code) != 80877104) break;
            // After this single byte the client goes on over the same connection, so the loop
            // reads its next message.
            if (write(c, "N", 1) != 1) break;
        }
        std::string reply;
        // A message is a type byte, a length that counts itself but not the type, and the body.
        // The ready message below, with the body "I", becomes Z, the length 5 and I: six bytes in
        // all.
        auto message = [&reply](char type, const std::string& body) {
            reply += type;
            std::uint32_t n = htonl(static_cast<std::uint32_t>(body.size() + 4));
            reply.append(reinterpret_cast<const char*>(&n), 4);
            reply += body;
        };
        // Four zero bytes are the code for a login that needs nothing more.
        message('R', std::string(4, '\0'));
        const std::pair<const char*, const char*> parameters[] = {
            {"server_version", "11.22"},
            {"client_encoding", "UTF8"},
            {"server_encoding", "UTF8"},
            {"standard_conforming_strings", "on"},
            {"integer_datetimes", "on"}};
        // Name and value each end in a zero byte. It is added as a char, since adding the literal
        // "\0" would append nothing. libpq works out its version number from server_version: 11.22
        // becomes 110022.
        for (const auto& [name, value] : parameters)
            message('S', std::string(name) + '\0' + value + '\0');
        message('K', std::string(8, '\1'));
        message('Z', "I");
        // Then the client's goodbye, or its end.
        char rest = 0;
        // Nothing is answered from here on, so the refusal has to rest on the version sent above.
        // Reading on keeps the connection open while the client looks at it.
        if (write(c, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size()))
            while (readAll(&rest, 1)) {
            }
        close(c);
    });
    // The error is expected from Table::Create, the first call that needs the server, and not from
    // this one, which stands outside the try block.
    UseDatabase({BackendKind::Postgres,
                 "host=" + dir.path().string() +
                     " port=5998 user=office password=hush "
                     "dbname=ardmark connect_timeout=10",
                 dir.path()});
    try {
        Table::Create(dir.path(), "S", "A,C,1;");
        ADD_FAILURE() << "a server of version 11 was taken";
    } catch (const EngineError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("runs PostgreSQL 11.22; Ardmark needs version 12 or later"),
                  std::string::npos)
            << what;
        EXPECT_EQ(what.find("hush"), std::string::npos) << what;
    }
    UseDatabase({});
    // The thread waits on the listening socket, so it has to end before that socket is closed.
    peer.join();
    close(listener);
}

// For tests that need a real server. An absent server skips the test, but one that is present and
// not running fails it, so a broken server does not pass for a missing one.
class Server : public ::testing::Test {
protected:
    void SetUp() override {
        if (PgServer::Absent()) GTEST_SKIP() << PgServer::Shared().Why();
        ASSERT_TRUE(PgServer::Shared().Running()) << PgServer::Shared().Why();
    }
    // The settings hold for the whole process. This also runs after a failed test, so the next one
    // does not inherit a server and a root directory that is about to go.
    void TearDown() override { UseDatabase({}); }
    TempDir dir;
};

TEST_F(Server, ADownServerOrARefusedLoginIsReportedWithoutThePassword) {
    // Takes what lies between "host=" (five characters) and the first blank: from "host=/tmp/x
    // port=5432" it cuts 6 characters at position 5, "/tmp/x". The shared connection string
    // therefore has to begin with its host.
    const std::string socketDir =
        PgServer::Shared().Connection().substr(5, PgServer::Shared().Connection().find(' ') - 5);
    struct Case {
        std::string connection;
        const char* says;
    };
    // The first case finds no socket in the test's own directory. The other two reach the running
    // server, and their texts are the server's own words, which the error has to pass on.
    const Case cases[] = {
        {"host=" + dir.path().string() + " port=5999 user=ardmark password=hush dbname=postgres",
         "Cannot connect to the database server"},
        {"host=" + socketDir + " port=5432 user=nobody password=hush dbname=postgres",
         "role \"nobody\" does not exist"},
        {"host=" + socketDir + " port=5432 user=ardmark password=hush dbname=nowhere",
         "database \"nowhere\" does not exist"},
    };
    for (const auto& c : cases) {
        UseDatabase({BackendKind::Postgres, c.connection, dir.path()});
        try {
            Table::Create(dir.path(), "S", "A,C,1;");
            ADD_FAILURE() << "connected with " << c.connection;
        } catch (const EngineError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
            EXPECT_EQ(what.find("hush"), std::string::npos) << what;
            // The masked form must be there, so leaving the connection string out of the message
            // would fail too.
            EXPECT_NE(what.find("password=*****"), std::string::npos) << what;
        }
    }
}

TEST_F(Server, AHalfMadeOrForeignSchemaIsMadeWholeOrReported) {
    // With this root, tables in the directory itself go to the schema ROOT and those in its
    // subdirectory SETUP to the schema SETUP.
    UseDatabase({BackendKind::Postgres, PgServer::Shared().Connection(), dir.path()});
    std::filesystem::create_directory(dir / "SETUP");
    // A schema somebody made by hand, with a table that is not one of ours.
    Table::Create(dir.path(), "Seed", "A,C,1;");
    // Seed serves only as a session through which plain SQL can be sent. It has no records, so the
    // UPDATE that ends the statements changes nothing.
    Table seed(dir.path(), "Seed");
    seed.Open();
    seed.ExecuteUpdate(
        "CREATE SCHEMA \"SETUP\"; CREATE TABLE \"SETUP\".\"FOREIGN\"(a int); UPDATE data SET "
        "\"A\" = 'x'");
    seed.Close();
    // The schema exists already but holds nothing of the store's. Create must add what is missing,
    // and the open below must then find the table under another spelling.
    Table::Create(dir / "SETUP", "Mine", "A,C,1;");
    Table mine(dir / "SETUP", "MINE");
    mine.Open();
    EXPECT_EQ(mine.Fields().size(), 1u);
    // The table exists in the schema, yet it must be refused by name and not read as if the store
    // had made it.
    Table foreign(dir / "SETUP", "Foreign");
    try {
        foreign.Open();
        FAIL() << "opened a table that is not ours";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("SETUP.FOREIGN"), std::string::npos) << e.what();
    }
}

}  // namespace

namespace {

class Workstations : public ardmark::test::OnBackend {
protected:
    TempDir dir;
};
ARDMARK_ON_BOTH_BACKENDS(Workstations);

// Two workstations post one period's temporary records at the same moment: they take turns,
// and every record ends in the master table once.
TEST_P(Workstations, TwoPostingAtOnceNeitherLoseNorDoubleARecord) {
    constexpr int kRecords = 3000;
    for (const char* name : {"TEMP", "MASTER"})
        Table::Create(dir.path(), name, "K,C,6;N,N,6,0;DUPLICATE,L;");
    {
        // The table is closed at the end of this block, before the fork: neither SQLite nor libpq
        // lets a child process go on using a connection its parent opened.
        Table t(dir.path(), "TEMP");
        t.Open();
        t.BeginTransaction();
        for (int i = 0; i < kRecords; ++i) {
            t.Append();
            t.SetString("K", fmt::format("{:06}", i));
            t.SetInteger("N", i);
            t.Post();
        }
        t.Commit();
    }
    // Both children block on this pipe until the parent writes two bytes, one for each, so neither
    // starts before the other exists.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < 2; ++w) {
        // The child leaves only by _exit, or it would run on into the rest of the test program.
        // Its exit codes are 0 for a full move, 1 for a store error, 3 for no start signal and 4
        // for records left or dropped.
        pid_t pid = fork();
        if (pid == 0) {
            char c;
            if (read(go[0], &c, 1) != 1) _exit(3);
            try {
                // Whoever comes second finds TEMP already emptied. That must count as success,
                // with nothing remaining and nothing dropped.
                MoveResult r = MoveTable(dir.path(), "TEMP", "MASTER", {"K"});
                _exit(r.remaining == 0 && r.dropped == 0 ? 0 : 4);
            } catch (const EngineError&) {
                _exit(1);
            }
        }
        children.push_back(pid);
    }
    ASSERT_EQ(write(go[1], "xx", 2), 2);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    Table master(dir.path(), "MASTER");
    master.Open();
    // A lost record makes this count too small and a doubled one too large, but one of each would
    // cancel out.
    EXPECT_EQ(master.RecordCount(), kRecords);
    // The last flag makes the tag unique, so it lists a key once however many records carry it.
    // One record lost and another doubled would show here as 2999.
    master.CreateTag({"K", "K", "", false, true});
    master.SetActiveTag("K");
    EXPECT_EQ(master.RecordCount(), kRecords);  // each key once
    Table temp(dir.path(), "TEMP");
    temp.Open();
    EXPECT_TRUE(temp.IsEmpty());
    for (int fd : go)
        close(fd);
}

// A workstation that dies while it holds a table exclusively (a crash, a kill) leaves it free
// for the others.
TEST_P(Workstations, AKilledWorkstationReleasesItsExclusiveOpen) {
    Table::Create(dir.path(), "S", "A,C,1;");
    // Through this pipe the child tells the parent that it holds the table.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        try {
            Table t(dir.path(), "S");
            t.SetExclusive(true);
            t.Open();
            if (write(ready[1], "x", 1) != 1) _exit(2);
            // Keeps the process alive with the table open. SIGKILL then ends it without running
            // any destructor, so the program itself gets no chance to release the table.
            pause();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    char c = 0;
    // Waits until the child has the table. Opening earlier could succeed and shut the child out
    // instead.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    Table t(dir.path(), "S");
    try {
        t.Open();
        FAIL() << "opened a table another workstation holds";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("in use by another program"), std::string::npos)
            << e.what();
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The server notices the session is gone as its socket closes; allow it a few seconds.
    bool opened = false;
    // 100 tries with 50 ms between them allow about 5 seconds. The open asks for exclusive use, so
    // it succeeds only once nobody holds the table; it also shows that the Table object still
    // works after a refused open.
    for (int i = 0; i < 100 && !opened; ++i) {
        try {
            t.SetExclusive(true);
            t.Open();
            opened = true;
        } catch (const EngineError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(opened);
    for (int fd : ready)
        close(fd);
}

}  // namespace

namespace {

TEST_F(Server, MigrationCopiesEveryTableWithItsTagsAndRefusesToCopyTwice) {
    const auto root = dir.path();
    std::filesystem::create_directories(root / "SETUP");
    std::filesystem::create_directories(root / "DATA" / "DATA007");
    UseDatabase({BackendKind::Sqlite, {}, root});
    Table::Create(root / "SETUP", "TOLKTP", "TPNUMBER,N,3,0;TPNAME,C,20;");
    Table::Create(root / "DATA" / "DATA007", "StudTemp", "SSN,C,11;LNAME,C,13;BIRTH,D;OK,L;");
    {
        Table tp(root / "SETUP", "TOLKTP");
        tp.Open();
        tp.Append();
        tp.SetInteger("TPNUMBER", 7);
        tp.SetString("TPNAME", "Fall");
        tp.Post();
        Table st(root / "DATA" / "DATA007", "StudTemp");
        st.Open();
        // The key ignores capitals in the name and then goes by SSN, so the order is Adams 1,
        // young 2, Young 3, while the records are appended as 2, 1, 3.
        st.CreateTag({"LNAME", "UPPER(LNAME)+SSN", "", false, false});
        for (auto [ssn, last] : {std::pair{"2", "young"}, {"1", "Adams"}, {"3", "Young"}}) {
            st.Append();
            st.SetString("SSN", ssn);
            st.SetString("LNAME", last);
            st.SetDate("BIRTH", Date(1990, 1, 2));
            st.SetBoolean("OK", true);
            st.Post();
        }
    }
    const std::string conn = PgServer::Shared().Connection();
    std::vector<std::string> told;
    // The callback gets one count per table. It and the returned list are checked apart.
    auto copied = MigrateRoot(root, conn, [&](const TableCount& c) {
        told.push_back(fmt::format("{}.{}={}", c.schema, c.table, c.records));
    });
    // Tables are reported by schema and then name, in capitals even where the file was created as
    // StudTemp.
    EXPECT_EQ(told, (std::vector<std::string>{"DATA/DATA007.STUDTEMP=3", "SETUP.TOLKTP=1"}));
    // The settings are as they were; the files are still there.
    EXPECT_EQ(CurrentDatabase().backend, BackendKind::Sqlite);
    EXPECT_TRUE(std::filesystem::exists(root / "SETUP" / "TOLKTP.adt"));

    // The same directories now lead to the server's schemas, so the reads below see the copy and
    // not the files.
    UseDatabase({BackendKind::Postgres, conn, root});
    Table st(root / "DATA" / "DATA007", "STUDTEMP");
    st.Open();
    st.SetActiveTag("LNAME");
    std::vector<std::string> walk;
    for (st.First(); !st.Eof(); st.Next())
        walk.push_back(st.AsString("SSN") + st.AsString("BIRTH") +
                       (st.AsBoolean("OK") ? "T" : "F"));
    // Each entry is SSN, date and logical run together: "1", "01/02/1990" and "T". The order 1, 2,
    // 3 shows that the tag came across, since the order of appending would give 2 first.
    EXPECT_EQ(walk, (std::vector<std::string>{"101/02/1990T", "201/02/1990T", "301/02/1990T"}));
    st.Close();

    ServerReport report = CheckServer(CurrentDatabase());
    EXPECT_NE(report.version.find("PostgreSQL"), std::string::npos) << report.version;
    std::vector<std::string> listed;
    for (const auto& t : report.tables)
        // (Other tests of this server have tables in a schema "SETUP" too.)
        if (t.table == "TOLKTP" || t.table == "STUDTEMP")
            listed.push_back(fmt::format("{}.{}={}", t.schema, t.table, t.records));
    EXPECT_EQ(listed, (std::vector<std::string>{"DATA/DATA007.STUDTEMP=3", "SETUP.TOLKTP=1"}));

    // Again: the database holds the tables, so nothing is copied and nothing changes.
    UseDatabase({BackendKind::Sqlite, {}, root});
    // One table already present is enough to refuse the run. The single TOLKTP record counted
    // below shows that nothing was added before the refusal.
    try {
        MigrateRoot(root, conn);
        FAIL() << "copied over tables the database holds";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("already holds"), std::string::npos) << e.what();
    }
    UseDatabase({BackendKind::Postgres, conn, root});
    Table tp(root / "SETUP", "TOLKTP");
    tp.Open();
    EXPECT_EQ(tp.RecordCount(), 1);
    EXPECT_EQ(copied.size(), 2u);
}

}  // namespace
