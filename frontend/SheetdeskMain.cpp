// sheetdesk6, sheetdesk and sheetdesk6s: the scanner front end that the main program starts
// for one scanning run, with the data root as current directory and one word ("VOLRA").
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "frontend/forms/QtFrontEnd.h"
#include "frontend/forms/SheetdeskForms.h"
#include "frontend/forms/SheetdeskProgram.h"
#include "model/Installation.h"

namespace {

// SIGTERM (the main program's Abort) reaches the event loop through a pipe.
int g_termPipe[2] = {-1, -1};

void OnTerm(int) {
    // The serial build waits for its scanning program without an event loop: that program is
    // told at once, ends keeping its records, and the front end converts them.
    ardmark::frontend::ForwardSignalToWaitedProgram(SIGTERM);
    char c = 't';
    (void)!::write(g_termPipe[1], &c, 1);
}

}  // namespace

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
    std::unique_ptr<QSocketNotifier> term;
    if (::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        term = std::make_unique<QSocketNotifier>(g_termPipe[0], QSocketNotifier::Read);
        QObject::connect(term.get(), &QSocketNotifier::activated, &app, [&program] {
            char c;
            while (::read(g_termPipe[0], &c, 1) > 0) {
            }
            program.Terminate();
        });
        struct sigaction sa {};
        sa.sa_handler = OnTerm;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
    }
    program.Start(SplitCommandLine(JoinArguments(argc, argv)));
    if (ended) return 0;
    // Unattended runs (a feeder loaded beforehand, the tests): with ARDMARK_FRONTEND_AUTOSTART=1
    // the form window starts scanning by itself once it is shown.
    if (qEnvironmentVariable("ARDMARK_FRONTEND_AUTOSTART") == QLatin1String("1"))
        QTimer::singleShot(0, &app, [&program] {
            if (program.NonTolk().isVisible()) program.NonTolk().cmdStart->click();
        });
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
