/*
 * Runs the main menu window, from which the program's commands are started for one chosen testing
 * period. Construction builds the menus and tool bar, creates missing tables, then fills the
 * period list; the login follows through a timer once the window is shown or active. Most commands
 * open a modal dialog that works on m_state, which cbCurrentTPChange keeps in step with the combo
 * box. The same method switches the period commands on or off and writes the choice to the ini
 * file. A table that cannot be opened surfaces as GaveUpOpening, which several commands turn into
 * a request to end the program.
 */
#include "main/forms/MainForm.h"
#include "model/IniKeys.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "admin/forms/AdminForms.h"
#include "admin/forms/SettingForm.h"
#include "admin/forms/UsersForm.h"
#include "imports/FtpClient.h"
#include "imports/forms/QtaImportForms.h"
#include "imports/forms/RemoteImportForm.h"
#include "intake/forms/EditForm.h"
#include "intake/forms/ItemAnalysisForm.h"
#include "intake/forms/MaintenanceForms.h"
#include "intake/forms/PostTempForm.h"
#include "intake/forms/ReadTempForm.h"
#include "intake/forms/ReviewForm.h"
#include "intake/forms/ScanParmForm.h"
#include "main/forms/BuildForm.h"
#include "main/forms/HelpWindow.h"
#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "periods/QuestionnaireReport.h"
#include "periods/TestingPeriods.h"
#include "periods/forms/DuplicateTestForm.h"
#include "periods/forms/QuestionnaireForms.h"
#include "periods/forms/TestListForm.h"
#include "periods/forms/TestTransferForm.h"
#include "periods/forms/TestingPeriodsForm.h"
#include "placement/forms/PlaceForm.h"
#include "placement/forms/PlacementSequencesForm.h"
#include "reports/forms/LetterForm.h"
#include "reports/forms/PreviewForm.h"
#include "reports/forms/Printing.h"
#include "reports/forms/ReportSetupForm.h"
#include "reports/forms/UtilizationForm.h"
#include "reports/render/ReportRenderer.h"
#include "store/Errors.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::forms {

using namespace ardmark::store;

