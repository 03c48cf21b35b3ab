// vaxread: its command line and output file, and whole batches against the simulated scanner,
// in-process with a scripted operator.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "serial/Vaxread.h"
#include "tests/TestUtil.h"
#include "tests/serial/SerialFixture.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;
using serial::PortChoice;
using serial::Vaxread;

// Stands in for the window: each call from Vaxread is recorded in a public field, and questions
// are answered from a queue. A test sets `answers`, `chosen` and `modalBoxes` before it calls
// Start, then compares what was recorded.
class ScriptedVaxreadUi final : public serial::VaxreadUi {
public:
    struct Box {
        BoxKind kind;
        std::string title;
        std::string text;
        std::optional<Button> defaultButton;  // of a question
    };
    void Message(BoxKind kind, const std::string& title, const std::string& text) override {
        // The box is recorded before the event loop runs, so a second message raised while this
        // one is up shows as a further entry in `boxes`.
        boxes.push_back({kind, title, text, std::nullopt});
        // A window's box runs the event loop until the operator closes it.
        if (modalBoxes) Settle();
    }
    Button Ask(const std::string& title, const std::string& text,
               const std::vector<Button>& buttons, Button defaultButton) override {
        boxes.push_back({BoxKind::Confirmation, title, text, defaultButton});
        // Without a scripted answer the first button offered is pressed. For the end-of-session
        // question that ends the batch, so a test that leaves `answers` empty still finishes.
        if (answers.empty()) return buttons.front();
        Button b = answers.front();
        answers.pop_front();
        return b;
    }
    std::optional<fs::path> ChooseFormDefinition(const fs::path&) override {
        ++dialogs;
        // An empty `chosen` plays an operator who closes the dialog without picking a file.
        return chosen;
    }
    void ShowStatus(const std::string& text) override { status.push_back(text); }
    void ShowFormCount(const std::string& count) override { formCount = count; }
    void ShowRecordLength(std::size_t length) override { recordLength = length; }
    void Ended(int code) override { ended = code; }

    std::vector<Box> boxes;
    std::deque<Button> answers;
    std::optional<fs::path> chosen;
    int dialogs = 0;
    std::vector<std::string> status;
    std::string formCount;
    std::size_t recordLength = 0;
    std::optional<int> ended;
    bool modalBoxes = false;
};

