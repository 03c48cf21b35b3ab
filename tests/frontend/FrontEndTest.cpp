// The front ends' logic: the command line and mode, where things are, the marker, the
// batch-mode control files and the application number, the scanning session over a scripted
// link (counts, stop requests, the 202 rule, 401/402, configure and diagnose), running the
// serial program, and the sample program's statistics and loop.

#include <gtest/gtest.h>

#include "frontend/ControlFiles.h"
#include "frontend/FrontEnd.h"
#include "frontend/SampleProgram.h"
#include "frontend/ScanSession.h"
#include "model/Installation.h"
#include "tests/TestUtil.h"
#include "tests/frontend/ScriptedLink.h"

using namespace ardmark;
using namespace ardmark::frontend;
using ardmark::test::ReadFile;
using ardmark::test::ScriptedLink;
using ardmark::test::ScriptedMessages;
using ardmark::test::TempDir;
using ardmark::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// A VOLRA record the conversion leaves as it is: text in the name columns, blanks elsewhere.
// A sheet's record: 20 characters of `c`, then an SSN, then blanks (148 in all).
std::string Plain(char c) {
    // The lengths add up to 20 + 3 + 9 + 116 = 148. Tests that need to tell sheets apart pass a
    // different character, which then shows in the converted file whose record it was.
    return std::string(20, c) + "   123456789" + std::string(116, ' ');
}

// Puts a list into one string with "|" between the items, so a whole sequence of calls or messages
// is compared at once, order included. An empty list and a list of one empty string both give "",
// so tests that must tell them apart also check the size.
std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : "|") + x;
    return s;
}

}  // namespace

TEST(FrontEndCommandLine, FirstWordDecidesModeNumberAndCaption) {
    struct Case {
        const char* line;
        FrontEndMode mode;
        const char* app;
        const char* caption;
    } cases[] = {
        {"VOLRA", FrontEndMode::Form, "101", "Scan VOLRA Forms"},
        {"  plov   extra ", FrontEndMode::Form, "500", "Scan PLOV Forms"},
        {"tolk", FrontEndMode::Batch, "", ""},
        {"TALVO 3", FrontEndMode::Batch, "", ""},
        {"VOLRA2", FrontEndMode::Form, "101", "Scan VOLRA Forms"},  // sent when reading addresses
        {"VOLRA3", FrontEndMode::Form, "", ""},
        {"   ", FrontEndMode::None, "", ""},
    };
    for (const auto& c : cases) {
        // The line is split first, which upper-cases the words and drops extra blanks: "  plov
        // extra " becomes PLOV and EXTRA, and the first word alone gives form mode, number 500 and
        // the caption. VOLRA3 still selects form mode but gets neither number nor caption, and a
        // blank line gives no mode.
        auto choice = DecideMode(SplitCommandLine(c.line));
        EXPECT_EQ(choice.mode, c.mode) << c.line;
        EXPECT_EQ(choice.appNumber, c.app) << c.line;
        EXPECT_EQ(choice.caption, c.caption) << c.line;
    }
    EXPECT_EQ(SplitCommandLine(" a\tb  c "), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(FrontEndPlaces, InstallationNamesServerAndDriveRootElseBesideTheProgram) {
    TempDir root;
    // No installation has been written to the root yet, so the server directory falls back to zpx
    // beside the program and the drive root to the directory passed in.
    auto bare = FindPlaces(root.path(), "/opt/fe");
    EXPECT_EQ(bare.serverDir, fs::path("/opt/fe/zpx"));
    EXPECT_EQ(bare.driveRoot, root.path());
    EXPECT_EQ(TolkFile(bare, "FLAGS.ASC"), root.path() / "tolk" / "FLAGS.ASC");

    store::Installation install;
    install.frontEndDir = (root.path() / "desk").string();
    install.driveRoot = (root.path() / "drive").string();
    store::WriteInstallation(root.path(), install);
    // Checks that the installation reads back before FindPlaces is asked, so a fault in storing it
    // is not mistaken for one in choosing the places. Only the server directory and drive root
    // follow the installation; the current directory stays the one passed in.
    ASSERT_EQ(store::ReadInstallation(root.path())->driveRoot, install.driveRoot);
    auto placed = FindPlaces(root.path(), "/opt/fe");
    EXPECT_EQ(placed.serverDir, root.path() / "desk" / "zpx");
    EXPECT_EQ(placed.driveRoot, root.path() / "drive");
    EXPECT_EQ(placed.currentDir, root.path());
}

TEST(FrontEndMarker, RewrittenEachTime) {
    TempDir dir;
    ASSERT_TRUE(WriteMarker(dir.path(), "Exit"));
    // The second word replaces the first instead of being added to it, so whoever reads the marker
    // finds one line. A directory that does not exist gives false.
    ASSERT_TRUE(WriteMarker(dir.path(), "Unload"));
    EXPECT_EQ(ReadFile(dir / "EndScan.dat"), "Unload\r\n");
    EXPECT_FALSE(WriteMarker(dir / "missing", "Exit"));
}

TEST(FrontEndSerialProgram, BesideTheFrontEndElseTheBuildTreeAndStartFailureIsReported) {
    TempDir dir;
    fs::create_directories(dir / "frontend");
    fs::create_directories(dir / "serial");
    // The path beside the front end is returned even when no program is there, so the caller has a
    // path to try and the start failure can be reported. As the files appear one by one, the build
    // tree's copy is taken, and then the one beside the front end wins over it.
    EXPECT_EQ(SerialProgram(dir / "frontend"), dir / "frontend" / "vaxread");  // neither exists
    // An empty file is enough, because the choice depends on the file being there and not on its
    // being able to run.
    WriteFile(dir / "serial" / "vaxread", "");
    EXPECT_EQ(SerialProgram(dir / "frontend"), dir / "serial" / "vaxread");
    WriteFile(dir / "frontend" / "vaxread", "");
    EXPECT_EQ(SerialProgram(dir / "frontend"), dir / "frontend" / "vaxread");

    auto missing = RunAndWait(dir / "nothing" / "vaxread", {"-D"}, dir.path());
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, "No such file or directory");
    // A program that runs is waited for, in the directory given, with its arguments.
    auto run = RunAndWait("/bin/sh", {"-c", "echo \"$0\" > here.txt", "arg"}, dir.path());
    EXPECT_TRUE(run.started);
    EXPECT_EQ(ReadFile(dir / "here.txt"), "arg\n");
}

// ---- control files ----

TEST(FrontEndControlFiles, ListInputKeepsQuotedCommasAndTrimsTheRest) {
    auto f = ReadListFields("3, 1 ,\"Spring, day\",\" x \"\r\n\r\n 2,7,abc,\"\"\n");
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[1].text, "1");
    EXPECT_EQ(f[2].text, "Spring, day");
    EXPECT_EQ(f[3].text, " x ");
    EXPECT_EQ(f[4].text, "2");
    EXPECT_EQ(f[4].line, 3);
    EXPECT_EQ(f[7].text, "");
}

