// zpxcloser: one button that closes the link library's conversation with the scanning
// server, for when a front end ended without closing it.
#include <QApplication>

#include "frontend/forms/QtFrontEnd.h"
#include "frontend/forms/SampleForms.h"

int main(int argc, char** argv) {
    using namespace ardmark::frontend::forms;
    QApplication app(argc, argv);
    ZpxLink link;
    CloserForm window(link);
    window.onDone = [] { QApplication::quit(); };
    window.show();
    return QApplication::exec();
}
