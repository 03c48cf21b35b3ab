#include "main/forms/HelpWindow.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

// The help pages are compiled into a static library; a static library's resources are only
// registered when something calls their initialiser (the linker would drop them otherwise).
static void InitHelpResource() {
    Q_INIT_RESOURCE(help);
}

namespace ardmark::forms {

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    InitHelpResource();
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("ARDMARK Help"));
    auto* browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("HelpBrowser"));
    browser->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser);
    layout->addWidget(buttons);
    resize(720, 560);
}

}  // namespace ardmark::forms