TEST(FrontEndControlFiles, BatchesInFileOrderTheLastTotalCounts) {
    TempDir dir;
    WriteFile(dir / "BATCHMEN.ASC",
              "2,7,\"Morning \",\"Room 4\"\r\n3,12,\"Evening\",\"\"\r\n3,3,\"A\",\"B\"\r\n");
    auto list = ReadBatches(dir / "BATCHMEN.ASC");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(list.batches.size(), 3u);
    EXPECT_EQ(list.batches[0].entry, "7. Morning Room 4");
    EXPECT_EQ(list.batches[1].number, 12);
    // Each record repeats the total in its first field. The file gives 2, 3 and 3, and the last
    // one stands.
    EXPECT_EQ(list.count, 3);
    // Undoes the entry text: the number before the dot is the batch number. Text with no number in
    // front gives 0 and not an error.
    EXPECT_EQ(BatchNumberFromEntry("7. Morning Room 4"), 7);
    EXPECT_EQ(BatchNumberFromEntry("12. Evening"), 12);
    EXPECT_EQ(BatchNumberFromEntry("x"), 0);
}

TEST(FrontEndControlFiles, MissingAndDamagedFilesSayWhereAndWhat) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"2,7,\"A\",\"B\"\r\n2,x8,\"C\",\"D\"\r\n",
         "BATCHMEN.ASC, line 2: the batch number \"x8\" is not a number."},
        {"2,7,\"A\"\r\n", "BATCHMEN.ASC, line 1: a batch needs four fields"},
        {"two,7,\"A\",\"B\"\r\n", "BATCHMEN.ASC, line 1: the number of batches \"two\""},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "BATCHMEN.ASC", c.text);
        auto list = ReadBatches(dir / "BATCHMEN.ASC");
        EXPECT_FALSE(list.ok);
        EXPECT_NE(list.error.find(c.expected), std::string::npos) << list.error;
    }
    EXPECT_NE(ReadBatches(dir / "none.asc").error.find("cannot be read"), std::string::npos);
    EXPECT_FALSE(ReadFlags(dir / "none.asc").ok);
    // Four fields where a page record needs 14. The message must give the expected number.
    WriteFile(dir / "PAGEDEF.ASC", "1,1,a,b\r\n");
    EXPECT_NE(FindPageDefinition(dir / "PAGEDEF.ASC", 1, 1).error.find("14 fields"),
              std::string::npos);
}

