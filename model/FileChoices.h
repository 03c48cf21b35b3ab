#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ardmark {

// What a window asks when it wants a file or directory name from the user. Every field has
// an initializer, so a request names only what it sets.
struct FileRequest {
    enum class Kind { Open, Save, Directory };
    Kind kind = Kind::Open;
    std::string caption{};
    // The directory the choice opens in; for Save it may name the proposed file as well.
    std::filesystem::path start{};
    // "Export File (*.txt)"; empty for any file.
    std::string filter{};
    // Added to a chosen name that has no extension ("txt", no dot); empty for none.
    std::string defaultSuffix{};
    // The name of the dialog object, for those the operator's scripts know by name.
    std::string objectName{};
};

// Every window asks for file names through this seam: the program installs the Qt file
// dialog, tests a scripted double. A real modal file dialog in a test waits on timing and on
// the working directory; a scripted answer does not.
class FileChoices {
public:
    virtual ~FileChoices() = default;
    // The chosen path as the user gave it; nullopt when the choice was cancelled.
    virtual std::optional<std::filesystem::path> Choose(const FileRequest& request) = 0;
};

// The installed file choices: while none is installed every choice is cancelled, so a
// program or test that forgot to install one never blocks on a dialog.
FileChoices& InstalledFileChoices();

// Installs `choices` for its lifetime and puts back the previous ones after.
class FileChoicesInstalled {
public:
    explicit FileChoicesInstalled(FileChoices& choices);
    ~FileChoicesInstalled();
    FileChoicesInstalled(const FileChoicesInstalled&) = delete;
    FileChoicesInstalled& operator=(const FileChoicesInstalled&) = delete;

private:
    FileChoices* m_previous;
};

// Asks the installed file choices and gives a name without extension the request's default
// suffix, whichever answered.
std::optional<std::filesystem::path> ChooseFile(const FileRequest& request);

}  // namespace ardmark
