/*
 * Drives a scanner front end from its start words to its end. Start picks the mode and wires one
 * window: form mode scans once and unloads, while batch mode first asks for a date and a batch,
 * confirms the batch and derives the application number from the control files. Scans go through
 * RunScan, and m_running marks that time; an exit asked for meanwhile only requests a stop and
 * sets m_exitAfterRun or m_finishAfterRun, to be carried out when the scan returns. UnloadAll and
 * BatchExit close or hide the windows and set m_unloaded, and End calls onEnd at most once.
 */
#include "frontend/forms/SheetdeskProgram.h"

#include <QAction>
#include <QApplication>

#include <algorithm>

#include "frontend/forms/QtFrontEnd.h"
#include "model/Paths.h"

namespace ardmark::frontend::forms {

namespace fs = std::filesystem;

namespace {

// A null action is passed over, because the builds have different menus. The wiring code can
// therefore name every entry without asking which build it is in.
void OnTriggered(QAction* action, QObject* context, const std::function<void()>& f) {
    if (action) QObject::connect(action, &QAction::triggered, context, f);
}

void Enable(QAction* action, bool on) {
    if (action) action->setEnabled(on);
}

// Accepts one to five digits. The length limit keeps std::stoi from overflowing: "99999" passes,
// while "100000" and the empty text are refused.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.size() < 6 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

FrontEndProgram::FrontEndProgram(FrontEndBuild build, ScannerLink& link, FrontEndMessages& messages,
                                 FrontEndPlaces places, fs::path programDir)
    : m_build(build),
      m_link(link),
      m_messages(messages),
      m_programDir(std::move(programDir)),
      m_session(build, link, messages, std::move(places), {}),
      m_main(std::make_unique<FrmMain>(build)),
      m_nonTolk(std::make_unique<FrmNonTolk>(build)) {
    // The hooks use both windows, so they are set here, once the windows exist, and not in the
    // call that constructs the session.
    m_session.SetHooks(
        {[this](bool start, bool stop, bool configure) { SetMenus(start, stop, configure); },
         [this](int sheets, int documents) { ShowCounts(sheets, documents); },
         [this] { UnloadAll(); }});
}

FrontEndProgram::~FrontEndProgram() = default;

// Both windows are updated whichever mode is in use. Their start entries have different names, and
// entries a build lacks are skipped. The push buttons are not touched.
void FrontEndProgram::SetMenus(bool start, bool stop, bool configure) {
    Enable(m_main->Item("mnuScanStart"), start);
    Enable(m_main->Item("mnuScanStop"), stop);
    Enable(m_main->Item("mnuConfigureScanner"), configure);
    Enable(m_nonTolk->Item("mnuScanStartScanning"), start);
    Enable(m_nonTolk->Item("mnuScanStop"), stop);
    Enable(m_nonTolk->Item("mnuConfigureScanner"), configure);
}

// The form window has no box for documents, so it gets the sheets alone.
void FrontEndProgram::ShowCounts(int sheets, int documents) {
    m_main->ShowCounts(sheets, documents);
    m_nonTolk->txtNumShts->setText(QString::number(sheets));
}

void FrontEndProgram::Start(const std::vector<std::string>& words) {
    m_mode = DecideMode(words);
    // In batch mode this number is provisional; DeriveAppNumber replaces it after the selection.
    m_session.SetAppNumber(m_mode.appNumber);
    switch (m_mode.mode) {
        case FrontEndMode::None:
            m_messages.Message(kNoParameterMessage);
            // Without a mode no window is shown, so the program ends here, by the same path as any
            // other unload.
            UnloadAll();
            return;
        case FrontEndMode::Form:
            WireFormWindow();
            if (!m_mode.caption.empty())
                m_nonTolk->setWindowTitle(QString::fromStdString(m_mode.caption));
            m_nonTolk->show();
            return;
        case FrontEndMode::Batch:
            WireBatchWindow();
            m_main->show();
            m_selectTDate = new FrmSelectTDate(m_main.get());
            connect(m_selectTDate->cmdClickCurTDateOK, &QPushButton::clicked, this, [this] {
                testDate = m_selectTDate->DTPicker1->date();
                testDateOK = true;
                m_main->txtSelectedTDate->setText(testDate.toString(QStringLiteral("MM/dd/yyyy")));
                // Hiding does not emit rejected, so SelectionReturned is not run by mistake while
                // the batch is still to be chosen.
                m_selectTDate->hide();
                ShowSelectBatch();
            });
            // Leaving the date dialog skips the batch dialog, and SelectionReturned then reports
            // both as missing.
            connect(m_selectTDate, &QDialog::rejected, this, [this] { SelectionReturned(); });
            // open() returns at once, so the rest of the selection runs from the signals after
            // Start has returned.
            m_selectTDate->open();
            return;
    }
}

// ---- form mode ----

void FrontEndProgram::WireFormWindow() {
    FrmNonTolk& w = *m_nonTolk;
    // The button and the menu entry share one start. Serial runs an outside reader program; the
    // other builds scan through the link.
    auto start = [this] { m_build == FrontEndBuild::Serial ? SerialStart() : FormStart(); };
    connect(w.cmdStart, &QPushButton::clicked, this, start);
    OnTriggered(w.Item("mnuScanStartScanning"), this, start);
    connect(w.cmdExit, &QPushButton::clicked, this, [this] { FormExit(); });
    OnTriggered(w.Item("mnuScanExitScanning"), this, [this] { FormExit(); });
    OnTriggered(w.Item("mnuFileExit"), this, [this] { FormExit(); });
    OnTriggered(w.Item("mnuConfigureScanner"), this, [this] { Configure(); });
    OnTriggered(w.Item("mnuDiagnoseScanner"), this, [this] { Diagnose(); });
    OnTriggered(w.Item("mnuScanStop"), this, [this] { m_session.RequestStop(); });
    OnTriggered(w.Item("mnuResetStatistics"), this, [this] { m_session.ResetCounts(); });
    OnTriggered(w.Item("mnuHelpAbout"), this, [this] {
        m_messages.Show("Help About", BoxKind::Information, "WKQ ZPXLink, Version 1.2",
                        {Button::OK});
    });
    // Closing the window by its title bar is an exit, so the marker is left behind.
    w.onClose = [this] {
        // UnloadAll closes this window itself, which leads back here. Answering true at once keeps
        // that close from starting a second exit.
        if (m_unloading || m_unloaded) return true;
        FormExit();
        // False during a run, since FormExit has then only asked for a stop, so the window stays
        // until FormStart unloads it. When idle, the unload is already done and the answer is
        // true.
        return m_unloaded;
    };
}

// One start is the whole life of the form window: it unloads after the scan whether or not an exit
// was requested.
void FrontEndProgram::FormStart() {
    if (m_running || m_unloaded) return;
    RunScan();
    UnloadAll();
    End();  // when an exit during the run unloaded already
}

// Loads, scans when loaded, and ends the conversation; an exit that came during the run's
// scan calls is carried out here, once the library has returned.
void FrontEndProgram::RunScan() {
    m_running = true;
    // A failed load skips the scan, but the conversation is still ended below, and the callers
    // carry on as after a normal run.
    if (m_session.Load()) m_session.StartScanning();
    m_session.EndConversation();
    m_running = false;
}

void FrontEndProgram::FormExit() {
    if (m_running) {
        // The scan call in progress stops waiting; the run converts every sheet read, and only
        // then is the marker written, so the main program finds them all.
        m_session.RequestStop();
        m_exitAfterRun = true;
        return;
    }
    // This marker is for an exit while idle. UnloadAll follows with its own "Unload" marker, as it
    // does after a run that was stopped by an exit.
    if (m_build != FrontEndBuild::OlderImage) WriteMarker(m_session.Places().currentDir, "Exit");
    if (m_build != FrontEndBuild::Serial) m_link.Close();
    UnloadAll();
}

// Runs the reader program, then converts the file it wrote. The first start word picks the names:
// PLOV gives the arguments -D Plov.800 -O Plov.dat -C 17082, and VOLRA gives the same with
// Ardmark. With any other word nothing is read and the program just unloads.
void FrontEndProgram::SerialStart() {
    if (m_unloaded) return;
    const fs::path& dir = m_session.Places().currentDir;
    std::string stem;
    if (m_mode.firstWord == "VOLRA") stem = "Ardmark";
    if (m_mode.firstWord == "PLOV") stem = "Plov";
    if (!stem.empty()) {
        std::error_code ec;
        // Removes the output of an earlier run, which could otherwise be converted as if it were
        // this one's. The error code form keeps a missing file from throwing.
        fs::remove(dir / (stem + ".dat"), ec);
        fs::path program = SerialProgram(m_programDir);
        std::vector<std::string> args{"-D", stem + ".800", "-O", stem + ".dat", "-C", "17082"};
        m_nonTolk->hide();
        // Lets Qt carry out the hide before the wait for the reader holds up the event loop.
        QApplication::processEvents();
        // vaxread takes its COM port from the data root, which is where we were started.
        store::ChildEnvironment env(dir);
        ProgramRun run = RunAndWait(program, args, dir, env.Entries());
        m_nonTolk->show();
        if (!run.started) {
            // Rebuilds the command as one line for the message, so the operator sees which program
            // and arguments failed to start.
            std::string command = program.string();
            for (const auto& a : args)
                command += " " + a;
            m_messages.Show({}, BoxKind::Error,
                            "Error starting program " + command + "\r\n" + run.error, {Button::OK});
        } else {
            SheetForm form = stem == "Plov" ? SheetForm::Plov : SheetForm::Volra;
            auto outputs = DefaultOutputs(Build::Serial, form, dir, m_session.Places().driveRoot,
                                          m_session.Places().frontEndDir);
            // Doubtful sheets wait for review, as the image scanner's do.
            if (form == SheetForm::Volra)
                outputs.held = HeldSheets{
                    dir / kHeldFile, (dir / (stem + ".dat")).string(), {}, {}, std::nullopt,
                    std::nullopt};
            auto result = ConvertFile(dir / (stem + ".dat"), Build::Serial, form, outputs);
            if (!result.ok) m_messages.Show({}, BoxKind::Error, result.error, {Button::OK});
        }
    }
    // Reached on success and on failure alike: the serial front end makes one attempt per start.
    UnloadAll();
}

// Ends the program on a request from outside its windows. In batch mode a run is stopped first and
// unloaded later by BatchStart, and an idle program closes the link and unloads. The other modes
// go through FormExit, which also writes the "Exit" marker where the build has one.
void FrontEndProgram::Terminate() {
    // Both flags are needed: closing the serial batch window sets m_ended without unloading.
    if (m_ended || m_unloaded) return;
    if (m_mode.mode == FrontEndMode::Batch) {
        if (m_running) {
            m_session.RequestStop();
            m_exitAfterRun = true;
            return;
        }
        if (m_build != FrontEndBuild::Serial) m_link.Close();
        UnloadAll();
        return;
    }
    FormExit();
}

// ---- batch mode ----

void FrontEndProgram::WireBatchWindow() {
    FrmMain& w = *m_main;
    if (m_build == FrontEndBuild::Serial) {
        // The serial build only shows the choice here; its batch window does nothing more.
        w.startScan->setEnabled(false);
        w.exitScan->setEnabled(false);
        for (QAction* a : w.findChildren<QAction*>())
            a->setEnabled(false);
        w.onClose = [this] {
            // Goes straight to End, not through UnloadAll, so closing this window writes no
            // marker.
            End();
            return true;
        };
        return;
    }
    // The argument tells the button from the menu. After the button's run everything is unloaded;
    // after the menu's run that happens only if an exit was requested.
    connect(w.startScan, &QPushButton::clicked, this, [this] { BatchStart(true); });
    OnTriggered(w.Item("mnuScanStart"), this, [this] { BatchStart(false); });
    connect(w.exitScan, &QPushButton::clicked, this, [this] {
        if (m_running) {
            // The marker waits until the sheets read are converted.
            m_session.RequestStop();
            m_exitAfterRun = true;
            return;
        }
        UnloadAll();
    });
    OnTriggered(w.Item("mnuScanStop"), this, [this] { m_session.RequestStop(); });
    OnTriggered(w.Item("mnuResetStatistics"), this, [this] { m_session.ResetCounts(); });
    // The menu's exit goes through BatchExit and leaves "Finished OK", whereas the exit button
    // goes through UnloadAll and leaves "Unload".
    OnTriggered(w.Item("mnuFileExit"), this, [this] { BatchExit(); });
    OnTriggered(w.Item("mnuConfigureScanner"), this, [this] { Configure(); });
    OnTriggered(w.Item("mnuDiagnoseScanner"), this, [this] { Diagnose(); });
    w.onClose = [this] {
        if (m_unloading || m_unloaded) return true;
        if (m_running) {
            m_session.RequestStop();
            m_exitAfterRun = true;
            // The window must outlive the run. BatchStart sees m_exitAfterRun when the scan
            // returns and closes it then.
            return false;
        }
        m_link.Close();
        UnloadAll();
        return true;
    };
}

void FrontEndProgram::BatchStart(bool fromButton) {
    if (m_running || m_unloaded) return;
    // A button start puts away any selection dialog still open, since the run ends in an unload
    // and no choice can follow.
    if (fromButton)
        for (QDialog* d :
             std::initializer_list<QDialog*>{m_verifyBatch, m_selectBatch, m_selectTDate})
            if (d) d->hide();
    RunScan();
    // Finishing comes before a plain exit when both were requested. RunScan has cleared m_running
    // by now, so this BatchExit goes through instead of deferring again.
    if (m_finishAfterRun) {
        BatchExit();
    } else if (fromButton || m_exitAfterRun) {
        UnloadAll();
    }
    End();  // the menu's start ends without a marker
}

// The orderly end of batch mode. During a run it only leaves a note for BatchStart, so the marker
// cannot appear before the sheets read are converted.
void FrontEndProgram::BatchExit() {
    if (m_running) {
        m_session.RequestStop();
        m_finishAfterRun = true;
        return;
    }
    m_link.Close();
    if (m_build != FrontEndBuild::OlderImage)
        WriteMarker(m_session.Places().currentDir, "Finished OK");
    // Set before the windows go, so a later UnloadAll returns at once and does not follow
    // "Finished OK" with an "Unload" marker.
    m_unloaded = true;
    // Hidden, not closed: a close would run onClose and, for an open dialog, emit rejected.
    for (QWidget* w : std::initializer_list<QWidget*>{m_verifyBatch, m_selectBatch, m_selectTDate,
                                                      m_nonTolk.get(), m_main.get()})
        if (w) w->hide();
    End();
}

void FrontEndProgram::ShowSelectBatch() {
    // The batch form takes the date form's place.
    if (m_selectTDate) m_selectTDate->hide();
    BatchList list = ReadBatches(TolkFile(m_session.Places(), "BATCHMEN.ASC"));
    if (!list.ok) {
        m_messages.Show({}, BoxKind::Error, list.error, {Button::OK});
        // Without the batch list no choice can be checked, so a read error ends the program.
        UnloadAll();
        return;
    }
    // Kept for the checks in TryBatch; the count is needed again when the page definition is
    // looked up.
    m_batches = list.batches;
    m_batchCount = list.count;
    m_selectBatch = new FrmSelectBatch(m_main.get());
    m_selectBatch->Fill(m_batches);
    m_selectBatch->onEnter = [this] { BatchEntered(); };
    m_selectBatch->onClick = [this](int index) { BatchClicked(index); };
    connect(m_selectBatch, &QDialog::rejected, this, [this] { SelectionReturned(); });
    m_selectBatch->open();
}

// Text that is not a plain number is ignored without a message, and the dialog waits on.
// Surrounding blanks and leading zeros do no harm: " 042 " is tried as batch 42.
void FrontEndProgram::BatchEntered() {
    std::string text = m_selectBatch->cboBatchList->currentText().trimmed().toStdString();
    if (!AllDigits(text)) return;
    TryBatch(std::stoi(text));
}

// Takes the number from the entry's text and then follows the same path as a typed number.
void FrontEndProgram::BatchClicked(int index) {
    std::string entry = m_selectBatch->cboBatchList->itemText(index).toStdString();
    TryBatch(BatchNumberFromEntry(entry));
}

// Looks the number up in the list read earlier; if it occurs twice, the first entry wins. A batch
// that is found is only provisional until the verify dialog is answered.
void FrontEndProgram::TryBatch(int number) {
    auto found = std::find_if(m_batches.begin(), m_batches.end(),
                              [number](const Batch& b) { return b.number == number; });
    if (found == m_batches.end()) {
        Button b = m_messages.Show("Select Batch", BoxKind::Warning,
                                   "Batch Number " + std::to_string(number) + " Does not exist",
                                   {Button::OK, Button::Cancel});
        // Cancel rejects the dialog, which leads to SelectionReturned and its message. OK only
        // empties the text for another try.
        if (b == Button::Cancel)
            m_selectBatch->reject();
        else
            m_selectBatch->cboBatchList->setEditText({});
        return;
    }
    batchNumber = found->number;
    batchSelected = found->entry;
    m_main->txtSelectedBatch->setText(QString::fromStdString(batchSelected));
    // Built once and reused. Connecting the buttons again for each batch would run their actions
    // several times per click.
    if (!m_verifyBatch) {
        m_verifyBatch = new FrmVerifyBatch(m_selectBatch);
        connect(m_verifyBatch->cmdYesVerifyBatch, &QPushButton::clicked, this, [this] {
            m_verifyBatch->accept();
            AfterVerify();
        });
        connect(m_verifyBatch->cmdNoVerifyBatch, &QPushButton::clicked, this, [this] {
            // Zero is how a No reaches AfterVerify, so it must be set before that call.
            batchNumber = 0;
            m_main->txtSelectedBatch->clear();
            batchSelected.clear();
            m_selectBatch->cboBatchList->setEditText({});
            m_verifyBatch->accept();
            AfterVerify();
        });
    }
    m_verifyBatch->txtVerifyBatch->setText(QString::fromStdString(batchSelected));
    m_verifyBatch->open();
}

// Reads the answer from batchNumber. After a Yes the batch dialog is hidden, not rejected, so
// SelectionReturned runs once, from here. After a No the batch dialog stays open for another
// choice.
void FrontEndProgram::AfterVerify() {
    if (batchNumber > 0) {
        batchNumOK = true;
        m_selectBatch->hide();
        SelectionReturned();
    } else {
        batchNumOK = false;
        batchSelected.clear();
    }
}

// Every way out of the selection ends here, complete or not. With something missing, a message
// says which part, but the main window is still prepared and shown.
void FrontEndProgram::SelectionReturned() {
    if (m_unloaded) return;
    if (testDateOK && batchNumOK) {
        FrmMain::FitText(m_main->txtSelectedTDate, testDate.toString(QStringLiteral("MM/dd/yyyy")));
        FrmMain::FitText(m_main->txtSelectedBatch, QString::fromStdString(batchSelected));
    } else {
        std::string why = !testDateOK && !batchNumOK
                              ? "Neither Test Date nor Batch have been selected!"
                          : !testDateOK ? "No Test Date selected!"
                                        : "No Batch selected!";
        m_messages.Message("There is an error.  " + why);
    }
    DeriveAppNumber();
    // DeriveAppNumber unloads the program when a control file cannot be read, and the window must
    // not come back after that.
    if (!m_unloaded) m_main->show();
}

// Combines the flags with the page definition found for the chosen batch. A failure in either file
// is reported and ends the program, leaving the number set by Start in place.
void FrontEndProgram::DeriveAppNumber() {
    Flags flags = ReadFlags(TolkFile(m_session.Places(), "FLAGS.ASC"));
    if (!flags.ok) {
        m_messages.Show({}, BoxKind::Error, flags.error, {Button::OK});
        UnloadAll();
        return;
    }
    PageDefinitionRead page =
        FindPageDefinition(TolkFile(m_session.Places(), "PAGEDEF.ASC"), batchNumber, m_batchCount);
    if (!page.ok) {
        m_messages.Show({}, BoxKind::Error, page.error, {Button::OK});
        UnloadAll();
        return;
    }
    m_session.SetAppNumber(ApplicationNumber(flags, page.definition));
}

// ---- both modes ----

void FrontEndProgram::Configure() {
    if (m_running) return;
    m_session.Configure();
}

void FrontEndProgram::Diagnose() {
    if (m_running) return;
    // The batch window's handle is passed in both modes, even when the form window is the one on
    // screen.
    m_session.Diagnose(WindowHandle(*m_main));
}

// Safe to call repeatedly, because the two flags turn away both nested and later calls. The marker
// is written before the windows close, and the dialogs close before the main window that owns
// them.
void FrontEndProgram::UnloadAll() {
    if (m_unloading || m_unloaded) return;
    // Must be set before the loop, since each close() asks the window's onClose, which reads this
    // flag.
    m_unloading = true;
    if (m_build != FrontEndBuild::OlderImage) WriteMarker(m_session.Places().currentDir, "Unload");
    for (QWidget* w : std::initializer_list<QWidget*>{m_verifyBatch, m_selectBatch, m_selectTDate,
                                                      m_nonTolk.get(), m_main.get()})
        if (w) w->close();
    m_unloading = false;
    m_unloaded = true;
    End();
}

void FrontEndProgram::End() {
    // Inside a run the library's wait is still on the stack: the end comes when it returns.
    if (m_running || m_ended) return;
    // Set before the callback, so a call to End from within onEnd does nothing.
    m_ended = true;
    if (onEnd) onEnd();
}

}  // namespace ardmark::frontend::forms