TEST(FrontEndControlFiles, ApplicationNumberFromFlagSixteenAndTheBatchsPage) {
    TempDir dir;
    // Batch 5: kind "3"; batch 6: kind "1", second number 4; batch 8: kind "1", second 1.
    WriteFile(dir / "PAGEDEF.ASC",
              "5,1,\"a\",\"3\",\"c\",\"d\",\"e\",\"f\",1,2,3,4,5,6\r\n"
              "6,4,\"a\",\"1\",\"c\",\"d\",\"e\",\"f\",1,2,3,4,5,6\r\n"
              "8,1,\"a\",\"1\",\"c\",\"d\",\"e\",\"f\",1,2,3,4,5,6\r\n");
    // The flags are 30 characters in quotes, and the two strings differ in the sixteenth alone: 15
    // zeros, a 2, then 14 zeros.
    std::string flagsOn = "\"" + std::string(15, '0') + "2" + std::string(14, '0') + "\"\r\n";
    std::string flagsOff = "\"" + std::string(30, '0') + "\"\r\n";
    struct Case {
        const std::string& flags;
        int batch, count;
        const char* app;
    } cases[] = {
        {flagsOn, 5, 3, "144"},  {flagsOn, 8, 3, "142"},  {flagsOff, 6, 3, "414"},
        {flagsOff, 8, 3, "214"}, {flagsOff, 6, 1, "214"},  // only as many records as batches
        {flagsOn, 9, 3, "142"},                            // no record for the batch
    };
    for (const auto& c : cases) {
        WriteFile(dir / "FLAGS.ASC", c.flags);
        Flags flags = ReadFlags(dir / "FLAGS.ASC");
        ASSERT_TRUE(flags.ok);
        // The count limits how many records are looked at: batch 6 is the second record, so with a
        // count of 3 it gives 414, but with 1 it is not found and gives 214. A batch without a
        // record is no error; page.ok stays true and the result equals that of kind "1" with
        // second number 1, which is 142 when the flag is on.
        auto page = FindPageDefinition(dir / "PAGEDEF.ASC", c.batch, c.count);
        ASSERT_TRUE(page.ok) << page.error;
        EXPECT_EQ(ApplicationNumber(flags, page.definition), c.app)
            << "batch " << c.batch << " of " << c.count;
    }
}

// ---- the scanning session ----

class FrontEndSession : public ::testing::Test {
protected:
    // Also creates the server's Data directory, so it must run before a test writes there itself.
    // Calling it again is harmless, since create_directories accepts what exists. The current
    // directory and drive root are the same here, while the front end has its own, so the place of
    // ardmark.asc shows which one a build writes to.
    FrontEndPlaces Places() {
        FrontEndPlaces p;
        p.currentDir = m_dir.path();
        p.driveRoot = m_dir.path();
        p.frontEndDir = m_dir / "fe";
        p.serverDir = m_dir / "fe" / "zpx";
        fs::create_directories(p.serverDir / "Data");
        return p;
    }
    // What the server appends to its data file in the run.
    void DataFile(const std::string& lines) {
        // Nothing is written yet: the path and text are handed to the link, which adds them during
        // the run. A test that wants sheets left over from before writes the file itself.
        m_link.dataFile = m_dir / "fe" / "zpx" / "Data" / "101.dat";
        m_link.dataLines = lines;
    }
    TempDir m_dir;
    ScriptedLink m_link;
    ScriptedMessages m_messages;
};

TEST_F(FrontEndSession, ThreeSheetsAreCountedThenTheDataFileConverted) {
    ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
    std::vector<std::string> menus;
    // The first hook's three flags are kept as digits, so "010|101" means they change twice: once
    // when the run begins and back again when it ends.
    session.SetHooks({[&](bool s, bool p, bool c) {
                          menus.push_back(std::to_string(s) + std::to_string(p) +
                                          std::to_string(c));
                      },
                      {},
                      {}});
    std::string record = Plain('0');
    // Two lines in the data file against three sheets counted, because the two are independent:
    // the counts come from the link's replies and the records from the file. Each line has 40
    // characters in front of its record, which the conversion drops.
    DataFile(std::string(40, 'p') + record + "\r\n" + std::string(40, 'p') + record + "\r\n");
    // START takes the first reply and three CONTINUE calls the others; the fourth CONTINUE finds
    // the script used up and ends the run. The three 1s make 3 sheets. The 2 is a document event,
    // and with the document opened by the first sheet that makes 2.
    m_link.scans = {1, 1, 2, 1};  // then 102: the server went
    ASSERT_TRUE(session.Load());
    EXPECT_EQ(session.StartScanning(), ScanSession::RunEnd::Finished);
    EXPECT_EQ(session.Sheets(), 3);
    EXPECT_EQ(session.Documents(), 2);  // the first sheet and the document event
    EXPECT_EQ(Joined(menus), "010|101");
    EXPECT_EQ(Joined(m_link.calls), "Load " + (m_dir / "fe" / "zpx").string() +
                                        "|GetPaths|SetUp 101 N|START 900|CONTINUE 900|"
                                        "CONTINUE 900|CONTINUE 900|CONTINUE 900");
    // The set-up sent: serial "000001", batch "001", run "1", threshold "N", discrimination
    // "M", print options "N" and position "1".
    ASSERT_EQ(m_link.setUps.size(), 1u);
    const auto& up = m_link.setUps[0];
    EXPECT_EQ(std::vector<std::string>({up.appNumber, up.serialNumber, up.batchNumber, up.runNumber,
                                        up.markThreshold, up.discrimination, up.printOptions,
                                        up.printPosition}),
              std::vector<std::string>({"101", "000001", "001", "1", "N", "M", "N", "1"}));
    // The records counted are those converted from the file, so this is 2 although Sheets() is 3.
    EXPECT_EQ(session.LastConversion().records, 2u);
    EXPECT_EQ(ReadFile(m_dir / "ardmark.asc"), record + "\r\n" + record + "\r\n");
    EXPECT_TRUE(m_messages.shown.empty());
}

