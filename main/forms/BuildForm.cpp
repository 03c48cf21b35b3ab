/*
 * Shows the progress of a database build, which reports through Message and Advance. Both update
 * the widgets even while the dialog is hidden, and StartReindex gives the bar its range and shows
 * the dialog.
 */
#include "main/forms/BuildForm.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace ardmark::forms {

TBuildForm::TBuildForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TBuildForm"));
    setWindowTitle(QStringLiteral("TOLK Database"));
    m_message = new QLabel(QStringLiteral("Loading Database..."), this);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    // With a maximum of 0, Advance leaves the value alone until StartReindex sets a real range.
    m_bar->setRange(0, 0);
    m_bar->setValue(0);
    m_bar->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_bar);
    setMinimumWidth(480);
}

void TBuildForm::StartReindex(int maximum) {
    setWindowTitle(QStringLiteral("Reindex Databases"));
    m_bar->setRange(0, maximum);
    m_bar->setValue(0);
    m_bar->setVisible(true);
    show();
}

void TBuildForm::Message(const std::string& text) {
    m_message->setText(QString::fromStdString(text));
    // Lets the window repaint between steps of a long build.
    if (isVisible()) QCoreApplication::processEvents();
}

void TBuildForm::Advance(int by) {
    // Clamped because the bar ignores values beyond its maximum: at 8 of 10, advancing by 5 gives
    // 10.
    if (m_bar->maximum() > 0) m_bar->setValue(std::min(m_bar->maximum(), m_bar->value() + by));
    if (isVisible()) QCoreApplication::processEvents();
}

QString TBuildForm::MessageText() const {
    return m_message->text();
}
int TBuildForm::Progress() const {
    return m_bar->value();
}

}  // namespace ardmark::forms
