#pragma once

#include <QDialog>
#include <QKeySequence>

#include <memory>

#include "reports/Report.h"

class QAction;
class QGraphicsView;
class QLabel;
class QPrinter;
class QPrintPreviewWidget;

namespace ardmark::forms {

// The print preview of a report: maximised, zoomed to the page width and at the top of the
// first page, with Print (the print dialog, copies included) and Save as PDF.
class TPreviewForm : public QDialog {
    Q_OBJECT
public:
    explicit TPreviewForm(reports::ReportContent content, QWidget* parent = nullptr);
    ~TPreviewForm() override;

    QPrintPreviewWidget* Preview() const { return m_preview.get(); }
    // "Page n of m", for the page shown.
    QString PageText() const;
    QAction* PrintAction() const { return m_actPrint; }
    QAction* SavePdfAction() const { return m_actSavePdf; }
    const reports::ReportContent& Content() const { return m_content; }

    // The print dialog, then the printing.
    void PrintClick();
    // The file dialog, then SaveAsPdf.
    void SavePdfClick();
    // Writes the PDF; a failure is shown to the user and gives false.
    bool SaveAsPdf(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PaintRequested(QPrinter* printer);
    QAction* AddAction(const char* name, const QString& text, const QKeySequence& key);
    // Page width, the top of page 1 in view.
    void ShowFirstPageTop();
    void UserMoved();
    void UpdatePageLabel();

    reports::ReportContent m_content;
    std::unique_ptr<QPrinter> m_printer;
    // Owned here rather than by Qt's parent so that it goes before the printer it draws on.
    std::unique_ptr<QPrintPreviewWidget> m_preview;
    QGraphicsView* m_view = nullptr;  // the preview widget's own view of the pages
    QLabel* m_pageLabel = nullptr;
    QAction* m_actPrint = nullptr;
    QAction* m_actSavePdf = nullptr;
    // Until the user moves or zooms, every new size of the window shows the top of page 1
    // again (the window opens, then is maximised).
    bool m_keepTop = true;
};

// Shows the preview as a modal window. The content is the preview's to keep while it is open;
// once it closes, the memory of a large report goes back to the system.
void ShowReportPreview(reports::ReportContent content, QWidget* parent = nullptr);

}  // namespace ardmark::forms
