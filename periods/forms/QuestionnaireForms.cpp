/*
 * Provides the questionnaire's main dialog and the smaller ones it opens to modify a question,
 * choose the output and confirm a rebuild. The main form owns a session that holds the questions;
 * its buttons act on the session and then refill the list from it, so the list is never the source
 * of the data. The session is opened in the constructor and closed once, when the dialog is done
 * or at the latest when it is destroyed. When the user gives up opening a table, the program is
 * asked to end.
 */
#include "periods/forms/QuestionnaireForms.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "reports/forms/WindowLook.h"

namespace ardmark::forms {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Builds the OK and Cancel row for the dialogs here. Accepting goes through the virtual accept, so
// a dialog that overrides it can check its input first. The object names matter, as
// TPrintQuestForm finds its button by "btnOK".
QDialogButtonBox* Buttons(QDialog* d, const QString& okText) {
    auto* box = new QDialogButtonBox(d);
    auto* ok = box->addButton(okText, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    box->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return box;
}

}  // namespace

TModifyQuestionForm::TModifyQuestionForm(periods::QuestionForm form, Prompts& prompts,
                                         QWidget* parent)
    : QDialog(parent), m_form(std::move(form)), m_prompts(prompts) {
    setObjectName(QStringLiteral("TModifyQuestionForm"));
    setWindowTitle(QStringLiteral("Modify Question"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q("Question: " + m_form.id + " - " + m_form.kindText), this));
    layout->addWidget(new QLabel(Q("Question Type: " + m_form.typeText), this));
    auto* fields = new QFormLayout;
    m_statement = new QLineEdit(Q(m_form.statement), this);
    m_statement->setObjectName(QStringLiteral("edtStatement"));
    // Qt also cuts text that is already longer than this limit, so a longer statement is shortened
    // on display.
    m_statement->setMaxLength(80);
    m_question = new QPlainTextEdit(this);
    m_question->setObjectName(QStringLiteral("memQuestion"));
    QStringList lines;
    for (const auto& l : m_form.lines)
        lines << Q(l);
    m_question->setPlainText(lines.join(QLatin1Char('\n')));
    m_question->setMaximumHeight(90);
    auto addRow = [&](const QString& text, QWidget* w) {
        auto* label = new QLabel(text, this);
        label->setBuddy(w);
        fields->addRow(label, w);
    };
    addRow(QStringLiteral("&Statement:"), m_statement);
    addRow(QStringLiteral("&Question:"), m_question);
    // A question shows either a list of responses or nine edit fields. With the list, m_responses
    // stays empty, and the loops over it leave the stored responses alone.
    m_responseList = nullptr;
    if (m_form.listResponses) {
        m_responseList = new QListWidget(this);
        m_responseList->setObjectName(QStringLiteral("lbResponses"));
        for (const auto& r : m_form.responseList)
            m_responseList->addItem(Q(r));
        addRow(QStringLiteral("Responses:"), m_responseList);
    } else {
        for (int i = 0; i < 9; ++i) {
            auto* e = new QLineEdit(Q(m_form.responses[static_cast<size_t>(i)]), this);
            e->setObjectName(QStringLiteral("edtResponse%1").arg(i + 1));
            e->setMaxLength(80);
            if (m_form.primary) ShowReadOnly(e);
            m_responses.push_back(e);
            addRow(QStringLiteral("&%1").arg(i + 1), e);
        }
    }
    layout->addLayout(fields);
    m_doNotAsk = new QCheckBox(QStringLiteral("&Do not ask"), this);
    m_doNotAsk->setObjectName(QStringLiteral("chkDoNotAsk"));
    m_doNotAsk->setChecked(m_form.doNotAsk);
    m_includeOmit = new QCheckBox(QStringLiteral("&Include Omit"), this);
    m_includeOmit->setObjectName(QStringLiteral("chkIncludeOmit"));
    // Set before the signal is connected, so showing the initial state does not run ToggleOmit.
    m_includeOmit->setChecked(m_form.includeOmit);
    m_includeOmit->setVisible(m_form.omitAllowed);
    connect(m_includeOmit, &QCheckBox::toggled, this, [this](bool on) {
        // Takes over what was typed so far before the Omit response is toggled. Without this,
        // writing the responses back to the fields would undo edits not yet saved.
        m_form = Form();
        periods::ToggleOmit(m_form, on);
        for (size_t i = 0; i < m_responses.size(); ++i)
            m_responses[i]->setText(Q(m_form.responses[i]));
    });
    layout->addWidget(m_doNotAsk);
    layout->addWidget(m_includeOmit);
    layout->addWidget(Buttons(this, QStringLiteral("&OK")));
    // Primary questions keep their texts; only asking and the Omit response change.
    if (m_form.primary) {
        ShowReadOnly(m_statement);
        ShowReadOnly(m_question);
    }
}

// Starts from a copy of m_form, so whatever the dialog cannot edit, such as the id, comes back
// unchanged. The widgets' values are then laid over it.
periods::QuestionForm TModifyQuestionForm::Form() const {
    periods::QuestionForm f = m_form;
    f.statement = m_statement->text().toStdString();
    f.lines.clear();
    for (const auto& l : m_question->toPlainText().split(QLatin1Char('\n')))
        f.lines.push_back(l.toStdString());
    // Blank lines at the end are dropped and those in between are kept: "a", "", "b", "" becomes
    // three lines. An empty text box gives no lines at all.
    while (!f.lines.empty() && f.lines.back().empty())
        f.lines.pop_back();
    for (size_t i = 0; i < m_responses.size(); ++i)
        f.responses[i] = m_responses[i]->text().toStdString();
    f.doNotAsk = m_doNotAsk->isChecked();
    f.includeOmit = m_includeOmit->isChecked();
    return f;
}

// Shows every message in turn, and closes the dialog only when there was none.
void TModifyQuestionForm::accept() {
    auto messages = periods::CheckQuestionForm(Form());
    for (const auto& m : messages)
        m_prompts.Error(m);
    if (messages.empty()) QDialog::accept();
}

TPrintQuestForm::TPrintQuestForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TPrintQuestForm"));
    setWindowTitle(QStringLiteral("Print Questionnaire"));
    auto* group = new QGroupBox(QStringLiteral("&Output"), this);
    group->setObjectName(QStringLiteral("rgOutput"));
    m_preview = new QRadioButton(QStringLiteral("Preview Report"), group);
    auto* print = new QRadioButton(QStringLiteral("Print Report"), group);
    m_preview->setChecked(true);
    auto* g = new QVBoxLayout(group);
    g->addWidget(m_preview);
    g->addWidget(print);
    auto* box = Buttons(this, QStringLiteral("&Preview"));
    // The button carries the name given in Buttons; a different name there would make this null
    // and the text change below would fail.
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("btnOK"));
    connect(m_preview, &QRadioButton::toggled, this, [ok](bool preview) {
        ok->setText(preview ? QStringLiteral("&Preview") : QStringLiteral("&Print"));
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(box);
}

// False means that the report is to be printed.
bool TPrintQuestForm::Preview() const {
    return m_preview->isChecked();
}

TRebuildQuesForm::TRebuildQuesForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TRebuildQuesForm"));
    setWindowTitle(QStringLiteral("Rebuild Questionnaire"));
    m_append = new QCheckBox(QStringLiteral("&Append Existing Additional Questions"), this);
    m_append->setObjectName(QStringLiteral("chkAppend"));
    // Ticked at first, so dropping the additional questions takes a deliberate choice.
    m_append->setChecked(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_append);
    layout->addWidget(Buttons(this, QStringLiteral("OK")));
}

