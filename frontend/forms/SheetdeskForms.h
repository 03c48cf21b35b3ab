// The windows of the scanner front ends: the batch window frmMain, the form-mode window
// frmNonTolk, and the batch-mode selection forms frmSelectTDate, frmSelectBatch and
// frmVerifyBatch. They hold controls only; FrontEndProgram gives them their actions.
#pragma once

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <functional>
#include <vector>

#include "frontend/ControlFiles.h"
#include "frontend/FrontEnd.h"

namespace ardmark::frontend::forms {

// A main window whose closing by its title bar is handed to `onClose` (which may let it go).
class FrontEndWindow : public QMainWindow {
public:
    using QMainWindow::QMainWindow;
    std::function<bool()> onClose;  // true: let the window close
    QAction* Item(const char* name) const;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The batch window: the chosen test date and batch, the counts, the run's buttons and menus.
class FrmMain final : public FrontEndWindow {
public:
    explicit FrmMain(FrontEndBuild build);
    QLineEdit* txtSelectedTDate;
    QLineEdit* txtSelectedBatch;
    QLineEdit* txtNumTotShts;
    QLineEdit* txtNumTotDocs;
    QLineEdit* txtNumShts;
    QPushButton* startScan;  // StartScan
    QPushButton* exitScan;   // ExitScan
    void ShowCounts(int sheets, int documents);
    // A text box made wide enough for its text.
    static void FitText(QLineEdit* box, const QString& text);
};

// The form-mode window: "Start Scanning" and "Exit Scanning".
class FrmNonTolk final : public FrontEndWindow {
public:
    explicit FrmNonTolk(FrontEndBuild build);
    QPushButton* cmdStart;
    QPushButton* cmdExit;
    QLineEdit* txtNumShts;  // the sheets of this run
};

class FrmSelectTDate final : public QDialog {
public:
    explicit FrmSelectTDate(QWidget* parent);
    QDateEdit* DTPicker1;
    QPushButton* cmdClickCurTDateOK;
};

class FrmSelectBatch final : public QDialog {
public:
    explicit FrmSelectBatch(QWidget* parent);
    QComboBox* cboBatchList;
    // Fills the list in file order; the drop-down is as wide as the widest entry plus 25.
    void Fill(const std::vector<Batch>& batches);
    std::function<void()> onEnter;           // Enter in the list's text
    std::function<void(int index)> onClick;  // an entry chosen from the list

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class FrmVerifyBatch final : public QDialog {
public:
    explicit FrmVerifyBatch(QWidget* parent);
    QLineEdit* txtVerifyBatch;
    QPushButton* cmdYesVerifyBatch;
    QPushButton* cmdNoVerifyBatch;
};

}  // namespace ardmark::frontend::forms
