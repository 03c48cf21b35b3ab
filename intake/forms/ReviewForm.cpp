/*
 * Lets a reviewer compare each held sheet's image with the fields read from it, correct them, and
 * accept or discard the sheet. Fill loads m_sheets once, and from then on table row r stands for
 * m_sheets[r]; m_current is the index into both, or -1 when no sheet is on show. Show puts a sheet
 * into the fields and the image. Accepting first stores the fields through ApplyFields, then hands
 * over the sheet's id. A sheet accepted or discarded goes through Remove, and Decided picks the
 * next one.
 */
#include "intake/forms/ReviewForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "model/Helpers.h"
#include "placement/Evaluate.h"
#include "scanserver/SheetOverlay.h"
#include "store/TextHelpers.h"

namespace ardmark::forms {

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

TReviewForm::TReviewForm(ProgramState& state, Prompts& prompts, const Clock& clock,
                         intake::PlacementEvaluator evaluatePlacements,
                         std::vector<fs::path> keptDirs, const std::string& user, QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_prompts(prompts),
      m_clock(clock),
      m_evaluate(std::move(evaluatePlacements)),
      m_keptDirs(std::move(keptDirs)),
      m_user(user) {
    setObjectName(QStringLiteral("TReviewForm"));
    setWindowTitle(QStringLiteral("Review Scanned Sheets - ") + Q(state.currentTPName));

    m_list = new QTableWidget(this);
    m_list->setObjectName(QStringLiteral("lbSheets"));
    m_list->setColumnCount(5);
    m_list->setHorizontalHeaderLabels({QStringLiteral("Batch"), QStringLiteral("Sheet"),
                                       QStringLiteral("SSN"), QStringLiteral("Name"),
                                       QStringLiteral("Reasons")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    // Also fires when only the column changes; Show ignores a row that is already on show.
    connect(m_list, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { Show(row); });
    m_left = new QLabel(this);
    m_left->setObjectName(QStringLiteral("lblLeft"));

    m_image = new QLabel;
    m_image->setObjectName(QStringLiteral("imgSheet"));
    m_image->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_scroll = new QScrollArea(this);
    // The scroll area takes ownership of the label, which is why that was made without a parent.
    // The area does not resize its widget, so ShowImage has to call adjustSize after each change.
    m_scroll->setWidget(m_image);
    m_scroll->setMinimumSize(420, 420);
    auto* zoomIn = new QPushButton(QStringLiteral("Zoom &In"), this);
    zoomIn->setObjectName(QStringLiteral("btnZoomIn"));
    auto* zoomOut = new QPushButton(QStringLiteral("Zoom &Out"), this);
    zoomOut->setObjectName(QStringLiteral("btnZoomOut"));
    auto* fit = new QPushButton(QStringLiteral("Fit &Width"), this);
    fit->setObjectName(QStringLiteral("btnFitWidth"));
    // 1.25 and 0.8 are reciprocal: one step in and one step out lead back to the same scale,
    // except at the limits.
    connect(zoomIn, &QPushButton::clicked, this, [this] { Zoom(1.25); });
    connect(zoomOut, &QPushButton::clicked, this, [this] { Zoom(0.8); });
    connect(fit, &QPushButton::clicked, this, &TReviewForm::FitWidth);

    m_reasons = new QLabel(this);
    m_reasons->setObjectName(QStringLiteral("lblReasons"));
    m_reasons->setWordWrap(true);
    auto* fields = new QFormLayout;
    fields->addRow(m_reasons);
    // The list from ReviewFields decides which edits exist. Show and ApplyFields walk the same
    // list and find each edit by name in m_fields, so a new field needs no code of its own here.
    for (const auto& f : intake::ReviewFields()) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("edt") + QLatin1String(f.name));
        // QLineEdit holds both typed and set text to this length.
        edit->setMaxLength(static_cast<int>(f.length));
        // Long fields get 8 pixels a character: a length of 40 asks for 320, within the 460 the
        // field side may take.
        if (f.length > 20) edit->setMinimumWidth(static_cast<int>(f.length) * 8);
        m_fields[f.name] = edit;
        fields->addRow(QLatin1String(f.name), edit);
    }

    auto* accept = new QPushButton(QStringLiteral("&Accept"), this);
    accept->setObjectName(QStringLiteral("btnAccept"));
    auto* discard = new QPushButton(QStringLiteral("&Discard"), this);
    discard->setObjectName(QStringLiteral("btnDiscard"));
    auto* previous = new QPushButton(QStringLiteral("&Previous"), this);
    previous->setObjectName(QStringLiteral("btnPrevious"));
    auto* next = new QPushButton(QStringLiteral("&Next"), this);
    next->setObjectName(QStringLiteral("btnNext"));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(accept, &QPushButton::clicked, this, &TReviewForm::AcceptSheet);
    connect(discard, &QPushButton::clicked, this, &TReviewForm::DiscardSheet);
    connect(previous, &QPushButton::clicked, this, &TReviewForm::Previous);
    connect(next, &QPushButton::clicked, this, &TReviewForm::Next);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A reviewer does hundreds: the keys do what the buttons do.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this, [this] { AcceptSheet(); });
    new QShortcut(QKeySequence(Qt::Key_PageDown), this, [this] { Next(); });
    new QShortcut(QKeySequence(Qt::Key_PageUp), this, [this] { Previous(); });
    new QShortcut(QKeySequence::ZoomIn, this, [this] { Zoom(1.25); });
    new QShortcut(QKeySequence::ZoomOut, this, [this] { Zoom(0.8); });

    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(zoomIn);
    zoomRow->addWidget(zoomOut);
    zoomRow->addWidget(fit);
    zoomRow->addStretch();
    auto* imageSide = new QVBoxLayout;
    imageSide->addLayout(zoomRow);
    imageSide->addWidget(m_scroll, 1);
    auto* fieldSide = new QWidget(this);
    fieldSide->setLayout(fields);
    fieldSide->setMaximumWidth(460);
    auto* middle = new QHBoxLayout;
    middle->addLayout(imageSide, 1);
    middle->addWidget(fieldSide);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_left);
    buttons->addStretch();
    for (QPushButton* b : {accept, discard, previous, next, close})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    m_list->setMaximumHeight(180);
    layout->addWidget(m_list);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);
    resize(1100, 900);

    // Has to come last, since it fills the list and shows the first sheet through the widgets made
    // above.
    Fill();
}

