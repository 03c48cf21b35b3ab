// The vaxread program run as the serial front end runs it: "-D Ardmark.800 -O Ardmark.dat
// -C 17082" in its current directory, without a display, COM port 1 at a given device.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>

namespace ardmark::test {

struct VaxreadRun {
    bool ended = false;  // within the limit, on its own
    int exitCode = -1;
    std::string log;  // standard error: what the operator is told without a window
};

// Waits at most `limit` for the program: a bound against a hang, not a measurement.
inline VaxreadRun RunVaxread(const std::filesystem::path& dir, const std::string& device,
                             const std::filesystem::path& dataRoot, int limitMs = 30000) {
    QProcess vaxread;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARDMARK_COM1"), QString::fromStdString(device));
    env.insert(QStringLiteral("ARDMARK_ROOT"), QString::fromStdString(dataRoot.string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vaxread.setProcessEnvironment(env);
    vaxread.setWorkingDirectory(QString::fromStdString(dir.string()));
    vaxread.start(QStringLiteral(VAXREAD_EXE),
                  {QStringLiteral("-D"), QStringLiteral("Ardmark.800"), QStringLiteral("-O"),
                   QStringLiteral("Ardmark.dat"), QStringLiteral("-C"), QStringLiteral("17082")});
    VaxreadRun run;
    run.ended = vaxread.waitForFinished(limitMs) && vaxread.exitStatus() == QProcess::NormalExit;
    if (vaxread.state() != QProcess::NotRunning) {
        vaxread.kill();
        vaxread.waitForFinished(5000);
    }
    run.exitCode = vaxread.exitCode();
    run.log = vaxread.readAllStandardError().toStdString();
    return run;
}

}  // namespace ardmark::test
