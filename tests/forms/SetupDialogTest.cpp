// The first start's set-up window: init's questions with init's checks, then the root set up.

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "admin/Passwords.h"
#include "main/forms/SetupDialog.h"
#include "model/Installation.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using ardmark::forms::SetupDialog;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

class SetupDialogTest : public QObject {
    Q_OBJECT

private:
    // Answers go in by position: service user name, service code, then the first passwords of
    // MASTERPASSWORD and VOLRA. Each list used here gives all four, so no text from the case
    // before remains in a field.
    static void Fill(SetupDialog& dialog, const std::vector<std::string>& answers) {
        for (std::size_t i = 0; i < answers.size(); ++i)
            dialog.Answer(i)->setText(QString::fromStdString(answers[i]));
    }

private Q_SLOTS:
    void refusesWhatInitRefusesThenSetsTheRootUp() {
        TempDir root, frontEnd;
        ScriptedPrompts prompts;
        SetupDialog dialog(root.path(), prompts);
        // The front-end directory is chosen with "Browse..." (a cancel changes nothing).
        ardmark::test::ScriptedFileChoices files;
        // One answer for each of the two clicks; nullopt is the cancel. The directory chosen by
        // the first click must still be in the field after the second.
        files.answers = {frontEnd.path(), std::nullopt};
        auto* browse = dialog.findChild<QPushButton*>(QStringLiteral("btnBrowse"));
        QVERIFY(browse);
        browse->click();
        browse->click();
        QCOMPARE(files.requests.size(), std::size_t{2});
        QCOMPARE(files.requests[0].kind, ardmark::FileRequest::Kind::Directory);
        QCOMPARE(dialog.FrontEnd()->text(), QString::fromStdString(frontEnd.path().string()));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Each answer checked as init checks it; the first wrong one is told, nothing written.
        const struct {
            // Each row has a single wrong answer among valid ones, so the message can come from
            // that check alone: "MA" has 2 characters where 3 to 15 are wanted, and the empty last
            // password has 0.
            std::vector<std::string> answers;
            const char* problem;
        } refused[] = {
            {{"Z", "12345", "MASTR", "VOLRA1"}, "Service user name must have 2 characters."},
            {{"ZZ", "12a45", "MASTR", "VOLRA1"}, "Service code must be digits."},
            {{"ZZ", "12345", "MA", "VOLRA1"},
             "Initial password of MASTERPASSWORD must have 3 to 15 characters."},
            {{"ZZ", "12345", "MASTR", ""},
             "Initial password of VOLRA must have 3 to 15 characters."},
        };
        for (const auto& c : refused) {
            Fill(dialog, c.answers);
            // Cleared before the press, so the count of 1 covers this press and no earlier one.
            prompts.shown.clear();
            QTest::mouseClick(dialog.SetUpButton(), Qt::LeftButton);
            QCOMPARE(prompts.shown.size(), std::size_t{1});
            QCOMPARE(prompts.shown.front().kind, ardmark::BoxKind::Error);
            QCOMPARE(QString::fromStdString(prompts.shown.front().text),
                     QString::fromLatin1(c.problem));
            QVERIFY(dialog.isVisible());
            // Reading the installation back must give nothing: a refusal comes before the root is
            // written, and the window stays open for the next answers.
            QVERIFY(!ardmark::store::ReadInstallation(root.path()));
        }

        Fill(dialog, {"ZZ", "12345", "MASTR", "VOLRA1"});
        prompts.shown.clear();
        QTest::mouseClick(dialog.SetUpButton(), Qt::LeftButton);
        // Other kinds of message may appear during a successful set-up; an error may not, and its
        // text is printed if one does.
        for (const auto& s : prompts.shown)
            QVERIFY2(s.kind != ardmark::BoxKind::Error, s.text.c_str());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        auto install = ardmark::store::ReadInstallation(root.path());
        QVERIFY(install && install->Complete());
        QCOMPARE(install->frontEndDir, frontEnd.path().string());
        // The passwords given are the accounts' first ones, as init keeps them.
        QVERIFY(ardmark::admin::VerifySecret(install->masterPasswordHash, "MASTR"));
        QVERIFY(ardmark::admin::VerifySecret(install->volraPasswordHash, "VOLRA1"));
        // Setting up also makes the zpx directory inside the chosen front-end directory, where
        // FindPlaces looks for the server.
        QVERIFY(std::filesystem::is_directory(frontEnd / "zpx"));
    }
};

QTEST_MAIN(SetupDialogTest)
#include "SetupDialogTest.moc"
