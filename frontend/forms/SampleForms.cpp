/*
 * Builds the windows of the sample program and of the closer in code and drives a run from them. A
 * menu choice loads the link library, shows the configuration, then the options; accepting those
 * sends the set-up and scans or diagnoses. The dialogs open without blocking, so the steps are
 * chained through button handlers, and m_diagnose carries the menu choice across them. While a
 * scan runs, events are still handled: m_running keeps a second run from starting and m_stop asks
 * the loop to end. Widgets and actions are looked up by object name, so those names must stay in
 * step with the code that searches for them.
 */
#include "frontend/forms/SampleForms.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

namespace ardmark::frontend::forms {

namespace {

// Indexed by the numeric value of SheetCategory, as are the keys below and PieChart::Colour: a
// category added or moved must change in all three.
constexpr std::array<const char*, kCategories> kCategoryNames = {
    "ALL RIGHT", "HALF RIGHT", "QUARTER RIGHT", "ALL WRONG", "OTHER"};
// Parts of object names: "HalfRight" yields "shpHalfRight", "lblHalfRight" and
// "lblHalfRightPercent".
constexpr std::array<const char*, kCategories> kCategoryKeys = {
    "AllRight", "HalfRight", "QuarterRight", "AllWrong", "Other"};

QPushButton* NamedButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// The menu owns the action. SampleMainForm::Item finds it again by this object name.
QAction* AddItem(QMenu* menu, const char* name, const QString& text) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QLatin1String(name));
    return a;
}

}  // namespace

std::filesystem::path SampleSettingsPath() {
    // The generic location holds no application name, so the path does not depend on
    // setApplicationName. Nothing is created here.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(dir.toStdString()) / "ardmark" / kSampleSettingsFile;
}

// ---- the pie chart ----

PieChart::PieChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pieChart"));
    setMinimumSize(160, 160);
}

QColor PieChart::Colour(std::size_t category) {
    // Also colours the squares beside the counts, so chart and legend agree. The index is not
    // checked and must be below kCategories.
    static const std::array<QColor, kCategories> colours = {QColor(0, 160, 0), QColor(0, 90, 220),
                                                            QColor(240, 180, 0), QColor(210, 0, 0),
                                                            QColor(128, 128, 128)};
    return colours[category];
}

void PieChart::SetSlices(const std::array<int, kCategories>& percent) {
    m_percent = percent;
    update();
}

void PieChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves a margin of 4 pixels on the shorter side, so the outline is not clipped: a widget of
    // 160 by 200 gets a circle of 152 at (4, 24).
    int side = std::min(width(), height()) - 8;
    QRect box((width() - side) / 2, (height() - side) / 2, side, side);
    // Qt measures pie angles in sixteenths of a degree, counterclockwise from three o'clock. This
    // starts at twelve, and the negative spans below run clockwise.
    int start = 90 * 16;
    for (std::size_t i = 0; i < kCategories; ++i) {
        // Multiplied before dividing to keep precision: 25 percent gives -1440, a quarter turn; 33
        // percent gives -1900, the fraction being dropped. When the percentages add up to less
        // than 100, the rest of the circle stays unfilled inside the outline drawn last.
        int span = -m_percent[i] * 360 * 16 / 100;
        if (span == 0) continue;
        p.setBrush(Colour(i));
        p.setPen(Qt::black);
        p.drawPie(box, start, span);
        start += span;
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.drawEllipse(box);
}

// ---- frmConfig ----

