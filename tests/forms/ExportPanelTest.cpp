/*
 * Checks the export panel in its two modes, Export and Upload, over two students stored by the
 * letter fixture. The panel shows how many fields are chosen, opens the field dialog, and writes
 * the file for the SSNs its source callback hands over. Both cases share the fixture's directory:
 * the field choice made for Export is saved there, while the Upload case still starts from the
 * built-in choice. Dialog handlers are registered before the click that opens the dialog, since
 * that click returns only after the dialog has closed.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

#include "reports/forms/ExportPanel.h"
#include "reports/forms/PreviewForm.h"
#include "reports/forms/SelectFieldsForm.h"
#include "store/IniFile.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"
#include "tests/reports/LetterFixture.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::test::ScriptedPrompts;

namespace fs = std::filesystem;

using ardmark::test::Child;
using ardmark::test::Shot;
using ardmark::test::WhenModal;

namespace {

// The text of the label of that name.
QString Label(const QWidget& w, const char* name) {
    // A label that does not exist yields a marker text, so the comparison in the test fails and
    // shows it instead of following a null pointer.
    auto* label = w.findChild<QLabel*>(QString::fromUtf8(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// QVERIFY2 returns from the function it stands in, so a missing button fails the test but ends
// just this helper; the caller carries on with its next line.
void Click(const QWidget& w, const char* name) {
    auto* button = w.findChild<QPushButton*>(QString::fromUtf8(name));
    QVERIFY2(button, name);
    button->click();
}

}  // namespace

class ExportPanelTest : public QObject {
    Q_OBJECT

    test::LetterData data;
    // These references point into `data`, which has to stay declared above them: members are
    // initialised in the order of declaration.
    const test::TempDir& root = data.root;
    ProgramState state;
    const Clock& clock = data.clock;

    // Builds the callback the panel uses to learn whom to export. GARCIA's number comes first
    // although SMITH was stored first, and the file expected below has GARCIA first too.
    ExportRecordsSource Selection() const {
        return [] {
            ExportRecords records;
            records.page = reports::ExportPage::Selection;
            records.ssns = {"123-45-6789", "987-65-4321"};
            return records;
        };
    }

private Q_SLOTS:
    // The state is copied at the end, when the fixture has made its selection and stored both
    // students. Panels built later take this copy.
    void initTestCase() {
        data.Select(998);
        data.Student("987-65-4321", "SMITH", "ANN");
        data.Student("123-45-6789", "GARCIA", "MARIA");
        state = data.state;
    }

    // The count is followed through one change: two built-in fields, less Last Name, plus Test and
    // Age, make three. It has to agree in the dialog, in the panel after OK, and in a panel
    // created later.
    void selectFieldsDialogChoosesFieldsAndTheCountFollows() {
        ScriptedPrompts prompts;
        TExportPanel panel(state, reports::ExportMode::Export, reports::ExportSource::Master,
                           prompts, clock, Selection());
        QCOMPARE(panel.findChild<QPushButton*>(QStringLiteral("btnExportUpload"))->text(),
                 QStringLiteral("&Export"));
        // Before any choice was saved the built-in one counts.
        QCOMPARE(Label(panel, "Label7"), QStringLiteral("Fields Selected: 2"));

        // WhenModal stays quiet when its window never comes, so this flag is what proves that the
        // checks inside the handler ran at all.
        bool seen = false;
        WhenModal<TSelectFieldsForm>([&](TSelectFieldsForm* d) {
            seen = true;
            Shot(*d, "select-fields.png");
            QCOMPARE(d->windowTitle(), QStringLiteral("Select Fields for Export File"));
            // The choice the window counts shows ticked.
            QCOMPARE(d->ChosenCount(), 2);
            QCOMPARE(d->ItemOf(QStringLiteral("Social Security Number"))->checkState(0),
                     Qt::Checked);
            QCOMPARE(d->ItemOf(QStringLiteral("Last Name"))->checkState(0), Qt::Checked);
            QCOMPARE(d->ItemOf(QStringLiteral("First Name"))->checkState(0), Qt::Unchecked);
            // "Scores" cannot be ticked itself, whereas "AQ1 " can. Captions are matched exactly,
            // including the trailing blank.
            QVERIFY(!(d->ItemOf(QStringLiteral("Scores"))->flags() & Qt::ItemIsUserCheckable));
            QVERIFY(d->ItemOf(QStringLiteral("AQ1 "))->flags() & Qt::ItemIsUserCheckable);
            d->ItemOf(QStringLiteral("Last Name"))->setCheckState(0, Qt::Unchecked);
            for (const char* caption : {"Test", "Age"})
                d->ItemOf(QString::fromUtf8(caption))->setCheckState(0, Qt::Checked);
            // The order of the captions is part of the check. The open dialog gives Test before
            // Age, while the panel gives Age before Test once the choice has been saved.
            QCOMPARE(d->Tree().ChosenCaptions(),
                     (std::vector<std::string>{"Social Security Number", "Test", "Age"}));
            Click(*d, "btnOK");
        });
        Click(panel, "btnSelected");
        QVERIFY(seen);
        QCOMPARE(Label(panel, "Label7"), QStringLiteral("Fields Selected: 3"));
        Shot(panel, "export-panel.png");
        QVERIFY(fs::exists(state.setupDir / "EXPORT.TVW"));
        QCOMPARE(panel.Tree().ChosenCaptions(),
                 (std::vector<std::string>{"Social Security Number", "Age", "Test"}));

        // Cancel keeps the saved choice; the dialog opens on it.
        const std::string saved = test::ReadFile(state.setupDir / "EXPORT.TVW");
        seen = false;
        WhenModal<TSelectFieldsForm>([&](TSelectFieldsForm* d) {
            seen = true;
            QCOMPARE(d->ChosenCount(), 3);
            d->ItemOf(QStringLiteral("Age"))->setCheckState(0, Qt::Unchecked);
            QCOMPARE(d->ChosenCount(), 2);
            Click(*d, "btnCancel");
        });
        Click(panel, "btnSelected");
        QVERIFY(seen);
        QCOMPARE(Label(panel, "Label7"), QStringLiteral("Fields Selected: 3"));
        QCOMPARE(test::ReadFile(state.setupDir / "EXPORT.TVW"), saved);

        // A later window opens on the saved choice.
        TExportPanel again(state, reports::ExportMode::Export, reports::ExportSource::Master,
                           prompts, clock, Selection());
        QCOMPARE(Label(again, "Label7"), QStringLiteral("Fields Selected: 3"));
        QVERIFY(prompts.shown.empty());
    }

    // The built-in two fields apply here even though the case before saved three, because that
    // choice was made for the Export mode and this panel is in Upload mode.
    void uploadPanelSavesAsWritesTheFileAndPrintsItsFormat() {
        ScriptedPrompts prompts;
        TExportPanel panel(state, reports::ExportMode::Upload, reports::ExportSource::Master,
                           prompts, clock, Selection());
        auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("edtFilename"));
        QVERIFY(edit->isReadOnly());
        // The path the file is written to, as it is.
        QCOMPARE(edit->text(),
                 QString::fromStdString((root.path() / "UPLOAD/Upload.txt").string()));
        QCOMPARE(panel.findChild<QPushButton*>(QStringLiteral("btnExportUpload"))->text(),
                 QStringLiteral("&Upload"));
        QVERIFY(panel.findChild<QRadioButton*>(QStringLiteral("rbDelimited"))->isChecked());

        // Save As proposes the file written now; the name chosen gets its .txt and is written
        // to the INI file at once.
        test::ScriptedFileChoices files;
        // The answer carries no extension on purpose: toCollege has to come back as toCollege.txt
        // in the panel, in the edit field and in the INI file.
        files.answers = {root.path() / "toCollege"};
        Click(panel, "btnSaveAs");
        QCOMPARE(files.requests.size(), std::size_t{1});
        QCOMPARE(files.requests[0].kind, FileRequest::Kind::Save);
        QCOMPARE(files.requests[0].caption, std::string("Save Export File As"));
        QCOMPARE(files.requests[0].filter, std::string("Export File (*.txt)"));
        QCOMPARE(files.requests[0].start, root.path() / "UPLOAD/Upload.txt");
        const std::string out = (root.path() / "toCollege.txt").string();
        QCOMPARE(panel.Filename(), out);
        QCOMPARE(edit->text(), QString::fromStdString(out));
        store::IniFile ini(root.path() / "ARDMARK.ini");
        QCOMPARE(ini.ReadString("Upload", "Filename", ""), out);

        panel.findChild<QRadioButton*>(QStringLiteral("rbFixed"))->setChecked(true);
        Click(panel, "btnExportUpload");
        QVERIFY(panel.LastResult().fileWritten);
        // The built-in choice: SSN and last name, fixed.
        QCOMPARE(test::ReadFile(out), "123456789GARCIA" + std::string(25, ' ') + "\r\n" +
                                          "987654321SMITH" + std::string(26, ' ') + "\r\n\x1A");
        QCOMPARE(prompts.shown.size(), std::size_t{1});
        // The message is compared exactly, with its two blanks after "Upload" and its line break
        // written as LF CR, the reverse of the order used in the file.
        QCOMPARE(prompts.shown[0].text,
                 "Upload  file: " + out + "\n\rwas created containing: 2 records.");

        bool seen = false;
        WhenModal<TPreviewForm>([&](TPreviewForm* preview) {
            seen = true;
            QCOMPARE(preview->Content().title, std::string("Import File Structure"));
            Shot(*preview, "export-structure-preview.png");
            preview->reject();
        });
        Click(panel, "btnPrintFormat");
        QVERIFY(seen);

        panel.SaveSettings();
        // The INI object was filled before SaveSettings ran, so it has to read the file again to
        // see the new values. FileType "2" is what the fixed format chosen above is stored as.
        ini.Reload();
        QCOMPARE(ini.ReadString("Upload", "FileType", ""), std::string("2"));
        QCOMPARE(ini.ReadString("Upload", "Filename", ""), out);
    }
};

QTEST_MAIN(ExportPanelTest)
#include "ExportPanelTest.moc"
