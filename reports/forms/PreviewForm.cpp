#include "reports/forms/PreviewForm.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QToolBar>
#include <QVBoxLayout>

#include "reports/forms/Printing.h"
#include "reports/render/ReportRenderer.h"

namespace ardmark::forms {

using reports::ReportContent;

TPreviewForm::TPreviewForm(ReportContent content, QWidget* parent)
    : QDialog(parent),
      m_content(std::move(content)),
      m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    setObjectName(QStringLiteral("TPreviewForm"));
    setWindowTitle(m_content.title.empty() ? tr("Print Preview")
                                           : QString::fromStdString(m_content.title));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    m_printer->setDocName(QString::fromStdString(m_content.title));
    reports::ApplyPageSetup(m_content.page, *m_printer);

    m_preview = std::make_unique<QPrintPreviewWidget>(m_printer.get(), this);
    m_preview->setObjectName(QStringLiteral("PreviewWidget"));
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
    connect(fitWidth, &QAction::triggered, m_preview.get(), &QPrintPreviewWidget::fitToWidth);
    connect(fitPage, &QAction::triggered, m_preview.get(), &QPrintPreviewWidget::fitInView);
    connect(zoomIn, &QAction::triggered, m_preview.get(), [this] { m_preview->zoomIn(); });
    connect(zoomOut, &QAction::triggered, m_preview.get(), [this] { m_preview->zoomOut(); });
    connect(previous, &QAction::triggered, m_preview.get(),
            [this] { m_preview->setCurrentPage(m_preview->currentPage() - 1); });
    connect(next, &QAction::triggered, m_preview.get(),
            [this] { m_preview->setCurrentPage(m_preview->currentPage() + 1); });
    connect(close, &QAction::triggered, this, &QDialog::reject);
    connect(m_preview.get(), &QPrintPreviewWidget::previewChanged, pageLabel, [this, pageLabel] {
        pageLabel->setText(
            tr("Page %1 of %2").arg(m_preview->currentPage()).arg(m_preview->pageCount()));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(m_preview.get(), 1);

    m_preview->fitToWidth();
    setWindowState(windowState() | Qt::WindowMaximized);
}

TPreviewForm::~TPreviewForm() = default;

QAction* TPreviewForm::AddAction(const char* name, const QString& text, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    if (!key.isEmpty()) action->setShortcut(key);
    addAction(action);
    return action;
}

void TPreviewForm::PaintRequested(QPrinter* printer) {
    QPainter painter;
    if (!painter.begin(printer)) return;
    reports::ReportRenderer renderer(m_content, *printer);
    renderer.PaintAll(painter);
}

void TPreviewForm::PrintClick() {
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
    m_preview->updatePreview();
}

void TPreviewForm::SavePdfClick() {
    QString name = QString::fromStdString(m_content.title)
                       .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_ -]")), QString())
                       .trimmed();
    if (name.isEmpty()) name = QStringLiteral("report");
    QString path = QFileDialog::getSaveFileName(
        this, tr("Save as PDF"), name + QStringLiteral(".pdf"), tr("PDF files (*.pdf)"));
    if (path.isEmpty()) return;
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) path += QStringLiteral(".pdf");
    SaveAsPdf(path);
}

bool TPreviewForm::SaveAsPdf(const QString& path) {
    try {
        reports::ExportPdf(m_content, path);
        return true;
    } catch (const reports::ReportError& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
        return false;
    }
}

void ShowReportPreview(const ReportContent& content, QWidget* parent) {
    TPreviewForm form(content, parent);
    form.exec();
}

}  // namespace ardmark::forms
