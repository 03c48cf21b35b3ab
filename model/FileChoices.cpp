/*
 * Keeps one process-wide pointer to the current chooser. Each installer saves the pointer it
 * replaces, so nested installers must be destroyed in reverse order of construction, and a chooser
 * must outlive its installer.
 */
#include "model/FileChoices.h"

namespace ardmark {

namespace {

class NoFileChoices final : public FileChoices {
public:
    std::optional<std::filesystem::path> Choose(const FileRequest&) override {
        return std::nullopt;
    }
};

NoFileChoices g_none;
FileChoices* g_installed = &g_none;

}  // namespace

FileChoices& InstalledFileChoices() {
    return *g_installed;
}

FileChoicesInstalled::FileChoicesInstalled(FileChoices& choices) : m_previous(g_installed) {
    g_installed = &choices;
}

FileChoicesInstalled::~FileChoicesInstalled() {
    g_installed = m_previous;
}

std::optional<std::filesystem::path> ChooseFile(const FileRequest& request) {
    auto chosen = InstalledFileChoices().Choose(request);
    if (!chosen || chosen->empty()) return std::nullopt;
    // Directories are returned as chosen. With suffix "txt", "marks" becomes "marks.txt" while
    // "marks.dat" stays.
    if (request.kind != FileRequest::Kind::Directory && !request.defaultSuffix.empty() &&
        !chosen->has_extension())
        *chosen += "." + request.defaultSuffix;
    return chosen;
}

}  // namespace ardmark