namespace {
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

// The order matters: the combo box must exist before LoadTestingPeriods fills it, and the build
// must succeed before the periods are read. A failed build leaves the constructor early, before
// m_started is set to true; RunGui then ends without showing the window.
TMainForm::TMainForm(ProgramState& state, Prompts& prompts, const Clock& clock,
                     const Installation& installation, QWidget* parent)
    : QMainWindow(parent),
      m_state(state),
      m_prompts(prompts),
      m_clock(clock),
      m_installation(installation) {
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(QStringLiteral("ARDMARK Main Menu"));
    BuildMenus();
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    auto* label = new QLabel(QStringLiteral("Testing Period:"), central);
    m_cbCurrentTP = new QComboBox(central);
    m_cbCurrentTP->setObjectName(QStringLiteral("cbCurrentTP"));
    m_cbCurrentTP->setMinimumWidth(220);
    label->setBuddy(m_cbCurrentTP);
    row->addWidget(label);
    row->addWidget(m_cbCurrentTP);
    row->addStretch();
    setCentralWidget(central);
    // Serves choices made by the user. LoadTestingPeriods blocks this signal while it refills the
    // list and calls the handler itself.
    connect(m_cbCurrentTP, &QComboBox::currentIndexChanged, this, [this] { cbCurrentTPChange(); });
    resize(760, 140);

    // Gives the access level of the user who logged in, or nothing when the dialog was cancelled.
    // The user name goes into the state only on acceptance, so a cancelled login leaves it as it
    // was.
    m_login = [this]() -> std::optional<int> {
        LoginEnv env{m_state.setupDir, m_installation, m_prompts};
        TPasswordForm dialog(env, this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        m_state.userName = dialog.UserName();
        return dialog.AccessLevel();
    };

    // Build what is missing, then read the periods and the settings.
    try {
        InitialAccounts accounts{m_installation.masterPasswordHash,
                                 m_installation.volraPasswordHash};
        TBuildForm build(this);  // stays hidden during start-up
        BuildContext ctx{m_state.appDir, m_state.tempDir, m_prompts, m_clock, &build, &accounts};
        // GaveUpOpening ends the start-up without another message here, whereas other errors are
        // shown first. In both cases the periods are not loaded.
        BuildAtStart(ctx);
    } catch (const GaveUpOpening&) {
        m_prompts.RequestTerminate();
        return;
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        m_prompts.RequestTerminate();
        return;
    }
    IniFile ini(m_state.appDir / inikeys::ArdmarkIni);
    // The period chosen at start-up comes from the default name, not from the current name that
    // cbCurrentTPChange writes. It must be read before LoadTestingPeriods, which looks it up in
    // the list.
    m_preselect = ini.ReadString(inikeys::DefaultName);
    // Set before the periods are loaded, because LoadTestingPeriods takes it back to false when it
    // gives up; the other order would hide that failure.
    m_started = true;
    LoadTestingPeriods();
    m_state.institutionCode =
        IniFile(m_state.appDir / inikeys::ArdmarkIni).ReadString(inikeys::InstitutionCode);
}

namespace {

// The letter window for one command: letters, rosters, export or upload files.
void RunLetterForm(const ProgramState& state, Prompts& prompts, const Clock& clock,
                   TLetterForm::Mode mode, bool master, const QString& caption, QWidget* parent) {
    TLetterForm form(state, mode,
                     master ? reports::DataSource::Master : reports::DataSource::Temporary, caption,
                     prompts, clock, parent);
    if (form.Opened()) form.exec();
}

}  // namespace

QAction* TMainForm::AddCommand(QMenu* menu, const char* name, const char* text,
                               const std::function<void()>& handler) {
    // The object name doubles as the key in m_actions, so it must be unique among commands and
    // tool buttons; a second use would replace the first entry.
    auto* a = menu->addAction(QString::fromUtf8(text));
    a->setObjectName(QLatin1String(name));
    m_actions[a->objectName()] = a;
    // Remembers whether the command has a handler, so that choosing a period later does not enable
    // a tool button whose command can do nothing.
    m_built[a] = static_cast<bool>(handler);
    if (handler)
        connect(a, &QAction::triggered, this, [handler] { handler(); });
    else
        a->setEnabled(false);  // its dialog is not built yet
    return a;
}

// The menus come first because each tool button is made from a command already registered in
// m_actions. The digits in the names keep equal captions apart: Temporary1 is the roster,
// Temporary2 the letter, Temporary3 the export and Temporary4 the upload file.
void TMainForm::BuildMenus() {
    auto* bar = menuBar();
    auto* file = bar->addMenu(QStringLiteral("&File"));
    auto* exportMenu = file->addMenu(QStringLiteral("&Export"));
    AddCommand(exportMenu, "Temporary3", "&Temporary", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Export, false,
                      QStringLiteral("Export"), this);
    });
    AddCommand(exportMenu, "Master3", "&Master", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Export, true,
                      QStringLiteral("Export"), this);
    });
    auto* upload = file->addMenu(QStringLiteral("&Upload File"));
    AddCommand(upload, "Temporary4", "&Temporary", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Upload, false,
                      QStringLiteral("Prepare Upload File"), this);
    });
    AddCommand(upload, "Master4", "&Master", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Upload, true,
                      QStringLiteral("Prepare Upload File"), this);
    });
    AddCommand(file, "TransferVolraTestRecords1", "&Transfer Volra Test Records", [this] {
        BuildContext ctx = Context();
        TTransferTestForm form(ctx, this);
        if (form.Opened()) form.exec();
    });
    AddCommand(file, "ImportDatafromQTA1", "&Import Data from QTA", [this] {
        TMainImportForm form(m_state, m_prompts, QStringLiteral("Import Data from QTA"), this);
        form.exec();
    });
    AddCommand(file, "ImportRemoteATBData1", "Import &Remote ATB Data", [this] {
        TImportRemoteDataForm form(m_state.appDir, imports::ReadRemoteSettings(m_state.appDir),
                                   Drives(), m_prompts, this);
        form.exec();
    });
    file->addSeparator();
    AddCommand(file, "Exit1", "E&xit", [this] { close(); });

    auto* scan = bar->addMenu(QStringLiteral("&Scan"));
    AddCommand(scan, "ScanForms1", "&Scan Forms",
               [this] { RunScanningLoop(m_state, m_installation, m_prompts, m_clock, this); });
    AddCommand(scan, "SendDatatoTemporary1", "Send Data to &Temporary",
               [this] { SendDatatoTemporary1Click(); });
    // The review is given the name of the logged-in user, or the word "window" when that name is
    // empty.
    AddCommand(scan, "ReviewScannedSheets1", "&Review Scanned Sheets", [this] {
        RunReviewSheets(m_state, m_prompts, m_clock,
                        store::FrontEndDirectory(m_state.appDir, m_installation),
                        m_state.userName.empty() ? std::string("window") : m_state.userName, this);
    });

    auto* edit = bar->addMenu(QStringLiteral("&Edit"));
    AddCommand(edit, "EditTemporary1", "Edit &Temporary", [this] {
        RunRecordEditor(m_state, m_prompts, intake::EditorMode::Temporary,
                        QStringLiteral("Edit Temporary - ") + Q(m_state.currentTPName), this);
    });
    AddCommand(edit, "EditMaster1", "Edit &Master", [this] {
        RunRecordEditor(m_state, m_prompts, intake::EditorMode::Master,
                        QStringLiteral("Edit Master - ") + Q(m_state.currentTPName), this);
    });

    auto* post = bar->addMenu(QStringLiteral("&Post"));
    AddCommand(post, "PostTemporarytoMaster1", "Post &Temporary to Master",
               [this] { RunPostTemporaryToMaster(m_state, m_prompts, m_clock, this); });
    AddCommand(post, "ReplaceMasterDatabase1", "&Recalculate Course Placements",
               [this] { ReplaceMasterDatabase1Click(); });

    auto* reports = bar->addMenu(QStringLiteral("&Reports"));
    auto* letter = reports->addMenu(QStringLiteral("&Letter"));
    AddCommand(letter, "Temporary2", "&Temporary", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Letter, false,
                      QStringLiteral("Letter"), this);
    });
    AddCommand(letter, "Master2", "&Master", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Letter, true,
                      QStringLiteral("Letter"), this);
    });
    auto* roster = reports->addMenu(QStringLiteral("R&oster"));
    AddCommand(roster, "Temporary1", "&Temporary", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Roster, false,
                      QStringLiteral("Roster"), this);
    });
    AddCommand(roster, "Master1", "&Master", [this] {
        RunLetterForm(m_state, m_prompts, m_clock, TLetterForm::Roster, true,
                      QStringLiteral("Roster"), this);
    });
    auto* special = reports->addMenu(QStringLiteral("&Special Reports"));
    AddCommand(special, "DuplicateTests1", "&Duplicate Tests", [this] {
        TDuplicateTestForm form(m_state.appDir, m_prompts, m_clock, this);
        form.exec();
    });
    AddCommand(special, "UtilizationReport1", "Utilization Report", [this] {
        TUtilizationForm form(m_state.appDir, m_prompts, m_clock, this);
        form.exec();
    });
    AddCommand(special, "ItemAnalysis1", "&Item Analysis", [this] {
        TItemAnalysisForm form(m_state, m_prompts, m_clock, this);
        form.exec();
    });

    auto* customize = bar->addMenu(QStringLiteral("&Customize"));
    AddCommand(customize, "Login1", "&Login", [this] { Login1Click(); });
    AddCommand(customize, "Settings1", "&Settings", [this] {
        TSettingForm form(m_state, m_prompts, this);
        if (!form.Opened()) return;
        // The state holds its own copy of the institution code, read at start-up. It is read again
        // after OK so that later commands see the new value without a restart.
        if (form.exec() == QDialog::Accepted)
            m_state.institutionCode =
                IniFile(m_state.appDir / inikeys::ArdmarkIni).ReadString(inikeys::InstitutionCode);
    });
    AddCommand(customize, "TestingPeriods3", "&Testing Periods",
               [this] { TestingPeriods3Click(); });
    AddCommand(customize, "TestsScores1", "T&ests/Scores", [this] { TestsScores1Click(); });
    AddCommand(customize, "Questionnaire1", "&Questionnaire", [this] { Questionnaire1Click(); });
    AddCommand(customize, "Placement1", "&Placement", [this] {
        TPlacementSequencesForm form(m_state.appDir, m_prompts, m_clock, this);
        if (form.Opened()) form.exec();
    });
    AddCommand(customize, "ReportSetup1", "&Report Setup", [this] {
        TReportSetupForm form(m_state, m_prompts, m_clock, this);
        if (form.Opened()) form.exec();
    });

    auto* maintain = bar->addMenu(QStringLiteral("&Maintain"));
    AddCommand(maintain, "CountRecords1", "&Count Records", [this] {
        TCountRecordsForm form(m_state.currentTPDataDir, m_state.currentTPName, m_prompts, this);
        if (form.Opened()) form.exec();
    })->setShortcut(QKeySequence(Qt::Key_F4));
    AddCommand(maintain, "EmptyTemporary1", "&Empty Temporary Database",
               [this] { EmptyTemporary1Click(); });
    AddCommand(maintain, "Reindex1", "&Reindex Databases", [this] { Reindex1Click(); });
    AddCommand(maintain, "Purge1", "&Purge Databases", [this] {
        BuildContext ctx = Context();
        TPurgeDBForm form(ctx, this);
        if (form.Opened()) form.exec();
    });
    AddCommand(maintain, "Backup1", "&Backup", [this] {
        BuildContext ctx = Context();
        TBackupForm form(ctx, Drives(), this);
        if (form.Opened()) form.exec();
    });
    AddCommand(maintain, "Users1", "&Users", [this] {
        TUsersForm form(m_state.appDir, m_prompts, this);
        if (form.Opened()) form.exec();
    });

    auto* help = bar->addMenu(QStringLiteral("&Help"));
    AddCommand(help, "Help2", "Hel&p", [this] { Help2Click(); });
    AddCommand(help, "About1", "&About", [this] { About1Click(); });

    // These menus go off while no period is chosen. Help is left out and stays usable, as does the
    // Exit button with its tag of 0.
    m_periodMenus = {file, scan, edit, post, reports, customize, maintain};

    m_toolBar = addToolBar(QStringLiteral("Tools"));
    m_toolBar->setObjectName(QStringLiteral("ToolBar1"));
    m_toolBar->setMovable(false);
    AddToolButton("Scan and Add Data to Temporary Database", 1,
                  Action(QStringLiteral("ScanForms1")));
    // A name of its own is needed because the button is looked up again just below.
    AddToolButton("Edit Temporary Database", 1, Action(QStringLiteral("EditTemporary1")),
                  "btnEditTemp");
    // The button opens the temporary tables under a caption of its own.
    auto* btnEditTemp = Action(QStringLiteral("btnEditTemp"));
    // AddToolButton has already linked the button to the menu command. Without this disconnect,
    // one click would open the editor twice, first with the period in the caption and then without
    // it.
    disconnect(btnEditTemp, &QAction::triggered, nullptr, nullptr);
    connect(btnEditTemp, &QAction::triggered, this, [this] {
        RunRecordEditor(m_state, m_prompts, intake::EditorMode::Temporary,
                        QStringLiteral("Edit Student Record"), this);
    });
    AddToolButton("Post Temporary to Master", 1, Action(QStringLiteral("PostTemporarytoMaster1")));
    m_toolBar->addSeparator();
    AddToolButton("Print Letter from the Temporary Database", 1,
                  Action(QStringLiteral("Temporary2")));
    AddToolButton("Print Letter from the Master Database", 2, Action(QStringLiteral("Master2")));
    AddToolButton("Print Roster from the Temporary Database", 1,
                  Action(QStringLiteral("Temporary1")));
    AddToolButton("Print Roster from the Master Database", 2, Action(QStringLiteral("Master1")));
    AddToolButton("Export Data from Master", 2, Action(QStringLiteral("Master3")));
    // The given name replaces the one AddToolButton would derive, which would be btnTemporary4.
    AddToolButton("Prepare Upload File from Temporary", 1, Action(QStringLiteral("Temporary4")),
                  "btnUploadT");
    AddToolButton("Prepare Upload File from Master", 2, Action(QStringLiteral("Master4")));
    m_toolBar->addSeparator();
    AddToolButton("Setup of Testing Periods", 1, Action(QStringLiteral("TestingPeriods3")));
    AddToolButton("Count Records in Testing Period (F4)", 1,
                  Action(QStringLiteral("CountRecords1")));
    AddToolButton("Backup Databases", 1, Action(QStringLiteral("Backup1")));
    m_toolBar->addSeparator();
    AddToolButton("Exit ARDMARK", 0, Action(QStringLiteral("Exit1")), "btnExit");
}

