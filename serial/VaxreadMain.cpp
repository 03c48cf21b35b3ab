// vaxread: one scanning batch on the serial scanner ("vaxread -D Ardmark.800 -O Ardmark.dat
// -C 17082"). With a display it shows its window; without one (or on the offscreen
// platform) it writes its messages to standard error and answers its questions with what
// loses nothing: an existing output file is appended to, and the scanner's end of batch ends.

#include <QApplication>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/forms/QtFileChoices.h"
#include "serial/CCommCtrl.h"
#include "serial/Vaxread.h"
#include "serial/forms/Intel2.h"
#include "store/TextHelpers.h"

using namespace ardmark;
using namespace ardmark::serial;

namespace {

bool Headless() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform &&
        (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0))
        return true;
    return !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
}

// What the scanner sent reaches these lines (its error number, say): escaped as the dump
// command escapes what it prints, so no byte of it acts on the terminal.
std::string Shown(const std::string& text) {
    return store::EscapeControls(text);
}

class ConsoleVaxreadUi final : public VaxreadUi {
public:
    void Message(BoxKind, const std::string& title, const std::string& text) override {
        std::fprintf(stderr, "vaxread: %s: %s\n", Shown(title).c_str(), Shown(text).c_str());
    }
    Button Ask(const std::string& title, const std::string& text, const std::vector<Button>&,
               Button defaultButton) override {
        // With nobody to ask, the default: the existing output file is appended to (No), the
        // end of the batch the operator asked for at the scanner is taken (Yes).
        Button answer = defaultButton;
        std::fprintf(stderr, "vaxread: %s: %s %s\n", Shown(title).c_str(), Shown(text).c_str(),
                     answer == Button::Yes ? "Yes" : "No");
        return answer;
    }
    std::optional<std::filesystem::path> ChooseFormDefinition(
        const std::filesystem::path&) override {
        return std::nullopt;
    }
    void ShowStatus(const std::string& text) override {
        std::fprintf(stderr, "vaxread: %s\n", Shown(text).c_str());
    }
    void ShowFormCount(const std::string&) override {}
    void ShowRecordLength(std::size_t) override {}
    void Ended(int exitCode) override { QCoreApplication::exit(exitCode); }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool headless = Headless();
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<Intel2> window;
    std::unique_ptr<VaxreadUi> ui;
    forms::QtFileChoices files;
    FileChoicesInstalled filesInstalled(files);
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
        ui = std::make_unique<ConsoleVaxreadUi>();
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        window = std::make_unique<Intel2>();
        ui = std::make_unique<QtVaxreadUi>(*window);
        window->show();
    }
    CCommCtrl control;
    Vaxread vaxread(*ui, control, std::filesystem::current_path());
    std::error_code ec;
    vaxread.SetProgramDir(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
    if (window)
        QObject::connect(window->Abort(), &QPushButton::clicked, [&vaxread] { vaxread.Abort(); });
    vaxread.Start(args);
    if (!vaxread.Finished()) app->exec();
    return vaxread.ExitCode();
}
