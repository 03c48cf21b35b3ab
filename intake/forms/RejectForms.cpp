/*
 * Builds the two dialogs that list students set aside, one for a reading and one for a posting.
 * Each constructor loads its rows once and fills a read-only grid; the printed report is made from
 * those same rows, so it matches the screen. If the user gives up opening the list, the
 * constructor requests termination and still finishes the window around an empty grid, so a caller
 * has to ask Opened() before exec(). The posting dialog also keeps two captions aligned with the
 * grid's columns by hand, which has to be redone whenever the header moves.
 */
#include "intake/forms/RejectForms.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "model/Helpers.h"
#include "reports/forms/PreviewForm.h"
#include "store/TextHelpers.h"

namespace ardmark::forms {

namespace {

// Text from the records passes through ReplaceControls before it reaches a cell or label.
QString Q(const std::string& s) {
    return QString::fromStdString(store::ReplaceControls(s));
}

// Both lists have five columns, so one builder serves them. The grid comes back without rows: the
// caller sets the row count, fills the rows and then fits the columns.
QTableWidget* MakeGrid(QWidget* parent, const std::array<const char*, 5>& headings) {
    auto* grid = new QTableWidget(parent);
    grid->setObjectName(QStringLiteral("grdRejects"));
    grid->setColumnCount(static_cast<int>(headings.size()));
    QStringList labels;
    for (const char* h : headings)
        labels << QString::fromLatin1(h);
    grid->setHorizontalHeaderLabels(labels);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 8);
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

// The row must exist already, which is why both constructors call setRowCount first. The cells go
// in from column 0, so their order has to match the headings given to MakeGrid. The grid owns the
// items.
void SetRow(QTableWidget* grid, int row, const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c)
        grid->setItem(row, static_cast<int>(c), new QTableWidgetItem(Q(cells[c])));
}

// "&OK" closes, "&Print" previews the printed list.
QDialogButtonBox* MakeButtons(QDialog* dialog, QPushButton*& print) {
    auto* buttons = new QDialogButtonBox(dialog);
    auto* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    // A button with ActionRole triggers neither accepted nor rejected, so the dialog stays open
    // after a click. It is handed out through `print` for the caller to connect.
    print = buttons->addButton(QStringLiteral("&Print"), QDialogButtonBox::ActionRole);
    print->setObjectName(QStringLiteral("btnPrint"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    return buttons;
}

}  // namespace

// `clock` is kept by reference for later reports and must outlive the dialog; `prompts` is used
// only during construction.
TRejectForm::TRejectForm(const std::filesystem::path& workDir, int batchForm, Prompts& prompts,
                         const Clock& clock, QWidget* parent)
    : QDialog(parent), m_clock(clock) {
    setObjectName(QStringLiteral("TRejectForm"));
    setWindowTitle(QString::fromLatin1(intake::kRejectCaption));
    try {
        m_rows = intake::LoadReadingRejects(workDir, prompts);
        // Reached only when the load did not throw, so m_opened stays false after GaveUpOpening.
        // Other exceptions leave the constructor.
        m_opened = true;
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
    }

    auto* layout = new QVBoxLayout(this);
    auto* batch = new QHBoxLayout;
    batch->addWidget(new QLabel(QString::fromLatin1(intake::kReadingRejectTexts[0]), this));
    auto* form = new QLabel(Q(intake::BatchFormText(batchForm)), this);
    form->setObjectName(QStringLiteral("lblBatchForm"));
    QFont bold = form->font();
    bold.setBold(true);
    form->setFont(bold);
    batch->addWidget(form);
    batch->addStretch();
    layout->addLayout(batch);
    // Starts at 1 because text 0 already stands in the row above, beside the bold batch form.
    for (std::size_t i = 1; i < intake::kReadingRejectTexts.size(); ++i) {
        auto* text = new QLabel(QString::fromLatin1(intake::kReadingRejectTexts[i]), this);
        text->setObjectName(QStringLiteral("lblText%1").arg(i));
        layout->addWidget(text);
    }

    m_grid = MakeGrid(this, intake::kReadingRejectHeadings);
    m_grid->setRowCount(static_cast<int>(m_rows.size()));
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const auto& row = m_rows[r];
        SetRow(m_grid, static_cast<int>(r),
               {row.ssn, row.lastName, row.firstName, row.birthDate.ToText(), row.form});
    }
    // Measures the cell contents, so it has to come after the rows are filled.
    m_grid->resizeColumnsToContents();
    layout->addWidget(m_grid, 1);

    QPushButton* print = nullptr;
    layout->addWidget(MakeButtons(this, print));
    connect(print, &QPushButton::clicked, this, [this] { btnPrintClick(); });
    resize(640, 420);
}

// The date is asked for on each call, while the rows stay as the constructor loaded them.
reports::ReportContent TRejectForm::Report() const {
    return intake::ReadingRejectReport(m_rows, m_clock.Today().ToText());
}

void TRejectForm::btnPrintClick() {
    ShowReportPreview(Report(), this);
}

TRejectTMForm::TRejectTMForm(const std::filesystem::path& dataDir, Prompts& prompts,
                             const Clock& clock, QWidget* parent)
    : QDialog(parent), m_clock(clock) {
    setObjectName(QStringLiteral("TRejectTMForm"));
    setWindowTitle(QString::fromLatin1(intake::kRejectCaption));
    // Same rule as in TRejectForm: m_opened turns true only after a load that did not throw.
    try {
        m_rows = intake::LoadPostingConflicts(dataDir, prompts);
        m_opened = true;
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
    }

    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("memText"));
    m_text->setReadOnly(true);
    // The lines are broken where the text means them to break.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // With both scroll bars off, text outside the box could not be reached with them, so the size
    // worked out below has to hold every line.
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QStringList lines;
    int widest = 0;
    const QFontMetrics metrics(m_text->font());
    for (const char* line : intake::kPostingConflictText) {
        lines << QString::fromLatin1(line);
        widest = std::max(widest, metrics.horizontalAdvance(lines.back()));
    }
    m_text->setPlainText(lines.join(QLatin1Char('\n')));
    // What surrounds the text on two opposite sides: with a frame of 1 and a document margin of 4
    // this is 2 + 8 = 10. Six lines spaced 15 apart then give a height of 6 * 15 + 10 + 4 = 104.
    const int frame =
        2 * m_text->frameWidth() + 2 * static_cast<int>(m_text->document()->documentMargin());
    m_text->setFixedHeight(metrics.lineSpacing() * static_cast<int>(lines.size()) + frame + 4);
    m_text->setMinimumWidth(widest + frame + 8);
    layout->addWidget(m_text);