// Creates a separate action for the tool bar that triggers the menu command, so one handler
// normally serves both. The command must be registered already, since its name, glyph and built
// flag are read here. A tag above 0 ties the button to a chosen period; ApplySelection treats 1
// and 2 alike.
void TMainForm::AddToolButton(const char* hint, int tag, QAction* command, const char* name) {
    static const std::map<std::string, QStyle::StandardPixmap> glyphs = {
        {"ScanForms1", QStyle::SP_DriveCDIcon},
        {"EditTemporary1", QStyle::SP_FileDialogDetailedView},
        {"PostTemporarytoMaster1", QStyle::SP_ArrowRight},
        {"Temporary2", QStyle::SP_FileIcon},
        {"Master2", QStyle::SP_FileLinkIcon},
        {"Temporary1", QStyle::SP_FileDialogListView},
        {"Master1", QStyle::SP_FileDialogContentsView},
        {"Master3", QStyle::SP_DialogSaveButton},
        {"Temporary4", QStyle::SP_ArrowUp},
        {"Master4", QStyle::SP_DriveNetIcon},
        {"TestingPeriods3", QStyle::SP_FileDialogNewFolder},
        {"CountRecords1", QStyle::SP_FileDialogInfoView},
        {"Backup1", QStyle::SP_DriveHDIcon},
        {"Exit1", QStyle::SP_DialogCloseButton}};
    // The glyph is found by the command's name, not the button's, so a button with its own name
    // still gets the right icon. A command without an entry gets the plain file icon.
    auto it = glyphs.find(command->objectName().toStdString());
    auto* button = m_toolBar->addAction(
        style()->standardIcon(it != glyphs.end() ? it->second : QStyle::SP_FileIcon),
        QString::fromUtf8(hint));
    button->setToolTip(QString::fromUtf8(hint));
    // For example, the command Master2 gives a button called btnMaster2.
    button->setObjectName(name ? QLatin1String(name)
                               : QStringLiteral("btn") + command->objectName());
    button->setProperty("tag", tag);
    // The flag is copied under the button's own pointer, because ApplySelection looks it up by
    // button and not by command.
    m_built[button] = m_built[command];
    button->setEnabled(m_built[command]);
    connect(button, &QAction::triggered, command, &QAction::trigger);
    m_toolButtons.emplace_back(button, tag);
    m_actions[button->objectName()] = button;
}