// Fit to width depends on the scroll area's width, which is not settled while the constructor
// runs, so the image is drawn again once the dialog is shown.
void TReviewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_fitWidth) ShowImage();
}

void TReviewForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A zoom chosen by hand does not depend on the window's size, so only the fitted image is
    // redrawn.
    if (m_fitWidth) ShowImage();
}

// Uses find because operator[] would add a null entry for an unknown name; the caller gets nullptr
// instead.
QLineEdit* TReviewForm::Field(const std::string& name) const {
    auto it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : it->second;
}

void TReviewForm::Fill() {
    try {
        m_sheets = intake::ListReview(m_state.currentTPDataDir, false, m_prompts);
    } catch (const store::GaveUpOpening&) {
        // Giving up leaves an empty list; Decided then clears the dialog, and the program is asked
        // to end.
        m_prompts.RequestTerminate();
        m_sheets.clear();
    }
    m_list->setRowCount(static_cast<int>(m_sheets.size()));
    for (int r = 0; r < static_cast<int>(m_sheets.size()); ++r) {
        const auto& s = m_sheets[static_cast<std::size_t>(r)];
        // Only the file name of the batch's path is shown, not its directories.
        const QString cells[] = {Q(fs::path(s.batch).filename().string()), QString::number(s.sheet),
                                 Q(s.Ssn()), Q(s.Name()), Q(s.reasons)};
        for (int c = 0; c < 5; ++c)
            m_list->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    Decided(0);
}

// Shows the sheet at `preferred`, or the nearest one left. After the last of five is removed,
// preferred is 4 but the highest row is 3, so row 3 comes up.
void TReviewForm::Decided(int preferred) {
    m_left->setText(QStringLiteral("%1 sheet(s) left to review").arg(m_sheets.size()));
    if (m_sheets.empty()) {
        m_current = -1;
        m_image->clear();
        for (auto& [name, edit] : m_fields)
            edit->clear();
        m_reasons->clear();
        return;
    }
    int row = std::clamp(preferred, 0, static_cast<int>(m_sheets.size()) - 1);
    // The same row number may now stand for another sheet; without the reset Show would take it
    // for the one already on show and leave the old fields standing.
    m_current = -1;
    // If this changes the current cell, the signal calls Show, and the direct call below does
    // nothing. If the cell was current already, no signal comes and the direct call does the work.
    m_list->setCurrentCell(row, 0);
    Show(row);
}

// Overwrites the edits with the stored record, so typed corrections last only once ApplyFields has
// stored them.
void TReviewForm::Show(int row) {
    if (row < 0 || row >= static_cast<int>(m_sheets.size()) || row == m_current) return;
    // Set before setCurrentCell below, whose signal leads back into Show; the check at the top
    // ends that second call.
    m_current = row;
    const auto& s = m_sheets[static_cast<std::size_t>(row)];
    m_reasons->setText(QStringLiteral("Sheet %1 of %2: %3")
                           .arg(s.sheet)
                           .arg(Q(fs::path(s.batch).filename().string()), Q(s.reasons)));
    for (const auto& f : intake::ReviewFields()) {
        QLineEdit* edit = m_fields[f.name];
        std::string text = intake::ReviewFieldText(s.record, f);
        // Fields longer than 20 characters are shown with their blanks, shorter ones trimmed. The
        // doubt check that follows uses the untrimmed text.
        edit->setText(Q(f.length > 20 ? text : store::TrimSpaces(text)));
        // What the reader was not sure of stands out.
        bool doubt = text.find('?') != std::string::npos ||
                     (std::string(f.name) == "SSN" &&
                      text.find_first_not_of("0123456789") != std::string::npos);
        edit->setStyleSheet(doubt ? QStringLiteral("background: #ffe08a;") : QString());
    }
    if (m_list->currentRow() != row) m_list->setCurrentCell(row, 0);
    ShowImage();
    m_fields["SSN"]->setFocus();
}

// Redraws from the file each time, so repeated zooming always scales the original and never an
// already scaled picture.
void TReviewForm::ShowImage() {
    m_picture = QImage();
    if (m_current >= 0) {
        const auto& s = m_sheets[static_cast<std::size_t>(m_current)];
        // The table says where the image is; only the kept scan directories are opened.
        if (!s.image.empty() && intake::ImageInKeptPlaces(s.image, m_keptDirs))
            m_picture.load(Q(s.image.string()));
    }
    // An empty path, a place outside the kept directories and a failed load all leave the picture
    // null and end here.
    if (m_picture.isNull()) {
        m_image->setText(QStringLiteral("No image kept for this sheet."));
        m_image->adjustSize();
        return;
    }
    double scale = m_zoom;
    if (m_fitWidth) {
        // The vertical scroll bar a page taller than the view needs is kept free.
        int width = m_scroll->width() - m_scroll->verticalScrollBar()->sizeHint().width() - 6;
        scale = width > 0 ? static_cast<double>(width) / m_picture.width() : 1.0;
        // Remembered so that zooming starts from what is on show. An area 620 wide with a scroll
        // bar of 14 leaves 600; a picture of 1200 is then shown at 0.5, and one step in gives
        // 0.625.
        m_zoom = scale;
    }
    // The marks are drawn on the scaled copy. The width is kept at 1 or more, because
    // scaledToWidth returns a null image for 0.
    QImage shown = scanserver::DrawMarks(
        m_picture.scaledToWidth(std::max(1, static_cast<int>(m_picture.width() * scale)),
                                Qt::SmoothTransformation),
        scanserver::ParseMarks(m_sheets[static_cast<std::size_t>(m_current)].marks));
    m_image->setPixmap(QPixmap::fromImage(shown));
    m_image->adjustSize();
}

// Ends fit to width, so a later resize leaves the chosen scale alone. The limits cut a step short:
// 5.5 * 1.25 = 6.875 becomes 6.0.
void TReviewForm::Zoom(double factor) {
    m_fitWidth = false;
    m_zoom = std::clamp(m_zoom * factor, 0.2, 6.0);
    ShowImage();
}

void TReviewForm::FitWidth() {
    m_fitWidth = true;
    ShowImage();
}

// Needs a current sheet; AcceptSheet checks that first. All fields are sent, changed or not. An
// empty `why` means they were taken; otherwise the message is shown and the focus goes to the
// field named, if it has an edit.
bool TReviewForm::ApplyFields() {
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& f : intake::ReviewFields())
        shown.emplace_back(f.name, m_fields[f.name]->text().toStdString());
    auto refused =
        intake::SetReviewFields(m_state.currentTPDataDir,
                                m_sheets[static_cast<std::size_t>(m_current)].id, shown, m_prompts);
    if (refused.why.empty()) return true;
    m_prompts.Error(refused.why);
    if (QLineEdit* edit = Field(refused.field)) edit->setFocus();
    return false;
}