TEST_F(FrontEndSession, OlderBuildCountsADocumentAtTheStartAndEndsWithoutDone) {
    ScanSession session(FrontEndBuild::OlderImage, m_link, m_messages, Places(), "101");
    // The text "more" lies beyond the 148 characters of the record and must be missing from the
    // result.
    DataFile(std::string(40, 'p') + Plain('1') + "more\r\n");
    // The two 1s give 2 sheets. The document counted at the start and the event 2 give 2
    // documents.
    m_link.scans = {1, 2, 1};
    ASSERT_TRUE(session.Load());
    session.StartScanning();
    // The conversation is ended explicitly here, and the older build goes straight to Close. The
    // call before the last is checked to show that no DONE came ahead of it.
    session.EndConversation();
    EXPECT_EQ(session.Sheets(), 2);
    EXPECT_EQ(session.Documents(), 2);
    EXPECT_EQ(m_link.calls.back(), "Close");
    EXPECT_NE(m_link.calls[m_link.calls.size() - 2], "DONE 0");
    // The older build cuts to the nominal length and writes into the front-end directory.
    EXPECT_EQ(ReadFile(m_dir / "fe" / "ardmark.asc"), Plain('1') + "\r\n");
}

TEST_F(FrontEndSession, StopEndsTheWaitAndDoneIsSentOnce) {
    ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
    DataFile(std::string(40, 'p') + Plain('2') + "\r\n");
    m_link.scans = {1, 1, 1, 1};
    // Stop is pressed while the second call waits for its sheet.
    m_link.duringScan = [&](int call) {
        if (call == 2) session.RequestStop();
    };
    ASSERT_TRUE(session.Load());
    EXPECT_EQ(session.StartScanning(), ScanSession::RunEnd::Stopped);
    EXPECT_EQ(session.Sheets(), 1);
    // The request is used up by the run it stops; a flag left set would affect the next start.
    EXPECT_FALSE(session.StopRequested());
    // The library is told to end the wait at once.
    EXPECT_EQ(std::count(m_link.calls.begin(), m_link.calls.end(), "StopWait"), 1);
    EXPECT_EQ(std::count(m_link.calls.begin(), m_link.calls.end(), "DONE 0"), 1);
    EXPECT_EQ(m_link.calls.back(), "DONE 0");
    EXPECT_EQ(ReadFile(m_dir / "ardmark.asc"), Plain('2') + "\r\n");
}

TEST_F(FrontEndSession, AlreadyLoadedAsksOnceOkLoadsAgainCancelUnloadsAndGoesOn) {
    {  // OK, then loaded
        ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
        // The link gives these load results in order. After OK on the 202 the session sends DONE
        // and Close before it loads again, and the paths are asked for only once a load has
        // succeeded.
        m_link.loads = {202, 0};
        EXPECT_TRUE(session.Load());
        ASSERT_EQ(m_messages.shown.size(), 1u);
        EXPECT_EQ(m_messages.shown[0].title, "ZPX Loaded");
        EXPECT_EQ(m_messages.shown[0].text, "Error Code = 202");
        EXPECT_EQ(m_messages.shown[0].buttons, (std::vector<Button>{Button::OK, Button::Cancel}));
        EXPECT_EQ(Joined(m_link.calls), "Load " + Places().serverDir.string() +
                                            "|DONE 0|Close|Load " + Places().serverDir.string() +
                                            "|GetPaths");
    }
    {  // OK, and 202 again: the second time is a failure
        // The link and the messages belong to the fixture and are shared by the three blocks, so
        // what the block before recorded has to be cleared.
        m_link.calls.clear();
        m_messages.shown.clear();
        ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
        m_link.loads = {202, 202};
        EXPECT_FALSE(session.Load());
        EXPECT_EQ(m_messages.Texts().back(), "ZPX is already loaded");
        EXPECT_EQ(m_link.calls.back(), "Close");
    }
    {  // Cancel: every form goes, and the run goes on without a set-up
        m_link.calls.clear();
        m_messages.shown.clear();
        m_messages.answers = {Button::Cancel};
        ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
        int unloads = 0;
        // Only the third hook is set; the empty ones must be tolerated. It has to run exactly once
        // when the operator cancels.
        session.SetHooks({{}, {}, [&] { ++unloads; }});
        m_link.loads = {202};
        EXPECT_TRUE(session.Load());
        EXPECT_EQ(unloads, 1);
        // The code 202 is kept after Cancel although Load returned true. StartScanning then goes
        // ahead without a set-up, and the paths are never asked for.
        EXPECT_EQ(session.LoadResult(), 202);
        session.StartScanning();
        EXPECT_EQ(std::count(m_link.calls.begin(), m_link.calls.end(), "SetUp 101 N"), 0);
        EXPECT_EQ(std::count(m_link.calls.begin(), m_link.calls.end(), "GetPaths"), 0);
    }
}

