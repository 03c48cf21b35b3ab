#pragma once

#include <QDialog>

namespace ardmark::forms {

// The program's help: contents and pages about every command, shown in a browser window,
// opened at `topic` (an anchor of the page) when one is given.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr, const QString& topic = {});
};

// Gives the windows of the libraries that know no help window (the e-mail dialog) theirs.
void InstallHelpHooks();

}  // namespace ardmark::forms