bool TRebuildQuesForm::AppendExisting() const {
    return m_append->isChecked();
}

TSetQuestForm::TSetQuestForm(const std::filesystem::path& testDir, Prompts& prompts,
                             Printer printer, QWidget* parent)
    : QDialog(parent),
      m_prompts(prompts),
      m_session(testDir, prompts),
      m_printer(std::move(printer)) {
    setObjectName(QStringLiteral("TSetQuestForm"));
    setWindowTitle(QStringLiteral("Questionnaire"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lbQuestions"));
    m_list->setHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("Question"), QStringLiteral("Ask?")});
    m_list->setRootIsDecorated(false);
    m_list->setColumnWidth(0, 60);
    m_list->setColumnWidth(1, 420);
    // Connected before the list is first filled, so the buttons follow the selection from the
    // start.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { btnModifyClick(); });
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    m_modify = button("btnModify", QStringLiteral("&Modify"));
    auto* rebuild = button("btnRebuild", QStringLiteral("&Rebuild"));
    auto* print = button("btnPrint", QStringLiteral("&Print"));
    auto* close = button("btnClose", QStringLiteral("&Close"));
    m_up = button("btnUp", QString());
    m_up->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    m_up->setToolTip(QStringLiteral("Move question up"));
    m_down = button("btnDown", QString());
    m_down->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    m_down->setToolTip(QStringLiteral("Move question down"));
    connect(m_modify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
    connect(rebuild, &QPushButton::clicked, this, [this] { RebuildQuestionnaire1Click(); });
    connect(print, &QPushButton::clicked, this, [this] { btnPrintClick(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_up, &QPushButton::clicked, this, [this] { btnUpDownClick(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { btnUpDownClick(+1); });
    auto* side = new QVBoxLayout;
    side->addWidget(m_up);
    side->addWidget(m_down);
    side->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(m_list, 1);
    row->addLayout(side);
    auto* buttons = new QHBoxLayout;
    for (auto* b : {m_modify, rebuild, print})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    resize(640, 480);

    // The exception is handled here so that the form is still fully built. The list is then filled
    // from whatever entries the session has.
    try {
        m_session.Open();
        m_opened = true;
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
    }
    Refill(0);
}

// Covers a form destroyed without having gone through done. CloseSession catches the exception of
// a given-up opening, which must not leave a destructor because that would end the program at
// once.
TSetQuestForm::~TSetQuestForm() {
    if (!m_closed) CloseSession();
}

void TSetQuestForm::CloseSession() {
    try {
        m_session.Close();
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
    }
    // Set even after a given-up close, so that done and the destructor do not try a second time.
    m_closed = true;
}

// Rebuilds the whole list and selects the row nearest to the one asked for.
void TSetQuestForm::Refill(int select) {
    m_list->clear();
    for (const auto& e : m_session.Entries()) {
        // An entry is one string whose tabs separate the columns.
        QStringList cols = Q(e).split(QLatin1Char('\t'));
        // Passing the list as parent inserts the item and gives the list ownership, so no pointer
        // is kept.
        new QTreeWidgetItem(m_list, cols);
    }
    int n = m_list->topLevelItemCount();
    // With five entries, a request for row 7 selects row 4, and -1 selects row 0. The test for an
    // empty list is needed because clamp requires its lower bound not to exceed the upper.
    if (n > 0) m_list->setCurrentItem(m_list->topLevelItem(std::clamp(select, 0, n - 1)));
    // Called directly as well, since an empty list makes no new selection that would report a
    // change.
    UpdateButtons();
}

int TSetQuestForm::Selected() const {
    auto* item = m_list->currentItem();
    return item ? m_list->indexOfTopLevelItem(item) : -1;
}

// With five rows, row 0 disables Up and row 4 disables Down. Without a selection the index is -1
// and all three buttons are off.
void TSetQuestForm::UpdateButtons() {
    int i = Selected();
    m_modify->setEnabled(i >= 0);
    m_up->setEnabled(i > 0);
    m_down->setEnabled(i >= 0 && i + 1 < m_list->topLevelItemCount());
}

void TSetQuestForm::btnModifyClick() {
    int i = Selected();
    // A double click also leads here, so the disabled button alone does not guard against a
    // missing selection.
    if (i < 0) return;
    TModifyQuestionForm dialog(m_session.Load(i), m_prompts, this);
    if (dialog.exec() == QDialog::Accepted) m_session.Save(dialog.Form());
    // Refilled after Cancel too, with the same row selected.
    Refill(i);
}

void TSetQuestForm::btnUpDownClick(int delta) {
    int i = Selected();
    if (i < 0) return;
    // Move returns the row to select, so the selection can follow the question and repeated clicks
    // keep moving it.
    Refill(m_session.Move(i, delta));
}

void TSetQuestForm::RebuildQuestionnaire1Click() {
    // Checked before anything is asked, so the user does not answer two dialogs for a rebuild that
    // cannot be done.
    if (!m_session.TemplateExists()) {
        m_prompts.Show(BoxKind::Plain, "Files missing. Unable to rebuild. Contact TOLK",
                       {Button::OK});
        return;
    }
    TRebuildQuesForm dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    bool append = dialog.AppendExisting();
    // The additional questions can be lost: No is the default.
    if (m_prompts.ShowWithDefault(BoxKind::Information,
                                  periods::QuestionnaireSession::RebuildQuestion(append),
                                  {Button::Yes, Button::No}, Button::No) != Button::Yes)
        return;
    try {
        m_session.Rebuild(append);
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();  // as the user was told
    }
    // The argument is evaluated before Refill clears the list, so the row position is kept, or
    // moved to the last row if the list has become shorter.
    Refill(Selected());
}

void TSetQuestForm::btnPrintClick() {
    try {
        // Pending changes are stored before printing is offered. If Store returns false, printing
        // is dropped.
        if (m_session.Modified() && !m_session.Store()) return;
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        return;
    }
    TPrintQuestForm dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Without a printer callback the choice has no effect.
    if (m_printer) m_printer(dialog.Preview());
}

// Accept and reject both end in done, so the session is closed whichever way the user leaves. This
// happens before the base class finishes the dialog.
void TSetQuestForm::done(int result) {
    if (!m_closed) CloseSession();
    QDialog::done(result);
}

}  // namespace ardmark::forms