TEST_F(FrontEndSession, LoadFailuresShowTheirMessageAndClose) {
    const std::string dir = Places().serverDir.string();
    struct Case {
        int code;
        std::string text;
    } cases[] = {
        {101, "insufficient memory to load engine"},
        {102, "Unable to locate Quorex gstrConfig.zpx file in directory " + dir +
                  ". Did you specify the correct gstrZPXPath to ZPX?"},
        {201, "unable to initialize DDE connection"},
        {203, "unable to start Quorex"},
        {204, "unable to connect to Quorex engine via DDE"},
        {999, ""},
    };
    for (const auto& c : cases) {
        m_messages.shown.clear();
        m_link.calls.clear();
        ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
        m_link.loads = {c.code};
        EXPECT_FALSE(session.Load());
        // The count is checked apart from the text because of code 999: a box is shown even for a
        // code without a message, and its text is empty.
        ASSERT_EQ(m_messages.shown.size(), 1u);
        EXPECT_EQ(m_messages.shown[0].text, c.text);
        EXPECT_EQ(Joined(m_link.calls), "Load " + dir + "|DONE 0|Close");
    }
}

// A jam (401) loses no sheet read before it; 402 converts nothing.
TEST_F(FrontEndSession, RequestErrorsEndTheRunAndAJamKeepsTheSheetsRead) {
    DataFile(std::string(40, 'p') + Plain('3') + "\r\n");
    struct Case {
        FrontEndBuild build;
        int code;
        const char* text;
        ScanSession::RunEnd end;
        bool closes;
        bool converted;
    } cases[] = {
        {FrontEndBuild::Image, 401, "Error Requesting a sheet from Quorex",
         ScanSession::RunEnd::RequestFailed, true, true},
        {FrontEndBuild::Image, 402, "Error Inid Point", ScanSession::RunEnd::InvalidPoint, false,
         false},
        {FrontEndBuild::OlderImage, 402, "Error Invalid Point", ScanSession::RunEnd::InvalidPoint,
         false, false},
    };
    for (const auto& c : cases) {
        m_messages.shown.clear();
        m_link.calls.clear();
        // The output is added to by each run, as EachRunConvertsOnlyItsOwnSheets shows, so it must
        // be removed between cases. The data file goes too, because a run ended by 402 leaves it
        // unconverted and it would count as left over from an earlier run.
        fs::remove(m_dir / "ardmark.asc");
        fs::remove(m_dir / "fe" / "zpx" / "Data" / "101.dat");
        ScanSession session(c.build, m_link, m_messages, Places(), "101");
        // One sheet is read before the error. After 401 the session closes the link and converts
        // that sheet; after 402 it does neither, so the last call is not Close and there is no
        // output.
        m_link.scans = {1, c.code};
        ASSERT_TRUE(session.Load());
        EXPECT_EQ(session.StartScanning(), c.end);
        EXPECT_EQ(Joined(m_messages.Texts()), c.text);
        EXPECT_EQ(m_link.calls.back() == "Close", c.closes);
        EXPECT_EQ(ReadFile(m_dir / "ardmark.asc"),
                  c.converted ? Plain('3') + "\r\n" : std::string());
        EXPECT_FALSE(fs::exists(m_dir / "fe" / "ardmark.asc"));
    }
}

