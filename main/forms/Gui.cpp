/*
 * Starts the window program on a data root and keeps it to one running instance. RunGui builds the
 * application object and the prompts first, because the lock check and the set-up window already
 * need them. After that come the lock, the installation data, the program state and the main
 * window, and each step that fails ends the program with exit code 1. The event loop is entered
 * only once the main window reports that it started.
 */
#include "main/forms/Gui.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>

#include "main/forms/GuardedApplication.h"
#include "main/forms/HelpWindow.h"
#include "main/forms/MainForm.h"
#include "main/forms/QtPrompts.h"
#include "main/forms/SetupDialog.h"
#include "model/Installation.h"
#include "model/forms/QtFileChoices.h"
#include "reports/forms/WindowLook.h"

namespace ardmark::forms {

namespace {

constexpr const char* kInstanceName = "ARDMARK";

// A second instance asks the first to come to the front through the local socket.
void RaiseRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(QLatin1String(kInstanceName));
    if (socket.waitForConnected(1000)) {
        socket.write("raise");
        socket.waitForBytesWritten(1000);
    }
}

}  // namespace

int RunGui(int argc, char** argv, const std::filesystem::path& root) {
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ARDMARK"));
    // Ties the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("ardmark"));
    app.installEventFilter(new CaptionFitter(&app));
    InstallHelpHooks();
    QtPrompts prompts;
    QtFileChoices files;
    FileChoicesInstalled filesInstalled(files);

    QLockFile lock(QDir::temp().filePath(QStringLiteral("ARDMARK.lock")));
    // Zero turns off expiry by age, so a program left open for hours still holds its lock.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        prompts.Error("ARDMARK is already running!");
        RaiseRunningInstance();
        return 1;
    }

    auto installation = store::ReadInstallation(root);
    if (!installation || !installation->Complete()) {
        // The first start: the set-up window asks what "ardmark init" asks; the login follows.
        SetupDialog setup(root, prompts);
        prompts.SetParent(&setup);
        const bool setUp = setup.exec() == QDialog::Accepted;
        // The set-up window goes out of scope at the end of this block while the prompts live on,
        // so they must let go of it here.
        prompts.SetParent(nullptr);
        if (!setUp) return 1;
        installation = store::ReadInstallation(root);
        if (!installation || !installation->Complete()) return 1;
    }

    ProgramState state = ProgramState::ForRoot(root);
    SystemClock clock;
    TMainForm window(state, prompts, clock, *installation);
    prompts.SetParent(&window);
    if (!window.Started()) return 1;

    // A socket file left behind by a crash would make listen fail on Unix. The lock is held by
    // now, so no running instance loses its name.
    QLocalServer::removeServer(QLatin1String(kInstanceName));
    QLocalServer server;
    server.listen(QLatin1String(kInstanceName));
    QObject::connect(&server, &QLocalServer::newConnection, &window, [&] {
        // The connection itself is the request; the bytes sent over it are not read.
        while (auto* peer = server.nextPendingConnection()) {
            peer->deleteLater();
            window.showNormal();
            window.raise();
            window.activateWindow();
        }
    });
    window.show();
    return app.exec();
}

}  // namespace ardmark::forms
