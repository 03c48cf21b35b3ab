// The file choices: the Qt dialog the program installs, set up from a request (not shown,
// so nothing waits on it), and the default suffix every answer gets.
#include <gtest/gtest.h>

#include <QFileDialog>

#include "model/forms/QtFileChoices.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/TestUtil.h"
#include "tests/reports/QtSupport.h"

using ardmark::ChooseFile;
using ardmark::FileRequest;
using ardmark::forms::QtFileChoices;
namespace fs = std::filesystem;

// Building the dialog without showing it lets the test read each setting back through Qt's own
// getters.
TEST(QtFileChoices, TheDialogIsSetUpFromTheRequest) {
    // Qt needs an application object before any widget is constructed, so this call has to stay
    // ahead of MakeDialog.
    ardmark::test::TheApplication();
    ardmark::test::TempDir dir;
    auto save = QtFileChoices::MakeDialog({.kind = FileRequest::Kind::Save,
                                           .caption = "Save Export File As",
                                           .start = dir / "Upload.txt",
                                           .filter = "Export File (*.txt)",
                                           .defaultSuffix = "txt",
                                           .objectName = "SaveDialog1"},
                                          nullptr);
    EXPECT_EQ(save->windowTitle(), QStringLiteral("Save Export File As"));
    EXPECT_EQ(save->objectName(), QStringLiteral("SaveDialog1"));
    // Qt splits a filter string at ";;", and this one has none, so it comes back as a one-entry
    // list.
    EXPECT_EQ(save->nameFilters(), QStringList{QStringLiteral("Export File (*.txt)")});
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, which a save needs; the open dialog below
    // uses ExistingFile instead.
    EXPECT_EQ(save->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("txt"));
    // A save opens in the proposed file's directory with its name filled in.
    EXPECT_EQ(fs::path(save->directory().absolutePath().toStdString()), dir.path());
    EXPECT_EQ(save->selectedFiles(),
              QStringList{QString::fromStdString((dir / "Upload.txt").string())});

    // Here start is the directory itself rather than a file in it, and the dialog must open in
    // that directory, not in its parent.
    auto open = QtFileChoices::MakeDialog(
        {.kind = FileRequest::Kind::Open, .caption = "Add Attachment", .start = dir.path()},
        nullptr);
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(fs::path(open->directory().absolutePath().toStdString()), dir.path());

    auto folder = QtFileChoices::MakeDialog(
        {.kind = FileRequest::Kind::Directory, .caption = "Path to TOLK_CPT", .start = dir.path()},
        nullptr);
    EXPECT_EQ(folder->fileMode(), QFileDialog::Directory);
    // ShowDirsOnly takes effect only in Directory mode, so the two checks belong together.
    EXPECT_TRUE(folder->testOption(QFileDialog::ShowDirsOnly));
}

TEST(FileChoices, ChosenNamesGetTheDefaultSuffixOnlyWithoutAnExtension) {
    struct Case {
        FileRequest::Kind kind;
        const char* answer;
        const char* suffix;
        const char* chosen;
    };
    // With suffix "txt", "/x/toCollege" gains ".txt" while "/x/toCollege.dat" keeps its own
    // extension. The Directory row also passes "txt", yet "/x/qta" must come back unchanged, so
    // the kind matters as well as the missing extension.
    const Case cases[] = {
        {FileRequest::Kind::Save, "/x/toCollege", "txt", "/x/toCollege.txt"},
        {FileRequest::Kind::Save, "/x/toCollege.dat", "txt", "/x/toCollege.dat"},
        {FileRequest::Kind::Open, "/x/FORM1", "", "/x/FORM1"},
        {FileRequest::Kind::Directory, "/x/qta", "txt", "/x/qta"},
    };
    for (const auto& c : cases) {
        // A new script for each row keeps one row's answers and requests out of the next.
        ardmark::test::ScriptedFileChoices files;
        files.answers = {fs::path(c.answer)};
        auto chosen = ChooseFile({.kind = c.kind, .defaultSuffix = c.suffix});
        // ASSERT leaves the test here on an empty result, before the dereference below.
        ASSERT_TRUE(chosen) << c.answer;
        EXPECT_EQ(*chosen, fs::path(c.chosen)) << c.answer;
    }
}

TEST(FileChoices, NothingIsChosenWhenCancelledOrWithNoneInstalled) {
    // This runs before any scripted choices exist in the test, so ChooseFile has nobody to ask and
    // must return nullopt.
    EXPECT_EQ(ChooseFile({.caption = "no choices installed"}), std::nullopt);
    {
        ardmark::test::ScriptedFileChoices outer;
        {
            ardmark::test::ScriptedFileChoices inner;
            inner.answers = {fs::path("")};
            EXPECT_EQ(ChooseFile({}), std::nullopt);  // an empty answer is no choice
            // The request is recorded even though its answer counts as no choice.
            EXPECT_EQ(inner.requests.size(), 1u);
        }
        // The inner choices gone, the outer ones answer again.
        EXPECT_EQ(ChooseFile({}), std::nullopt);
        // A count of one shows that the inner request never reached the outer choices.
        EXPECT_EQ(outer.requests.size(), 1u);
    }
}
