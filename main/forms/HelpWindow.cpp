#include "main/forms/HelpWindow.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "mail/forms/EmailForm.h"

// The help pages are compiled into a static library; a static library's resources are only
// registered when something calls their initialiser (the linker would drop them otherwise).
static void InitHelpResource() {
    Q_INIT_RESOURCE(help);
}

namespace ardmark::forms {

HelpWindow::HelpWindow(QWidget* parent, const QString& topic) : QDialog(parent) {
    InitHelpResource();
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("ARDMARK Help"));
    auto* browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("HelpBrowser"));
    QUrl page(QStringLiteral("qrc:/help/index.html"));
    if (!topic.isEmpty()) page.setFragment(topic);
    browser->setSource(page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser);
    layout->addWidget(buttons);
    resize(720, 560);
}

void InstallHelpHooks() {
    TEmailForm::SetHelpHook([](QWidget* parent) {
        HelpWindow help(parent, QStringLiteral("email"));
        help.exec();
    });
}

}  // namespace ardmark::forms
