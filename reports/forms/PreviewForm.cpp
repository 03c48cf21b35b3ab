#include "reports/forms/PreviewForm.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <malloc.h>
#include "model/FileChoices.h"
#include "reports/forms/Printing.h"
#include "reports/render/ReportRenderer.h"

#include <functional>

namespace ardmark::forms {

using reports::ReportContent;

namespace {
// A report drawn quicker than this shows no progress window.
constexpr int kProgressDelayMs = 400;
}  // namespace

TPreviewForm::TPreviewForm(ReportContent content, QWidget* parent)
    : QDialog(parent),
      m_content(std::move(content)),
      m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    // The title is read from m_content from here on, because the initialiser list has already
    // moved the parameter away.
    setObjectName(QStringLiteral("TPreviewForm"));
    setWindowTitle(m_content.title.empty() ? tr("Print Preview")
                                           : QString::fromStdString(m_content.title));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    m_printer->setDocName(QString::fromStdString(m_content.title));
    reports::ApplyPageSetup(m_content.page, *m_printer);

    m_preview = std::make_unique<QPrintPreviewWidget>(m_printer.get(), this);
    m_preview->setObjectName(QStringLiteral("PreviewWidget"));
    // The view is an inner child of the Qt widget, so the search may give null; code that uses
    // m_view tests it first.
    m_view = m_preview->findChild<QGraphicsView*>();
    if (m_view) {
        m_view->viewport()->installEventFilter(this);
        // Only the user's own scrolling (wheel, keys, the bar) ends "the top of page 1".
        for (auto* bar : {m_view->verticalScrollBar(), m_view->horizontalScrollBar()})
            connect(bar, &QAbstractSlider::actionTriggered, this, [this] { UserMoved(); });
        // The preview counts the page shown as it scrolls; the label follows it.
        connect(m_view->verticalScrollBar(), &QAbstractSlider::valueChanged, this,
                &TPreviewForm::UpdatePageLabel);
    }
    connect(m_preview.get(), &QPrintPreviewWidget::paintRequested, this,
            &TPreviewForm::PaintRequested);

    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("PreviewToolBar"));
    m_actPrint = AddAction("actPrint", tr("&Print..."), QKeySequence::Print);
    m_actSavePdf = AddAction("actSavePdf", tr("Save as P&DF..."), QKeySequence::Save);
    auto* fitWidth = AddAction("actFitWidth", tr("Fit &Width"), {});
    auto* fitPage = AddAction("actFitPage", tr("Whole P&age"), {});
    auto* zoomIn = AddAction("actZoomIn", tr("Zoom &In"), QKeySequence::ZoomIn);
    auto* zoomOut = AddAction("actZoomOut", tr("Zoom &Out"), QKeySequence::ZoomOut);
    auto* previous =
        AddAction("actPreviousPage", tr("P&revious Page"), QKeySequence::MoveToPreviousPage);
    auto* next = AddAction("actNextPage", tr("&Next Page"), QKeySequence::MoveToNextPage);
    auto* close = AddAction("actClose", tr("&Close"), {});
    auto* pageLabel = new QLabel(toolBar);
    pageLabel->setObjectName(QStringLiteral("lblPage"));
    // Has to be set before the fitToWidth below: that can move the scroll bar, and UpdatePageLabel
    // uses the pointer without a test.
    m_pageLabel = pageLabel;
    for (auto* action : {m_actPrint, m_actSavePdf})
        toolBar->addAction(action);
    toolBar->addSeparator();
    for (auto* action : {fitWidth, fitPage, zoomIn, zoomOut})
        toolBar->addAction(action);
    toolBar->addSeparator();
    toolBar->addAction(previous);
    toolBar->addWidget(pageLabel);
    toolBar->addAction(next);
    toolBar->addSeparator();
    toolBar->addAction(close);

    connect(m_actPrint, &QAction::triggered, this, &TPreviewForm::PrintClick);
    connect(m_actSavePdf, &QAction::triggered, this, &TPreviewForm::SavePdfClick);
    // Every move of the user's own; the preview widget moves to a page without telling, so
    // the label is set here.
    auto moves = [this](QAction* action, const std::function<void(QPrintPreviewWidget&)>& move) {
        // The preview is the context object, so the connection ends with it, although the actions
        // belong to the dialog and live longer. The move is captured by value because the
        // parameter is a reference that is gone once this helper returns.
        connect(action, &QAction::triggered, m_preview.get(), [this, move] {
            // Comes before the move: a fit or zoom can resize the viewport, and with m_keepTop
            // still true the event filter would throw the user's choice away.
            UserMoved();
            move(*m_preview);
            UpdatePageLabel();
        });
    };
    moves(fitWidth, [](QPrintPreviewWidget& p) { p.fitToWidth(); });
    moves(fitPage, [](QPrintPreviewWidget& p) { p.fitInView(); });
    moves(zoomIn, [](QPrintPreviewWidget& p) { p.zoomIn(); });
    moves(zoomOut, [](QPrintPreviewWidget& p) { p.zoomOut(); });
    moves(previous, [](QPrintPreviewWidget& p) { p.setCurrentPage(p.currentPage() - 1); });
    moves(next, [](QPrintPreviewWidget& p) { p.setCurrentPage(p.currentPage() + 1); });
    connect(close, &QAction::triggered, this, &QDialog::reject);
    connect(m_preview.get(), &QPrintPreviewWidget::previewChanged, this,
            &TPreviewForm::UpdatePageLabel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(m_preview.get(), 1);

    m_preview->fitToWidth();
    setWindowState(windowState() | Qt::WindowMaximized);
}

