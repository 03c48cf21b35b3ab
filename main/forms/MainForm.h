#pragma once

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "model/Clock.h"
#include "model/DatabaseBuild.h"
#include "model/Installation.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"

class QAction;
class QComboBox;
class QMenu;
class QToolBar;

namespace ardmark::forms {

// "ARDMARK Main Menu": the menu, the tool bar and the list of testing periods. Every command
// opens its own modal dialog; commands whose dialogs are not built yet stay disabled.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Shows the login and returns the access level, or nullopt when it was not closed with OK.
    using LoginRunner = std::function<std::optional<int>()>;

    TMainForm(ProgramState& state, Prompts& prompts, const Clock& clock,
              const store::Installation& installation, QWidget* parent = nullptr);

    // False when the build or the list of periods could not be read (the program ends).
    bool Started() const { return m_started; }
    void SetLoginRunner(LoginRunner runner) { m_login = std::move(runner); }

    // What happens when the window first becomes active: the login, then the access rules.
    // Returns false when the program ends.
    bool FirstActivation();
    void LoadTestingPeriods();
    const QStringList& TPNumbers() const { return m_tpNumbers; }
    QComboBox* PeriodList() const { return m_cbCurrentTP; }
    QAction* Action(const QString& name) const;

    // Command handlers.
    void cbCurrentTPChange();
    void EmptyTemporary1Click();
    void Login1Click();
    void Reindex1Click();
    void TestingPeriods3Click();
    void Questionnaire1Click();
    void TestsScores1Click();
    void ReplaceMasterDatabase1Click();
    void SendDatatoTemporary1Click();
    void Help2Click();
    void About1Click();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the dialogs that build or read tables need: the data root, prompts and clock.
    store::BuildContext Context();
    // The directories of the drives "A:" and "B:".
    std::array<std::filesystem::path, 2> Drives() const;

    void AskLoginOnce();
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, const char* name, const char* text,
                        const std::function<void()>& handler = {});
    void AddToolButton(const char* hint, int tag, QAction* command, const char* name = nullptr);
    void ApplySelection(bool selected);

    ProgramState& m_state;
    Prompts& m_prompts;
    const Clock& m_clock;
    store::Installation m_installation;
    LoginRunner m_login;
    bool m_started = false;
    bool m_activated = false;
    bool m_loginPending = false;
    std::string m_preselect;
    QStringList m_tpNumbers;
    QComboBox* m_cbCurrentTP = nullptr;
    QToolBar* m_toolBar = nullptr;
    std::vector<QMenu*> m_periodMenus;                    // disabled while no period is selected
    std::map<QString, QAction*> m_actions;                // by object name
    std::map<QAction*, bool> m_built;                     // commands whose dialogs exist
    std::vector<std::pair<QAction*, int>> m_toolButtons;  // with their tags
};

}  // namespace ardmark::forms
