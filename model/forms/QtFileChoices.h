#pragma once

#include <memory>

#include "model/FileChoices.h"

class QFileDialog;
class QWidget;

namespace ardmark::forms {

// The file choices of the program's windows: Qt's file dialog, over the window in front.
class QtFileChoices final : public FileChoices {
public:
    std::optional<std::filesystem::path> Choose(const FileRequest& request) override;
    // The dialog Choose shows, set up from the request and not yet shown.
    static std::unique_ptr<QFileDialog> MakeDialog(const FileRequest& request, QWidget* parent);
};

}  // namespace ardmark::forms
