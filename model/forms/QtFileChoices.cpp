/*
 * Asks the user for a file or directory through Qt's file dialog and turns the answer into a path.
 * Choose picks the parent window, has MakeDialog translate the request into dialog settings, then
 * runs the dialog modally. MakeDialog shows nothing itself, so a dialog can be set up and
 * inspected without blocking.
 */
#include "model/forms/QtFileChoices.h"

#include <QApplication>
#include <QFileDialog>

#include <system_error>

namespace ardmark::forms {

namespace {

QString Q(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

}  // namespace

std::unique_ptr<QFileDialog> QtFileChoices::MakeDialog(const FileRequest& request,
                                                       QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, QString::fromStdString(request.caption));
    if (!request.objectName.empty())
        dialog->setObjectName(QString::fromStdString(request.objectName));
    if (!request.filter.empty()) dialog->setNameFilter(QString::fromStdString(request.filter));
    switch (request.kind) {
        case FileRequest::Kind::Open:
            dialog->setFileMode(QFileDialog::ExistingFile);
            break;
        case FileRequest::Kind::Save:
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            break;
        case FileRequest::Kind::Directory:
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly);
            break;
    }
    if (!request.defaultSuffix.empty())
        dialog->setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
    // A save proposes the file named at the end of its start; the others open in it.
    std::error_code ec;
    const auto& start = request.start;
    // For a save starting at "/data/out/list.txt" the dialog opens in "/data/out" with "list.txt"
    // proposed. If that path is an existing directory, the dialog opens inside it instead. Passing
    // ec keeps a failed lookup from throwing.
    if (request.kind == FileRequest::Kind::Save && start.has_filename() &&
        !std::filesystem::is_directory(start, ec)) {
        if (start.has_parent_path()) dialog->setDirectory(Q(start.parent_path()));
        dialog->selectFile(Q(start.filename()));
    } else if (!start.empty()) {
        dialog->setDirectory(Q(start));
    }
    return dialog;
}

std::optional<std::filesystem::path> QtFileChoices::Choose(const FileRequest& request) {
    // A modal window comes first, so that the file dialog is not placed over a window the modal
    // one is blocking.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    auto dialog = MakeDialog(request, parent);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog->selectedFiles().constFirst().toStdString());
}

}  // namespace ardmark::forms
