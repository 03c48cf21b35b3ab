/*
 * Builds the batch window, the form window and three selection dialogs, giving the menu entries,
 * boxes and buttons object names as they are laid out. The names matter: FrontEndWindow::Item
 * looks a menu entry up by name, and the build decides which entries a window gets, so a lookup
 * can come back null. Events leave these classes through the callbacks onClose, onEnter and
 * onClick and through the signals of the public buttons, which whoever creates a window has to
 * connect. Data comes in through ShowCounts, FitText and Fill, and nothing of a run is kept here
 * beyond the text in the boxes.
 */
#include "frontend/forms/SheetdeskForms.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QVBoxLayout>

#include <algorithm>

#include "reports/forms/WindowLook.h"

namespace ardmark::frontend::forms {

namespace {

// The object name is the key for Item, so renaming an entry here silently cuts it off from its
// action. The action is returned so that a caller can go on to disable it in the same statement.
// The menu owns it.
QAction* AddItem(QMenu* menu, const char* name, const QString& text) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QLatin1String(name));
    return a;
}

// Read-only rather than disabled, so the operator can still select and copy the text.
QLineEdit* ReadOnlyBox(QWidget* parent, const char* name) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setReadOnly(true);
    return box;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

}  // namespace

// Searches all descendants, so entries inside the menus are found too. The result is null when
// this build's window has no entry of that name, and callers must test for it.
QAction* FrontEndWindow::Item(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

// An empty onClose lets the window go. Otherwise its answer decides, and false keeps the window
// open, which a run in progress relies on. A close() made by the program passes through here as
// well, not just the title bar.
void FrontEndWindow::closeEvent(QCloseEvent* event) {
    if (onClose && !onClose())
        event->ignore();
    else
        event->accept();
}

FrmMain::FrmMain(FrontEndBuild build) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(build == FrontEndBuild::Serial ? QStringLiteral("Sheetdesk6s")
                                                  : QStringLiteral("Sheetdesk6"));
    // The choice above tells only Serial from the rest, so the third build replaces the title it
    // was just given.
    if (build == FrontEndBuild::OlderImage) setWindowTitle(QStringLiteral("Sheetdesk"));
    QMenu* app = menuBar()->addMenu(QStringLiteral("&Application"));
    AddItem(app, "mnuResetStatistics", QStringLiteral("&Reset Statistics"));
    AddItem(app, "mnuFileExit", QStringLiteral("E&xit"));
    QMenu* scan = menuBar()->addMenu(QStringLiteral("&Scan"));
    AddItem(scan, "mnuScanStart", QStringLiteral("Start S&canning"));
    // Stop starts out disabled because no run is in progress yet; it is switched later by name.
    AddItem(scan, "mnuScanStop", QStringLiteral("Sto&p Scanning"))->setEnabled(false);
    QMenu* configure = menuBar()->addMenu(QStringLiteral("&Configure"));
    AddItem(configure, "mnuConfigureScanner", QStringLiteral("&Scanner Configuration..."));
    AddItem(configure, "mnuDiagnoseScanner", QStringLiteral("&Diagnose Scanner..."));

    auto* central = new QWidget(this);
    auto* form = new QFormLayout;
    txtSelectedTDate = ReadOnlyBox(central, "txtSelectedTDate");
    txtSelectedBatch = ReadOnlyBox(central, "txtSelectedBatch");
    txtNumTotShts = ReadOnlyBox(central, "txtNumTotShts");
    txtNumTotDocs = ReadOnlyBox(central, "txtNumTotDocs");
    txtNumShts = ReadOnlyBox(central, "txtNumShts");
    for (QLineEdit* count : {txtNumTotShts, txtNumTotDocs, txtNumShts}) {
        count->setAlignment(Qt::AlignRight);
        count->setMaximumWidth(80);
    }
    form->addRow(QStringLiteral("Test Date:"), txtSelectedTDate);
    form->addRow(QStringLiteral("Batch:"), txtSelectedBatch);
    form->addRow(QStringLiteral("Total Sheets:"), txtNumTotShts);
    form->addRow(QStringLiteral("Total Documents:"), txtNumTotDocs);
    form->addRow(QStringLiteral("Sheets:"), txtNumShts);
    startScan = Button(central, "StartScan", QStringLiteral("Start Scanning"));
    exitScan = Button(central, "ExitScan", QStringLiteral("Exit Scanning"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(startScan);
    buttons->addWidget(exitScan);
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setCentralWidget(central);
    // Puts zeros in the boxes, so they are not blank before the first count arrives.
    ShowCounts(0, 0);
}

// The sheet count goes into two boxes and the document count into one: 12 sheets and 5 documents
// show as 12, 5 and 12.
void FrmMain::ShowCounts(int sheets, int documents) {
    txtNumTotShts->setText(QString::number(sheets));
    txtNumTotDocs->setText(QString::number(documents));
    txtNumShts->setText(QString::number(sheets));
}

// The 16 pixels are added to the width of the text in the box's own font, so a text 70 pixels wide
// gives a minimum of 86. Each call replaces the earlier minimum, so a shorter text lowers it
// again.
void FrmMain::FitText(QLineEdit* box, const QString& text) {
    box->setText(text);
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(text) + 16);
}

// The menus come in three shapes. OlderImage has Application, Scan, Configure and Help; the other
// builds have File and Scan, and Image adds Scanner to those. Only OlderImage has a stop entry
// here, and Serial has no scanner entries at all. The start entry is mnuScanStartScanning, not
// mnuScanStart as in the batch window.
FrmNonTolk::FrmNonTolk(FrontEndBuild build) {
    setObjectName(QStringLiteral("frmNonTolk"));
    setWindowTitle(QStringLiteral("Scan Forms"));
    if (build == FrontEndBuild::OlderImage) {
        QMenu* app = menuBar()->addMenu(QStringLiteral("&Application"));
        AddItem(app, "mnuResetStatistics", QStringLiteral("&Reset Statistics"));
        AddItem(app, "mnuFileExit", QStringLiteral("E&xit"));
        QMenu* scan = menuBar()->addMenu(QStringLiteral("&Scan"));
        AddItem(scan, "mnuScanStartScanning", QStringLiteral("Start S&canning"));
        AddItem(scan, "mnuScanStop", QStringLiteral("Sto&p Scanning"))->setEnabled(false);
        QMenu* configure = menuBar()->addMenu(QStringLiteral("&Configure"));
        AddItem(configure, "mnuConfigureScanner", QStringLiteral("&Scanner Configuration"));
        AddItem(configure, "mnuDiagnoseScanner", QStringLiteral("&Diagnose Scanner"));
        QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
        AddItem(help, "mnuHelpAbout", QStringLiteral("&About"));
    } else {
        QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
        AddItem(file, "mnuFileExit", QStringLiteral("E&xit"));
        QMenu* scan = menuBar()->addMenu(QStringLiteral("&Scan"));
        AddItem(scan, "mnuScanStartScanning", QStringLiteral("Start S&canning"));
        AddItem(scan, "mnuScanExitScanning", QStringLiteral("Exit Scanning"));
        if (build == FrontEndBuild::Image) {
            QMenu* scanner = menuBar()->addMenu(QStringLiteral("Sc&anner"));
            AddItem(scanner, "mnuConfigureScanner", QStringLiteral("C&onfigure Scanner"));
            AddItem(scanner, "mnuDiagnoseScanner", QStringLiteral("&Diagnose Scanner"));
        }
    }
    auto* central = new QWidget(this);
    cmdStart = Button(central, "cmdStart", QStringLiteral("Start Scanning"));
    cmdExit = Button(central, "cmdExit", QStringLiteral("Exit Scanning"));
    for (QPushButton* b : {cmdStart, cmdExit})
        b->setMinimumSize(150, 40);
    auto* layout = new QVBoxLayout(central);
    // Every build shows the sheets of the run, so the operator sees them come in.
    txtNumShts = ReadOnlyBox(central, "txtNumShts");
    txtNumShts->setAlignment(Qt::AlignRight);
    txtNumShts->setText(QStringLiteral("0"));
    auto* row = new QFormLayout;
    row->addRow(QStringLiteral("Sheets:"), txtNumShts);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdStart);
    buttons->addWidget(cmdExit);
    layout->addLayout(buttons);
    setCentralWidget(central);
}

