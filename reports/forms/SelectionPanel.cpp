/*
 * Lets the user build a selection set step by step from criteria that are entered in a dialog or
 * loaded from a saved filter. Set Filter and Load Filter both end in Step, which hands the
 * criteria, the connector and the check box to m_sets, refreshes the caption and emits SetChanged.
 * The index of the criteria box ties the parts together: it picks the criterion kind, the slot in
 * m_current and the file of saved filters. The constructor sets no title and checks no connector;
 * Reset does both, so it belongs before first use.
 */
#include "reports/forms/SelectionPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "reports/forms/SelectionDialogs.h"
#include "store/Errors.h"

namespace ardmark::forms {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// The input box's title is the dialog's caption without its trailing blank.
std::string SaveTitle(reports::CriterionKind kind) {
    std::string caption = reports::InfoOf(kind).caption;
    while (!caption.empty() && caption.back() == ' ')
        caption.pop_back();
    return caption;
}

}  // namespace

TSelectionPanel::TSelectionPanel(const ProgramState& state, reports::DataSource source,
                                 Prompts& prompts, QWidget* parent)
    : QWidget(parent), m_state(state), m_prompts(prompts), m_sets(state, source) {
    setObjectName(QStringLiteral("SelectionPanel"));
    // The dialog gets its setup directory from m_state, the panel's own copy made at construction,
    // so a period chosen later elsewhere does not reach it.
    m_criteriaPrompt = [this](reports::CriterionKind kind,
                              const std::vector<reports::Criterion>& criteria)
        -> std::optional<std::vector<reports::Criterion>> {
        TFilterDialog dialog(kind, m_state.currentTPSetupDir, this);
        dialog.SetCriteria(criteria);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.Criteria();
    };
    // Cancel gives nullopt even when names were removed in the dialog, and LoadOrDelete then
    // leaves the file alone.
    m_chooser = [this](const std::vector<std::string>& names) -> std::optional<FilterChoice> {
        TSelectSaveFilter dialog(names, this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return FilterChoice{dialog.Removed(), dialog.Chosen()};
    };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_group = new QGroupBox(this);
    m_group->setObjectName(QStringLiteral("gbSelection"));
    auto* grid = new QGridLayout(m_group);
    m_criteria = new QComboBox(m_group);
    m_criteria->setObjectName(QStringLiteral("cbCriteria"));
    // Items go in by the enum's numeric value because Kind and SetKind cast between index and
    // CriterionKind. The 4 also matches the size of m_current, so a new kind needs both changed.
    for (int k = 0; k < 4; ++k)
        m_criteria->addItem(
            QLatin1String(reports::InfoOf(static_cast<reports::CriterionKind>(k)).item));
    auto* setFilter = Button(m_group, "btnSetFilt", "&Set Filter");
    m_chkFilter = new QCheckBox(QStringLiteral("Filter Criterion Table"), m_group);
    m_chkFilter->setObjectName(QStringLiteral("chkFilter"));
    auto* connectLabel = new QLabel(QStringLiteral("Connect:"), m_group);
    // The three radio buttons share m_group as parent, which is what makes Qt keep at most one of
    // them checked.
    m_rbAnd = new QRadioButton(QStringLiteral("AND"), m_group);
    m_rbAnd->setObjectName(QStringLiteral("rbAND"));
    m_rbOr = new QRadioButton(QStringLiteral("OR"), m_group);
    m_rbOr->setObjectName(QStringLiteral("rbOR"));
    m_rbOrp = new QRadioButton(QStringLiteral("(OR)"), m_group);
    m_rbOrp->setObjectName(QStringLiteral("rbORP"));
    grid->addWidget(m_criteria, 0, 0, 1, 2);
    grid->addWidget(setFilter, 0, 2);
    grid->addWidget(m_chkFilter, 1, 0, 1, 3);
    auto* connectors = new QHBoxLayout;
    connectors->addWidget(connectLabel);
    connectors->addWidget(m_rbAnd);
    connectors->addWidget(m_rbOr);
    connectors->addWidget(m_rbOrp);
    connectors->addStretch();
    grid->addLayout(connectors, 2, 0, 1, 3);
    layout->addWidget(m_group, 1);

    auto* buttons = new QGridLayout;
    auto* clear = Button(this, "btnClear", "&Clear Filter");
    auto* view = Button(this, "btnView", "&View Filter");
    auto* save = Button(this, "btnSave", "Sa&ve Filter");
    auto* load = Button(this, "btnLoad", "&Load Filter");
    auto* remove = Button(this, "btnDelete", "&Delete Filter");
    buttons->addWidget(clear, 0, 0);
    buttons->addWidget(view, 1, 0);
    buttons->addWidget(save, 0, 1);
    buttons->addWidget(load, 1, 1);
    buttons->addWidget(remove, 2, 1);
    layout->addLayout(buttons);

    connect(m_criteria, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });
    connect(setFilter, &QPushButton::clicked, this, [this] { btnSetFiltClick(); });
    connect(clear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(view, &QPushButton::clicked, this, [this] { btnViewClick(); });
    connect(save, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(load, &QPushButton::clicked, this, [this] { btnLoadClick(); });
    connect(remove, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    // The signal was connected only after the box was filled, so the first kind is applied by hand
    // here.
    KindChanged();
}

TSelectionPanel::~TSelectionPanel() = default;

std::filesystem::path TSelectionPanel::FilterFile(reports::CriterionKind kind) const {
    return m_state.dataDir / reports::InfoOf(kind).filterFile;
}

reports::CriterionKind TSelectionPanel::Kind() const {
    // A combo box without a current item reports -1; the lower bound turns that into the first
    // kind, which keeps the index into m_current valid.
    return static_cast<reports::CriterionKind>(std::max(0, m_criteria->currentIndex()));
}

reports::Connector TSelectionPanel::Connector() const {
    // AND is the fallback, so it also applies while no button is checked.
    if (m_rbOr->isChecked()) return reports::Connector::Or;
    if (m_rbOrp->isChecked()) return reports::Connector::OrP;
    return reports::Connector::And;
}

void TSelectionPanel::SetKind(reports::CriterionKind kind) {
    m_criteria->setCurrentIndex(static_cast<int>(kind));
}

void TSelectionPanel::SetConnector(reports::Connector connector) {
    (connector == reports::Connector::And  ? m_rbAnd
     : connector == reports::Connector::Or ? m_rbOr
                                           : m_rbOrp)
        ->setChecked(true);
}

void TSelectionPanel::KindChanged() {
    // Disabling the box keeps its tick. That is why Step asks for isEnabled as well as isChecked:
    // a box ticked under another kind counts as off for Student, and counts again when the user
    // switches back.
    m_chkFilter->setEnabled(Kind() != reports::CriterionKind::Student);
}

void TSelectionPanel::UpdateCaption() {
    // With a set built, the title shows one less than the counter: Counter() at 3 reads "Selection
    // Set 2". Without one, the counter is shown as it is.
    int shown = m_sets.Built() ? m_sets.Counter() - 1 : m_sets.Counter();
    m_group->setTitle(QStringLiteral("Selection Set %1").arg(shown));
    for (auto* rb : {m_rbAnd, m_rbOr, m_rbOrp})
        rb->setEnabled(m_sets.Built());
}

bool TSelectionPanel::Reset() {
    try {
        m_sets.Reset();
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        return false;
    }
    // Reached only when the sets were reset; after an error the connector and the caption stay as
    // they were.
    m_rbAnd->setChecked(true);
    UpdateCaption();
    return true;
}

void TSelectionPanel::Step(reports::CriterionKind kind,
                           const std::vector<reports::Criterion>& criteria) {
    try {
        // The busy object lives inside the try block, so it is destroyed before a handler opens
        // its error box.
        BusyCursor busy(m_prompts);
        m_sets.Apply(kind, criteria, Connector(),
                     m_chkFilter->isEnabled() && m_chkFilter->isChecked(), [this](std::int64_t n) {
                         // Reports progress at multiples of 200 only: 400 is emitted, 450 is not.
                         // Handling events here lets the window repaint, while holding back user
                         // input keeps a click from starting a second Step inside this one.
                         if (n % 200 == 0) {
                             Q_EMIT Counted(n);
                             QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                         }
                     });
    } catch (const reports::CriterionError& e) {
        // A criterion error ends the step without SetChanged, so listeners keep the list they
        // have. The store error below does emit it, so they read the set again.
        m_prompts.Error(e.what());
        return;
    } catch (const store::StoreError& e) {
        m_prompts.Error(e.what());
        Q_EMIT SetChanged();
        return;
    }
    UpdateCaption();
    Q_EMIT SetChanged();
}

void TSelectionPanel::btnSetFiltClick() {
    auto kind = Kind();
    // Each Set Filter starts from empty criteria, also after a load.
    auto criteria = m_criteriaPrompt(kind, {});
    // Cancel and OK without any criterion are treated alike: no step runs and m_current keeps its
    // earlier criteria for Save Filter.
    if (!criteria || criteria->empty()) {
        Q_EMIT SetChanged();  // only a recount
        return;
    }
    // Stored before the step runs, so Save Filter can still write these criteria when Step ends in
    // an error.
    m_current[static_cast<std::size_t>(kind)] = *criteria;
    Step(kind, *criteria);
}

void TSelectionPanel::btnClearClick() {
    // The criteria in m_current survive a clear and can still be saved. SetChanged follows even if
    // Reset failed.
    Reset();
    Q_EMIT SetChanged();
}

void TSelectionPanel::btnViewClick() {
    std::string text;
    try {
        text = m_sets.ViewText();
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
        return;
    }
    TViewSQLForm view(QString::fromStdString(text), this);
    view.exec();
}

void TSelectionPanel::btnSaveClick() {
    auto kind = Kind();
    auto name = m_prompts.Input(SaveTitle(kind), "Name of Filter?", "");
    if (!name || name->empty()) return;
    reports::SavedFilters filters(FilterFile(kind));
    try {
        // Saves only the criteria last entered or loaded for this kind, not the whole set: after
        // two Student steps, the second one's criteria are written.
        filters.Save(*name, m_current[static_cast<std::size_t>(kind)],
                     [this](const std::string& question) {
                         // Yes replaces the saved filter: No is the default.
                         return m_prompts.ShowWithDefault(BoxKind::Warning, question,
                                                          {Button::Yes, Button::No},
                                                          Button::No) == Button::Yes;
                     });
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
    }
}

void TSelectionPanel::btnLoadClick() {
    LoadOrDelete(true);
}

void TSelectionPanel::btnDeleteClick() {
    LoadOrDelete(false);
}

// Both buttons share this path and differ only in what happens to the chosen name. The kind is
// read once, so the file and the m_current slot belong together.
void TSelectionPanel::LoadOrDelete(bool load) {
    auto kind = Kind();
    reports::SavedFilters filters(FilterFile(kind));
    auto names = filters.Names();
    if (names.empty()) {
        m_prompts.Warning("You do not have any saved filters.");
        return;
    }
    auto choice = m_chooser(names);
    if (!choice) return;
    try {
        // Names removed in the dialog are deleted from the file in both modes, before the chosen
        // filter is handled and even if none is chosen.
        for (const auto& removed : choice->removed)
            filters.Delete(removed);
        if (!choice->chosen) return;
        if (!load) {
            filters.Delete(*choice->chosen);
            return;
        }
        int skipped = 0;
        // Broken lines do not stop a load: with 2 of them skipped, the user is warned and the
        // remaining criteria are used.
        auto criteria = filters.Load(*choice->chosen, &skipped);
        if (!criteria) return;
        if (skipped > 0)
            m_prompts.Warning("The saved filter \"" + *choice->chosen + "\" has " +
                              std::to_string(skipped) + " broken line(s), which were left out.");
        // An empty result still replaces the kind's criteria, but then no step runs and the set
        // stays as it is.
        m_current[static_cast<std::size_t>(kind)] = *criteria;
        // A loaded filter selects at once with the connector chosen, as Set Filter with its
        // criteria would.
        if (!criteria->empty()) Step(kind, *criteria);
    } catch (const std::exception& e) {
        m_prompts.Error(e.what());
    }
}

}  // namespace ardmark::forms
