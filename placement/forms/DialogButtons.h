#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace ardmark::forms {

// "&OK" (the default, `btnOK`, calling `onOk`) and "&Cancel" (`btnCancel`, rejecting) of a
// rule-editing dialog.
template <typename Dialog>
QDialogButtonBox* OkCancelButtons(Dialog* dialog, void (Dialog::*onOk)()) {
    auto* buttons = new QDialogButtonBox(dialog);
    auto* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(ok, &QPushButton::clicked, dialog, onOk);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace ardmark::forms