void TReviewForm::AcceptSheet() {
    if (m_current < 0) return;
    // The corrections are stored first, because AcceptReviewSheet receives only the id and not the
    // text in the edits.
    if (!ApplyFields()) return;
    std::int64_t id = m_sheets[static_cast<std::size_t>(m_current)].id;
    std::string why = WhileBusy(m_prompts, [&] {
        return intake::AcceptReviewSheet(m_state, id, m_user, m_prompts, m_clock, m_evaluate);
    });
    // The sheet stays in the list after a refusal. ApplyFields has already stored the corrections,
    // so the entry in m_sheets is read again; without that, paging away and back would show the
    // old values.
    if (!why.empty()) {
        m_prompts.Error(why);
        // The sheet as corrected so far stays on show.
        if (auto fresh = intake::FindReviewSheet(m_state.currentTPDataDir, id, m_prompts))
            m_sheets[static_cast<std::size_t>(m_current)] = *fresh;
        return;
    }
    Remove(m_current);
}

void TReviewForm::DiscardSheet() {
    if (m_current < 0) return;
    // Refers into m_sheets and is valid only until Remove erases the entry, so it is not used
    // after that. Text in the edits is not stored on this path.
    const auto& s = m_sheets[static_cast<std::size_t>(m_current)];
    if (!m_prompts.ConfirmDelete(fmt::format("Discard sheet {} ({}, {})?  It will not be read "
                                             "into the Temporary Database.",
                                             s.sheet, s.Ssn(), s.Name())))
        return;
    std::string why =
        intake::DiscardReviewSheet(m_state.currentTPDataDir, s.id, m_user, m_prompts, m_clock);
    if (!why.empty()) {
        m_prompts.Error(why);
        return;
    }
    Remove(m_current);
}

