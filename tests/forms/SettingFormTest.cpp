// "Settings": its pages by access level, what OK and Cancel write, the scanner-type rule and
// the connection test.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include "admin/Settings.h"
#include "admin/forms/SettingForm.h"
#include "model/IniKeys.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using ardmark::forms::TSettingForm;
namespace k = ardmark::store::inikeys;

namespace {

// Every test makes its own Root, so settings saved in one cannot reach another. The order of the
// members matters: C++ builds them as declared, so dir, prompts and clock are ready when the
// constructor body hands them to BuildRoot, and the temporary directory, built first and destroyed
// last, outlives state.
struct Root {
    Root() {
        // A QVERIFY here would just return from the constructor and let the test run on with a
        // half-built root, so a failed build ends the whole program instead.
        if (!test::BuildRoot(dir.path(), prompts, clock)) qFatal("no data root");
        state = ProgramState::ForRoot(dir.path());
        // The installation's own row, which the data root is built with.
        store::Table inst(state.setupDir, "INSTID");
        // The row is edited where the table stands after Open, with no search, so BuildRoot must
        // have put it there first. The college and administrator set here are the values the tests
        // later expect to find shown or unchanged.
        inst.Open();
        inst.Edit();
        inst.SetString("CODE", "0042");
        inst.SetString("COLLEGE", "Alpha College");
        inst.SetString("STATE", "MO");
        inst.SetString("TESTADMIN", "Tess Admin");
        inst.Post();
    }
    // Makes a new IniFile for each call, so a check made after OK reads what is on disk then and
    // not a copy held from before the form wrote.
    std::string Ini(const store::IniKey& key) const {
        return store::IniFile(dir.path() / k::ArdmarkIni).ReadString(key);
    }
    test::TempDir dir;
    test::ScriptedPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    ProgramState state;
};

}  // namespace

// QTest runs each private slot as one test. A failed QVERIFY or QCOMPARE returns from its slot, so
// later steps may rely on the earlier ones having held.
class SettingFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagesAndWhatOkWrites() {
        Root r;
        // The level must be set before the form is built from the state. At 100 pages 1 and 3 are
        // visible; belowFullAccessAndCancel shows that 90 hides both.
        r.state.accessLevel = 100;
        TSettingForm form(r.state, r.prompts);
        QVERIFY(form.Opened());
        QCOMPARE(form.windowTitle(), QStringLiteral("Settings"));
        auto* pages = test::Child<QTabWidget>(form, "Notebook1");
        QCOMPARE(pages->tabText(0), QStringLiteral("&Institution"));
        QVERIFY(pages->isTabVisible(1) && pages->isTabVisible(3));
        QCOMPARE(test::Child<QLineEdit>(form, "edtCollege")->text(),
                 QStringLiteral("Alpha College"));
        QCOMPARE(test::Child<QLineEdit>(form, "edtPort")->text(), QStringLiteral("25"));
        // Scanner type never set: nothing chosen, the comm-port group off.
        QVERIFY(!test::Child<QRadioButton>(form, "rbWKQ")->isChecked());
        QVERIFY(!test::Child<QRadioButton>(form, "rbOptigraf")->isChecked());
        QVERIFY(!test::Child<QGroupBox>(form, "rgOptigrafCommPort")->isEnabled());
        // Tab indexes start at 0 but the picture names at 1, so page 0 is saved as
        // settings-page1.png.
        for (int page = 0; page < 4; ++page) {
            pages->setCurrentIndex(page);
            test::Shot(form, ("settings-page" + std::to_string(page + 1) + ".png").c_str());
        }
        // The e-mail page's two groups line up: their fields start in one column.
        form.show();
        // The page must be current and the window exposed before positions are measured, because
        // Qt may not have laid out a hidden page yet.
        pages->setCurrentIndex(3);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget* email = pages->currentWidget();
        // A widget's own x() is relative to its parent, and fields in different group boxes have
        // different parents. Mapping to the page gives numbers that can be compared.
        auto left = [&](const char* name) {
            auto* field = test::Child<QLineEdit>(form, name);
            return field->mapTo(email, QPoint(0, 0)).x();
        };
        for (const char* name : {"edtName", "edtCopyRecipient", "edtPort"})
            QCOMPARE(left(name), left("edtHost"));

