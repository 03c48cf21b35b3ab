// The ATB results e-mail: the letter window fills "ARDMARK Email", which sends what its fields
// say and keeps them through a failure.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include "mail/forms/EmailForm.h"
#include "model/IniKeys.h"
#include "reports/forms/LetterForm.h"
#include "store/IniFile.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/cli/AtbPeriod.h"
#include "tests/forms/FormTestHelpers.h"
#include "tests/reports/LetterFixture.h"

using namespace ardmark;
using ardmark::forms::TEmailForm;
using ardmark::forms::TLetterForm;
using ardmark::store::Date;
namespace fs = std::filesystem;

namespace {

// Sets up two students of one institution with an assessment each, which is where the "2 students"
// in the message text comes from. One of them has no first name.
void FillAtb(test::LetterData& d) {
    d.Select(999);
    d.Student("111-11-1111", "GARCIA", "MARIA", "ABCD");
    d.Student("222-22-2222", "NGUYEN", "", "ABCD");
    d.Assessment("111-11-1111", "L01", Date(2026, 10, 1), 97);
    d.Assessment("222-22-2222", "L02", Date(2026, 10, 1), 50);
    test::AddAlphaInstitution(d.state.setupDir);
    store::IniFile ini(d.state.appDir / store::inikeys::ArdmarkIni);
    ini.WriteString(store::inikeys::EmailHost, "mail.test");
    ini.WriteString(store::inikeys::EmailName, "Scoring Service");
    ini.WriteString(store::inikeys::EmailAddress, "scoring@service.test");
    // The dialogs take their mail settings from this file when they are constructed, so it has to
    // be saved before one is opened.
    ini.Save();
}

}  // namespace

// Each test builds its own LetterData, so settings changed in one do not reach another. The help
// hook is different: it is set on TEmailForm itself, not on one dialog, and outlives the dialogs.
class LetterEmailTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theLetterWindowFillsTheDialogAndItSends() {
        test::LetterData d;
        FillAtb(d);
        d.state.accessLevel = 100;
        TLetterForm form(d.state, TLetterForm::Letter, reports::DataSource::Master,
                         QStringLiteral("Letter"), d.prompts, d.clock);
        QVERIFY(form.Opened());
        // The e-mail is put together from what is chosen here, so the page, the rows and the code
        // are set before btnEmail is clicked.
        test::Child<QTabWidget>(form, "Notebook1")->setCurrentIndex(1);
        test::Child<QTableView>(form, "wwDBGrid2")->selectAll();
        test::Child<QComboBox>(form, "LookUpCode")->setCurrentIndex(1);