// Finds menu commands and tool buttons alike, and returns null for an unknown name. The callers in
// this class use the result unchecked, so a renamed command must be renamed in those calls too.
QAction* TMainForm::Action(const QString& name) const {
    auto it = m_actions.find(name);
    return it == m_actions.end() ? nullptr : it->second;
}

// Disables whole menus through their title entries, leaving the enabled state of the single
// commands as AddCommand set it. Buttons have no such parent and are switched one by one: with a
// period chosen, a button with tag 1 comes on only if its command has a handler, while tag 0 is
// left alone.
void TMainForm::ApplySelection(bool selected) {
    for (auto* menu : m_periodMenus)
        menu->menuAction()->setEnabled(selected);
    for (auto [button, tag] : m_toolButtons)
        if (tag > 0) button->setEnabled(selected && m_built[button]);
}

// Refills the list and selects the period named by m_preselect. The combo box and m_tpNumbers run
// in parallel: entry i of one belongs to entry i of the other, so both must be cleared and filled
// together.
void TMainForm::LoadTestingPeriods() {
    BuildContext ctx = Context();
    std::vector<periods::PeriodRow> periods;
    try {
        periods = periods::ListPeriods(ctx);  // every period, in TPCATEGORY order
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        m_started = false;
        return;
    }
    // Adding the first item to an empty combo box selects it and would signal a change. The
    // handler would then look for a number not yet in m_tpNumbers, and overwrite m_preselect
    // before it is used.
    QSignalBlocker block(m_cbCurrentTP);
    m_cbCurrentTP->clear();
    m_tpNumbers.clear();
    for (const auto& p : periods) {
        m_cbCurrentTP->addItem(Q(p.label));
        m_tpNumbers << Q(PadLeftZeros(p.number, 3));
    }
    // When no label matches, findText returns -1, which leaves nothing selected.
    m_cbCurrentTP->setCurrentIndex(m_cbCurrentTP->findText(Q(m_preselect), Qt::MatchExactly));
    // Called directly because the signal is still blocked. It also runs when the selection is -1,
    // and that switches the period commands off.
    cbCurrentTPChange();
}