FrmConfig::FrmConfig(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("ZPX Configuration"));
    // Has no parent yet; addLayout below hands it to the dialog, which then owns it and the
    // caption labels that addRow makes.
    auto* form = new QFormLayout;
    // ShowConfiguration looks up these names, so its table must list the same ones.
    const std::array<std::pair<const char*, const char*>, 9> fields = {{
        {"lblProductID", "Product ID"},
        {"lblVersion", "Version"},
        {"lblScanner", "Scanner"},
        {"lblPrimaryStacker", "Primary Select Stacker"},
        {"lblAlternateStacker", "Alternate Select Stacker"},
        {"lblTransportPrinter", "Transport Printer"},
        {"lblBarcodeReader", "Barcode Reader"},
        {"lblOCRReader", "OCR Reader"},
        {"lblReadheadType", "Readhead Type"},
    }};
    for (const auto& [name, caption] : fields) {
        auto* value = new QLabel(this);
        value->setObjectName(QLatin1String(name));
        value->setFrameShape(QFrame::Panel);
        value->setFrameShadow(QFrame::Sunken);
        value->setMinimumWidth(180);
        form->addRow(QLatin1String(caption) + QLatin1Char(':'), value);
    }
    // Neither button is connected here: SampleMainForm does it, because both answers involve the
    // link or the next dialog.
    cmdOK = NamedButton(this, "cmdOK", QStringLiteral("&OK"));
    cmdCancel = NamedButton(this, "cmdCancel", QStringLiteral("&Cancel"));
    cmdOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

void FrmConfig::ShowConfiguration(const std::string& record) {
    std::string r = record;
    // Brings the record to exactly 50 characters, so a short or empty one shows blank fields
    // instead of making substr throw.
    r.resize(50, ' ');
    // Columns count from 1 and include both ends: 4 to 23 becomes substr(3, 20), and 28 to 28 the
    // single character at index 27.
    auto part = [&](int from, int to) {
        return QString::fromStdString(r.substr(static_cast<std::size_t>(from - 1),
                                               static_cast<std::size_t>(to - from + 1)))
            .trimmed();
    };
    const std::array<std::tuple<const char*, int, int>, 9> parts = {{
        {"lblProductID", 1, 3},
        {"lblVersion", 4, 23},
        {"lblScanner", 24, 27},
        {"lblPrimaryStacker", 28, 28},
        {"lblAlternateStacker", 29, 29},
        {"lblTransportPrinter", 30, 30},
        {"lblBarcodeReader", 31, 31},
        {"lblOCRReader", 32, 32},
        {"lblReadheadType", 33, 33},
    }};
    // The lookup result is used unchecked, so a name without a label from the constructor would be
    // a null pointer.
    for (const auto& [name, from, to] : parts)
        findChild<QLabel*>(QLatin1String(name))->setText(part(from, to));
}

// ---- frmScan ----

