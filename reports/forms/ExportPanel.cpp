/*
 * Lets the user set up and start an export or upload of student records. The constructor loads the
 * saved field choice and settings; the button handlers then change m_tree and m_filename, the two
 * values that the printed structure and the export share. Which students are written is not kept
 * here but asked from the m_records callback when the export button is clicked. The field choice
 * goes to its file on OK and the file name on Save As, while the format is stored only through
 * SaveSettings.
 */
#include "reports/forms/ExportPanel.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <system_error>

#include "model/FileChoices.h"
#include "model/Helpers.h"
#include "reports/ExportListing.h"
#include "reports/forms/PreviewForm.h"
#include "reports/forms/SelectFieldsForm.h"
#include "reports/forms/WindowLook.h"
#include "store/Errors.h"

namespace ardmark::forms {

using reports::ExportMode;
using reports::FileFormat;

namespace {

QPushButton* Button(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromUtf8(name));
    return b;
}

}  // namespace

// The panel works on its own copy of the state but holds the prompts and the clock by reference,
// so both must outlive it. The widgets are created first because the settings read at the end go
// straight into the label, the edit box and the radio buttons.
TExportPanel::TExportPanel(const ProgramState& state, ExportMode mode, reports::ExportSource source,
                           Prompts& prompts, const Clock& clock, ExportRecordsSource records,
                           QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_mode(mode),
      m_source(source),
      m_prompts(prompts),
      m_clock(clock),
      m_records(std::move(records)) {
    setObjectName(QStringLiteral("Panel2"));

    auto* filenameLabel = new QLabel(QStringLiteral("Filename: "), this);
    m_edtFilename = new QLineEdit(this);
    m_edtFilename->setObjectName(QStringLiteral("edtFilename"));
    ShowReadOnly(m_edtFilename);  // chosen through "Save As"
    filenameLabel->setBuddy(m_edtFilename);
    auto* saveAs = Button("btnSaveAs", QStringLiteral("&Save As"), this);

    m_label7 = new QLabel(this);
    m_label7->setObjectName(QStringLiteral("Label7"));
    auto* selected = Button("btnSelected", QStringLiteral("&Select Fields"), this);

    auto* typeBox = new QGroupBox(QStringLiteral("File &Type"), this);
    typeBox->setObjectName(QStringLiteral("rgFileType"));
    m_rbDelimited = new QRadioButton(QStringLiteral("Delimited"), typeBox);
    m_rbDelimited->setObjectName(QStringLiteral("rbDelimited"));
    m_rbFixed = new QRadioButton(QStringLiteral("Fixed"), typeBox);
    m_rbFixed->setObjectName(QStringLiteral("rbFixed"));
    auto* typeLayout = new QHBoxLayout(typeBox);
    typeLayout->addWidget(m_rbDelimited);
    typeLayout->addWidget(m_rbFixed);

    auto* printFormat = Button("btnPrintFormat", QStringLiteral("&Print Export File Format"), this);
    auto* exportUpload = Button(
        "btnExportUpload",
        mode == ExportMode::Export ? QStringLiteral("&Export") : QStringLiteral("&Upload"), this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(filenameLabel, 0, 0);
    grid->addWidget(m_edtFilename, 0, 1, 1, 2);
    grid->addWidget(saveAs, 0, 3);
    grid->addWidget(m_label7, 1, 1);
    grid->addWidget(selected, 1, 3);
    grid->addWidget(typeBox, 2, 1);
    grid->addWidget(printFormat, 2, 2);
    grid->addWidget(exportUpload, 2, 3);
    grid->setColumnStretch(1, 1);

    connect(saveAs, &QPushButton::clicked, this, &TExportPanel::btnSaveAsClick);
    connect(selected, &QPushButton::clicked, this, &TExportPanel::btnSelectedClick);
    connect(printFormat, &QPushButton::clicked, this, &TExportPanel::btnPrintFormatClick);
    connect(exportUpload, &QPushButton::clicked, this, &TExportPanel::btnExportUploadClick);

    m_tree = reports::LoadFieldChoice(m_state.setupDir, m_mode, m_prompts);
    ShowCount();
    reports::ExportSettings settings = reports::ReadExportSettings(m_state.appDir, m_mode);
    SetFilename(settings.filename);
    (settings.format == FileFormat::Delimited ? m_rbDelimited : m_rbFixed)->setChecked(true);
}

// Asking one button is enough: the two share a group box and exclude each other, so a cleared
// Delimited means Fixed.
FileFormat TExportPanel::Format() const {
    return m_rbDelimited->isChecked() ? FileFormat::Delimited : FileFormat::Fixed;
}

// The label is not bound to the tree, so code that replaces m_tree has to call this afterwards.
void TExportPanel::ShowCount() {
    m_label7->setText(QStringLiteral("Fields Selected: ") + QString::number(m_tree.ChosenCount()));
}

// The edit box shows the path the file is written to, letter case and all: letter case
// matters to the file system here.
void TExportPanel::SetFilename(const std::string& name) {
    // The export and the settings use m_filename; the box is read-only and its text is not read
    // back, so both are set together here.
    m_filename = name;
    m_edtFilename->setText(QString::fromStdString(name));
}

void TExportPanel::btnSelectedClick() {
    // The dialog opens on the choice the window counts: the saved one, else the built-in one
    // (SSN and last name). The choice file is written only by OK, so Cancel leaves the
    // window's choice as it was.
    reports::FieldTree start = m_tree;
    // The file is read again at each click; m_tree serves as the start only when no saved choice
    // comes back.
    if (auto saved = reports::LoadChoiceFile(m_state.setupDir, m_mode, m_prompts)) start = *saved;
    TSelectFieldsForm dialog(start, this);
    if (dialog.exec() == QDialog::Accepted) {
        // A failed save is reported but does not undo the choice: the lines below still take the
        // dialog's fields over into m_tree.
        try {
            reports::SaveChoiceFile(m_state.setupDir, m_mode, dialog.Tree());
        } catch (const store::StoreError& e) {
            m_prompts.Error(e.what());
        }
        // The window works with the choice as the file gives it back, so that the printed
        // structure and the file agree.
        m_tree = dialog.Tree();
        m_tree.ChoiceInTreeOrder();
    }
    ShowCount();
}

// A saved choice replaces the one in m_tree before printing, and the count follows it. Without one
// the current tree is printed.
void TExportPanel::btnPrintFormatClick() {
    if (auto saved = reports::LoadChoiceFile(m_state.setupDir, m_mode, m_prompts)) {
        m_tree = *saved;
        ShowCount();
    }
    reports::ReportContent content;
    try {
        content = reports::PrintExportFormat(m_state.setupDir, m_tree, m_mode, Format(), m_filename,
                                             m_clock, m_prompts);
    } catch (const store::GaveUpOpening&) {
        // Giving up on a table ends the program, so it is caught ahead of the general handler,
        // which only shows a message.
        m_prompts.RequestTerminate();
        return;
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        return;
    }
    ShowReportPreview(std::move(content), window());
}

void TExportPanel::btnExportUploadClick() {
    // Asked at the click, so the records match the page and the selection of this moment. Without
    // a callback the defaults apply: the Multiple page and no SSNs.
    ExportRecords records = m_records ? m_records() : ExportRecords{};
    reports::ExportParams params;
    params.state = m_state;
    params.source = m_source;
    params.mode = m_mode;
    params.page = records.page;
    // The tree in memory is exported; unlike btnPrintFormatClick, this handler does not read the
    // choice file again.
    params.definitions = m_tree.ChosenDefinitions();
    params.ssns = std::move(records.ssns);
    params.studentDir = std::move(records.studentDir);
    params.studentTable = std::move(records.studentTable);
    params.output = m_filename;
    params.format = Format();
    // The window repaints while the students are written (a few times a second is enough to
    // look alive); the panel stays disabled meanwhile so that its buttons cannot start a second
    // export into the open EXPORT.DBF.
    setEnabled(false);
    QElapsedTimer sincePaint;
    sincePaint.start();
    try {
        m_lastResult = reports::RunExport(params, m_prompts, m_clock,
                                          [this, &sincePaint](std::size_t done, std::size_t total) {
                                              // If a call came every 10 ms, the first four would
                                              // do nothing and the fifth would repaint and restart
                                              // the timer. The last student repaints whatever the
                                              // timer says.
                                              if (done == total || sincePaint.elapsed() >= 50) {
                                                  m_prompts.ProcessEvents();
                                                  sincePaint.restart();
                                              }
                                          });
    } catch (const store::GaveUpOpening&) {
        // Cleared so that LastResult() does not go on reporting an earlier export.
        m_lastResult = {};
        m_prompts.RequestTerminate();
    }
    setEnabled(true);
}

void TExportPanel::btnSaveAsClick() {
    std::error_code ec;
    auto current = std::filesystem::absolute(m_filename, ec);
    auto chosen = ChooseFile({.kind = FileRequest::Kind::Save,
                              .caption = "Save Export File As",
                              .start = ec ? std::filesystem::path(m_filename) : current,
                              .filter = "Export File (*.txt)",
                              .defaultSuffix = "txt",
                              .objectName = "SaveDialog1"});
    // Cancelled: the file name and the stored setting stay as they were.
    if (!chosen) return;
    SetFilename(chosen->string());
    // The name is stored at once and not only at closing. If that fails, the message appears and
    // the new name still counts for this window.
    try {
        reports::WriteExportFilename(m_state.appDir, m_mode, m_filename);
    } catch (const store::StoreError& e) {
        m_prompts.Error(e.what());
    }
}

void TExportPanel::SaveSettings() {
    // A store error ends in a message and does not leave the method, so the window that calls this
    // while closing can go on to close.
    try {
        reports::WriteExportSettings(m_state.appDir, m_mode, {m_filename, Format()});
    } catch (const store::StoreError& e) {
        m_prompts.Error(e.what());
    }
}

}  // namespace ardmark::forms
