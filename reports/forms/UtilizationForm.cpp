/*
 * Asks for a range of months and the kinds of tests, then produces the utilization report. Choice
 * turns the widgets into a UtilizationChoice, and RunReport passes it first to RunUtilization and
 * then, with the result, to BuildUtilizationReport. The finished content goes to the sink if one
 * is set, otherwise to the preview. The dialog stays open after a report, so another range can be
 * run, but closes when the run gives up.
 */
#include "reports/forms/UtilizationForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "reports/forms/PreviewForm.h"

namespace ardmark::forms {

namespace {

QComboBox* Months(const char* name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    // Months are padded to two digits, so 3 is listed as "03" and 12 as "12"; Choice passes this
    // text on unchanged.
    for (int m = 1; m <= 12; ++m)
        box->addItem(QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')));
    box->setCurrentIndex(0);
    return box;
}

// The years from 2011 to this year, then the empty entry; 2011 chosen.
QComboBox* Years(const char* name, int thisYear, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    // The list reaches at least 2015 even if the clock is behind: a clock in 2013 still gives 2011
    // to 2015, one in 2020 gives 2011 to 2020.
    for (int y = 2011; y <= std::max(2015, thisYear); ++y)
        box->addItem(QString::number(y));
    box->addItem(QString());
    box->setCurrentIndex(0);
    return box;
}

}  // namespace

TUtilizationForm::TUtilizationForm(const std::filesystem::path& root, Prompts& prompts,
                                   const Clock& clock, QWidget* parent)
    : QDialog(parent), m_root(root), m_prompts(prompts), m_clock(clock) {
    setObjectName(QStringLiteral("TUtilizationForm"));
    setWindowTitle(QStringLiteral("Utilization Report"));
    const int year = clock.Today().Year();
    m_beginMonth = Months("cbBeginMonth", this);
    m_beginYear = Years("cbBeginYear", year, this);
    m_endMonth = Months("cbEndMonth", this);
    m_endYear = Years("cbEndYear", year, this);
    m_mail = new QCheckBox(QStringLiteral("Mail-In"), this);
    m_mail->setObjectName(QStringLiteral("chkMail"));
    m_mail->setChecked(true);
    m_remote = new QCheckBox(QStringLiteral("Remote"), this);
    m_remote->setObjectName(QStringLiteral("chkRemote"));
    m_remote->setChecked(true);
    auto* run = new QPushButton(QStringLiteral("Run Report"), this);
    run->setObjectName(QStringLiteral("btnRun"));
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("btnDone"));
    connect(run, &QPushButton::clicked, this, [this] { RunReport(); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Begin Month/Year:"), this), 0, 0);
    grid->addWidget(m_beginMonth, 0, 1);
    grid->addWidget(m_beginYear, 0, 2);
    auto* to = new QLabel(QStringLiteral("&To:"), this);
    // The buddy makes the label's shortcut, Alt+T, move the focus to the end month.
    to->setBuddy(m_endMonth);
    grid->addWidget(new QLabel(QStringLiteral("End Month/Year:"), this), 1, 0);
    grid->addWidget(to, 2, 0, Qt::AlignRight);
    grid->addWidget(m_endMonth, 2, 1);
    grid->addWidget(m_endYear, 2, 2);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(m_mail);
    kinds->addWidget(m_remote);
    kinds->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(run);
    buttons->addWidget(done);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(kinds);
    layout->addLayout(buttons);
}

reports::UtilizationChoice TUtilizationForm::Choice() const {
    reports::UtilizationChoice c;
    // MonthBound takes the year first, then the month. Both are strings, so swapped arguments
    // would still compile.
    c.from = reports::MonthBound(m_beginYear->currentText().toStdString(),
                                 m_beginMonth->currentText().toStdString());
    c.to = reports::MonthBound(m_endYear->currentText().toStdString(),
                               m_endMonth->currentText().toStdString());
    c.mailIn = m_mail->isChecked();
    c.remote = m_remote->isChecked();
    return c;
}

void TUtilizationForm::RunReport() {
    // Taken once and used for both the run and the report, so the two agree on range and kinds.
    const auto choice = Choice();
    reports::Utilization u =
        WhileBusy(m_prompts, [&] { return reports::RunUtilization(m_root, choice, m_prompts); });
    // reject() only closes the dialog and then returns here, so the return is needed to keep a
    // report from being built out of an abandoned run.
    if (u.gaveUp) {
        reject();
        return;
    }
    auto content = reports::BuildUtilizationReport(u, choice, m_clock.Now());
    // The sink only borrows the content, while the preview takes it over by move, which spares a
    // copy of a large report.
    if (m_sink)
        m_sink(content);
    else
        ShowReportPreview(std::move(content), this);
}

}  // namespace ardmark::forms