        // Declared outside the hook and captured by reference, so what happened inside the dialog
        // can still be checked once it is gone.
        std::vector<mail::MailMessage> sent;
        int successes = 0;
        bool opened = false;
        // Receives the filled dialog and runs within the click on btnEmail further down. A failed
        // check returns from the hook alone, so the counts after that click also tell whether it
        // got to its end.
        form.SetEmailHook([&](TEmailForm& email) {
            opened = true;
            QCOMPARE(email.windowTitle(), QStringLiteral("ARDMARK Email"));
            QCOMPARE(test::Child<QLineEdit>(email, "edtFrom")->text(),
                     QStringLiteral("Scoring Service <scoring@service.test >"));
            QCOMPARE(test::Child<QComboBox>(email, "edtTo")->currentText(),
                     QStringLiteral("Carl Contact <carl@alpha.test>"));
            QCOMPARE(test::Child<QLineEdit>(email, "edtCC")->text(),
                     QStringLiteral("Tess Admin <tess@alpha.test>"));
            QCOMPARE(test::Child<QLineEdit>(email, "edtSubject")->text(),
                     QStringLiteral("VOLRA ATB Results for Alpha College (ABCD)"));
            auto* list = test::Child<QListWidget>(email, "lbAttachments");
            // Comes before item(1) is used, since item() returns null for a row that does not
            // exist.
            QCOMPARE(list->count(), 3);
            QVERIFY(list->item(1)->text().endsWith(QStringLiteral("ATBFile.csv")));
            QVERIFY(test::Child<QPlainTextEdit>(email, "memMessage")
                        ->toPlainText()
                        .contains(QStringLiteral("The tests results, for 2 students, are: ")));
            test::Shot(email, "email-form.png");

            // A failure keeps every field and says why.
            email.SetSender([&](const mail::MailSettings&, const mail::MailMessage& m,
                                const mail::MailListener& l, const mail::KeepGoing&) {
                // Takes the place of a mail server: it records the message, reports the refused
                // recipient and then the failure through the listener, and returns false.
                sent.push_back(m);
                l(mail::MailEvent::RecipientRefused, "carl@alpha.test");
                l(mail::MailEvent::Failure, "The server refused carl@alpha.test.");
                return false;
            });
            test::Child<QPushButton>(email, "btnSend")->click();
            QCOMPARE(test::Child<QStatusBar>(email, "StatusBar1")->currentMessage(),
                     QStringLiteral("Failure"));
            // The refusal becomes a message of its own with the address put into its text. The
            // search goes through all recorded messages, so their number and order do not matter.
            QVERIFY(std::any_of(d.prompts.shown.begin(), d.prompts.shown.end(), [](auto& s) {
                return s.text == "Recipient \"carl@alpha.test\" not found";
            }));
            QCOMPARE(test::Child<QLineEdit>(email, "edtCC")->text(),
                     QStringLiteral("Tess Admin <tess@alpha.test>"));

            // Chosen from the drop-down, "To" is the test administrator.
            auto* to = test::Child<QComboBox>(email, "edtTo");
            int row = to->findText(QStringLiteral("ABCD  Alpha College"));
            // findText returns -1 when there is no such entry, and the check stops the hook before
            // that is passed on as a row.
            QVERIFY(row >= 0);
            // Calls the handler directly, in place of opening the list and choosing an entry with
            // the mouse.
            email.edtToCloseUp(row);
            QCOMPARE(test::Child<QComboBox>(email, "edtTo")->currentText(),
                     QStringLiteral("Tess Admin <tess@alpha.test>"));
            email.SetSender([&](const mail::MailSettings&, const mail::MailMessage& m,
                                const mail::MailListener& l, const mail::KeepGoing&) {
                // This sender replaces the failing one, so the second click on the same dialog
                // succeeds with the fields that the failure left behind.
                sent.push_back(m);
                l(mail::MailEvent::Success, "");
                return true;
            });
            email.SetSuccessPrompt([&](const QString& to) {
                // Counts the calls and answers true if the text is the newly chosen recipient,
                // which checks the argument from inside the callback.
                ++successes;
                return to == QStringLiteral("Tess Admin <tess@alpha.test>");
            });
            test::Child<QPushButton>(email, "btnSend")->click();
            QCOMPARE(email.result(), int(QDialog::Accepted));
        });
        test::Child<QPushButton>(form, "btnEmail")->click();
        QVERIFY(opened);
        // One failed and one successful attempt. Entry 1 is the second, and its three attachments
        // show that the failure removed none.
        QCOMPARE(sent.size(), std::size_t{2});
        QCOMPARE(sent[1].to, std::string("Tess Admin <tess@alpha.test>"));
        QCOMPARE(sent[1].attachments.size(), std::size_t{3});
        QCOMPARE(successes, 1);
    }

    void sendIsEnabledByFromToAndSubject() {
        test::LetterData d;
        FillAtb(d);
        TEmailForm email(d.state.appDir, d.state.setupDir, d.prompts);
        QVERIFY(email.Opened());
        auto* send = test::Child<QPushButton>(email, "btnSend");
        auto* remove = test::Child<QPushButton>(email, "btnRemove");
        // From is already filled from the settings, so the missing To and subject are what keep
        // Send disabled here.
        QVERIFY(!send->isEnabled());
        QVERIFY(!remove->isEnabled());
        email.SetTo(QStringLiteral("a@b.test"));
        email.SetSubject(QStringLiteral("Hi"));
        QVERIFY(send->isEnabled());
        // To and subject are still filled, so clearing From alone must disable Send again.
        test::Child<QLineEdit>(email, "edtFrom")->clear();
        QVERIFY(!send->isEnabled());
        email.AddAttachment("/tmp/x.txt");
        QVERIFY(remove->isEnabled());

        // Settings without a host: said once at opening, the dialog opens all the same.
        store::IniFile ini(d.state.appDir / store::inikeys::ArdmarkIni);
        ini.WriteString(store::inikeys::EmailHost, "");
        ini.Save();
        // Drops whatever the first dialog reported, so the single message counted below belongs to
        // the second one.
        d.prompts.shown.clear();
        TEmailForm bare(d.state.appDir, d.state.setupDir, d.prompts);
        QVERIFY(bare.Opened());
        QCOMPARE(d.prompts.shown.size(), std::size_t{1});
        QCOMPARE(d.prompts.shown[0].text,
                 std::string("Unable to send Email.  Email for ARDMARK has not been setup.\n\r"
                             "Enter parameters for Email using the Setup ARDMARK Email menu "
                             "option."));
    }

    // Each activation, not only the first, blanks the status line; "&Help" shows what the
    // program gave the dialog, over it.
    void statusIsBlankedOnEveryActivationAndHelpIsTheProgramsOwn() {
        test::LetterData d;
        FillAtb(d);
        {
            // Built before a hook is set, so Help has nothing to show and its button is disabled.
            TEmailForm email(d.state.appDir, d.state.setupDir, d.prompts);
            QVERIFY(!test::Child<QPushButton>(email, "btnHelp")->isEnabled());
        }
        std::vector<QWidget*> helpedOver;
        // Set before the next dialog is built, which then has its Help button enabled. The hook
        // receives the dialog as parent, and the recorded pointer is compared with it below.
        TEmailForm::SetHelpHook([&](QWidget* parent) { helpedOver.push_back(parent); });
        TEmailForm email(d.state.appDir, d.state.setupDir, d.prompts);
        auto* status = test::Child<QStatusBar>(email, "StatusBar1");
        for (int round = 0; round < 2; ++round) {
            // Written again in each round; otherwise the second would just find the blank left by
            // the first. sendEvent delivers at once and does not take ownership, so the event can
            // live on the stack.
            status->showMessage(QStringLiteral("Failure"));
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(&email, &activate);
            QCOMPARE(status->currentMessage(), QStringLiteral(" "));
        }
        auto* help = test::Child<QPushButton>(email, "btnHelp");
        QCOMPARE(help->text(), QStringLiteral("&Help"));
        QVERIFY(help->isEnabled());
        help->click();
        QCOMPARE(helpedOver, std::vector<QWidget*>{&email});
        // The hook refers to the local helpedOver, which ends with this function, so it has to be
        // cleared before the function returns.
        TEmailForm::SetHelpHook({});
    }

    void addAttachesTheChosenFile() {
        test::LetterData d;
        FillAtb(d);
        TEmailForm email(d.state.appDir, d.state.setupDir, d.prompts);
        test::ScriptedFileChoices files;
        // Used in order: the first click gets a path, and the second gets nullopt, which stands
        // for a cancelled dialog.
        files.answers = {fs::path("/data/report.pdf"), std::nullopt};
        auto* list = test::Child<QListWidget>(email, "lbAttachments");
        auto* add = test::Child<QPushButton>(email, "btnAdd");
        add->click();
        // The file choices object was not passed to the dialog, yet it records the request, so it
        // must exist before the button is clicked.
        QCOMPARE(files.requests.size(), std::size_t{1});
        QCOMPARE(files.requests[0].kind, FileRequest::Kind::Open);
        QCOMPARE(files.requests[0].caption, std::string("Add Attachment"));
        QCOMPARE(files.requests[0].start, d.state.appDir);
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QStringLiteral("/data/report.pdf"));
        // Cancelled, nothing is added.
        add->click();
        QCOMPARE(list->count(), 1);
    }
};

// Supplies main() with a QApplication for the widgets; the moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(LetterEmailTest)
#include "LetterEmailTest.moc"
