/*
 * Shows a small dialog that builds the retest report and sends it to a preview window or a
 * printer. Opening it reads no tables; a click on the action button does, so a second click works
 * from freshly built rows. The rows pass from BuildRetestTables to BuildRetestReport, and the
 * finished content goes to the sink if one is set, otherwise to the output the radio buttons name.
 */
#include "periods/forms/DuplicateTestForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "reports/forms/PreviewForm.h"
#include "reports/forms/Printing.h"
#include "reports/render/ReportRenderer.h"

namespace ardmark::forms {

TDuplicateTestForm::TDuplicateTestForm(const std::filesystem::path& root, Prompts& prompts,
                                       const Clock& clock, QWidget* parent)
    : QDialog(parent), m_root(root), m_prompts(prompts), m_clock(clock) {
    setObjectName(QStringLiteral("TDuplicateTestForm"));
    setWindowTitle(QStringLiteral("Duplicate Test Report"));
    auto* output = new QGroupBox(QStringLiteral("O&utput"), this);
    m_preview = new QRadioButton(QStringLiteral("Preview"), output);
    m_preview->setObjectName(QStringLiteral("rbPreview"));
    m_preview->setChecked(true);
    m_print = new QRadioButton(QStringLiteral("Print"), output);
    m_print->setObjectName(QStringLiteral("rbPrint"));
    auto* outputLayout = new QVBoxLayout(output);
    outputLayout->addWidget(m_preview);
    outputLayout->addWidget(m_print);
    m_displayPrint = new QPushButton(QStringLiteral("&Preview"), this);
    m_displayPrint->setObjectName(QStringLiteral("btnDisplayPrint"));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    // Watching rbPrint alone is enough: the two buttons exclude each other, so choosing Preview
    // toggles this one off and restores the caption.
    connect(m_print, &QRadioButton::toggled, this, [this](bool print) {
        m_displayPrint->setText(print ? QStringLiteral("&Print") : QStringLiteral("&Preview"));
    });
    connect(m_displayPrint, &QPushButton::clicked, this, [this] { btnDisplayPrintClick(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_displayPrint);
    buttons->addWidget(close);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(output);
    layout->addLayout(buttons);
}

void TDuplicateTestForm::btnDisplayPrintClick() {
    // No rows object means the build did not go through; the dialog then closes as rejected and
    // shows no report.
    auto rows = WhileBusy(m_prompts, [&] { return periods::BuildRetestTables(m_root, m_prompts); });
    if (!rows) {
        reject();
        return;
    }
    auto content = periods::BuildRetestReport(*rows, m_clock.Now());
    const bool preview = m_preview->isChecked();
    // A sink takes precedence over both outputs, so no window opens and no printer is touched.
    if (m_sink) {
        m_sink(content, preview);
    } else if (preview) {
        ShowReportPreview(std::move(content), this);
    } else {
        // A report error is shown as a message and the dialog stays open for another try.
        try {
            QPrinter printer(QPrinter::HighResolution);
            reports::PrintReport(content, printer, 1);
        } catch (const reports::ReportError& e) {
            m_prompts.Error(e.what());
        }
    }
}

}  // namespace ardmark::forms