namespace {

// The batch-mode dialogs are small: each is made wide enough for its caption.
void FitCaption(QDialog& dialog) {
    // Taking the larger value keeps a minimum the dialog already set for itself. The title must be
    // set before this runs, which is why the constructors call it last.
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), ardmark::forms::CaptionWidth(dialog)));
}

}  // namespace

FrmSelectTDate::FrmSelectTDate(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmSelectTDate"));
    setWindowTitle(QStringLiteral("Select Test Date"));
    // Opens on today's date, so pressing OK at once accepts today.
    DTPicker1 = new QDateEdit(QDate::currentDate(), this);
    DTPicker1->setObjectName(QStringLiteral("DTPicker1"));
    DTPicker1->setCalendarPopup(true);
    DTPicker1->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
    cmdClickCurTDateOK = Button(this, "cmdClickCurTDateOK", QStringLiteral("OK"));
    // Enter in the picker presses OK.
    cmdClickCurTDateOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select the Test Date:"), this));
    layout->addWidget(DTPicker1);
    layout->addWidget(cmdClickCurTDateOK, 0, Qt::AlignRight);
    FitCaption(*this);
}

FrmSelectBatch::FrmSelectBatch(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmSelectBatch"));
    setWindowTitle(QStringLiteral("Select Batch"));
    cboBatchList = new QComboBox(this);
    cboBatchList->setObjectName(QStringLiteral("cboBatchList"));
    cboBatchList->setEditable(true);
    // Typed text must not become an entry, or the list would hold batches that were not in the
    // data given to Fill.
    cboBatchList->setInsertPolicy(QComboBox::NoInsert);
    cboBatchList->setMinimumWidth(260);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Type a batch number and press Enter, or choose a batch:"), this));
    layout->addWidget(cboBatchList);
    // The activated signal comes only from a choice by the user, so the index changes made in Fill
    // do not call onClick. It also fires when the current entry is picked again, which allows a
    // refused batch to be chosen once more.
    connect(cboBatchList, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (onClick) onClick(index);
    });
    connect(cboBatchList->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (onEnter) onEnter();
    });
    FitCaption(*this);
}

