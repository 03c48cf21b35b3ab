/*
 * Provides three dialogs for working with filters: one edits criteria field by field, one picks or
 * removes a filter by name, and one shows a text read-only. The filter dialog has one set of input
 * widgets for all fields and keeps an optional criterion per field. Choosing a field loads its
 * criterion into the widgets, and a change in them is written back at once, with m_loading keeping
 * the load from being taken for the user's input. Accepting first checks that conditions can be
 * built from the criteria.
 */
#include "reports/forms/SelectionDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

#include "store/FieldDef.h"
#include "store/TextHelpers.h"

namespace ardmark::forms {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

const char* MatchCaption(reports::MatchType m) {
    switch (m) {
        case reports::MatchType::Beginning:
            return "Partial Match at &Beginning";
        case reports::MatchType::Anywhere:
            return "Partial Match &Anywhere";
        case reports::MatchType::Exact:
            return "&Exact Match";
        case reports::MatchType::Range:
            return "&Range";
    }
    return "";
}

// The dialog owns the box and, through it, the buttons. accept() is virtual, so for a dialog that
// overrides it, as TFilterDialog does, OK runs the override and may leave the dialog open.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(dialog);
    auto* ok = box->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

}  // namespace

TFilterDialog::TFilterDialog(reports::CriterionKind kind,
                             const std::filesystem::path& periodSetupDir, QWidget* parent)
    : QDialog(parent), m_kind(kind), m_setupDir(periodSetupDir) {
    const auto& info = reports::InfoOf(kind);
    // Indexed by the numeric value of the kind, so the names must stay in the order of the
    // CriterionKind enumerators, with one entry for each.
    static const char* const kNames[] = {"FilterStudent", "FilterAssess", "FilterScore",
                                         "FilterPlace"};
    setObjectName(QLatin1String(kNames[static_cast<int>(kind)]));
    setWindowTitle(QLatin1String(info.caption));
    m_fields = reports::FieldsOf(kind);
    // m_criteria, m_fields and the rows of the list run in parallel: index i means the same field
    // in all three. An empty slot means that the field sets no condition.
    m_criteria.resize(m_fields.size());

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* fieldsBox = new QGroupBox(QStringLiteral("&Fields"), this);
    auto* fieldsLayout = new QVBoxLayout(fieldsBox);
    m_fieldList = new QListWidget(fieldsBox);
    m_fieldList->setObjectName(QStringLiteral("lbFields"));
    m_fieldList->setMinimumWidth(200);
    fieldsLayout->addWidget(m_fieldList);
    row->addWidget(fieldsBox);

    auto* right = new QVBoxLayout;
    auto* matchBox = new QGroupBox(QStringLiteral("Match"), this);
    matchBox->setObjectName(QStringLiteral("rgMatch"));
    auto* matchLayout = new QVBoxLayout(matchBox);
    for (auto m : reports::MatchesOf(kind)) {
        auto* button = new QRadioButton(QLatin1String(MatchCaption(m)), matchBox);
        button->setObjectName(QStringLiteral("rbMatch%1").arg(static_cast<int>(m)));
        matchLayout->addWidget(button);
        m_matches.emplace_back(m, button);
        // Switching buttons toggles two of them, one off and one on. Acting only on the one turned
        // on gives a single update, made when the new choice is in place.
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            if (on) MatchChanged();
        });
    }
    right->addWidget(matchBox);

    auto* valueBox = new QGroupBox(QStringLiteral("Value"), this);
    auto* form = new QFormLayout(valueBox);
    m_value = new QComboBox(valueBox);
    m_value->setObjectName(QStringLiteral("edtValue"));
    m_value->setEditable(true);
    // Otherwise pressing Enter in the box would add the typed text to the look-up choices.
    m_value->setInsertPolicy(QComboBox::NoInsert);
    m_min = new QLineEdit(valueBox);
    m_min->setObjectName(QStringLiteral("edtMin"));
    m_max = new QLineEdit(valueBox);
    m_max->setObjectName(QStringLiteral("edtMax"));
    form->addRow(QStringLiteral("&Value:"), m_value);
    form->addRow(QStringLiteral("M&inimum:"), m_min);
    form->addRow(QStringLiteral("Ma&ximum:"), m_max);
    m_case = new QCheckBox(QStringLiteral("&Case Sensitive"), valueBox);
    m_case->setObjectName(QStringLiteral("chkCaseSensitive"));
    m_nonMatching = new QCheckBox(QStringLiteral("&Non-Matching Records"), valueBox);
    m_nonMatching->setObjectName(QStringLiteral("chkNonMatching"));
    form->addRow(m_case);
    form->addRow(m_nonMatching);
    auto* note = new QLabel(
        QStringLiteral("\"%\" stands for any text.  Dates are written MM/DD/YYYY."), valueBox);
    note->setWordWrap(true);
    form->addRow(note);
    auto* clear = new QPushButton(QStringLiteral("C&lear Field"), valueBox);
    clear->setObjectName(QStringLiteral("btnClearField"));
    form->addRow(clear);
    right->addWidget(valueBox);
    right->addStretch();
    row->addLayout(right, 1);
    layout->addLayout(row, 1);
    layout->addWidget(OkCancel(this));

    for (const auto& f : m_fields)
        m_fieldList->addItem(Q(f.label) + QStringLiteral(" (") + Q(f.name) + QStringLiteral(")"));
    connect(m_fieldList, &QListWidget::currentRowChanged, this, [this](int r) { ChooseField(r); });
    // Shared by all the input widgets. It does nothing while ShowCurrent is filling them.
    auto stored = [this] {
        if (!m_loading) StoreCurrent();
    };
    connect(m_value, &QComboBox::editTextChanged, this, stored);
    connect(m_min, &QLineEdit::textChanged, this, stored);
    connect(m_max, &QLineEdit::textChanged, this, stored);
    connect(m_case, &QCheckBox::toggled, this, stored);
    connect(m_nonMatching, &QCheckBox::toggled, this, stored);
    // The slot is emptied first and the widgets are then reloaded from it, which blanks them and
    // sets the default match again.
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_current < 0) return;
        m_criteria[static_cast<std::size_t>(m_current)].reset();
        ShowCurrent();
        RefreshList();
    });
    // The placement dialog starts on its default field, the code.
    m_fieldList->setCurrentRow(0);
}

