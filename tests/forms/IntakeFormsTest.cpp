/*
 * Drives the dialogs that read a scan file into the temporary tables, and the reject lists that go
 * with them, against a database built in a temporary directory. Scan files come from a generator
 * or are put together by hand from Sheet; a Run function then opens the dialogs, while OnModal
 * callbacks registered beforehand read and close them. Results are checked in the dialog's texts,
 * in the tables on disk and in the recorded prompts. The tests share one root and one scan file
 * path, so those that count records use separate periods, and initTestCase has to run first.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "intake/ReadScan.h"
#include "intake/forms/ReadTempForm.h"
#include "intake/forms/RejectForms.h"
#include "model/DatabaseBuild.h"
#include "model/FormResources.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "placement/Catalogue.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "reports/forms/PreviewForm.h"
#include "sim/SheetGenerator.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::intake::TempTable;
using ardmark::test::ScriptedPrompts;

using ardmark::test::Child;
using ardmark::test::OnModal;
using ardmark::test::Shot;

namespace {

// One scan record by 1-based position; the layout the front end writes plus batch values.
class Sheet {
public:
    // Starts from 163 blanks and writes each field at its column, so whatever a test leaves out
    // reads as spaces. The form is a digit character: '2' minus '0' gives 2, which selects the
    // resource text written from column 74. The next field a test may add, the batch date, starts
    // at 149, which leaves 75 columns for that text.
    Sheet(std::string_view ssnDigits, char form, std::string_view last, std::string_view first)
        : m_text(163, ' ') {
        At(1, last).At(14, first).At(24, ssnDigits).At(33, "031585").At(43, std::string(1, form));
        At(74, *store::FormResource(store::FormResourceBase(form - '0') + 11));
    }
    // Overwrites in place: nine digits at column 24 replace offsets 23 to 31 and shift nothing.
    // The text must fit in the record, since running past the end would lengthen the line, and
    // position 0 would turn into a huge offset and make replace throw.
    Sheet& At(int position, std::string_view text) {
        m_text.replace(static_cast<size_t>(position - 1), text.size(), text);
        return *this;
    }
    // The record brings its own CR LF, so a file of several sheets is made by plain concatenation.
    std::string Line() const { return m_text + "\r\n"; }

private:
    std::string m_text;
};

// Opens the table anew on each call, so the number comes from what is stored and not from the
// dialog under test.
std::int64_t Count(const std::filesystem::path& dir, const char* table) {
    store::Table t(dir, table);
    t.Open();
    return t.RecordCount();
}

QString Number(std::int64_t n) {
    return QString::number(n);
}

// The text of a PDF as pdftotext lays it out.
QString PdfText(const QString& path) {
    // Empty text stands for a failure: pdftotext did not start, or took longer than 30 seconds.
    // The callers search the result for expected strings, so such a failure shows up there as a
    // missing string. The final "-" sends the text to standard output, where it is read.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Presses Print on a reject list and saves the preview as a PDF; its text.
template <typename Form>
QString PrintedText(Form& form, const QString& pdf) {
    // The callback has to be registered before the click, because the preview runs modally inside
    // click() and nothing after it executes until accept() closes the window. The locals captured
    // by reference are therefore still alive when the callback uses them.
    QObject owner;
    bool previewed = false;
    OnModal<TPreviewForm>(&owner, [&](TPreviewForm* preview) {
        previewed = preview->SaveAsPdf(pdf);
        preview->accept();
    });
    // The type of form depends on the template parameter, so the template keyword is needed for
    // findChild to be parsed as a member template.
    form.template findChild<QPushButton*>(QStringLiteral("btnPrint"))->click();
    // Covers a preview that did not come up as well as one that could not save, so a file already
    // lying at that path is not read in its place.
    if (!previewed) return {};
    // Kept beside the screenshots for a look at the printed page.
    if (auto dir = qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR"); !dir.isEmpty())
        QFile::copy(pdf, dir + QLatin1Char('/') + QFileInfo(pdf).fileName());
    return PdfText(pdf);
}

}  // namespace

// Qt Test runs initTestCase once and then the slots in the order of their declaration, all on this
// one object. The database root and the fixed clock therefore last through the whole run, and the
// clock's 15 December 2026 is the date the printed lists are expected to carry.
class IntakeFormsTest : public QObject {
    Q_OBJECT

    test::TempDir root;
    FixedClock clock{store::Date(2026, 12, 15)};

    // Builds a new state on each call, so batch values set in one test do not reach the next,
    // while the tables below root persist between tests.
    ProgramState Period(int number, const std::string& label) {
        ProgramState state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(number, label);
        return state;
    }

    std::filesystem::path ScanFile() const { return root / "ARDMARK.ASC"; }

private Q_SLOTS:
    void initTestCase() {
        ScriptedPrompts prompts;
        store::InitialAccounts accounts{"m", "v"};
        // The context keeps a pointer to accounts and serves the build steps below, so both stay
        // in scope until the setup is done.
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        // The periods that the tests select. An empty string is AddPeriod's success; if it returns
        // a text, the failed comparison prints it.
        for (int n : {5, 6, 7})
            QCOMPARE(periods::AddPeriod(
                         ctx, {n, "Spring " + std::to_string(n), "01/01/2026", "06/30/2026", ""}),
                     std::string());
        // Period 5 places everyone with an item right, so the placement row has work to show.
        auto setup = store::PeriodSetupDir(root.path(), 5);
        auto catalogue = placement::LoadCatalogue(root.path(), prompts, 5);
        // One level with one criterion: at least 1 correct on VOLRA-1. The parser takes the
        // catalogue along with the JSON, so the catalogue is loaded first.
        auto rules = placement::ParseRulesJson(
            R"js({"sequences": [{"subject": "English", "sequence": "A", "name": "E", "levels": [
              {"level": "01", "criteria": [{"variable": "Correct on VOLRA-1 (L01)",
               "relation": ">=", "value1": "1", "connect": "END"}]}]}]})js",
            catalogue);
        placement::WriteRules(setup, rules, prompts);
        // This call receives the setup directory and not the rules, so they must have been written
        // there before it runs.
        placement::RebuildCriterionTable(setup, prompts);
    }

    // A generated batch into an empty period: every row of the dialog shows what the tables
    // received, and the sheets of another form come up in the reject list first.
    void sendToTemporaryReadsAGeneratedBatch() {
        // The fixed seed makes the batch repeatable. The two rates ask for about 8 repeated and 8
        // wrong-form sheets out of 80, which the duplicate and reject checks below depend on.
        sim::SheetOptions options;
        options.count = 80;
        options.seed = 11;
        options.repeatRate = 0.1;
        options.wrongFormRate = 0.1;
        options.date = "03/02/2026";
        sim::SheetSummary summary;
        {
            // The inner block closes the stream, so the whole file is written before the reading
            // starts. Binary mode keeps the line ends as the generator produces them.
            std::ofstream out(ScanFile(), std::ios::binary);
            summary = sim::WriteSheets(options, out);
        }
        // Without a reject the list would have no reason to appear, so the batch itself is checked
        // before anything is read.
        QVERIFY(summary.rejectedStudents > 0);
        ProgramState state = Period(5, "Spring 5");
        ScriptedPrompts prompts;
        // A table that will not open gives up at once instead of retrying for ever.
        prompts.answers = {Button::Cancel, Button::OK};
        QObject owner;

        int rejectRows = -1;
        QStringList rejectSsns;
        QString batchForm;
        QString rejectTitle;
        // Registered before RunSendToTemporary, which opens the windows. What the checks need is
        // copied into locals, because they run after the form has been closed.
        OnModal<TRejectForm>(&owner, [&](TRejectForm* d) {
            rejectTitle = d->windowTitle();
            rejectRows = d->Grid()->rowCount();
            for (int r = 0; r < rejectRows; ++r)
                rejectSsns << d->Grid()->item(r, 0)->text();
            batchForm = d->findChild<QLabel*>(QStringLiteral("lblBatchForm"))->text();
            Shot(*d, "reject-list.png");
            d->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        });
        // Stays false if the window does not appear, so a run in which none of its checks were
        // made cannot pass.
        bool checked = false;
        // The last argument holds this callback back until the reading has finished; earlier, the
        // counts and the progress bar could still change.
        OnModal<TReadTempForm>(
            &owner,
            [&](TReadTempForm* d) {
                // The checks return early on a failure; the dialog is closed all the same.
                [&] {
                    auto data = state.currentTPDataDir;
                    QCOMPARE(d->windowTitle(), QStringLiteral("Send Data to Temporary - Spring 5"));
                    QVERIFY(!d->ScanAnotherButton()->isVisible());
                    for (auto t :
                         {TempTable::Students, TempTable::Addresses, TempTable::Assessments,
                          TempTable::Scores, TempTable::Placements})
                        QCOMPARE(d->BeforeText(t), QStringLiteral("0"));
                    // The period started empty, so the records added equal the whole table. The
                    // same figure is compared once with the generator's summary and once with the
                    // stored records.
                    QCOMPARE(d->AddedText(TempTable::Students), Number(summary.students));
                    QCOMPARE(d->AddedText(TempTable::Students), Number(Count(data, "StudTemp")));
                    QCOMPARE(d->AddedText(TempTable::Addresses), Number(Count(data, "AddrTemp")));
                    // A repeated sheet of the same day adds no second assessment.
                    QCOMPARE(d->AddedText(TempTable::Assessments), Number(summary.students));
                    QCOMPARE(d->AddedText(TempTable::Scores), Number(Count(data, "ScorTemp")));
                    const auto placed = Count(data, "PlacTemp");
                    // Required to be positive first, since a placement step that did nothing would
                    // satisfy the next comparison with 0 on both sides.
                    QVERIFY(placed > 0);
                    QCOMPARE(d->AddedText(TempTable::Placements), Number(placed));
                    QCOMPARE(d->ProgressBar()->value(), d->ProgressBar()->maximum());
                    Shot(*d, "read-temp.png");
                    checked = true;
                }();
                d->CloseButton()->click();
            },
            [](TReadTempForm* d) { return d->Finished(); });

        QVERIFY(RunSendToTemporary(state, prompts, clock));
        QVERIFY(checked);
        QCOMPARE(rejectTitle, QStringLiteral("Posting Interrupted"));
        QCOMPARE(rejectRows, summary.rejectedStudents);
        QStringList sorted = rejectSsns;
        // The SSNs have a fixed width, so sorting them as text gives their numeric order, and the
        // list must already be in it.
        sorted.sort();
        QCOMPARE(rejectSsns, sorted);
        QCOMPARE(batchForm, QStringLiteral("VOLRA, Form 1"));
        // A completed reading removes the scan file, so the same sheets are not waiting for the
        // next run.
        QVERIFY(!std::filesystem::exists(ScanFile()));
        // No box was shown, so the two prepared answers went unused.
        QCOMPARE(prompts.shown.size(), size_t(0));
    }

    // From the scanning loop: the state's batch values, counts on top of earlier readings,
    // and "Scan another batch" sends the loop on.
    void scanningModeCountsOnTopAndScansAnother() {
        ProgramState state = Period(6, "Spring 6");
        ScriptedPrompts prompts;
        // A table that will not open gives up at once instead of retrying for ever.
        prompts.answers = {Button::Cancel, Button::OK};
        // This first reading leaves one student with one assessment. Its batch values stand in the
        // record itself, the date at column 149 and the form at 159.
        test::WriteFile(
            ScanFile(),
            Sheet("222334444", '2', "LEE", "ANN").At(149, "03/01/2026").At(159, "2").Line());
        QVERIFY(intake::ReadScanFile(state, {}, prompts, clock).Completed());

        // The second file leaves those columns blank, so its date, form and institution come from
        // the state and must be set before the run.
        state.scanTestDate = "03/05/2026";
        state.scanFormNumber = 2;
        state.institutionCode = "9876";
        // Three sheets for three cases: a new student, a known student on a new date, and a form 1
        // sheet in a form 2 batch. That gives 1 student added, 2 assessments added and 1 reject.
        test::WriteFile(ScanFile(), Sheet("111223333", '2', "MC DONALD", "JOHN").Line() +
                                        Sheet("222334444", '2', "LEE", "ANN").Line() +
                                        Sheet("999001111", '1', "WRONG", "FORM").Line());
        QObject owner;
        QStringList rejected;
        QString batchForm;
        OnModal<TRejectForm>(&owner, [&](TRejectForm* d) {
            // Joins the SSN and form columns, so the expected "999-00-1111 1" checks both the
            // dashes put into 999001111 and the form that caused the reject.
            for (int r = 0; r < d->Grid()->rowCount(); ++r)
                rejected << d->Grid()->item(r, 0)->text() + QLatin1Char(' ') +
                                d->Grid()->item(r, 4)->text();
            batchForm = d->findChild<QLabel*>(QStringLiteral("lblBatchForm"))->text();
            d->accept();
        });
        bool checked = false;
        OnModal<TReadTempForm>(
            &owner,
            [&](TReadTempForm* d) {
                [&] {
                    QVERIFY(d->ScanAnotherButton()->isVisible());
                    QCOMPARE(d->BeforeText(TempTable::Students), QStringLiteral("1"));
                    QCOMPARE(d->BeforeText(TempTable::Assessments), QStringLiteral("1"));
                    QCOMPARE(d->AddedText(TempTable::Students), QStringLiteral("1"));
                    // Lee again on another day: a second assessment, no second student.
                    QCOMPARE(d->AddedText(TempTable::Assessments), QStringLiteral("2"));
                    checked = true;
                }();
                // Ends the dialog with the wish to go on, which comes back as the true result of
                // RunReadScannedBatch.
                d->ScanAnotherButton()->click();
            },
            [](TReadTempForm* d) { return d->Finished(); });

        QVERIFY(RunReadScannedBatch(state, prompts, clock));
        QVERIFY(checked);
        QCOMPARE(rejected, QStringList{QStringLiteral("999-00-1111 1")});
        QCOMPARE(batchForm, QStringLiteral("VOLRA, Form 2"));
        QVERIFY(!std::filesystem::exists(ScanFile()));
        store::Table asse(state.currentTPDataDir, "AsseTemp");
        asse.Open();
        int batchRecords = 0;
        // Counts the rows dated 5 March 2026. Lee's row of 1 March is passed over, which leaves 2
        // of the 3 stored rows, and both must carry the institution code from the state.
        for (asse.First(); !asse.Eof(); asse.Next())
            if (asse.AsDate("DATE") == store::Date(2026, 3, 5)) {
                QCOMPARE(asse.AsString("GRPNUMBER"), std::string("9876"));
                ++batchRecords;
            }
        QCOMPARE(batchRecords, 2);
    }

    // Without a scan file: "Send Data to Temporary" says so; the scanning loop goes back to
    // its batch dialog without a word.
    void missingScanFile() {
        // Does nothing if the file is already gone, so this test does not depend on how the one
        // before it ended.
        std::filesystem::remove(ScanFile());
        ProgramState state = Period(5, "Spring 5");
        ScriptedPrompts prompts;
        QVERIFY(!RunSendToTemporary(state, prompts, clock));
        QCOMPARE(prompts.shown.size(), size_t(1));
        QCOMPARE(prompts.shown[0].kind, BoxKind::Confirmation);
        QCOMPARE(prompts.shown[0].text,
                 std::string("There is no scanned data available to send to the Temporary "
                             "Database."));
        QCOMPARE(prompts.shown[0].buttons, std::vector<Button>{Button::OK});
        // True without a new prompt: the count below stays at the 1 left by the call above.
        QVERIFY(RunReadScannedBatch(state, prompts, clock));
        QCOMPARE(prompts.shown.size(), size_t(1));
    }

    // A stopped reading keeps the scan file. An engine error leaves the dialog open with its
    // message shown; giving up on a table closes it and ends the program.
    void stoppedReadingKeepsTheScanFile() {
        ProgramState state = Period(7, "Spring 7");
        // Held as a string so that the file can be compared byte for byte after the failed
        // reading.
        const std::string scan = Sheet("333445555", '1', "KEPT", "FILE").Line();

        {
            test::WriteFile(ScanFile(), scan);
            // The last reading's reject list is still held open, so it cannot be built anew.
            const auto workDir = intake::ReadingWorkDir(state);
            // Neither the directory nor the table needs to exist yet in this period. One column is
            // enough, because the table is there merely to be held open.
            std::filesystem::create_directories(workDir);
            if (!store::Table::Exists(workDir, "TEMPREAD"))
                store::Table::Create(workDir, "TEMPREAD", "SSN,Char,11;");
            // Must stay open until RunSendToTemporary returns; if it were closed sooner, the table
            // could be replaced and the expected error would not occur.
            store::Table held(workDir, "TEMPREAD");
            held.Open();
            ScriptedPrompts prompts;
            QObject owner;
            QString status;
            // Starts as the value the check does not want, so the test fails if the callback is
            // not reached.
            auto outcome = intake::ReadOutcome::Completed;
            OnModal<TReadTempForm>(
                &owner,
                [&](TReadTempForm* d) {
                    outcome = d->Result().outcome;
                    status = d->StatusText();
                    Shot(*d, "read-temp-stopped.png");
                    d->CloseButton()->click();
                },
                [](TReadTempForm* d) { return d->Finished(); });
            QVERIFY(!RunSendToTemporary(state, prompts, clock));
            QVERIFY(outcome == intake::ReadOutcome::EngineError);
            QVERIFY(status.contains(QStringLiteral("scan file was kept")));
            QCOMPARE(prompts.shown.size(), size_t(1));
            QCOMPARE(prompts.shown[0].kind, BoxKind::Error);
            QVERIFY(prompts.shown[0].text.find("TEMPREAD") != std::string::npos);
            // An engine error ends the reading but does not ask the program to end, unlike the
            // case below.
            QVERIFY(!prompts.terminate);
            QCOMPARE(test::ReadFile(ScanFile()), scan);
        }
        {
            test::WriteFile(ScanFile(), scan);
            // Used for its path and not opened here. Deleting the file makes the reading's own
            // attempt to open the table fail.
            store::Table stud(state.currentTPDataDir, "StudTemp");
            std::filesystem::remove(stud.FilePath());
            ScriptedPrompts prompts;
            prompts.answers = {Button::Cancel, Button::OK};
            QObject owner;
            // If the dialog did stay open, the callback would record it and close the window, so
            // the mistake shows as a failed check and not as a test that hangs.
            bool stayedOpen = false;
            OnModal<TReadTempForm>(
                &owner,
                [&](TReadTempForm* d) {
                    stayedOpen = true;
                    d->CloseButton()->click();
                },
                [](TReadTempForm* d) { return d->Finished(); });
            QVERIFY(!RunSendToTemporary(state, prompts, clock));
            QVERIFY(!stayedOpen);
            QVERIFY(prompts.terminate);
            QVERIFY(std::filesystem::exists(ScanFile()));
        }
        // Both cases leave the scan file in place, so it is removed here before it can reach
        // another test.
        std::filesystem::remove(ScanFile());
    }

    // Both printed lists, in SSN order, as the preview writes them to PDF.
    void rejectListsPrint() {
        const auto dataDir = store::DataDir(root.path());
        ScriptedPrompts prompts;
        {
            store::Table::Create(dataDir, "TEMPREAD",
                                 "SSN,Char,11;LNAME,Char,13;FNAME,Char,10;BIRTHDATE,Date;"
                                 "FORM,Char,1;DUPLICATE,Logical;");
            // The rows go in with the higher SSN first, so the order checked later has to come
            // from the list. The block ends before the form opens the same table.
            store::Table t(dataDir, "TEMPREAD");
            t.Open();
            for (auto [ssn, last, first, form] :
                 {std::tuple{"555-00-0002", "ZED", "ANN", "4"},
                  std::tuple{"111-00-0001", "MC DONALD", "JOHN", "3"}}) {
                t.Append();
                t.SetString("SSN", ssn);
                t.SetString("LNAME", last);
                t.SetString("FNAME", first);
                t.SetDate("BIRTHDATE", store::Date(1985, 3, 15));
                t.SetString("FORM", form);
                t.Post();
            }
        }
        TRejectForm reading(dataDir, 2, prompts, clock);
        QVERIFY(reading.Opened());
        QCOMPARE(reading.Grid()->rowCount(), 2);
        QCOMPARE(reading.Grid()->item(0, 0)->text(), QStringLiteral("111-00-0001"));
        QCOMPARE(reading.Grid()->item(0, 3)->text(), QStringLiteral("03/15/1985"));
        QString text =
            PrintedText(reading, QString::fromStdString((root / "reject-list.pdf").string()));
        // Each string doubles as the failure message, so a failed run names the one that is
        // missing. The date 12/15/2026 comes from the fixed clock.
        for (const char* expected :
             {"List of Student Records not Posted to Temporary.", "12/15/2026", "Soc. Sec. #",
              "Birth Date", "Test Form", "MC DONALD,", "03/15/1985"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        QVERIFY(test::InOrder(text.toStdString(), {"111-00-0001", "555-00-0002"}));

        // An empty conflict list shows nothing.
        store::Table::Create(dataDir, "TEMPMAST",
                             "SSN,Char,11;LNAMET,Char,13;FNAMET,Char,10;LNAMEM,Char,13;FNAMEM,"
                             "Char,10;");
        // No OnModal callback is waiting at this point, so a window opened for the empty table
        // would have nothing here to close it.
        QVERIFY(ShowPostingConflicts(dataDir, prompts, clock));
        {
            store::Table t(dataDir, "TEMPMAST");
            t.Open();
            for (auto [ssn, lastT, lastM] : {std::tuple{"900-00-0009", "Smith", "Smyth"},
                                             std::tuple{"100-00-0001", "Brown", "Browne"}}) {
                t.Append();
                t.SetString("SSN", ssn);
                t.SetString("LNAMET", lastT);
                t.SetString("FNAMET", "Pat");
                t.SetString("LNAMEM", lastM);
                t.SetString("FNAMEM", "Pat");
                t.Post();
            }
        }
        TRejectTMForm posting(dataDir, prompts, clock);
        QVERIFY(posting.Opened());
        QCOMPARE(posting.windowTitle(), QStringLiteral("Posting Interrupted"));
        const QStringList lines = posting.TextBox()->toPlainText().split(QLatin1Char('\n'));
        // Checked before lines[3] is read: a failed QCOMPARE returns at once, which keeps the
        // index in range.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[3], QStringLiteral("Instead, these \"problem\" records will remain in the "
                                          "temporary database until"));
        // Browne was appended second but has the lower SSN, so finding it in row 0 checks the
        // sorting as well as the column.
        QCOMPARE(posting.Grid()->item(0, 3)->text(), QStringLiteral("Browne"));
        Shot(posting, "reject-posting.png");
        text = PrintedText(posting, QString::fromStdString((root / "reject-posting.pdf").string()));
        for (const char* expected :
             {"List of Student Records not Posted to the Master Database", "12/15/2026",
              "--------------Temporary--------------",
              "-------------------Master-------------------", "Brown,", "Browne,", "Smyth,"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        QVERIFY(test::InOrder(text.toStdString(), {"100-00-0001", "900-00-0009"}));
        // Covers the whole test: opening, showing and printing the lists raised no message.
        QCOMPARE(prompts.shown.size(), size_t(0));
    }
};

// Supplies main() with the QApplication that widgets need. The moc file is included after it
// because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(IntakeFormsTest)
#include "IntakeFormsTest.moc"