        test::Child<QRadioButton>(form, "rbOptigraf")->click();
        QVERIFY(test::Child<QGroupBox>(form, "rgOptigrafCommPort")->isEnabled());
        // The port is chosen while its group is enabled. Going back to rbWKQ disables the group
        // without clearing the choice, which is why the file later holds scanner type 1 together
        // with comm port 2.
        test::Child<QRadioButton>(form, "rbCom2")->setChecked(true);
        test::Child<QRadioButton>(form, "rbWKQ")->click();  // the port keeps its choice
        QVERIFY(!test::Child<QGroupBox>(form, "rgOptigrafCommPort")->isEnabled());
        test::Child<QLineEdit>(form, "edtHost")->setText(QStringLiteral("mail.alpha.test"));
        test::Child<QLineEdit>(form, "edtPassword")->setText(QStringLiteral("pw"));
        test::Child<QLineEdit>(form, "edtCity")->setText(QStringLiteral("Rolla"));

        // A code that is not four digits keeps the dialog open.
        test::Child<QLineEdit>(form, "edtCode")->setText(QStringLiteral("42"));
        // accept() is called directly, with no exec() running. A QDialog's result starts as
        // Rejected, so that value here means the dialog has not been accepted yet, not that
        // someone cancelled it.
        form.accept();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QCOMPARE(r.prompts.shown.back().text,
                 std::string("The Institution Code must be four digits."));
        // The absent flags file shows that the code is checked before this output is written, so a
        // refused OK leaves none of it behind.
        QVERIFY(!std::filesystem::exists(r.dir.path() / "Flags.asc"));
        test::Child<QLineEdit>(form, "edtCode")->setText(QStringLiteral("0042"));
        // The same form is accepted again after one field is corrected. The host, city and scanner
        // choice made before the refusal must still be there to be saved.
        form.accept();
        QCOMPARE(form.result(), int(QDialog::Accepted));

        QCOMPARE(r.Ini(k::EmailHost), std::string("mail.alpha.test"));
        QCOMPARE(r.Ini(k::ScannerType), std::string("1"));
        QCOMPARE(r.Ini(k::ScannerCommPort), std::string("2"));
        QCOMPARE(r.Ini(k::InstitutionState), std::string("Mossouri"));
        QCOMPARE(r.Ini(k::InstitutionCity), std::string("Rolla"));
        // The whole file is compared: 3 + 27 = 30 flag characters, of which the third is 2, then
        // the byte 0x1a and no line break.
        QCOMPARE(test::ReadFile(r.dir.path() / "Flags.asc"), "002" + std::string(27, '0') + "\x1a");

