// One start of a scanner front end (sheetdesk6, sheetdesk, sheetdesk6s): the command line
// decides the mode; form mode shows frmNonTolk, batch mode frmMain with the test date and batch
// chosen from the control files; the windows' buttons and menus run the scanning session and
// end the program with the marker the command calls for.
#pragma once

#include <QDate>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/ScanSession.h"
#include "frontend/forms/SheetdeskForms.h"

namespace ardmark::frontend::forms {

class FrontEndProgram final : public QObject {
public:
    // `programDir`: where the serial build looks for the serial scanning program.
    FrontEndProgram(FrontEndBuild build, ScannerLink& link, FrontEndMessages& messages,
                    FrontEndPlaces places, std::filesystem::path programDir);
    ~FrontEndProgram() override;

    void Start(const std::vector<std::string>& words);
    // The main program asks the front end to end (its Abort): as "Exit Scanning", so a run in
    // progress stops waiting and converts the sheets read before the marker is written.
    void Terminate();
    // Called once when the program is to end (main() quits its event loop).
    std::function<void()> onEnd;
    bool Ended() const { return m_ended; }

    FrmMain& Main() { return *m_main; }
    FrmNonTolk& NonTolk() { return *m_nonTolk; }
    FrmSelectTDate* SelectTDate() { return m_selectTDate; }
    FrmSelectBatch* SelectBatch() { return m_selectBatch; }
    FrmVerifyBatch* VerifyBatch() { return m_verifyBatch; }
    ScanSession& Session() { return m_session; }

    // The batch-mode choice.
    QDate testDate;
    bool testDateOK = false;
    int batchNumber = 0;
    std::string batchSelected;
    bool batchNumOK = false;

private:
    void WireFormWindow();
    void WireBatchWindow();
    void FormStart();
    void FormExit();
    void SerialStart();
    void BatchStart(bool fromButton);
    void BatchExit();
    void RunScan();
    void Configure();
    void Diagnose();
    void SetMenus(bool start, bool stop, bool configure);
    void ShowCounts(int sheets, int documents);

    void ShowSelectBatch();
    void BatchEntered();
    void BatchClicked(int index);
    void TryBatch(int number);
    void AfterVerify();
    void SelectionReturned();
    void DeriveAppNumber();

    void UnloadAll();
    void End();

    FrontEndBuild m_build;
    ScannerLink& m_link;
    FrontEndMessages& m_messages;
    std::filesystem::path m_programDir;
    ScanSession m_session;
    ModeChoice m_mode;
    std::unique_ptr<FrmMain> m_main;
    std::unique_ptr<FrmNonTolk> m_nonTolk;
    FrmSelectTDate* m_selectTDate = nullptr;
    FrmSelectBatch* m_selectBatch = nullptr;
    FrmVerifyBatch* m_verifyBatch = nullptr;
    std::vector<Batch> m_batches;
    int m_batchCount = 0;

    bool m_running = false;       // inside a scanning run (its scan calls run our events)
    bool m_exitAfterRun = false;  // an exit command came during the run
    bool m_finishAfterRun = false;
    bool m_unloading = false;
    bool m_unloaded = false;
    bool m_ended = false;
};

}  // namespace ardmark::frontend::forms