// Replaces all criteria at once. They are matched to fields by name; one that names a field this
// kind does not have is dropped, and of two for the same field the later one stays.
void TFilterDialog::SetCriteria(const std::vector<reports::Criterion>& criteria) {
    std::fill(m_criteria.begin(), m_criteria.end(), std::nullopt);
    for (const auto& c : criteria)
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            if (store::NamesEqual(m_fields[i].name, c.field)) m_criteria[i] = c;
    ShowCurrent();
    RefreshList();
}

// The result follows the order of the fields, not the order in which the user filled them in.
std::vector<reports::Criterion> TFilterDialog::Criteria() const {
    std::vector<reports::Criterion> out;
    for (const auto& c : m_criteria)
        if (c) out.push_back(*c);
    return out;
}

void TFilterDialog::ChooseField(int row) {
    if (row < 0 || row >= static_cast<int>(m_fields.size())) return;
    m_current = row;
    // This matters when the call does not come from the list itself. Setting the row emits
    // currentRowChanged and enters this method again, but the rows are equal by then, so it goes
    // no deeper.
    if (m_fieldList->currentRow() != row) m_fieldList->setCurrentRow(row);
    // The choices must be loaded before ShowCurrent, which fills the value box from them and uses
    // them to turn a code into its text.
    m_choices =
        reports::LookupChoices(m_kind, m_fields[static_cast<std::size_t>(row)].name, m_setupDir);
    ShowCurrent();
}

void TFilterDialog::ShowCurrent() {
    if (m_current < 0) return;
    // The setters below emit change signals. If StoreCurrent ran on one of them, it would
    // overwrite the very slot that c refers to with half-filled widgets.
    m_loading = true;
    const auto& c = m_criteria[static_cast<std::size_t>(m_current)];
    int match = c ? c.value().matchType : reports::InfoOf(m_kind).defaultMatch;
    for (auto& [m, button] : m_matches)
        button->setChecked(static_cast<int>(m) == match);
    m_value->clear();
    for (const auto& choice : m_choices)
        m_value->addItem(Q(choice.text), Q(choice.code));
    QString value = c ? Q(c->value) : QString();
    // A code with a look-up choice shows as its text.
    for (const auto& choice : m_choices)
        if (c && choice.code == c->value) value = Q(choice.text);
    m_value->setEditText(value);
    m_min->setText(c ? Q(c->minimum) : QString());
    m_max->setText(c ? Q(c->maximum) : QString());
    m_case->setChecked(c && c->caseSensitive);
    m_nonMatching->setChecked(c && c->nonMatching);
    m_loading = false;
    // With m_loading off again, this enables the right inputs and also stores the widgets just
    // filled. A slot that was empty stays empty, since blank inputs count as no criterion.
    MatchChanged();
}

// A range uses the minimum and maximum, the other matches use the single value. The inputs not in
// use are disabled but keep their text, so it is still there if the user switches back before
// another load.
void TFilterDialog::MatchChanged() {
    bool range = false;
    for (auto& [m, button] : m_matches)
        if (button->isChecked()) range = m == reports::MatchType::Range;
    m_value->setEnabled(!range);
    m_min->setEnabled(range);
    m_max->setEnabled(range);
    if (!m_loading) StoreCurrent();
}