        // Opened again: the password is not shown, only that one is stored.
        TSettingForm again(r.state, r.prompts);
        QVERIFY(test::Child<QLineEdit>(again, "edtPassword")->text().isEmpty());
        QVERIFY(!test::Child<QLineEdit>(again, "edtPassword")->placeholderText().isEmpty());
    }

    // The Zip field shows the form it takes; nine digits typed with or without the dash,
    // or five, are kept as the settings keep them.
    void zipFieldTakesFiveOrNineDigits() {
        const std::pair<const char*, const char*> cases[] = {
            {"123456789", "12345-6789"},
            {"12345-6789", "12345-6789"},
            {"12345", "12345"},
            {"", ""},
        };
        for (const auto& [typed, kept] : cases) {
            // A new root for each case, so a value saved by the case before cannot make this one
            // pass.
            Root r;
            TSettingForm form(r.state, r.prompts);
            auto* zip = test::Child<QLineEdit>(form, "edtZip");
            zip->clear();
            QCOMPARE(zip->displayText(), QStringLiteral("_____-____"));
            // Typing starts where the cursor stands, so it is put on the first position of the
            // mask; false moves it without selecting anything.
            zip->home(false);
            QTest::keyClicks(zip, QString::fromLatin1(typed));
            form.accept();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            store::Table inst(r.state.setupDir, "INSTID");
            inst.Open();
            QCOMPARE(store::TrimSpaces(inst.AsString("ZIP")), std::string(kept));
            inst.Close();
            QCOMPARE(r.Ini(k::InstitutionZip), std::string(kept));
            TSettingForm again(r.state, r.prompts);
            // With an input mask, Qt's text() drops the blanks but keeps the fixed dash, so a
            // stored 12345 would read as "12345-" and an empty one as "-". NormalizeZip brings
            // both to the form that is kept.
            QCOMPARE(
                admin::NormalizeZip(test::Child<QLineEdit>(again, "edtZip")->text().toStdString()),
                std::string(kept));
        }
    }

    void belowFullAccessAndCancel() {
        Root r;
        r.state.accessLevel = 90;
        {
            TSettingForm form(r.state, r.prompts);
            auto* pages = test::Child<QTabWidget>(form, "Notebook1");
            QVERIFY(pages->isTabVisible(0) && pages->isTabVisible(2));
            QVERIFY(!pages->isTabVisible(1) && !pages->isTabVisible(3));
            test::Child<QLineEdit>(form, "edtCollege")->setText(QStringLiteral("Changed"));
            form.reject();
        }
        // The file's name differs from the table's "Alpha College", so the two checks together
        // show that Cancel copied neither the typed text nor the table's value into the file.
        QCOMPARE(r.Ini(k::InstitutionName), std::string("Institution Name"));
        store::Table inst(r.state.setupDir, "INSTID");
        inst.Open();
        QCOMPARE(store::TrimSpaces(inst.AsString("COLLEGE")), std::string("Alpha College"));
        inst.Close();
        {
            TSettingForm form(r.state, r.prompts);
            // OK with nothing changed, at a level where the e-mail page is hidden. The default
            // "(none)" given to the read below tells a missing Host key from one written empty, so
            // a save of the hidden page's blank fields would be noticed.
            form.accept();
        }
        // The e-mail keys and contacts stay as they were.
        QCOMPARE(store::IniFile(r.dir.path() / k::ArdmarkIni).ReadString("Email", "Host", "(none)"),
                 std::string("(none)"));
        store::Table after(r.state.setupDir, "INSTID");
        after.Open();
        QCOMPARE(store::TrimSpaces(after.AsString("TESTADMIN")), std::string("Tess Admin"));
    }

    void connectionTest() {
        Root r;
        r.state.accessLevel = 100;
        TSettingForm form(r.state, r.prompts);
        test::Child<QLineEdit>(form, "edtHost")->setText(QStringLiteral("typed.test"));
        test::Child<QLineEdit>(form, "edtPort")->setText(QStringLiteral("2525"));
        mail::MailSettings asked;
        bool answer = true;
        // The scripted tester stands in for a real connection, so no server is needed. It captures
        // asked and answer by reference: the first brings the settings out to the checks, the
        // second lets a later press fail without setting a new tester.
        form.SetTester(
            [&](const mail::MailSettings& s, const mail::MailListener& l, const mail::KeepGoing&) {
                asked = s;
                l(answer ? mail::MailEvent::Connected : mail::MailEvent::ConnectionFailed, "");
                return answer;
            });
        auto* connectButton = test::Child<QPushButton>(form, "btnConnect");
        auto* disconnectButton = test::Child<QPushButton>(form, "btnDisconnect");
        QVERIFY(!disconnectButton->isEnabled());
        connectButton->click();
        QCOMPARE(asked.host, std::string("typed.test"));  // the page's fields, not the file
        QCOMPARE(asked.port, std::string("2525"));
        QCOMPARE(r.prompts.shown.back().text,
                 std::string("The test for connection was successful."));
        QVERIFY(!connectButton->isEnabled());
        QVERIFY(disconnectButton->isEnabled());
        disconnectButton->click();
        QVERIFY(connectButton->isEnabled());
        QCOMPARE(test::Child<QStatusBar>(form, "StatusBar1")->currentMessage(),
                 QStringLiteral("Disconnected"));
        // After a failure the Connect button stays enabled for another try, whereas a success
        // disables it until Disconnect is pressed.
        answer = false;
        connectButton->click();
        QCOMPARE(r.prompts.shown.back().text, std::string("Connection Failed."));
        QVERIFY(connectButton->isEnabled());
        form.reject();
        QVERIFY(!std::filesystem::exists(r.dir.path() / "Flags.asc"));
    }
};

// QTEST_MAIN supplies main() with the application object widgets need. The .moc include after it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SettingFormTest)
#include "SettingFormTest.moc"
