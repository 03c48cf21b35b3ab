#pragma once

#include <QDialog>
#include <QKeySequence>

#include <memory>

#include "reports/Report.h"

class QAction;
class QPrinter;
class QPrintPreviewWidget;

namespace ardmark::forms {

// The print preview of a report: maximised, zoomed to the page width, with Print (the print
// dialog, copies included) and Save as PDF.
class TPreviewForm : public QDialog {
    Q_OBJECT
public:
    explicit TPreviewForm(reports::ReportContent content, QWidget* parent = nullptr);
    ~TPreviewForm() override;

    QPrintPreviewWidget* Preview() const { return m_preview.get(); }
    QAction* PrintAction() const { return m_actPrint; }
    QAction* SavePdfAction() const { return m_actSavePdf; }
    const reports::ReportContent& Content() const { return m_content; }

    // The print dialog, then the printing.
    void PrintClick();
    // The file dialog, then SaveAsPdf.
    void SavePdfClick();
    // Writes the PDF; a failure is shown to the user and gives false.
    bool SaveAsPdf(const QString& path);

private:
    void PaintRequested(QPrinter* printer);
    QAction* AddAction(const char* name, const QString& text, const QKeySequence& key);

    reports::ReportContent m_content;
    std::unique_ptr<QPrinter> m_printer;
    // Owned here rather than by Qt's parent so that it goes before the printer it draws on.
    std::unique_ptr<QPrintPreviewWidget> m_preview;
    QAction* m_actPrint = nullptr;
    QAction* m_actSavePdf = nullptr;
};

// Shows the preview as a modal window.
void ShowReportPreview(const reports::ReportContent& content, QWidget* parent = nullptr);

}  // namespace ardmark::forms
