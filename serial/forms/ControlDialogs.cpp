/*
 * Builds two dialogs in code: one edits a control's port settings and framing characters, the
 * other shows a fixed text. The first fills its widgets from the control when constructed, and
 * Apply() copies them back; Cancel writes nothing. A static initializer hooks the about box into
 * CCommCtrl, so no caller has to register it.
 */
#include "serial/forms/ControlDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "serial/CCommCtrl.h"

namespace ardmark::serial {

namespace {

// The range comes first because a new spin box only holds 0 to 99 and would cut a larger value. A
// value outside the range shows as the nearest limit: a buffer size of 50 opens as 100, and OK
// then writes 100 back.
QSpinBox* Spin(QWidget* parent, const char* name, int low, int high, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(low, high);
    s->setValue(std::clamp(value, low, high));
    return s;
}

// The component's windows come with the library: a host that loads it gets its about box.
[[maybe_unused]] const bool kAboutBoxInstalled = [] {
    // The application is looked up when the handler runs, since this initializer may run before
    // one exists. Without a QApplication the cast gives null and nothing is shown; a widget built
    // then would end the process.
    CCommCtrl::SetAboutBoxHandler([] {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) ShowAboutBox();
    });
    return true;
}();

}  // namespace

// Holds the control by reference, so the control must outlive the dialog.
TCCommPropPage::TCCommPropPage(CCommCtrl& control, QWidget* parent)
    : QDialog(parent), m_control(control) {
    setObjectName(QStringLiteral("TCCommPropPage"));
    setWindowTitle(QStringLiteral("SHEETLNK Properties"));
    auto* form = new QFormLayout;
    m_comPort = Spin(this, "spnComPort", 1, 9, control.ComPort());
    m_protocol = new QLineEdit(QString::fromStdString(control.Protocol()), this);
    m_protocol->setObjectName(QStringLiteral("edtProtocol"));
    m_protocol->setMaxLength(20);
    m_bufferSize = Spin(this, "spnBufferSize", 100, 20000, control.BufferSize());
    m_eofChar = Spin(this, "spnEofChar", 1, 255, control.EofChar());
    m_eobChar = Spin(this, "spnEobChar", 1, 255, control.EobChar());
    m_errChar = Spin(this, "spnErrChar", 1, 255, control.ErrChar());
    m_leadinChar = Spin(this, "spnLeadinChar", 1, 255, control.LeadinChar());
    form->addRow(QStringLiteral("COM port:"), m_comPort);
    form->addRow(QStringLiteral("Protocol:"), m_protocol);
    form->addRow(QStringLiteral("Buffer size:"), m_bufferSize);
    form->addRow(QStringLiteral("End-of-line character:"), m_eofChar);
    form->addRow(QStringLiteral("End-of-batch character:"), m_eobChar);
    form->addRow(QStringLiteral("Error character:"), m_errChar);
    form->addRow(QStringLiteral("Lead-in character:"), m_leadinChar);
    auto* note = new QLabel(QStringLiteral("Changes take effect when the port is next opened."));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    // Applies before closing, so a caller that sees exec() return Accepted finds the new values
    // already set.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Apply();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The form layout and the note were created without a parent; adding them here makes the
    // dialog their owner.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

void TCCommPropPage::Apply() {
    // No spin box goes above 20000 and a short holds 32767, so these casts keep every value. A
    // wider range in the constructor must stay within that limit.
    m_control.SetComPort(static_cast<short>(m_comPort->value()));
    m_control.SetProtocol(m_protocol->text().toStdString());
    m_control.SetBufferSize(static_cast<short>(m_bufferSize->value()));
    m_control.SetEofChar(static_cast<short>(m_eofChar->value()));
    m_control.SetEobChar(static_cast<short>(m_eobChar->value()));
    m_control.SetErrChar(static_cast<short>(m_errChar->value()));
    m_control.SetLeadinChar(static_cast<short>(m_leadinChar->value()));
}

TCCommAboutBox::TCCommAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TCCommAboutBox"));
    setWindowTitle(QStringLiteral("About SHEETLNK"));
    auto* text =
        new QLabel(QStringLiteral("<b>SHEETLNK</b> serial scanner control<br>%1<br><br>"
                                  "Talks to a serial mark-reading scanner over one COM port.<br>"
                                  "Part of Ardmark.")
                       .arg(QLatin1String(kProgId)),
                   this);
    text->setObjectName(QStringLiteral("lblAbout"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(buttons);
}

// exec() returns only when the box is closed, so the box can live on the stack.
void ShowAboutBox() {
    TCCommAboutBox box(QApplication::activeWindow());
    box.exec();
}

}  // namespace ardmark::serial