// Builds the criterion for the current field from the widgets alone, without regard to what the
// slot held. The default match type stands only if no button is checked.
void TFilterDialog::StoreCurrent() {
    if (m_current < 0) return;
    const auto& f = m_fields[static_cast<std::size_t>(m_current)];
    reports::Criterion c;
    c.field = f.name;
    c.label = f.label;
    c.matchType = reports::InfoOf(m_kind).defaultMatch;
    for (auto& [m, button] : m_matches)
        if (button->isChecked()) c.matchType = static_cast<int>(m);
    // Text equal to that of a choice is stored as the choice's code; ShowCurrent does the reverse.
    // With a choice of text "Yes" and code "Y", picking or typing "Yes" stores "Y", while "yes" or
    // "Ye%" matches no choice and is stored as typed.
    std::string typed = m_value->currentText().toStdString();
    c.value = typed;
    for (const auto& choice : m_choices)
        if (choice.text == typed) c.value = choice.code;
    c.minimum = m_min->text().toStdString();
    c.maximum = m_max->text().toStdString();
    c.caseSensitive = m_case->isChecked();
    c.nonMatching = m_nonMatching->isChecked();
    bool range = c.matchType == static_cast<int>(reports::MatchType::Range);
    // One end is enough for a range, and spaces alone count as nothing. A range with minimum "10"
    // and a blank maximum is kept; a range with both ends blank empties the slot, even if the
    // disabled value box still holds text.
    bool given =
        range ? !store::TrimSpaces(c.minimum).empty() || !store::TrimSpaces(c.maximum).empty()
              : !store::TrimSpaces(c.value).empty();
    // Drops what belongs to the other way of matching, so that text left in disabled inputs does
    // not get into the criterion.
    if (range)
        c.value.clear();
    else
        c.minimum.clear(), c.maximum.clear();
    auto& slot = m_criteria[static_cast<std::size_t>(m_current)];
    if (given)
        slot = c;
    else
        slot.reset();
    RefreshList();
}

// Shows in bold the fields that have a criterion. The row number is used as the index into
// m_criteria.
void TFilterDialog::RefreshList() {
    for (int i = 0; i < m_fieldList->count(); ++i) {
        auto* item = m_fieldList->item(i);
        QFont font = item->font();
        font.setBold(m_criteria[static_cast<std::size_t>(i)].has_value());
        item->setFont(font);
    }
}

void TFilterDialog::accept() {
    // Criteria that make no condition are said here, with the dialog still open.
    try {
        // Called only for the CriterionError it may throw; the lines it builds are not used here.
        reports::BuildConditionLines(m_kind, Criteria());
    } catch (const reports::CriterionError& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
        return;
    }
    QDialog::accept();
}

TSelectSaveFilter::TSelectSaveFilter(const std::vector<std::string>& names, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TSelectSaveFilter"));
    setWindowTitle(QStringLiteral("Select Filter"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("FiltersBox"));
    for (const auto& name : names)
        m_list->addItem(QString::fromStdString(name));
    // With a row current from the start, OK and Delete work without a click in the list first.
    if (m_list->count() > 0) m_list->setCurrentRow(0);
    layout->addWidget(m_list, 1);
    auto* hint = new QLabel(QStringLiteral("Delete removes the chosen filter."), this);
    layout->addWidget(hint);
    layout->addWidget(OkCancel(this));
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

// Gives nothing when no row is current, as with an empty list. The caller must still check that
// the dialog was accepted, because a row stays current after a cancel as well.
std::optional<std::string> TSelectSaveFilter::Chosen() const {
    auto* item = m_list->currentItem();
    if (!item) return std::nullopt;
    return item->text().toStdString();
}

void TSelectSaveFilter::RemoveCurrent() {
    int row = m_list->currentRow();
    if (row < 0) return;
    // takeItem hands the item over to the caller, so the unique_ptr frees it once its name has
    // been read.
    std::unique_ptr<QListWidgetItem> item(m_list->takeItem(row));
    // Only the list loses the filter here. The name is noted in m_removed, in the order of
    // removal.
    m_removed.push_back(item->text().toStdString());
}

// The key arrives here when the focused widget has not used it. Delete ends here; other keys go to
// QDialog, which handles Enter and Escape.
void TSelectSaveFilter::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        RemoveCurrent();
        return;
    }
    QDialog::keyPressEvent(event);
}

TViewSQLForm::TViewSQLForm(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TViewSQLForm"));
    setWindowTitle(QStringLiteral("View Filter"));
    resize(760, 420);
    auto* layout = new QVBoxLayout(this);
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(QStringLiteral("Memo1"));
    memo->setReadOnly(true);
    // Long lines scroll sideways instead of wrapping, so that with the fixed-width font the text
    // keeps its own line breaks and alignment.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memo->setPlainText(text);
    layout->addWidget(memo, 1);
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace ardmark::forms