// Makes the chosen period the current one for the commands that follow. With nothing chosen it
// only switches the period commands off; the state and the ini file keep their former values.
void TMainForm::cbCurrentTPChange() {
    int i = m_cbCurrentTP->currentIndex();
    if (i < 0) {
        ApplySelection(false);
        return;
    }
    ApplySelection(true);
    std::string label = m_cbCurrentTP->itemText(i).toStdString();
    std::string number = m_tpNumbers[i].toStdString();
    // The list keeps the number as text, and stoi ignores leading zeros: "007" selects period 7,
    // while the ini file receives "007" unchanged.
    m_state.SelectPeriod(std::stoi(number), label);
    // A later reload of the list thus returns to the period in use rather than to the start-up
    // default.
    m_preselect = label;
    IniFile ini(m_state.appDir / inikeys::ArdmarkIni);
    ini.WriteString(inikeys::CurrentNumber, number);
    ini.WriteString(inikeys::CurrentName, label);
    ini.UpdateFile();
}

// Asks for the login once per window; later calls return true without asking, whatever the first
// answer was. A missing login function counts as a refusal.
bool TMainForm::FirstActivation() {
    if (m_activated) return true;
    // Set before the dialog opens, because the main window becomes active again when the dialog
    // closes, and AskLoginOnce would otherwise queue a second login.
    m_activated = true;
    std::optional<int> level = m_login ? m_login() : std::nullopt;
    if (!level) {
        // The close is left to the event loop, so this call returns before the window starts to
        // close.
        QTimer::singleShot(10, this, &QWidget::close);
        return false;
    }
    m_state.accessLevel = *level;
    // Only level 100 keeps these two commands; at any other level, such as 50, both disappear from
    // their menus.
    if (m_state.accessLevel != 100) {
        Action(QStringLiteral("Users1"))->setVisible(false);
        Action(QStringLiteral("ReplaceMasterDatabase1"))->setVisible(false);
    }
    return true;
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // ActivationChange is also sent when the window loses the focus, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) AskLoginOnce();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Without a window manager the window may never become active: the login must come all
    // the same, before any command can be used.
    AskLoginOnce();
}

