// Where the scanning server's sockets are: a directory no other user can take first or enter,
// and sockets that go when the server does.

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tests/zpxlnk32/ZpxFixture.h"

using namespace ardmark;
using namespace ardmark::test;

namespace {

// Looks at the entry itself without following a link, and keeps just the nine access bits so that
// set-id and sticky bits do not disturb a comparison.
fs::perms Mode(const fs::path& p) {
    return fs::symlink_status(p).permissions() & fs::perms::all;
}

// A directory that is missing or cannot be read gives an empty iteration and so counts as holding
// no sockets. A test that needs the directory to exist has to check that separately.
bool NoSocketsIn(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_socket(ec)) return false;
    return true;
}

}  // namespace

TEST(SocketDirectory, OnlyADirectoryOfTheUsersOwnThatNobodyElseMayEnterIsTaken) {
    TempDir base;
    const uid_t me = ::getuid();
    std::string why;
    const fs::path fresh = base / "fresh";
    ASSERT_TRUE(zpx::PrivateDirectory(fresh, me, &why)) << why;
    EXPECT_EQ(Mode(fresh), fs::perms::owner_all);
    // The first call made the directory; this one finds it there and must accept it by its owner
    // and mode.
    EXPECT_TRUE(zpx::PrivateDirectory(fresh, me, &why)) << "taken again: " << why;

    fs::create_directory(base / "open");
    fs::permissions(base / "open", fs::perms::all);
    fs::create_directory(base / "group");
    ::chmod((base / "group").c_str(), 0750);
    fs::create_directory_symlink(fresh, base / "link");
    WriteFile(base / "file", "");
    // Asking for the owner me + 1 makes the user's own directory look like a stranger's, with no
    // need for root. The link points to "fresh", which passes on its own, so its refusal shows
    // that links are not followed. The texts are only the start of the messages, hence the search
    // by substring.
    struct Case {
        const char* name;
        uid_t owner;  // whom the directory should belong to
        std::string said;
    } cases[] = {
        {"fresh", me + 1,
         fmt::format("{} belongs to user {}, not to you (user {})", (base / "fresh").string(), me,
                     me + 1)},
        {"open", me, (base / "open").string() + " is open to other users (mode 0777)"},
        {"group", me, (base / "group").string() + " is open to other users (mode 0750)"},
        {"link", me, (base / "link").string() + " is not a directory"},
        {"file", me, (base / "file").string() + " is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the message of the case before could satisfy the search.
        why.clear();
        EXPECT_FALSE(zpx::PrivateDirectory(base / c.name, c.owner, &why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
}

using ZpxSockets = ServerDirTest;

// The runtime directory itself is usable and only the directory inside it is refused. That must
// end the load with 201 and one message; the library may not fall back to the server directory, as
// it does when the runtime directory is unusable.
TEST_F(ZpxSockets, ADirectoryTakenByAnotherUserStopsTheLoadAndSaysWhy) {
    TempDir runtime;
    EnvOverride xdg("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path taken = runtime / "ardmark-zpx";
    fs::create_directory(taken);
    // Root can hand the directory to nobody, as another user making it first would; others
    // open it to everyone, which is refused the same way.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    else
        fs::permissions(taken, fs::perms::all);

    EXPECT_EQ(LoadZPX(m_dir.c_str(), nullptr), 201);
    ASSERT_EQ(m_messages.texts.size(), 1u);
    const std::string& said = m_messages.texts[0];
    EXPECT_NE(said.find(taken.string()), std::string::npos) << said;
    EXPECT_NE(said.find(asRoot ? "belongs to user 65534, not to you (user 0)"
                               : "is open to other users (mode 0777)"),
              std::string::npos)
        << said;
    EXPECT_TRUE(ProcessesIn(m_dir).empty()) << "no server was started";
}

TEST_F(ZpxSockets, TheSocketsAreInTheRuntimeDirectoryAndGoWithTheServer) {
    TempDir runtime;
    // The variable has to be set before the load and stay set, since ConversationSocket reads it
    // again on each call.
    EnvOverride xdg("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path sockets = runtime / "ardmark-zpx";
    ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
    EXPECT_EQ(zpx::ConversationSocket(m_dir).parent_path(), sockets);
    EXPECT_TRUE(fs::is_socket(zpx::ConversationSocket(m_dir)));
    EXPECT_EQ(Mode(sockets), fs::perms::owner_all);

    EXPECT_EQ(CloseZPX(), 0);
    // The sockets can be judged only once the process has gone, so this waits for up to five
    // seconds.
    ASSERT_TRUE(NoProcessIn(m_dir));
    EXPECT_TRUE(NoSocketsIn(sockets)) << "after the conversation's end";

    ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
    // Without this check, a server that had made no sockets would pass the one after the kill.
    ASSERT_FALSE(NoSocketsIn(sockets));
    // SIGTERM can be caught, which leaves the server a chance to remove its sockets; SIGKILL would
    // not.
    for (pid_t pid : ProcessesIn(m_dir))
        ::kill(pid, SIGTERM);
    ASSERT_TRUE(NoProcessIn(m_dir));
    EXPECT_TRUE(NoSocketsIn(sockets)) << "after a kill";
}

// Both an unset variable and a directory that others may write to lead to "run-" plus the user
// number inside the server directory. No other server shares that place, so the socket is plainly
// "zpx.sock", without a key in its name.
TEST_F(ZpxSockets, WithoutAUsableRuntimeDirectoryTheServerDirectoryHoldsThem) {
    TempDir open;
    fs::permissions(open.path(), fs::perms::all);
    const std::optional<std::string> runtimes[] = {std::nullopt, open.path().string()};
    for (const auto& runtime : runtimes) {
        SCOPED_TRACE(runtime.value_or("unset"));
        EnvOverride xdg("XDG_RUNTIME_DIR", runtime);
        const fs::path sockets = m_dir / fmt::format("run-{}", ::getuid());
        ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
        EXPECT_EQ(zpx::ConversationSocket(m_dir), sockets / "zpx.sock");
        EXPECT_TRUE(fs::is_socket(sockets / "zpx.sock"));
        EXPECT_EQ(Mode(sockets), fs::perms::owner_all);
        EXPECT_EQ(CloseZPX(), 0);
        ASSERT_TRUE(NoProcessIn(m_dir));
        EXPECT_TRUE(NoSocketsIn(sockets));
        EXPECT_FALSE(fs::exists(open / "ardmark-zpx")) << "nothing made in an open directory";
    }
}