TEST(VaxreadCommandLine, Options) {
    struct Case {
        std::vector<std::string> args;
        // No value means the option was absent; an empty string means it was given with nothing
        // after it, as in the {"-D"} case.
        std::optional<std::string> d, o, c;
    };
    // Option letters match in either case and in any order, and a stray word is skipped. -C takes
    // all the remaining arguments, joined by spaces: "-C 17082 -D x.800" yields the settings
    // "17082 -D x.800" and no definition.
    const std::vector<Case> cases = {
        {{"-D", "Ardmark.800", "-O", "Ardmark.dat", "-C", "17082"},
         "Ardmark.800",
         "Ardmark.dat",
         "17082"},
        {{"-o", "out.dat", "-d", "my forms/F.800"}, "my forms/F.800", "out.dat", std::nullopt},
        {{"-C", "17082", "-D", "x.800"}, std::nullopt, std::nullopt, "17082 -D x.800"},
        {{"-D"}, "", std::nullopt, std::nullopt},
        {{"stray", "-C"}, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        auto o = serial::ParseVaxreadOptions(c.args);
        EXPECT_EQ(o.definition, c.d);
        EXPECT_EQ(o.output, c.o);
        EXPECT_EQ(o.settings, c.c);
    }
}

TEST(VaxreadCommandLine, SettingsDigits) {
    struct Case {
        const char* digits;
        // Holds the protocol text when the digits parse and the error message when they do not, so
        // a row that goes the wrong way fails on the text comparison.
        std::string protocolOrMessage;
        int port;
    };
    const std::string invalid =
        "Invalid communication settings. Please check the COM port setup string.";
    const std::string invalidBaud =
        "Invalid baud rate setting. Please check COM port setup string.";
    // The digits are, in order, port, baud rate, parity, word length and stop bits: 29172 is port
    // 2, 38400 baud, odd parity, 7 bits, 2 stop bits. Exactly five are needed. A bad baud digit
    // has a message of its own; the port is not compared in rows that fail.
    const std::vector<Case> cases = {
        {"17082", "9600,N,8,2", 1}, {"29172", "38400,O,7,2", 2}, {"34281", "1200,E,8,1", 3},
        {"34481", "1200,S,8,1", 3}, {"10082", "110,N,8,2", 1},   {"1708", invalid, 0},
        {"170822", invalid, 0},     {"00000", invalid, 0},       {"x7082", invalid, 0},
        {"1A082", invalidBaud, 0},  {"170x2", invalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        auto r = serial::ParseSettingsDigits(c.digits);
        if (auto* p = std::get_if<PortChoice>(&r)) {
            EXPECT_EQ(serial::ProtocolText(*p), c.protocolOrMessage);
            EXPECT_EQ(p->port, c.port);
        } else {
            EXPECT_EQ(std::get<std::string>(r), c.protocolOrMessage);
        }
    }
}

// The derived output keeps the definition's base name but goes to the current directory, not
// beside the definition. An upload directory containing a space is given relative to the current
// directory: "/my dir/forms" becomes "forms", while "my forms" would still hold a space and gives
// an empty result.
TEST(VaxreadCommandLine, OutputAndUploadPaths) {
    EXPECT_EQ(serial::DerivedOutputPath("/cur", "/defs/elsewhere/FORM1.800"), "/cur/FORM1.out");
    EXPECT_EQ(serial::UploadDirectory("/defs/forms", "/cur"), "/defs/forms");
    EXPECT_EQ(serial::UploadDirectory("/cur/my forms", "/cur"), "");
    EXPECT_EQ(serial::UploadDirectory("/my dir/forms", "/my dir"), "forms");
}

// A batch on COM port 1 against the simulated scanner with a deck.
class VaxreadBatch : public SerialFixture {
protected:
    void SetUp() override {
        WriteFile(cur.path() / "Ardmark.800", ReadFile(fs::path(SERIAL_BUILD_DIR) / "Ardmark.800"));
    }
    // Must come before Run, since the scanner has to be up when vaxread opens the port. The deck
    // stays an ordinary file in `cur`, so a test can add sheets to it later.
    void Deck(const std::string& text) {
        WriteFile(cur.path() / "deck.txt", text);
        sim::SerialScannerOptions o;
        o.deck = cur.path() / "deck.txt";
        StartScanner(o);
    }
    // Runs vaxread until it ends.
    void Run(const std::vector<std::string>& args = {"-D", "Ardmark.800", "-O", "Ardmark.dat", "-C",
                                                     "17082"}) {
        auto t = std::make_unique<FakeTimer>();
        // The control takes ownership of the timer. This raw pointer is kept so that a test can
        // fire it, and is good only as long as the control lives.
        timer = t.get();
        control = std::make_unique<serial::CCommCtrl>(nullptr, std::move(t));
        vax = std::make_unique<Vaxread>(ui, *control, cur.path());
        vax->Start(args);
        // Start returns while the batch is still going, so events are pumped until it ends. A
        // failed ASSERT here leaves only Run, not the calling test, whose own checks still follow.
        ASSERT_TRUE(PumpUntil([&] { return vax->Finished(); }));
    }
    std::string Output() const { return ReadFile(cur.path() / "Ardmark.dat"); }
    // Joins title and text into one string for whole-list comparison; a box's kind and default
    // button are left out and need their own checks.
    std::vector<std::string> Titles() const {
        std::vector<std::string> t;
        for (auto& b : ui.boxes)
            t.push_back(b.title + ": " + b.text);
        return t;
    }
    // vaxread works on the control, so it goes before the fixture's own teardown. The tests that
    // loop over cases call this after each case and gtest calls it once more at the end, so a
    // second call must do no harm.
    void TearDown() override {
        vax.reset();
        SerialFixture::TearDown();
    }

    // One directory serves the whole test, so files written in one case of a loop are still there
    // in the next.
    TempDir cur;
    ScriptedVaxreadUi ui;
    std::unique_ptr<Vaxread> vax;
};

const std::string kEndQuestion = "Confirmation: Are you sure you want to end the scanning session?";

TEST_F(VaxreadBatch, DownloadsTheDefinitionThenWritesEverySheetUntilTheEndOfBatch) {
    Deck("RECORD first sheet\nRECORD second\n");
    Run();
    EXPECT_EQ(vax->ExitCode(), 0);
    EXPECT_EQ(Output(), "first sheet\r\nsecond\r\n");
    EXPECT_EQ(ui.formCount, "2");
    // The length of the last record without its line end: "second" has 6 characters.
    EXPECT_EQ(ui.recordLength, 6u);
    EXPECT_EQ(Titles(), std::vector<std::string>{kEndQuestion});
    // Status, reset, the definition's command lines in order, then read and eject.
    auto commands = scanner->Commands();
    // Two opening commands and twelve definition lines make 14. Stopping here on a shorter list
    // keeps the indexing and `begin() + 14` below within bounds.
    ASSERT_GE(commands.size(), 14u);
    EXPECT_EQ(commands[0], "QSTS");
    EXPECT_EQ(commands[1], "SRST");
    EXPECT_EQ(commands[2], "FORM ARDMARK 148");
    EXPECT_EQ(commands[13], "FEND");
    // Two sheets take three reads: the third finds the deck empty, and that brings up the
    // end-of-session question. The comparison is case-sensitive, and only the first read is
    // spelled READ.
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 14, commands.end()),
              (std::vector<std::string>{"READ E", "EJCT A", "Read E", "EJCT A", "Read E"}));
    EXPECT_TRUE(InOrder(ui.status.empty() ? "" : ui.status.front(), {"Uploading"}));
    EXPECT_EQ(ui.status.back(), "Closed");
    EXPECT_FALSE(control->Open());
}

