/*
 * Lets the user choose a set of tables and an erase option, then evaluates their placements again
 * through placement::Recalculate. The constructor builds the controls and ties OK to btnOKClick,
 * which reads the choices and runs the whole recalculation before the dialog closes. Recalculate
 * reports its count through a callback that writes to the status bar, and StatusText reads the
 * same text back.
 */
#include "placement/forms/PlaceForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "placement/Evaluate.h"

namespace ardmark::forms {

TPlaceForm::TPlaceForm(std::filesystem::path dataDir, std::filesystem::path setupDir,
                       Prompts& prompts, QWidget* parent)
    : QDialog(parent),
      m_dataDir(std::move(dataDir)),
      m_setupDir(std::move(setupDir)),
      m_prompts(prompts) {
    setObjectName(QStringLiteral("TPlaceForm"));
    setWindowTitle(QStringLiteral("Recalculate Course PLacement"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Making Placements"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* text = new QLabel(QStringLiteral("This routinue recalculates the placements for all of "
                                           "the student in the selected database."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* group = new QGroupBox(QStringLiteral("&Database"), this);
    group->setObjectName(QStringLiteral("rgDatabase"));
    auto* temporary = new QRadioButton(QStringLiteral("Temporary"), group);
    // Only this button is kept as a member: the two radio buttons share a parent and so exclude
    // each other, and an unchecked Master means Temporary.
    m_master = new QRadioButton(QStringLiteral("Master"), group);
    m_master->setChecked(true);
    auto* g = new QVBoxLayout(group);
    g->addWidget(temporary);
    g->addWidget(m_master);
    layout->addWidget(group);
    m_erase = new QCheckBox(
        QStringLiteral("&Erase all prior placement records before recalculation"), this);
    m_erase->setObjectName(QStringLiteral("chkErase"));
    layout->addWidget(m_erase);
    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_status = new QStatusBar(this);
    m_status->setObjectName(QStringLiteral("StatusBar1"));
    layout->addWidget(m_status);
}

QString TPlaceForm::StatusText() const {
    return m_status->currentMessage();
}

void TPlaceForm::btnOKClick() {
    bool master = m_master->isChecked();
    try {
        BusyCursor busy(m_prompts);
        placement::Recalculate(m_dataDir, m_setupDir, master, m_erase->isChecked(), m_prompts,
                               [this](int done) {
                                   m_status->showMessage(QStringLiteral("Records: %1").arg(done));
                                   // The run holds the GUI thread, so pending events are handled
                                   // at counts 50, 100, 150 and so on, which keeps the window
                                   // alive without the cost at each record.
                                   if (done % 50 == 0) QCoreApplication::processEvents();
                               });
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
    }
    // Reached after a normal run and also after the user gave up on a table, so the result code
    // does not tell the two apart; the termination request does.
    accept();
}

}  // namespace ardmark::forms