TPreviewForm::~TPreviewForm() {
    // The viewport still has events while the view is being destroyed; the filter, which asks
    // the view for its viewport, must not hear them then.
    if (m_view) m_view->viewport()->removeEventFilter(this);
}

QString TPreviewForm::PageText() const {
    return m_pageLabel->text();
}

void TPreviewForm::UpdatePageLabel() {
    m_pageLabel->setText(
        tr("Page %1 of %2").arg(m_preview->currentPage()).arg(m_preview->pageCount()));
}

// Works one way: nothing sets m_keepTop back to true, so after the first move the window keeps the
// user's position. Calls already queued by the timers test the flag when they run and then do
// nothing.
void TPreviewForm::UserMoved() {
    m_keepTop = false;
}

void TPreviewForm::ShowFirstPageTop() {
    if (!m_keepTop || !m_view) return;
    // The fit comes first because the zoom decides the scroll range whose minimum is read next.
    // Setting a bar's value does not emit actionTriggered, so this method never counts as a move
    // by the user.
    m_preview->fitToWidth();
    // Fitting keeps the view's centre where it was; the report's heading is at the top.
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->minimum());
    m_view->horizontalScrollBar()->setValue(m_view->horizontalScrollBar()->minimum());
    m_preview->setCurrentPage(1);
    UpdatePageLabel();
}

void TPreviewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A zero delay puts the reset off until control is back in the event loop, after the current
    // show handling. With this as context, the call is dropped if the window goes first.
    QTimer::singleShot(0, this, [this] { ShowFirstPageTop(); });
}

bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
    // Each new size (opening, maximising) fits the width again, after the preview's own fit.
    if (m_keepTop && m_view && watched == m_view->viewport() && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { ShowFirstPageTop(); });
    // The event is passed on, not consumed, so the view still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

QAction* TPreviewForm::AddAction(const char* name, const QString& text, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) action->setShortcut(key);
    // Added to the dialog as well as the tool bar, so the shortcut belongs to the window itself.
    addAction(action);
    return action;
}

void TPreviewForm::PaintRequested(QPrinter* printer) {
    // Declared before the renderer and the progress window, so it is destroyed last and ends the
    // print job only after both are gone.
    QPainter painter;
    if (!painter.begin(printer)) return;
    reports::ReportRenderer renderer(m_content, *printer);
    // Thousands of letters take a while to draw: a progress window counts the pages.
    QProgressDialog progress(tr("Preparing the preview..."), QString(), 0, renderer.PageCount(),
                             isVisible() ? this : parentWidget());
    progress.setObjectName(QStringLiteral("PreviewProgress"));
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(kProgressDelayMs);
    // A modal progress window processes events in setValue, so it is called sparingly: for 120
    // pages at 50, 100 and 120. The final call reaches the maximum, which closes the window even
    // when the count is no multiple of 50.
    renderer.PaintAll(painter, [&progress](int done, int) {
        if (done % 50 == 0 || done == progress.maximum()) progress.setValue(done);
    });
}

void TPreviewForm::PrintClick() {
    // The dialog edits m_printer itself, which is why the copy count is read back from it
    // afterwards.
    QPrintDialog dialog(m_printer.get(), this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(tr("Print %1").arg(windowTitle()));
    if (dialog.exec() != QDialog::Accepted) return;
    try {
        reports::PrintReport(m_content, *m_printer, m_printer->copyCount());
    } catch (const reports::ReportError& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
    }
    // The dialog may have changed the paper; the report keeps its own.
    reports::ApplyPageSetup(m_content.page, *m_printer);
    // Draws the pages again through PaintRequested, after a failed print too; the page setup must
    // be restored first, or they would be laid out on the dialog's paper.
    m_preview->updatePreview();
}

void TPreviewForm::SavePdfClick() {
    QString name = QString::fromStdString(m_content.title)
                       .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_ -]")), QString())
                       .trimmed();
    if (name.isEmpty()) name = QStringLiteral("report");
    auto chosen = ChooseFile({.kind = FileRequest::Kind::Save,
                              .caption = "Save as PDF",
                              .start = (name + QStringLiteral(".pdf")).toStdString(),
                              .filter = "PDF files (*.pdf)"});
    if (!chosen) return;
    QString path = QString::fromStdString(chosen->string());
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) path += QStringLiteral(".pdf");
    SaveAsPdf(path);
}

// Only ReportError is turned into a message and false; other exceptions pass to the caller. The
// preview and its printer are not touched.
bool TPreviewForm::SaveAsPdf(const QString& path) {
    try {
        reports::ExportPdf(m_content, path);
        return true;
    } catch (const reports::ReportError& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
        return false;
    }
}

void ShowReportPreview(ReportContent content, QWidget* parent) {
    {
        // The inner block ends the form's life, and with it the content moved into it, before the
        // memory is trimmed below.
        TPreviewForm form(std::move(content), parent);
        form.exec();
    }
    // The pages and the report's many small pieces were freed; hand the memory back rather
    // than keep it in the allocator for a report the size of a whole period.
    malloc_trim(0);
}

}  // namespace ardmark::forms