// Showing and activating the window can both arrive here before the login has run. m_loginPending
// covers the time between queuing and running, m_activated the time after that. A window that
// failed to start does not ask at all.
void TMainForm::AskLoginOnce() {
    if (m_activated || m_loginPending || !m_started) return;
    m_loginPending = true;
    // A zero timer lets the show or activation event finish before the modal login dialog starts
    // its own event loop.
    QTimer::singleShot(0, this, [this] {
        m_loginPending = false;
        FirstActivation();
    });
}

void TMainForm::EmptyTemporary1Click() {
    std::string question = std::string("Empty Temporary Database?") + kLineBreak + kLineBreak +
                           "Testing Period:  " + m_cbCurrentTP->currentText().toStdString();
    if (!m_prompts.ConfirmDelete(question)) return;
    try {
        // The busy cursor lasts only for this block, so it is gone before the handler below runs.
        BusyCursor busy(m_prompts);
        EmptyTemporaryTables(m_state.currentTPDataDir, m_prompts);
    } catch (const GaveUpOpening&) {
        m_prompts.RequestTerminate();  // the program ends after the command
    }
}

// Bundles the state for the table routines with neither observer nor accounts. Reindex1Click adds
// an observer itself; the start-up build fills in both and does not use this method.
BuildContext TMainForm::Context() {
    return {m_state.appDir, m_state.tempDir, m_prompts, m_clock, nullptr, nullptr};
}

