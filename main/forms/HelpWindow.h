#pragma once

#include <QDialog>

namespace ardmark::forms {

// The program's help: contents and pages about every command, shown in a browser window.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
};

}  // namespace ardmark::forms