TEST_F(FrontEndSession, SetUpFailureAndAMissingDataFileAreReported) {
    ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
    m_link.setUpResult = 7;
    ASSERT_TRUE(session.Load());
    EXPECT_EQ(session.StartScanning(), ScanSession::RunEnd::SetUpFailed);
    EXPECT_EQ(m_messages.Texts().back(),
              "Error Attempting to send Parameters to Quorex. Error = 7");
    // The same session is started again without another Load, so a failed set-up must leave it
    // usable. No replies are scripted and no data file exists: the run ends as Finished, but the
    // missing file is reported and no output is created.
    m_link.setUpResult = 0;
    m_messages.shown.clear();
    EXPECT_EQ(session.StartScanning(), ScanSession::RunEnd::Finished);
    ASSERT_EQ(m_messages.shown.size(), 1u);
    EXPECT_NE(m_messages.shown[0].text.find("101.dat cannot be read"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "ardmark.asc"));
}

// Each run converts its own sheets once: the data file moves to Data/Converted before it is
// converted, and sheets a killed run left unconverted are set aside with a warning instead of
// being taken into the next run.
TEST_F(FrontEndSession, EachRunConvertsOnlyItsOwnSheets) {
    fs::path data = m_dir / "fe" / "zpx" / "Data" / "101.dat";
    std::string first = Plain('1'), second = Plain('2'), lost = Plain('9');
    for (const std::string* record : {&first, &second}) {
        DataFile(std::string(40, 'p') + *record + "\r\n");
        // A new session each time, so what carries over from one run to the next is what lies on
        // disk.
        ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
        m_link.scans = {1};
        ASSERT_TRUE(session.Load());
        EXPECT_EQ(session.StartScanning(), ScanSession::RunEnd::Finished);
        EXPECT_FALSE(fs::exists(data));
        EXPECT_EQ(session.KeptDataFile().parent_path(), data.parent_path() / "Converted");
        EXPECT_EQ(ReadFile(session.KeptDataFile()), std::string(40, 'p') + *record + "\r\n");
    }
    // Each run adds its sheets after those already there. Had the first data file stayed in place,
    // its record would have appeared twice.
    EXPECT_EQ(ReadFile(m_dir / "ardmark.asc"), first + "\r\n" + second + "\r\n");
    EXPECT_TRUE(m_messages.shown.empty());

    // Written directly and not through DataFile, so it is already there when the next run starts.
    // That run's own line is added by the link later, which is how the two are told apart.
    WriteFile(data, std::string(40, 'p') + lost + "\r\n");  // a run killed before converting
    WriteFile(fs::path(data).replace_extension(".why"), "000001 its reason\r\n");
    DataFile(std::string(40, 'p') + first + "\r\n");
    ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
    m_link.scans = {1};
    ASSERT_TRUE(session.Load());
    session.StartScanning();
    EXPECT_EQ(ReadFile(m_dir / "ardmark.asc"), first + "\r\n" + second + "\r\n" + first + "\r\n");
    ASSERT_EQ(m_messages.shown.size(), 1u);
    EXPECT_NE(m_messages.shown[0].text.find("1 sheet(s) of an earlier run"), std::string::npos);
    int setAside = 0;
    // Files of other types may be set aside under the same kind of name, so only .dat files are
    // counted. The lost sheet must be in there unchanged, because it was left out of the output
    // and this is its one remaining copy.
    for (const auto& e : fs::directory_iterator(data.parent_path() / "Converted"))
        if (e.path().filename().string().find("not-converted") != std::string::npos &&
            e.path().extension() == ".dat") {
            ++setAside;
            EXPECT_EQ(ReadFile(e.path()), std::string(40, 'p') + lost + "\r\n");
        }
    EXPECT_EQ(setAside, 1);
    // What the server kept beside it goes along: this run's sheet 1 is not that one.
    EXPECT_FALSE(fs::exists(fs::path(data).replace_extension(".why")));
}

// The server that went away without ending the run is not a finished batch: the sheets read
// are converted and the operator is told the rest were not read.
TEST_F(FrontEndSession, AServerLostMidRunIsAScannerError) {
    DataFile(std::string(40, 'p') + Plain('4') + "\r\n");
    m_link.scans = {1, 1};
    // Without this, replies running out ends the run as Finished, as in the tests above. The
    // message counts the 2 sheets seen by the session, while the output has the one record the
    // data file holds.
    m_link.endReason = 1;
    ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "101");
    ASSERT_TRUE(session.Load());
    EXPECT_EQ(session.StartScanning(), ScanSession::RunEnd::ServerLost);
    ASSERT_EQ(m_messages.shown.size(), 1u);
    EXPECT_EQ(m_messages.shown[0].title, "Scanner Error");
    EXPECT_NE(m_messages.shown[0].text.find("The 2 sheet(s) read"), std::string::npos);
    EXPECT_EQ(ReadFile(m_dir / "ardmark.asc"), Plain('4') + "\r\n");
}

