// The Maintain menu's dialogs: count, reindex and purge.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

#include "intake/forms/MaintenanceForms.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::test::ScriptedPrompts;

using ardmark::test::Child;
using ardmark::test::Shot;

// The cases share one data root with period 5, while init() gives each of them fresh prompts. Rows
// added by AddAssessment stay for later cases, so the order counts: countShowsEachTable expects
// exact numbers and comes first, and the purge case compares with a count taken just before.
class MaintenanceFormsTest : public QObject {
    Q_OBJECT
    test::TempDir m_root;
    ScriptedPrompts m_prompts;
    FixedClock m_clock{Date(2026, 12, 15)};

    // The context has no progress window and no initial accounts. Cases keep it in a local
    // declared before the form, so it outlives the form that was given it.
    store::BuildContext Ctx() { return {m_root.path(), {}, m_prompts, m_clock, nullptr, nullptr}; }
    std::filesystem::path Data() const { return store::PeriodDataDir(m_root.path(), 5); }
    // Appends one L01 row. Only the table, the number and the date vary, and the date is what the
    // purge case selects by.
    void AddAssessment(const char* table, const char* ssn, const Date& date) {
        Table t(Data(), table);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", "L01");
        t.SetDate("DATE", date);
        t.Post();
    }

private Q_SLOTS:
    void initTestCase() {
        // The root has to exist before a period can be added to it. AddPeriod returns the text of
        // a problem, so an empty string means success.
        QVERIFY(test::BuildRoot(m_root.path(), m_prompts, m_clock));
        auto ctx = Ctx();
        QVERIFY(periods::AddPeriod(ctx, {5, "Fall", "09/01/2026", "12/31/2026", ""}).empty());
    }

    // Assigns into the same object instead of making another, so references to m_prompts stay
    // valid while old messages and answers are dropped.
    void init() { m_prompts = ScriptedPrompts(); }

    // Row 2 counts the assessments, with the temporary table in column 0 and the master in column
    // 1. One row went into the first and two into the second; row 0 got none and must show 0.
    void countShowsEachTable() {
        AddAssessment("AsseTemp", "1", Date(2026, 9, 2));
        AddAssessment("AsseMast", "2", Date(2026, 9, 2));
        AddAssessment("AsseMast", "3", Date(2026, 9, 2));
        TCountRecordsForm form(Data(), "Fall", m_prompts);
        QVERIFY(form.Opened());
        QCOMPARE(form.windowTitle(), QStringLiteral("Count Database Records - Fall"));
        QCOMPARE(form.CellText(2, 0), QStringLiteral("1"));
        QCOMPARE(form.CellText(2, 1), QStringLiteral("2"));
        QCOMPARE(form.CellText(0, 0), QStringLiteral("0"));
        Shot(form, "count-records.png");
    }

    // The button needs a period and at least one of the two boxes. The data box starts checked and
    // the setup box does not, so choosing a period is enough to enable it, and clearing the data
    // box disables it again.
    void reindexNeedsAPeriodAndABox() {
        auto ctx = Ctx();
        TReindexForm form(ctx);
        QVERIFY(form.Opened());
        auto* cb = Child<QComboBox>(form, "cbTP");
        auto* reindex = Child<QPushButton>(form, "btnReindex");
        auto* data = Child<QCheckBox>(form, "cbData");
        auto* setup = Child<QCheckBox>(form, "cbSetup");
        QVERIFY(cb->count() >= 2);
        // Matches part of the text, so the entry may show more than the name. If nothing matched,
        // the index would be -1 and the next check would fail.
        cb->setCurrentIndex(cb->findText(QStringLiteral("Fall"), Qt::MatchContains));
        QVERIFY(reindex->isEnabled());
        data->setChecked(false);
        QVERIFY(!reindex->isEnabled());
        setup->setChecked(true);
        QVERIFY(reindex->isEnabled());
        QCOMPARE(form.Choice().period, 5);
        QVERIFY(!form.Choice().dataFiles && form.Choice().setupFiles);
        cb->setCurrentIndex(-1);
        QVERIFY(!reindex->isEnabled());
        Shot(form, "reindex.png");
    }