std::array<std::filesystem::path, 2> TMainForm::Drives() const {
    return {store::DrivePath(m_state.appDir, m_installation, 0),
            store::DrivePath(m_state.appDir, m_installation, 1)};
}

void TMainForm::TestingPeriods3Click() {
    BuildContext ctx = Context();
    TTPeriodForm form(ctx, Drives(), this);
    if (!form.Opened()) return;
    form.exec();
    // The periods may have changed: the list is read again with the current one chosen; with
    // no current period nothing is chosen and the period menus go off.
    m_state.currentTPName = form.CurrentLabel();
    m_preselect = form.CurrentLabel();
    LoadTestingPeriods();
}

void TMainForm::Reindex1Click() {
    BuildContext ctx = Context();
    TReindexForm dialog(ctx, this);
    if (!dialog.Opened() || dialog.exec() != QDialog::Accepted) return;
    intake::ReindexChoice choice = dialog.Choice();
    TBuildForm build(this);
    // The bar's maximum comes from the same choice that is passed to ReindexPeriod, so the two
    // must not drift apart.
    build.StartReindex(intake::ReindexSteps(choice));
    // Shown with show and not exec, because the work runs in this method while the window is open.
    build.show();
    ctx.observer = &build;
    bool gaveUp = false;
    try {
        BusyCursor busy(m_prompts);
        intake::ReindexPeriod(ctx, choice);
    } catch (const GaveUpOpening&) {
        gaveUp = true;
    }
    if (gaveUp) m_prompts.RequestTerminate();
}

// The list of users opens only after the master password dialog is accepted. The name and access
// level of the current session are not changed here.
void TMainForm::Login1Click() {
    LoginEnv env{m_state.setupDir, m_installation, m_prompts};
    TMasterPasswordForm master(env, this);
    if (master.exec() != QDialog::Accepted) return;
    TLoginForm users(env, this);
    if (users.Opened()) users.exec();
}

void TMainForm::SendDatatoTemporary1Click() {
    RunSendToTemporary(m_state, m_prompts, m_clock, this);
}

void TMainForm::ReplaceMasterDatabase1Click() {
    TPlaceForm dialog(m_state.currentTPDataDir, m_state.currentTPSetupDir, m_prompts, this);
    dialog.exec();
}

void TMainForm::TestsScores1Click() {
    TTestListForm dialog(m_state.appDir, m_prompts, this);
    if (dialog.Opened()) dialog.exec();
}

void TMainForm::Questionnaire1Click() {
    // Handed to the dialog as its way to print or preview. The questions are read from the tables
    // at each call, so the report reflects what is stored at that moment and not what was there
    // when the dialog opened.
    auto printer = [this](bool preview) {
        std::vector<store::QuestionRow> rows;
        try {
            rows = periods::ReadAskedQuestions(m_state.testDir, m_prompts);
        } catch (const store::GaveUpOpening&) {
            return;
        }
        auto report = periods::QuestionnaireReport(rows, m_clock.Today().ToText(), m_prompts);
        if (preview) {
            // The report is moved into the preview, so nothing after this may use it; the return
            // keeps the printing path away from it.
            ShowReportPreview(std::move(report), this);
            return;
        }
        QPrinter device(QPrinter::HighResolution);
        QPrintDialog dialog(&device, this);
        if (dialog.exec() != QDialog::Accepted) return;
        try {
            // The copy count is read after the print dialog has closed, since the dialog stores
            // the user's choice in the device.
            reports::PrintReport(report, device, device.copyCount());
        } catch (const reports::ReportError& e) {
            m_prompts.Error(e.what());
        }
    };
    TSetQuestForm dialog(m_state.testDir, m_prompts, printer, this);
    if (dialog.Opened()) dialog.exec();
}

void TMainForm::Help2Click() {
    HelpWindow help(this);
    help.exec();
}

void TMainForm::About1Click() {
    QMessageBox::about(this, QStringLiteral("About ARDMARK"),
                       QStringLiteral("Product Name: ARDMARK\nVersion: 1.02\n"
                                      "Scores mark-sense answer sheets, places students into "
                                      "course levels and reports their results."));
}

}  // namespace ardmark::forms