TEST_F(FrontEndSession, BatchNumbersWithoutAReaderKeepTheirDataFile) {
    ScanSession session(FrontEndBuild::Image, m_link, m_messages, Places(), "142");
    // For number 142 the run ends normally and silently, but the file stays under its own name in
    // Data instead of moving to Converted, and no tolk directory is made.
    WriteFile(m_dir / "fe" / "zpx" / "Data" / "142.dat", std::string(60, 'x') + "\r\n");
    ASSERT_TRUE(session.Load());
    EXPECT_EQ(session.StartScanning(), ScanSession::RunEnd::Finished);
    EXPECT_TRUE(m_messages.shown.empty());
    EXPECT_TRUE(fs::exists(m_dir / "fe" / "zpx" / "Data" / "142.dat"));
    EXPECT_FALSE(fs::exists(m_dir / "tolk"));
}

TEST_F(FrontEndSession, ConfigureAndDiagnoseCallsAndMessages) {
    struct Case {
        const char* name;
        std::function<void(ScriptedLink&)> arrange;
        bool diagnose;
        std::string calls;  // after Load and GetPaths
        std::string texts;
    } cases[] = {
        {"configure", [](ScriptedLink&) {}, false, "Config|DONE 0|Close", ""},
        {"configure fails", [](ScriptedLink& l) { l.configResult = 501; }, false,
         "Config|DONE 0|Close", "error calling quorex configuration dialog"},
        {"diagnose", [](ScriptedLink&) {}, true, "SetAppWindow|SetUp 101 SD|Diagnose -1", ""},
        {"old server", [](ScriptedLink& l) { l.windowResult = 103; }, true,
         "SetAppWindow|DONE 0|Close", "SetAppWindowHandle is not supported in this version of ZPX"},
        {"no window", [](ScriptedLink& l) { l.windowResult = 102; }, true,
         "SetAppWindow|DONE 0|Close", "ZPX is not loaded"},
        {"no sds", [](ScriptedLink& l) { l.setUpResult = 302; }, true,
         "SetAppWindow|SetUp 101 SD|Close", "App 101.sds is missing"},
        {"set-up", [](ScriptedLink& l) { l.setUpResult = 301; }, true,
         "SetAppWindow|SetUp 101 SD|Close",
         "Error Attempting to send Parameters to Quorex. Error = 301"},
        {"diagnose fails", [](ScriptedLink& l) { l.diagnoseResult = 401; }, true,
         "SetAppWindow|SetUp 101 SD|Diagnose -1|Close", "Error calling DiagnoseZPX. Error = 401"},
    };
    for (const auto& c : cases) {
        ScriptedLink link;
        ScriptedMessages messages;
        // Each case changes one result of a fresh link, so just one step fails. How far the
        // clean-up goes depends on that step: a failure in SetAppWindow sends DONE and Close, a
        // failed set-up or diagnosis sends Close alone, and a successful diagnosis leaves the link
        // open.
        c.arrange(link);
        ScanSession session(FrontEndBuild::Image, link, messages, Places(), "101");
        if (c.diagnose)
            session.Diagnose(42);
        else
            session.Configure();
        // Configure and Diagnose load the server themselves, so the first two calls are Load and
        // GetPaths. They are skipped here to keep the expected strings to what differs.
        std::vector<std::string> after(link.calls.begin() + 2, link.calls.end());
        EXPECT_EQ(Joined(after), c.calls) << c.name;
        EXPECT_EQ(Joined(messages.Texts()), c.texts) << c.name;
    }
}

// ---- the sample program ----