    // Takes one dialog through a refused date, a cancelled question and a confirmed purge. Of the
    // two rows added, 10/01 and 11/01, only the first lies within 10/01 to 10/31; it falls on the
    // From date itself, so that day is included.
    void purgeChecksDatesThenAsksThenPurges() {
        AddAssessment("AsseTemp", "7", Date(2026, 10, 1));
        AddAssessment("AsseTemp", "8", Date(2026, 11, 1));
        auto ctx = Ctx();
        TPurgeDBForm form(ctx);
        QVERIFY(form.Opened());
        auto* list = Child<QTreeWidget>(form, "lvTP");
        // Column 0 holds the period number here; the backup list has it in column 1, next to its
        // check box.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == QStringLiteral("5"))
                list->setCurrentItem(list->topLevelItem(i));
        auto* ok = Child<QPushButton>(form, "btnOK");
        // The dates count only when purging by date.
        auto* byDate = Child<QRadioButton>(form, "rbDates");
        for (const char* name : {"edtFrom", "edtTo", "btnToday", "btnSpan"})
            QVERIFY2(!Child<QWidget>(form, name)->isEnabled(), name);
        // The mark shown underlined is the one Alt takes.
        QCOMPARE(QKeySequence::mnemonic(byDate->text()), QKeySequence(Qt::ALT | Qt::Key_D));
        // A second mark would leave it unclear which letter is underlined.
        QCOMPARE(byDate->text().count(QLatin1Char('&')), 1);
        byDate->setChecked(true);
        for (const char* name : {"edtFrom", "edtTo", "btnToday", "btnSpan"})
            QVERIFY2(Child<QWidget>(form, name)->isEnabled(), name);
        // Purging by date is chosen but the dates are not yet filled in, so OK stays disabled
        // until btnSpan enters those of the period.
        QVERIFY(!ok->isEnabled());
        Child<QPushButton>(form, "btnSpan")->click();
        QCOMPARE(Child<QLineEdit>(form, "edtFrom")->text(), QStringLiteral("09/01/2026"));
        QVERIFY(ok->isEnabled());
        Shot(form, "purge.png");

        // A From date before the period is refused and the dialog stays.
        Child<QLineEdit>(form, "edtFrom")->setText(QStringLiteral("08/31/2026"));
        ok->click();
        // 08/31 is one day before the period begins. One message means the date was refused before
        // the purge question was asked.
        QCOMPARE(m_prompts.shown.size(), std::size_t{1});
        QCOMPARE(m_prompts.shown[0].text,
                 std::string("The FROM DATE is not in the Date interval for the testing period"));
        // Rejected is also a dialog's value before it is closed, so this says no more than that OK
        // did not accept it.
        QCOMPARE(form.result(), int(QDialog::Rejected));

        // Cancel at the question keeps everything; Yes purges October only.
        Child<QLineEdit>(form, "edtFrom")->setText(QStringLiteral("10/01/2026"));
        Child<QLineEdit>(form, "edtTo")->setText(QStringLiteral("10/31/2026"));
        m_prompts.answers = {Button::Cancel};
        ok->click();
        QCOMPARE(m_prompts.shown.back().kind, BoxKind::Warning);
        QCOMPARE(m_prompts.shown.back().defaultButton, Button::Cancel);  // Enter purges nothing
        Table asse(Data(), "AsseTemp");
        asse.Open();
        // Counted because AsseTemp also keeps rows from earlier cases, so a fixed number would
        // depend on which cases ran.
        const auto before = asse.RecordCount();
        asse.Close();
        m_prompts.answers = {Button::Yes};
        ok->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // One deleted row also shows that the cancelled attempt removed nothing, since the October
        // row was still there to purge.
        QCOMPARE(form.Result().deleted, std::int64_t{1});
        asse.Open();
        QCOMPARE(asse.RecordCount(), before - 1);
    }

    // Tries a drive whose directory does not exist and then one that does, on the same dialog. The
    // first must leave it open with an error, the second must write the archive and close it.
    void backupChecksAndWritesToTheDrive() {
        // A drive set to a mount point without its medium; B is the data root's own.
        const auto driveA = m_root.path() / "mnt" / "floppy";
        const auto driveB = m_root.path() / "media" / "B";
        QVERIFY(std::filesystem::is_directory(driveB));  // made with the data root
        auto ctx = Ctx();
        // The order sets the choices in cbDisk: index 0 is drive A, index 1 is drive B.
        TBackupForm form(ctx, {driveA, driveB});
        QVERIFY(form.Opened());
        auto* list = Child<QTreeWidget>(form, "clbTP");
        auto* backup = Child<QPushButton>(form, "btnBackup");
        QVERIFY(list->topLevelItemCount() >= 1);
        QVERIFY(!backup->isEnabled());
        Child<QPushButton>(form, "btnAll")->click();
        QVERIFY(backup->isEnabled());
        Child<QPushButton>(form, "btnNone")->click();
        QVERIFY(!backup->isEnabled());
        // Checks period 5 alone, so the second attempt should write one archive, DATA005.ZIP, with
        // the number padded to three digits.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(1) == QStringLiteral("5"))
                list->topLevelItem(i)->setCheckState(0, Qt::Checked);
        QVERIFY(backup->isEnabled());
        Shot(form, "backup.png");

        // The directory a drive letter stands for is shown beside it.
        auto* drivePath = Child<QLabel>(form, "lblDrivePath");
        QCOMPARE(drivePath->text(), QString::fromStdString(driveA.string()));
        Child<QComboBox>(form, "cbDisk")->setCurrentIndex(1);
        QCOMPARE(drivePath->text(), QString::fromStdString(driveB.string()));
        // Back to the drive without a directory, so that the first click meets the error.
        Child<QComboBox>(form, "cbDisk")->setCurrentIndex(0);

        // Drive A has no medium: the error, and the dialog stays.
        backup->click();
        QCOMPARE(m_prompts.shown.back().kind, BoxKind::Error);
        QCOMPARE(form.result(), int(QDialog::Rejected));

        // Drops the error message, so the two messages of the successful run can be counted from
        // zero.
        m_prompts = ScriptedPrompts();
        Child<QComboBox>(form, "cbDisk")->setCurrentIndex(1);
        backup->click();
        QCOMPARE(m_prompts.shown.size(), std::size_t{2});
        QCOMPARE(m_prompts.shown[0].text, (driveB / "DATA005.ZIP").string());
        QCOMPARE(m_prompts.shown[1].text, std::string("Backup complete."));
        QVERIFY(std::filesystem::exists(driveB / "DATA005.ZIP"));
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }
};

// Supplies main() with a QApplication and runs the slots, with initTestCase() once at the start
// and init() before each case.
QTEST_MAIN(MaintenanceFormsTest)
#include "MaintenanceFormsTest.moc"