// A decided sheet leaves the list; the one after it comes up.
void TReviewForm::Remove(int row) {
    // The entry and the table row have to go together, or the rows after it would stand for the
    // wrong sheets.
    m_sheets.erase(m_sheets.begin() + row);
    m_current = -1;
    {
        // Removing the current row moves the table's current cell. With signals on, that would
        // call Show before Decided has chosen the sheet to come up.
        QSignalBlocker quiet(m_list);
        m_list->removeRow(row);
    }
    // The following sheet has moved up into this row: after row 2 is removed, the former row 3 is
    // shown.
    Decided(row);
}

// Stops at the last sheet without wrapping round; with an empty list m_current is -1, and 0 < 0
// keeps it from calling Show.
void TReviewForm::Next() {
    if (m_current + 1 < static_cast<int>(m_sheets.size())) Show(m_current + 1);
}

void TReviewForm::Previous() {
    if (m_current > 0) Show(m_current - 1);
}

// The evaluator is made once, from the testing period current at this moment, and serves every
// sheet accepted in the dialog. The dialog keeps references to state, prompts and clock, which
// outlive it because exec() returns before this function does.
void RunReviewSheets(ProgramState& state, Prompts& prompts, const Clock& clock,
                     const fs::path& frontEndDir, const std::string& user, QWidget* parent) {
    std::vector<fs::path> kept = intake::KeptScanDirs(state.appDir, frontEndDir);
    TReviewForm form(
        state, prompts, clock,
        placement::TemporaryEvaluation(state.currentTPDataDir, state.currentTPSetupDir, prompts),
        kept, user, parent);
    form.exec();
}

}  // namespace ardmark::forms