// Clears first, so a second call replaces the list instead of adding to it. The width is measured
// in the combo box's font: a widest entry of 300 pixels gives the drop-down 325, while the box
// itself keeps its own minimum.
void FrmSelectBatch::Fill(const std::vector<Batch>& batches) {
    cboBatchList->clear();
    int widest = 0;
    for (const Batch& b : batches) {
        QString entry = QString::fromStdString(b.entry);
        cboBatchList->addItem(entry, b.number);
        widest = std::max(widest, cboBatchList->fontMetrics().horizontalAdvance(entry));
    }
    cboBatchList->view()->setMinimumWidth(widest + 25);
    // Adding to an empty combo box makes the first entry current. This undoes that, so no batch
    // looks chosen before the operator picks one.
    cboBatchList->setCurrentIndex(-1);
    cboBatchList->setEditText({});
}

void FrmSelectBatch::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        return;  // Enter never closes the form; the list's text takes it
    }
    // Other keys keep their usual meaning in a dialog; Escape still rejects it, and the rejected
    // signal follows.
    QDialog::keyPressEvent(event);
}

// The two buttons do not close the dialog by themselves. Whoever connects them must also call
// accept or hide.
FrmVerifyBatch::FrmVerifyBatch(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmVerifyBatch"));
    setWindowTitle(QStringLiteral("Verify Batch"));
    txtVerifyBatch = ReadOnlyBox(this, "txtVerifyBatch");
    txtVerifyBatch->setMinimumWidth(260);
    cmdYesVerifyBatch = Button(this, "cmdYesVerifyBatch", QStringLiteral("Yes"));
    cmdNoVerifyBatch = Button(this, "cmdNoVerifyBatch", QStringLiteral("No"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdYesVerifyBatch);
    buttons->addWidget(cmdNoVerifyBatch);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Is this the correct Batch?"), this));
    layout->addWidget(txtVerifyBatch);
    layout->addLayout(buttons);
    FitCaption(*this);
}

}  // namespace ardmark::frontend::forms