TEST(FrontEndSample, LoadFailuresAreShownAndClose) {
    struct Case {
        int code;
        const char* text;  // empty: loaded, nothing shown
    } cases[] = {
        {0, ""},
        {202, ""},
        {101, "insufficient memory to load engine"},
        {102, "unable to locate Quorex"},
        {201, "unable to initialize DDE connection"},
        {203, "unable to start Quorex"},
        {204, "unable to connect to Quorex engine via DDE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ScriptedLink link;
        ScriptedMessages messages;
        link.loads = {c.code};
        std::string configuration;
        // The expected result is taken from the text: no message means loaded, and then no Close
        // may follow. Code 202 belongs to that group, so unlike the session the sample asks
        // nothing when the server is already loaded.
        const bool loaded = std::string(c.text).empty();
        EXPECT_EQ(SampleLoad(link, messages, "/srv/zpx", configuration), loaded);
        EXPECT_EQ(Joined(messages.Texts()), c.text);
        EXPECT_EQ(Joined(link.calls), loaded ? "Load /srv/zpx" : "Load /srv/zpx|Close");
    }
}

TEST(FrontEndSample, StatisticsGiveWholePercentages) {
    SheetStatistics stats;
    for (const char* text : {"ALL RIGHT", "ALL RIGHT", "HALF RIGHT"})
        stats.Add(CategoryOf(std::string(40, ' ') + text + std::string(5, ' ')));
    // Two of three is 66.67 percent and one of three 33.33. The fractions are cut off and not
    // rounded, so the shares may add up to 99.
    EXPECT_EQ(stats.Percent(SheetCategory::AllRight), 66);
    EXPECT_EQ(stats.Percent(SheetCategory::HalfRight), 33);
    EXPECT_EQ(stats.Sheets(), 3);
    // The category starts after 40 characters and must match in full apart from blanks at the end,
    // so one extra letter makes it Other. A record shorter than 40 characters is Other as well.
    EXPECT_EQ(CategoryOf(std::string(40, ' ') + "QUARTER RIGHTX"), SheetCategory::Other);
    EXPECT_EQ(CategoryOf(std::string(40, ' ') + "ALL WRONG"), SheetCategory::AllWrong);
    EXPECT_EQ(CategoryOf("short"), SheetCategory::Other);
}

TEST(FrontEndSample, OptionsRefusedBeforeAnyCallAndPrintLetters) {
    SampleOptions o;
    o.batchNumber = "1234";
    EXPECT_EQ(CheckSampleOptions(o), "Batch Number must not be more than 3 numbers");
    // The batch number is put right before the serial number is made too long, so each message
    // comes from a single fault: 4 digits against 3, then 7 against 6.
    o.batchNumber = "1";
    o.serialNumber = "1234567";
    EXPECT_EQ(CheckSampleOptions(o), "serial number must not be more than 6 numbers");
    o.serialNumber = "9";
    EXPECT_EQ(CheckSampleOptions(o), "");
    // By default the serial number alone is printed, which gives S. With nothing chosen the letter
    // is N, not an empty string, and several choices are joined in the fixed order B, R, D.
    EXPECT_EQ(SampleSetUp(o).printOptions, "S");
    EXPECT_EQ(SampleSetUp(o).appNumber, "701");
    o.printSerial = false;
    EXPECT_EQ(SampleSetUp(o).printOptions, "N");
    o.printBatch = o.printRun = o.printDate = true;
    EXPECT_EQ(SampleSetUp(o).printOptions, "BRD");
}

TEST(FrontEndSample, SettingsFileSecondLineColumnsTenToThirtyNine) {
    TempDir dir;
    // "ZPXPath= " takes up nine characters, so the path begins in column ten. The blanks after it
    // are padding and must be cut off.
    WriteFile(dir / "csample.ini", "[ZPX]\r\nZPXPath= /srv/zpx            \r\n");
    auto s = ReadSampleSettings(dir / "csample.ini");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.serverDir, "/srv/zpx");
    EXPECT_FALSE(ReadSampleSettings(dir / "none.ini").ok);
}

TEST(FrontEndSample, LoopCountsSheetsAndAPendingSheetIsLetGoBeforeDone) {
    ScriptedLink link;
    ScriptedMessages messages;
    bool stop = false;
    int sheets = 0;
    link.scans = {1, 2, 1, 1, 1};
    // The stop comes during the fourth call, which still returns a sheet. Replies 1 and 3 were
    // counted as sheets and reply 2 was a document event, so the count stays at 2. The fifth call
    // lets the pending sheet go, and DONE follows.
    link.duringScan = [&](int call) {
        if (call == 4) stop = true;
    };
    SampleLoopHooks hooks;
    hooks.stopRequested = [&] { return stop; };
    hooks.sheetRead = [&](const ScanReply&) { ++sheets; };
    EXPECT_EQ(RunSampleLoop(link, messages, hooks), SampleLoopEnd::Finished);
    EXPECT_EQ(sheets, 2);  // the sheet pending at the stop is continued, not counted
    EXPECT_EQ(Joined(link.calls), "START|CONTINUE|CONTINUE|CONTINUE|CONTINUE|DONE");

    ScriptedLink failing;
    failing.scans = {401};
    // The hooks are left empty, so the loop must run without a stop check or a sheet callback. A
    // failed request sends DONE and then Close, whereas the normal end above sends DONE alone.
    EXPECT_EQ(RunSampleLoop(failing, messages, {}), SampleLoopEnd::RequestFailed);
    EXPECT_EQ(Joined(failing.calls), "START|DONE|Close");
    EXPECT_EQ(messages.Texts().back(), "Error Requesting a sheet from Quorex");
}

TEST(FrontEndSample, LoadFailuresCloseAndAlreadyLoadedCounts) {
    ScriptedLink link;
    ScriptedMessages messages;
    std::string config;
    // The first load gets 202 and counts as loaded without a message; the second gets 102 and
    // fails. The single text joined below therefore belongs to the second call.
    link.loads = {202, 102};
    EXPECT_TRUE(SampleLoad(link, messages, "/x", config));
    EXPECT_FALSE(SampleLoad(link, messages, "/x", config));
    EXPECT_EQ(Joined(messages.Texts()), "unable to locate Quorex");
    EXPECT_EQ(link.calls.back(), "Close");
}