TEST_F(VaxreadBatch, NoAtTheEndOfBatchReadsOnAndAJamEjectsAndReadsAgain) {
    // The deck grows while the scanner waits: the second sheet comes after the operator
    // said No.
    Deck("RECORD one\nJAM paper jam\nRECORD two\n");
    ui.answers = {Button::No, Button::Yes};
    auto t = std::make_unique<FakeTimer>();
    control = std::make_unique<serial::CCommCtrl>(nullptr, std::move(t));
    // Before vaxread's own handler: the operator puts in another sheet, then answers No.
    QObject::connect(control.get(), &serial::CCommCtrl::EndOfBatch, [&] {
        // Only the first end of batch adds a sheet. By the second one a question has been
        // recorded, so the deck stays empty and the Yes can end the session.
        if (ui.boxes.empty())
            WriteFile(cur.path() / "deck.txt",
                      ReadFile(cur.path() / "deck.txt") + "RECORD three\n");
    });
    vax = std::make_unique<Vaxread>(ui, *control, cur.path());
    vax->Start({"-D", "Ardmark.800", "-O", "Ardmark.dat", "-C", "17082"});
    ASSERT_TRUE(PumpUntil([&] { return vax->Finished(); }));
    // The jammed sheet leaves no record and no gap; reading goes on with the next one.
    EXPECT_EQ(Output(), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(Titles(), (std::vector<std::string>{kEndQuestion, kEndQuestion}));
    EXPECT_NE(std::find(ui.status.begin(), ui.status.end(),
                        "Read error or paper jammed. Check the form and scan again."),
              ui.status.end());
    auto commands = scanner->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "EJCT C"), commands.end());
}

TEST_F(VaxreadBatch, AnExistingOutputFileIsAskedAbout) {
    struct Case {
        Button answer;
        std::string output;  // afterwards
        std::vector<std::string> boxes;
    };
    const std::string question = "Confirmation: Output file " +
                                 (cur.path() / "Ardmark.dat").string() +
                                 " already exists. Would you like to overwrite the file ?";
    // No appends to the file, Yes replaces its content, and Cancel leaves it untouched and ends
    // without reading a sheet.
    const std::vector<Case> cases = {
        {Button::No, "old\r\nnew\r\n", {question, kEndQuestion}},
        {Button::Yes, "new\r\n", {question, kEndQuestion}},
        {Button::Cancel, "old\r\n", {question, "Information: Scanning process is aborted!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // The directory outlives the case, so the old content is put back each time.
        WriteFile(cur.path() / "Ardmark.dat", "old\r\n");
        Deck("RECORD new\n");
        ui = {};
        // Only the overwrite question is scripted; the end-of-session question then finds the
        // queue empty and gets its first button.
        ui.answers = {c.answer};
        Run();
        EXPECT_EQ(Output(), c.output);
        EXPECT_EQ(Titles(), c.boxes);
        // Yes empties the file: Enter answers No. Ending the session is Yes by default.
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.front().defaultButton, Button::No);
        // After Cancel the last box is a plain message, which has no default button.
        if (c.answer != Button::Cancel) {
            EXPECT_EQ(ui.boxes.back().defaultButton, Button::Yes);
        }
        EXPECT_EQ(vax->ExitCode(), 0);
        TearDown();
    }
}

TEST_F(VaxreadBatch, FatalConditionsEndWithTheirMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string box;
    };
    const std::vector<Case> cases = {
        {"missing definition file",
         {"-D", "nothere.800"},
         "Scanning Fails: The file " + (cur.path() / "nothere.800").string() +
             " does not exist. Scanning process cannot proceed."},
        {"four settings digits",
         {"-D", "Ardmark.800", "-C", "1708"},
         "Invalid Command String: Invalid communication settings. Please check the COM port "
         "setup string."},
        {"no definition chosen",
         {"-O", "x.dat"},
         "Scanning Fails: Scanning process cannot proceed without a form definition file."},
        {"a port that cannot be opened",
         {"-D", "Ardmark.800", "-C", "37082"},
         "Scanning Fails: Unable to open COM port 3"},
    };
    // Points port 3 at a path that does not exist, for the case whose settings 37082 begin with
    // port 3. The other cases do not reach it.
    ComPortOverride com3(3, (cur.path() / "no-such-tty").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck("");
        ui = {};
        Run(c.args);
        EXPECT_EQ(vax->ExitCode(), 1);
        ASSERT_FALSE(ui.boxes.empty());
        // Just the last box is checked, as others may come before the fatal one, such as the
        // notice that default settings apply when -C is missing.
        EXPECT_EQ(ui.boxes.back().kind, BoxKind::Error);
        EXPECT_EQ(Titles().back(), c.box);
        TearDown();
    }
}