FrmScan::FrmScan(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmScan"));
    setWindowTitle(QStringLiteral("Scanning Options"));
    // `max` is the real field length: with 6 the edit takes up to 10 characters, and the check in
    // OptionsAccepted decides.
    auto line = [this](const char* name, const QString& text, int max) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(QLatin1String(name));
        // Longer entries are refused by "&OK" with their message, so room is left for them.
        e->setMaxLength(max + 4);
        return e;
    };
    auto combo = [this](const char* name, const QStringList& items, const QString& chosen) {
        auto* c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->addItems(items);
        // In a combo that is not editable this selects only an existing item; a default missing
        // from the list would leave the first item chosen.
        c->setCurrentText(chosen);
        return c;
    };
    auto check = [this](const char* name, const QString& text, bool on) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(QLatin1String(name));
        c->setChecked(on);
        return c;
    };
    txtSerial = line("txtSerial", QStringLiteral("000001"), 6);
    txtBatch = line("txtBatch", QStringLiteral("001"), 3);
    cboRun = combo("cboRun", {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
                   QStringLiteral("1"));
    // Options hands on the shown text itself, not an index, so rewording an item changes what
    // CheckSampleOptions and SampleSetUp receive.
    cboMark =
        combo("cboMark",
              {QStringLiteral("Light"), QStringLiteral("Normal"), QStringLiteral("Dark"),
               QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
               QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("A")},
              QStringLiteral("Normal"));
    cboDiscrimination =
        combo("cboDiscrimination",
              {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")},
              QStringLiteral("Medium"));
    chkSerial = check("chkSerial", QStringLiteral("Serial Number"), true);
    chkBatch = check("chkBatch", QStringLiteral("Batch Number"), false);
    chkRun = check("chkRun", QStringLiteral("Run Number"), false);
    chkDate = check("chkDate", QStringLiteral("Date"), false);
    txtPrintPosition = line("txtPrintPosition", QStringLiteral("1"), 2);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Serial Number:"), txtSerial);
    form->addRow(QStringLiteral("Batch Number:"), txtBatch);
    form->addRow(QStringLiteral("Run Number:"), cboRun);
    form->addRow(QStringLiteral("Mark Threshold:"), cboMark);
    form->addRow(QStringLiteral("Discrimination:"), cboDiscrimination);
    auto* printer = new QGroupBox(QStringLiteral("Transport Printer"), this);
    auto* printerLayout = new QFormLayout(printer);
    for (QCheckBox* c : {chkSerial, chkBatch, chkRun, chkDate})
        printerLayout->addRow(c);
    printerLayout->addRow(QStringLiteral("Print Position:"), txtPrintPosition);
    cmdOK = NamedButton(this, "cmdOK", QStringLiteral("&OK"));
    cmdCancel = NamedButton(this, "cmdCancel", QStringLiteral("&Cancel"));
    cmdOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(printer);
    layout->addLayout(buttons);
}

// Copies the entries as they stand, without trimming or checking; OptionsAccepted has them checked
// before anything is sent.
SampleOptions FrmScan::Options() const {
    SampleOptions o;
    o.serialNumber = txtSerial->text().toStdString();
    o.batchNumber = txtBatch->text().toStdString();
    o.runNumber = cboRun->currentText().toStdString();
    o.markThreshold = cboMark->currentText().toStdString();
    o.discrimination = cboDiscrimination->currentText().toStdString();
    o.printSerial = chkSerial->isChecked();
    o.printBatch = chkBatch->isChecked();
    o.printRun = chkRun->isChecked();
    o.printDate = chkDate->isChecked();
    o.printPosition = txtPrintPosition->text().toStdString();
    return o;
}

// ---- frmMain of the sample program ----

SampleMainForm::SampleMainForm(ScannerLink& link, FrontEndMessages& messages,
                               std::filesystem::path settingsFile)
    : m_link(link), m_messages(messages), m_settingsFile(std::move(settingsFile)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("ZPX Link Trial"));
    QMenu* app = menuBar()->addMenu(QStringLiteral("&Application"));
    connect(AddItem(app, "mnuResetStatistics", QStringLiteral("&Reset Statistics")),
            &QAction::triggered, this, [this] { ResetStatistics(); });
    connect(AddItem(app, "mnuFileExit", QStringLiteral("E&xit")), &QAction::triggered, this,
            [this] { close(); });
    QMenu* scan = menuBar()->addMenu(QStringLiteral("&Scan"));
    connect(AddItem(scan, "mnuScanStart", QStringLiteral("Start S&canning")), &QAction::triggered,
            this, [this] { OpenOptions(false); });
    QAction* stop = AddItem(scan, "mnuScanStop", QStringLiteral("Sto&p Scanning"));
    // Matches the idle state; Menus switches it on for a run.
    stop->setEnabled(false);
    // Only sets the flag. The loop reads it through its stopRequested hook, so the run ends at the
    // loop's next look, not inside this handler.
    connect(stop, &QAction::triggered, this, [this] { m_stop = true; });
    QMenu* configure = menuBar()->addMenu(QStringLiteral("&Configure"));
    connect(AddItem(configure, "mnuConfigureScanner", QStringLiteral("&Scanner Configuration...")),
            &QAction::triggered, this, [this] {
                // Goes through a load of its own and needs neither the options nor a set-up.
                if (!Load()) return;
                if (m_link.Config() != 0)
                    m_messages.Show({}, BoxKind::Error, "error calling quorex configuration dialog",
                                    {Button::OK});
                // Reached after a failed dialog call too, so each successful load here is matched
                // by a close.
                m_link.Close();
            });
    connect(AddItem(configure, "mnuDiagnoseScanner", QStringLiteral("&Diagnose Scanner...")),
            &QAction::triggered, this, [this] { OpenOptions(true); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    connect(AddItem(help, "mnuHelpAbout", QStringLiteral("&About")), &QAction::triggered, this,
            [this] {
                m_messages.Show("About ZPX Link Trial", BoxKind::Information,
                                "ZPX Link Trial\r\nThe sample program of the scanner link "
                                "library: it scans sheets of application 701 and counts "
                                "their results.",
                                {Button::OK});
            });

    auto* central = new QWidget(this);
    auto* grid = new QGridLayout;
    for (std::size_t i = 0; i < kCategories; ++i) {
        int row = static_cast<int>(i);
        auto* square = new QWidget(central);
        square->setObjectName(QStringLiteral("shp") + QLatin1String(kCategoryKeys[i]));
        square->setFixedSize(16, 16);
        // Without this a plain child widget does not paint the palette's Window colour, and the
        // square would be invisible.
        square->setAutoFillBackground(true);
        QPalette pal = square->palette();
        pal.setColor(QPalette::Window, PieChart::Colour(i));
        square->setPalette(pal);
        m_square[i] = square;
        m_count[i] = new QLabel(QStringLiteral("0"), central);
        m_count[i]->setObjectName(QStringLiteral("lbl") + QLatin1String(kCategoryKeys[i]));
        m_count[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_count[i]->setMinimumWidth(40);
        m_percent[i] = new QLabel(QStringLiteral("(0%)"), central);
        m_percent[i]->setObjectName(QStringLiteral("lbl") + QLatin1String(kCategoryKeys[i]) +
                                    QStringLiteral("Percent"));
        grid->addWidget(square, row, 0);
        grid->addWidget(new QLabel(QLatin1String(kCategoryNames[i]), central), row, 1);
        grid->addWidget(m_count[i], row, 2);
        grid->addWidget(m_percent[i], row, 3);
    }
    m_sheets = new QLabel(QStringLiteral("0"), central);
    m_sheets->setObjectName(QStringLiteral("lblSheets"));
    m_lastDocument = new QLabel(central);
    m_lastDocument->setObjectName(QStringLiteral("lblLastDocument"));
    m_printString = new QLabel(central);
    m_printString->setObjectName(QStringLiteral("lblPrintString"));
    auto* info = new QFormLayout;
    info->addRow(QStringLiteral("Sheets:"), m_sheets);
    info->addRow(QStringLiteral("Last Document:"), m_lastDocument);
    info->addRow(QStringLiteral("Print String:"), m_printString);
    m_chart = new PieChart(central);
    auto* left = new QVBoxLayout;
    left->addLayout(grid);
    left->addLayout(info);
    left->addStretch();
    auto* layout = new QHBoxLayout(central);
    layout->addLayout(left);
    layout->addWidget(m_chart, 1);
    setCentralWidget(central);

    // Both dialogs are made once and reused, so entries in the options last from one run to the
    // next while the window lives.
    m_config = new FrmConfig(this);
    m_scan = new FrmScan(this);
    // Sends nothing: the library stays loaded while the options are open, and open() returns at
    // once.
    connect(m_config->cmdOK, &QPushButton::clicked, this, [this] {
        m_config->hide();
        m_scan->open();
    });
    // Cancel ends the sequence here, so the link that OpenOptions loaded is closed; the options'
    // Cancel does the same.
    connect(m_config->cmdCancel, &QPushButton::clicked, this, [this] {
        m_config->hide();
        m_link.Close();
    });
    connect(m_scan->cmdOK, &QPushButton::clicked, this, [this] { OptionsAccepted(); });
    connect(m_scan->cmdCancel, &QPushButton::clicked, this, [this] {
        m_scan->hide();
        m_link.Close();
    });
    // Touches the labels, squares and chart, so it must come after all of them are created.
    ResetStatistics();
    // A main window is as wide as its contents, however wide its menu bar: opened, it shows
    // every menu, none behind the bar's ">>".
    resize(std::max(sizeHint().width(), menuBar()->sizeHint().width()), sizeHint().height());
}

// Searches the menus' children as well; an unknown name gives null, which the callers here do not
// test for.
QAction* SampleMainForm::Item(const char* name) const {
    return findChild<QAction*>(QLatin1String(name));
}

bool SampleMainForm::Load() {
    // Read again on each load, so an edited settings file takes effect without a restart.
    SampleSettings settings = ReadSampleSettings(m_settingsFile);
    // A failed read is reported but does not end the load: SampleLoad still runs with the
    // directory the settings hold, and its answer is the result.
    if (!settings.ok)
        m_messages.Show({}, BoxKind::Error, "error opening csample.ini", {Button::OK});
    return SampleLoad(m_link, m_messages, settings.serverDir, m_configuration);
}

void SampleMainForm::ResetStatistics() {
    m_stats.Reset();
    for (std::size_t i = 0; i < kCategories; ++i) {
        m_count[i]->setText(QStringLiteral("0"));
        m_percent[i]->setText(QStringLiteral("(0%)"));
        // Squares and chart stay hidden until SheetRead shows them with the first sheet.
        m_square[i]->hide();
    }
    m_sheets->setText(QStringLiteral("0"));
    m_lastDocument->clear();
    m_printString->clear();
    m_chart->SetSlices({});
    m_chart->hide();
}

void SampleMainForm::OpenOptions(bool diagnose) {
    // Menu handlers can run inside the scanning loop; a second load there would disturb the
    // conversation in progress.
    if (m_running) return;
    // Kept in a member because this method returns long before the options are accepted.
    m_diagnose = diagnose;
    if (!Load()) return;  // the configuration window closes at once
    m_config->ShowConfiguration(m_configuration);
    m_config->open();
}

// Leaves "mnuResetStatistics" alone: the counts can be reset during a scan, while Diagnose
// switches that item itself.
void SampleMainForm::Menus(bool idle) {
    Item("mnuScanStart")->setEnabled(idle);
    Item("mnuConfigureScanner")->setEnabled(idle);
    Item("mnuDiagnoseScanner")->setEnabled(idle);
    Item("mnuScanStop")->setEnabled(!idle);
}

void SampleMainForm::OptionsAccepted() {
    SampleOptions options = m_scan->Options();
    // An empty text means the options are accepted; otherwise it is the message to show.
    if (std::string refusal = CheckSampleOptions(options); !refusal.empty()) {
        m_messages.Show({}, BoxKind::Error, refusal, {Button::OK});
        return;  // the options stay open
    }
    m_scan->hide();
    if (m_link.SetUp(SampleSetUp(options)) != 0) {
        m_messages.Show({}, BoxKind::Error, "Error Attempting to send Parameters to Quorex",
                        {Button::OK});
        Item("mnuScanStart")->setEnabled(true);
        Item("mnuScanStop")->setEnabled(false);
        return;
    }
    // Must come before the branch: Scan returns only when the run is over, and the stop item has
    // to work until then.
    Menus(false);
    if (m_diagnose)
        Diagnose();
    else
        Scan();
}

// Blocks until RunSampleLoop ends, while the processEvents hook keeps the window alive. The hooks
// capture only this window, which closeEvent keeps open during the run.
void SampleMainForm::Scan() {
    m_running = true;
    SampleLoopHooks hooks;
    hooks.stopRequested = [this] { return m_stop; };
    hooks.processEvents = [] { QApplication::processEvents(); };
    hooks.sheetRead = [this](const ScanReply& sheet) { SheetRead(sheet); };
    // Lets the loop give the menus back before it returns; the call at the end covers the runs
    // where it did not, and repeating it changes nothing.
    hooks.menusBack = [this] { Menus(true); };
    RunSampleLoop(m_link, m_messages, hooks);
    // Cleared after the run, so a stop request, whether from the menu or from closing the window,
    // cannot end the next run at its start.
    m_stop = false;
    m_running = false;
    Menus(true);
}

void SampleMainForm::Diagnose() {
    Item("mnuResetStatistics")->setEnabled(false);
    // Menus(false) has just enabled this item, but a diagnosis never looks at m_stop, so it is
    // switched off again.
    Item("mnuScanStop")->setEnabled(false);
    int rc = m_link.Diagnose(0);
    // Results above 100 and the result 2 are shown as a bare number and no "DONE" follows; after
    // any other result the conversation is ended with "DONE". The link is closed in both cases.
    if (rc > 100 || rc == 2) {
        m_messages.Show("Diagnose ZPX", BoxKind::Error, std::to_string(rc), {Button::OK});
    } else {
        // A throwaway reply that only fills the parameter.
        ScanReply none;
        m_link.Scan("DONE", none);
    }
    m_link.Close();
    Item("mnuResetStatistics")->setEnabled(true);
    Menus(true);
}

// Called by the loop for each sheet. One more sheet shifts the share of other categories too, so
// all rows are refreshed, not just the one counted.
void SampleMainForm::SheetRead(const ScanReply& sheet) {
    SheetCategory category = CategoryOf(sheet.record);
    m_stats.Add(category);
    std::array<int, kCategories> slices{};
    for (std::size_t i = 0; i < kCategories; ++i) {
        auto c = static_cast<SheetCategory>(i);
        slices[i] = m_stats.Percent(c);
        m_count[i]->setText(QString::number(m_stats.Count(c)));
        m_percent[i]->setText(QStringLiteral("(%1%)").arg(slices[i]));
        m_square[i]->show();
    }
    m_chart->SetSlices(slices);
    m_chart->show();
    m_sheets->setText(QString::number(m_stats.Sheets()));
    // Takes columns 41 to 60. A record of 40 characters or fewer gives an empty text, as substr
    // would throw on one shorter than 40; one of 45 gives its last five.
    std::string text = sheet.record.size() > 40 ? sheet.record.substr(40, 20) : std::string();
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    m_lastDocument->setText(QString::fromStdString(text));
    QString print = QString::fromStdString(sheet.printText);
    // Only trailing blanks go; leading ones stay, since they are part of the print text.
    while (print.endsWith(QLatin1Char(' ')))
        print.chop(1);
    m_printString->setText(print);
}

void SampleMainForm::closeEvent(QCloseEvent* event) {
    if (m_running) {
        // The scan call in progress returns first; the stop then ends the run.
        m_stop = true;
        // The window stays open when the run has ended, as nothing here repeats the close; closing
        // it again then takes the path below.
        event->ignore();
        return;
    }
    ScanReply none;
    // Sent on each close outside a run, even if nothing was scanned. The results are ignored, so a
    // failing link cannot keep the window open.
    m_link.Scan("DONE", none);
    m_link.Close();
    event->accept();
}

// ---- zpxcloser ----

CloserForm::CloserForm(ScannerLink& link) {
    // The handler below keeps a reference to the link, which must therefore outlive the form.
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    auto* label = new QLabel(QStringLiteral("Close ZPX ?"), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPointSize(f.pointSize() + 4);
    label->setFont(f);
    cmd_OK = NamedButton(this, "cmd_OK", QStringLiteral("OK"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(cmd_OK, 0, Qt::AlignCenter);
    resize(240, 120);
    connect(cmd_OK, &QPushButton::clicked, this, [this, &link] {
        link.Close();
        // Optional and set by the owner after construction; it runs whatever result the close
        // gave.
        if (onDone) onDone();
    });
}

}  // namespace ardmark::frontend::forms
