// sheetdemo: the scanner link library's sample program ("ZPX Link Trial"). Its settings file
// "csample.ini" lies in ~/.config/ardmark/ (XDG_CONFIG_HOME/ardmark/).
#include <QApplication>

#include "frontend/forms/QtFrontEnd.h"
#include "frontend/forms/SampleForms.h"

int main(int argc, char** argv) {
    using namespace ardmark::frontend::forms;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sheetdemo"));
    QtFrontEndMessages messages(QStringLiteral("ZPX Link Trial"));
    ZpxLink link;
    SampleMainForm window(link, messages, SampleSettingsPath());
    messages.SetParent(&window);
    window.show();
    return QApplication::exec();
}