TEST_F(VaxreadBatch, LineNoiseEndsTheBatchWithOneBoxWhileTheBoxIsUp) {
    WriteFile(cur.path() / "deck.txt", "RECORD one\nRECORD two\n");
    sim::SerialScannerOptions o;
    o.deck = cur.path() / "deck.txt";
    o.trouble = sim::SerialTrouble::Flood;
    o.troubleAfter = 2;
    StartScanner(o);
    // With the event loop running inside the box, noise that keeps arriving is handled while the
    // message is up. It must not raise a second box, hence the exact count of one below.
    ui.modalBoxes = true;
    Run();
    EXPECT_EQ(vax->ExitCode(), 1);
    EXPECT_EQ(Output(), "one\r\ntwo\r\n");
    ASSERT_EQ(ui.boxes.size(), 1u) << ::testing::PrintToString(Titles());
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(InOrder(ui.boxes[0].text, {"Communication error", "2 records were read"}))
        << ui.boxes[0].text;
}

TEST_F(VaxreadBatch, WithoutACommandLineTheDialogChoosesAndTheOutputIsDerived) {
    Deck("RECORD sheet\n");
    ui.chosen = cur.path() / "Ardmark.800";
    // An empty list replaces Run's default arguments, so definition, output and settings are all
    // left open.
    Run({});
    EXPECT_EQ(ui.dialogs, 1);
    EXPECT_EQ(vax->OutputPath(), cur.path() / "Ardmark.out");
    EXPECT_EQ(ReadFile(cur.path() / "Ardmark.out"), "sheet\r\n");
    EXPECT_EQ(Titles().front(),
              "Information: No communication settings provided. Default settings (COM port=1, "
              "Baud rate=9600, Parity=None, Word length=8, Stop bits=2) will be applied.");
}

TEST_F(VaxreadBatch, ASilentScannerTimesOut) {
    sim::SerialScannerOptions o;
    o.silent = true;
    StartScanner(o);
    // Built by hand because Run would pump for an end that comes only when the timer fires.
    auto t = std::make_unique<FakeTimer>();
    timer = t.get();
    control = std::make_unique<serial::CCommCtrl>(nullptr, std::move(t));
    vax = std::make_unique<Vaxread>(ui, *control, cur.path());
    vax->Start({"-D", "Ardmark.800", "-O", "Ardmark.dat", "-C", "17082"});
    ASSERT_FALSE(vax->Finished());
    EXPECT_EQ(timer->intervals, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
    // Plays the two seconds running out without waiting for them. The batch must end within this
    // call, as no events are pumped afterwards.
    timer->Fire();
    EXPECT_TRUE(vax->Finished());
    EXPECT_EQ(vax->ExitCode(), 1);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Scanning Fails: Scanner is not responding. Make "
                                                 "sure the scanner is properly connected and "
                                                 "turned ON."});
}

TEST_F(VaxreadBatch, ARefusedDefinitionLineShowsTheScannersErrorNumber) {
    // Each command line starts with an escape character. The literals are split after "\x1b"
    // because a hex escape takes in every hex digit that follows, and the F of FORM or FLD would
    // become part of it.
    WriteFile(cur.path() / "Bad.800",
              "\x1b"
              "FORM BAD 10\r\n\x1b"
              "FLD 1 10 DIGIT\r\n\x1b"
              "WRONG\r\n");
    Deck("");
    ui.answers = {};
    auto t = std::make_unique<FakeTimer>();
    control = std::make_unique<serial::CCommCtrl>(nullptr, std::move(t));
    vax = std::make_unique<Vaxread>(ui, *control, cur.path());
    vax->Start({"-D", "Bad.800", "-O", "Bad.dat"});
    const std::string shown =
        "Invalid command error found in form definition file: Error No. 3 "
        "Click the Abort button to end.";
    // The refusal is shown as status text, not as a box, and the session stays open until the
    // operator aborts, so the wait is for the text instead of for Finished.
    ASSERT_TRUE(PumpUntil([&] { return !ui.status.empty() && ui.status.back() == shown; }));
    EXPECT_FALSE(vax->Finished());
    vax->Abort();
    EXPECT_TRUE(vax->Finished());
    // Ending by Abort gives exit code 0, even after a refused definition; the fatal conditions
    // tested above give 1.
    EXPECT_EQ(vax->ExitCode(), 0);
    EXPECT_EQ(ui.status.back(), "Closed");
}

}  // namespace
}  // namespace ardmark::test
