// sheetdesk6, sheetdesk and sheetdesk6s: the scanner front end that the main program starts
// for one scanning run, with the data root as current directory and one word ("VOLRA").
#include <QApplication>

#include <filesystem>

#include "frontend/forms/QtFrontEnd.h"
#include "frontend/forms/SheetdeskProgram.h"
#include "model/Installation.h"

int main(int argc, char** argv) {
    using namespace ardmark::frontend;
    QApplication app(argc, argv);
    constexpr FrontEndBuild build = FrontEndBuild::ARDMARK_FRONTEND_BUILD;
    const QString title = build == FrontEndBuild::Image    ? QStringLiteral("Sheetdesk6")
                          : build == FrontEndBuild::Serial ? QStringLiteral("Sheetdesk6s")
                                                           : QStringLiteral("Sheetdesk");
    QApplication::setApplicationName(title);
    const std::filesystem::path programDir = ardmark::store::ProgramDirectory();
    forms::QtFrontEndMessages messages(title);
    forms::ZpxLink link;
    forms::FrontEndProgram program(
        build, link, messages, FindPlaces(std::filesystem::current_path(), programDir), programDir);
    bool ended = false;
    program.onEnd = [&] {
        ended = true;
        QApplication::quit();
    };
    program.Start(SplitCommandLine(JoinArguments(argc, argv)));
    if (ended) return 0;
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