    // The band has no layout, since its captions follow the grid's columns; PlaceCaptions sets
    // their geometry. For the same reason it needs an explicit height.
    m_captionBand = new QWidget(this);
    m_temporaryCaption =
        new QLabel(QString::fromLatin1(intake::kTemporaryGridCaption), m_captionBand);
    m_masterCaption = new QLabel(QString::fromLatin1(intake::kMasterGridCaption), m_captionBand);
    for (QLabel* caption : {m_temporaryCaption, m_masterCaption})
        caption->setAlignment(Qt::AlignCenter);
    m_captionBand->setFixedHeight(m_temporaryCaption->sizeHint().height());
    layout->addWidget(m_captionBand);

    m_grid = MakeGrid(this, intake::kPostingConflictHeadings);
    m_grid->setRowCount(static_cast<int>(m_rows.size()));
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const auto& row = m_rows[r];
        SetRow(m_grid, static_cast<int>(r),
               {row.ssn, row.lastNameTemp, row.firstNameTemp, row.lastNameMast, row.firstNameMast});
    }
    m_grid->resizeColumnsToContents();
    // Each caption must fit over its pair of name columns.
    QHeaderView* header = m_grid->horizontalHeader();
    // Column 0 is the SSN, columns 1 and 2 are the temporary names, 3 and 4 the master names. A
    // missing width is split over the pair and rounded up: need 131 and have 100 adds 16 to each,
    // 132 in all.
    for (auto [caption, first] :
         {std::pair{m_temporaryCaption, 1}, std::pair{m_masterCaption, 3}}) {
        int need = caption->sizeHint().width() + 8;
        int have = header->sectionSize(first) + header->sectionSize(first + 1);
        if (have < need) {
            header->resizeSection(first, header->sectionSize(first) + (need - have + 1) / 2);
            header->resizeSection(first + 1,
                                  header->sectionSize(first + 1) + (need - have + 1) / 2);
        }
    }
    // Resized columns, a changed header geometry and horizontal scrolling each move the name
    // columns under the captions, so each of them places the captions again.
    connect(header, &QHeaderView::sectionResized, this, [this] { PlaceCaptions(); });
    connect(header, &QHeaderView::geometriesChanged, this, [this] { PlaceCaptions(); });
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { PlaceCaptions(); });
    layout->addWidget(m_grid, 1);

    QPushButton* print = nullptr;
    layout->addWidget(MakeButtons(this, print));
    connect(print, &QPushButton::clicked, this, [this] { btnPrintClick(); });
    // Adds up the frame and all columns, so the dialog opens wide enough for the grid, the text or
    // 640, whichever is largest. Columns of 700 in a frame of 1 give 702, and a width of at least
    // 742.
    int gridWidth = 2 * m_grid->frameWidth();
    for (int c = 0; c < m_grid->columnCount(); ++c)
        gridWidth += header->sectionSize(c);
    resize(std::max({640, gridWidth + 40, m_text->minimumWidth() + 40}), 440);
}

void TRejectTMForm::PlaceCaptions() {
    QHeaderView* header = m_grid->horizontalHeader();
    // Header positions are in the viewport; the band starts where the grid does.
    const int offset = m_grid->geometry().x() - m_captionBand->geometry().x() +
                       m_grid->frameWidth() + header->geometry().x();
    auto place = [&](QLabel* caption, int first) {
        // The viewport position already takes horizontal scrolling into account. It may turn
        // negative, and the band then clips the caption at its left edge.
        int x = header->sectionViewportPosition(first) + offset;
        int w = header->sectionSize(first) + header->sectionSize(first + 1);
        caption->setGeometry(x, 0, w, m_captionBand->height());
    };
    place(m_temporaryCaption, 1);
    place(m_masterCaption, 3);
}

// The captions need the positions the layout gives the grid and the band, and these are settled
// only when the dialog is shown.
void TRejectTMForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    PlaceCaptions();
}

// The last column stretches with the dialog, so the master caption has to widen with it.
void TRejectTMForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceCaptions();
}

reports::ReportContent TRejectTMForm::Report() const {
    return intake::PostingConflictReport(m_rows, m_clock.Today().ToText());
}

void TRejectTMForm::btnPrintClick() {
    ShowReportPreview(Report(), this);
}

// An empty list is a success: the dialog is built but not shown, and the answer is true. On false,
// the constructor has already requested termination.
bool ShowPostingConflicts(const std::filesystem::path& dataDir, Prompts& prompts,
                          const Clock& clock, QWidget* parent) {
    TRejectTMForm dialog(dataDir, prompts, clock, parent);
    if (!dialog.Opened()) return false;
    if (!dialog.Rows().empty()) dialog.exec();
    return true;
}

}  // namespace ardmark::forms
