/*
 * Lets the user pick a testing period, edit its two text blocks and the letter head, and preview a
 * sample letter. The constructor opens the letter setup and then builds the widgets; choosing a
 * row selects that period in the setup, and the read-only views are refilled from it. Edits go
 * through a replaceable editor function and are handed to the setup as soon as they are accepted.
 * The heading options take another path: they are read when the dialog gains activation and
 * written when it loses activation or closes.
 */
#include "reports/forms/ReportSetupForm.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "reports/Letters.h"
#include "reports/forms/PreviewForm.h"
#include "reports/forms/RichEditForm.h"
#include "store/IniFile.h"

namespace ardmark::forms {

namespace {

QTextEdit* View(const char* name, QWidget* parent) {
    auto* view = new QTextEdit(parent);
    view->setObjectName(QLatin1String(name));
    view->setReadOnly(true);
    return view;
}

QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

TReportSetupForm::TReportSetupForm(const ProgramState& state, Prompts& prompts, const Clock& clock,
                                   QWidget* parent)
    : QDialog(parent), m_state(state), m_prompts(prompts), m_clock(clock) {
    setObjectName(QStringLiteral("TReportSetupForm"));
    setWindowTitle(QStringLiteral("Setup of Letter"));
    resize(760, 560);
    // The default editor is a modal dialog. Its nullopt result lets the callers tell a cancel from
    // a text that was edited down to nothing.
    m_editor = [this](const QString& caption, const QString& html) -> std::optional<QString> {
        TRichEditForm editor(caption, html, this);
        if (editor.exec() != QDialog::Accepted) return std::nullopt;
        return editor.Html();
    };

    m_setup = std::make_unique<reports::LetterSetup>(state.setupDir, prompts);
    try {
        m_setup->Open();
        // The sample a letter preview shows.
        reports::CreateSampleTable(state.setupDir, clock.Today(), prompts);
    } catch (const store::GaveUpOpening&) {
        // The widgets are not built yet at this point. m_opened stays false, which makes
        // changeEvent and Deactivated return before they touch the null pointers.
        prompts.RequestTerminate();
        return;
    }

    auto* grid = new QGridLayout(this);
    auto* tpLabel = new QLabel(QStringLiteral("&Testing Period:"), this);
    m_lbTPs = new QListWidget(this);
    m_lbTPs->setObjectName(QStringLiteral("lbTPs"));
    tpLabel->setBuddy(m_lbTPs);
    // The rows are added in the order of Periods(), because PeriodChanged uses the row number as
    // an index into it.
    for (const auto& p : m_setup->Periods())
        m_lbTPs->addItem(QString::fromStdString(p.label));
    grid->addWidget(tpLabel, 0, 0);
    grid->addWidget(m_lbTPs, 1, 0, 3, 1);

    m_memBefore = View("memBefore", this);
    m_memAfter = View("memAfter", this);
    grid->addWidget(new QLabel(QStringLiteral("Upper Text Block of Letter:"), this), 0, 1);
    grid->addWidget(m_memBefore, 1, 1);
    auto* edtBefore = Button("edtBefore", "Edit &Upper Text Block", this);
    grid->addWidget(edtBefore, 1, 2, Qt::AlignTop);
    grid->addWidget(new QLabel(QStringLiteral("Lower Text Block of Letter:"), this), 2, 1);
    grid->addWidget(m_memAfter, 3, 1);
    auto* edtAfter = Button("edtAfter", "Edit &Lower Text Block", this);
    grid->addWidget(edtAfter, 3, 2, Qt::AlignTop);

    auto* heading = new QGroupBox(QStringLiteral("Le&tter Heading"), this);
    auto* headingLayout = new QVBoxLayout(heading);
    m_rbStandard = new QRadioButton(QStringLiteral("Use Standard Heading"), heading);
    m_rbStandard->setObjectName(QStringLiteral("rbStandard"));
    m_rbLetterHead = new QRadioButton(QStringLiteral("Use Letter Head"), heading);
    m_rbLetterHead->setObjectName(QStringLiteral("rbLetterHead"));
    m_cbDate = new QCheckBox(QStringLiteral("&Include Date in Heading"), heading);
    m_cbDate->setObjectName(QStringLiteral("cbDate"));
    headingLayout->addWidget(m_rbStandard);
    headingLayout->addWidget(m_rbLetterHead);
    headingLayout->addWidget(m_cbDate);
    grid->addWidget(heading, 4, 0);

    m_letterHead = View("LetterHead", this);
    m_letterHead->setHtml(StoredToHtml(m_setup->LetterHead()));
    grid->addWidget(m_letterHead, 4, 1);
    m_btnLetterHead = Button("btnLetterHead", "&Edit Letter Head", this);
    grid->addWidget(m_btnLetterHead, 4, 2, Qt::AlignTop);

    auto* buttons = new QHBoxLayout;
    auto* preview = Button("btnPreview", "&Preview", this);
    auto* ok = Button("btnOK", "&Done", this);
    buttons->addStretch();
    buttons->addWidget(preview);
    buttons->addWidget(ok);
    grid->addLayout(buttons, 5, 0, 1, 3);

    connect(m_lbTPs, &QListWidget::currentRowChanged, this,
            [this](int row) { PeriodChanged(row); });
    connect(edtBefore, &QPushButton::clicked, this, [this] { edtBeforeClick(); });
    connect(edtAfter, &QPushButton::clicked, this, [this] { edtAfterClick(); });
    connect(m_btnLetterHead, &QPushButton::clicked, this, [this] { btnLetterHeadClick(); });
    // The two radio buttons share a parent and so exclude each other. Moving from one to the other
    // toggles both, which makes one connection enough.
    connect(m_rbStandard, &QRadioButton::toggled, this, [this] { HeadingChanged(); });
    connect(preview, &QPushButton::clicked, this, [this] { btnPreviewClick(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The signals must be connected by now: going from no row to row 0 runs PeriodChanged, which
    // selects the first period and fills both text blocks.
    if (m_lbTPs->count() > 0) m_lbTPs->setCurrentRow(0);
    Activated();
    // Set last, so that activation changes arriving during construction are ignored until the
    // controls exist and show the stored options.
    m_opened = true;
}

TReportSetupForm::~TReportSetupForm() {
    // This covers a dialog destroyed without passing through done(); after done() it is a second
    // Close(). m_setup is null only if the constructor did not get as far as creating it.
    if (m_setup) m_setup->Close();
}

// Replaces what the controls show with the stored options. HeadingChanged is called outright
// because the toggled signal may not come: on first opening neither button is checked, so checking
// the letter head one leaves the standard one, whose signal is connected, as it was.
void TReportSetupForm::Activated() {
    auto options = reports::ReadHeadingOptions(m_state.appDir);
    (options.letterHead ? m_rbLetterHead : m_rbStandard)->setChecked(true);
    m_cbDate->setChecked(options.printDate);
    HeadingChanged();
}

void TReportSetupForm::Deactivated() {
    if (!m_opened) return;
    reports::WriteHeadingOptions(m_state.appDir,
                                 {m_rbLetterHead->isChecked(), m_cbDate->isChecked()});
}

// Opening the editor or the preview from this dialog also takes activation away, so the options
// are written then and read back on return. Once done() has set m_closed, the activation change
// caused by closing is ignored, as the options have been written by then.
void TReportSetupForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !m_opened || m_closed) return;
    if (isActiveWindow())
        Activated();
    else
        Deactivated();
}

void TReportSetupForm::HeadingChanged() {
    m_btnLetterHead->setEnabled(m_rbLetterHead->isChecked());
}

// The list reports row -1 when nothing is current, hence the range check. The period's number is
// kept as text and must be readable by std::stoi, which throws otherwise. A negative number is not
// passed to SelectPeriod.
void TReportSetupForm::PeriodChanged(int row) {
    if (row < 0 || row >= static_cast<int>(m_setup->Periods().size())) return;
    int number = std::stoi(m_setup->Periods()[static_cast<std::size_t>(row)].number);
    if (number >= 0) m_setup->SelectPeriod(number);
    ShowBlocks();
}

void TReportSetupForm::ShowBlocks() {
    m_memBefore->setHtml(StoredToHtml(m_setup->Block(1)));
    m_memAfter->setHtml(StoredToHtml(m_setup->Block(2)));
}

// Takes 1 for the upper block; the other caller passes 2 for the lower one. The view is made
// read-only again ahead of the cancel check, so that this happens whether the edit was accepted or
// not. After storing, the views are refilled from the setup rather than from the edited text.
void TReportSetupForm::EditBlock(int which) {
    QTextEdit* view = which == 1 ? m_memBefore : m_memAfter;
    view->setReadOnly(false);
    auto edited = m_editor(which == 1 ? QStringLiteral("Edit Upper Text Block of Letter")
                                      : QStringLiteral("Edit Lower Text Block of Letter"),
                           StoredToHtml(m_setup->Block(which)));
    view->setReadOnly(true);
    if (!edited) return;
    m_setup->SetBlock(which, edited->toStdString());
    ShowBlocks();
}

void TReportSetupForm::edtBeforeClick() {
    EditBlock(1);
}

void TReportSetupForm::edtAfterClick() {
    EditBlock(2);
}

void TReportSetupForm::btnLetterHeadClick() {
    auto edited = m_editor(QStringLiteral("Edit Letter Head"), StoredToHtml(m_setup->LetterHead()));
    // The comparison is with the stored text itself, character for character, so accepted HTML
    // counts as a change unless it is identical to what is stored.
    if (!edited || edited->toStdString() == m_setup->LetterHead()) return;
    m_setup->SetLetterHead(edited->toStdString());
    m_letterHead->setHtml(StoredToHtml(m_setup->LetterHead()));
}

void TReportSetupForm::btnPreviewClick() {
    // A sample letter from the sample table, with the blocks and heading as they stand now.
    reports::StudentResults r;
    reports::LetterSettings settings;
    try {
        store::Table sample(m_state.setupDir, "SAMPLE");
        store::OpenOrGiveUp(sample, m_prompts);
        r.student.ssn = sample.AsString("SSN");
        r.student.lname = sample.AsString("LNAME");
        r.student.fname = sample.AsString("FNAME");
        r.student.birthDate = sample.AsDate("BIRTHDATE");
        r.assessments.push_back({"L01", sample.AsDate("DATE"), sample.AsInteger("CORRECT"),
                                 sample.AsInteger("TRANSF_SCR")});
        reports::ReadLetterSettings(m_state, m_prompts, settings);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        // Closes the dialog through done() with the rejected result, after the request to
        // terminate has been made.
        reject();
        return;
    }
    // The options on screen reach the disk only when the dialog loses activation or closes, so
    // they are taken from the controls here and not left to ReadLetterSettings.
    settings.standardHeading = !m_rbLetterHead->isChecked();
    settings.printDate = m_cbDate->isChecked();
    settings.block1 = m_setup->Block(1);
    settings.block2 = m_setup->Block(2);
    settings.letterHead = m_setup->LetterHead();
    bool atb = m_setup->SelectedPeriod() == 999;
    // The run holds a pointer to the local settings, which must therefore be complete by now and
    // outlive the BuildLetters call.
    reports::LetterRun run{nullptr, &settings, false, atb, m_clock.Today(), {}};
    ShowReportPreview(reports::BuildLetters({r}, run), this);
}

// accept() and reject() both come through here, so the heading options are saved on either. They
// are written while the dialog is still open, and m_closed is set before QDialog::done hides the
// window, so that the activation change this brings does not read or write them again.
void TReportSetupForm::done(int result) {
    Deactivated();
    m_closed = true;
    if (m_setup) m_setup->Close();
    QDialog::done(result);
}

}  // namespace ardmark::forms
