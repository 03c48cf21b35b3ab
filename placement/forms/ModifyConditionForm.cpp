/*
 * Lets the user put together one criterion: parentheses, a variable from a tree, weight, relation,
 * values and connector. The constructor builds the controls, fills them from the given input and
 * connects the signals last. From then on a new variable goes through VariableChanged, which
 * refills the response and connector lists, and a new relation or connector goes through
 * UpdateEnabling, which shows and enables what EnablingFor permits. OK gathers the controls with
 * Input, has the result checked and hands it to the saver.
 */
#include "placement/forms/ModifyConditionForm.h"
#include "placement/forms/DialogButtons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <map>

#include "placement/CriterionChecks.h"

namespace ardmark::forms {

using namespace ardmark::placement;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Qt makes the first item added to an empty combo box current, so a box built with items starts on
// its first one, while a box built without items has no choice.
QComboBox* Choices(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    for (const char* i : items)
        box->addItem(QString::fromUtf8(i));
    return box;
}

// Empty text clears the choice, and so does text the list lacks, since findText then returns -1.
// Chosen reads that state back as an empty string.
void Choose(QComboBox* box, const std::string& text) {
    box->setCurrentIndex(text.empty() ? -1 : box->findText(Q(text), Qt::MatchExactly));
}

std::string Chosen(const QComboBox* box) {
    return box->currentIndex() < 0 ? std::string() : box->currentText().toStdString();
}

// The part of a subscore's display text after "Subscore n on ": "VOLRA-1 (L01)".
std::string TestNameOf(const std::string& display) {
    // The 4 is the length of " on ". Text without that separator is returned whole, so it still
    // gives a usable group name.
    auto at = display.find(" on ");
    return at == std::string::npos ? display : display.substr(at + 4);
}

// The length is compared first because the subtraction is unsigned: with a tail longer than s it
// would wrap to a huge position and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The catalogue is kept as the form's own copy and variables are looked up in it. The prompts are
// held by reference, so they must outlive the dialog.
TModifyConditionForm::TModifyConditionForm(std::vector<Variable> catalogue,
                                           const CriterionInput& initial, bool modifying,
                                           Saver saver, Prompts& prompts, QWidget* parent)
    : QDialog(parent),
      m_catalogue(std::move(catalogue)),
      m_saver(std::move(saver)),
      m_prompts(prompts) {
    setObjectName(QStringLiteral("TModifyConditionForm"));
    setWindowTitle(modifying ? QStringLiteral("Modify Criterion")
                             : QStringLiteral("Add Criterion"));
    setModal(true);

    m_cbOpen = Choices(this, "cbOpen", {"None", "(", "((", "((("});
    m_tvVariable = new QTreeWidget(this);
    m_tvVariable->setObjectName(QStringLiteral("tvVariable"));
    m_tvVariable->setHeaderHidden(true);
    m_tvVariable->setMinimumHeight(170);
    m_tvVariable->setMinimumWidth(360);
    m_edtWeight = new QLineEdit(this);
    m_edtWeight->setObjectName(QStringLiteral("edtWeight"));
    // Up to four digits on either side of an optional point and no sign: "1234.5678" can be typed,
    // "-1" cannot. An empty field also passes, and Input reads it as 0.
    m_edtWeight->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,4}(\\.\\d{0,4})?")), m_edtWeight));
    m_edtWeight->setMaximumWidth(90);
    m_cbRelation = Choices(this, "cbRelation", {"=", "<", ">", "<=", ">=", "<>", "between"});
    auto typed = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,4}")), e));
        e->setMaximumWidth(90);
        return e;
    };
    m_edtValue1 = typed("edtValue1");
    m_edtValue2 = typed("edtValue2");
    // Left empty here; VariableChanged fills them with the responses of an answer-list variable.
    m_cbValueStr1 = Choices(this, "cbValueStr1", {});
    m_cbValueStr2 = Choices(this, "cbValueStr2", {});
    m_cbValueStr1->setMinimumWidth(240);
    m_cbValueStr2->setMinimumWidth(240);
    m_cbClose = Choices(this, "cbClose", {"None", ")", "))", ")))"});
    m_cbConnect = Choices(this, "cbConnect", {});

    auto* form = new QFormLayout;
    auto label = [this](const char* text, QWidget* buddy, const char* name = nullptr) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setBuddy(buddy);
        if (name) l->setObjectName(QLatin1String(name));
        return l;
    };
    form->addRow(label("&Open Parentheses:", m_cbOpen), m_cbOpen);
    form->addRow(label("&Variable:", m_tvVariable), m_tvVariable);
    form->addRow(label("&Weight:", m_edtWeight), m_edtWeight);
    form->addRow(label("&Relation:", m_cbRelation), m_cbRelation);
    // Kept as a member because UpdateEnabling moves its buddy, and with it the Alt shortcut, to
    // whichever value control is shown.
    m_lblValue1 = label("V&alue:", m_edtValue1, "lblValue1");
    // The typed field and the response list share one row; UpdateEnabling shows one of them and
    // hides the other.
    auto* values1 = new QHBoxLayout;
    values1->addWidget(m_edtValue1);
    values1->addWidget(m_cbValueStr1);
    values1->addStretch();
    form->addRow(m_lblValue1, values1);
    m_lblValue2 = label("and  Val&ue: ", m_edtValue2, "lblValue2");
    auto* values2 = new QHBoxLayout;
    values2->addWidget(m_edtValue2);
    values2->addWidget(m_cbValueStr2);
    values2->addStretch();
    form->addRow(m_lblValue2, values2);
    form->addRow(label("&Close  Parentheses:", m_cbClose), m_cbClose);
    form->addRow(label("Co&nnect:", m_cbConnect), m_cbConnect);

    auto* buttons = OkCancelButtons(this, &TModifyConditionForm::btnOKClick);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    BuildTree();
    // The stored row: the parts, then the variable (which fills the lists), then the values.
    Choose(m_cbOpen, initial.open.find('(') == std::string::npos ? "None" : initial.open);
    // Stored text without a parenthesis, such as an empty string, is shown as "None", here as for
    // the opening side.
    Choose(m_cbClose, initial.close.find(')') == std::string::npos ? "None" : initial.close);
    m_edtWeight->setText(Q(WeightText(initial.weight)));
    Choose(m_cbRelation, initial.relation);
    m_cbConnect->addItem(Q(initial.connect));  // kept by the list the variable brings
    // addItem has just made the text current, so an empty connector has to be unselected again.
    m_cbConnect->setCurrentIndex(initial.connect.empty() ? -1 : 0);
    ChooseVariable(initial.variable);
    // Called directly because the signals are not connected yet. For an answer-list variable it
    // empties the value controls and sets the weight to 1.0, so the stored values have to be
    // filled in after it.
    VariableChanged();
    m_edtValue1->setText(Q(initial.value1));
    m_edtValue2->setText(Q(initial.value2));
    Choose(m_cbValueStr1, initial.valueStr1);
    Choose(m_cbValueStr2, initial.valueStr2);
    UpdateEnabling();

    // Moving to the leaf already shown leaves the entered values alone. A branch as the current
    // item counts as no variable, so going from a leaf to a branch does run the update.
    connect(m_tvVariable, &QTreeWidget::currentItemChanged, this, [this] {
        if (ChosenVariable() != m_shownVariable) VariableChanged();
    });
    connect(m_cbRelation, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
    connect(m_cbConnect, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
}

// Sorts the catalogue into tree branches by kind and column name. Most branches are made when
// their first variable turns up, so the order of the assessment and score branches follows the
// catalogue; the question branch is added after the loop and is there even when it stays empty.
void TModifyConditionForm::BuildTree() {
    auto node = [](QTreeWidgetItem* parent, const QString& text) {
        auto* item = new QTreeWidgetItem(parent, {text});
        item->setFlags(Qt::ItemIsEnabled);  // only leaves can be chosen
        return item;
    };
    auto leaf = [](QTreeWidgetItem* parent, const Variable& v) {
        auto* item = new QTreeWidgetItem(parent, {Q(v.display)});
        // The display text doubles as the key that ChooseVariable and ChosenVariable use. Branches
        // carry no such data.
        item->setData(0, Qt::UserRole, Q(v.display));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    };
    QTreeWidgetItem *assessment = nullptr, *correct = nullptr, *attempted = nullptr,
                    *accuracy = nullptr, *subscores = nullptr, *scores = nullptr;
    std::map<std::string, QTreeWidgetItem*> subscoreNodes;
    auto* root = m_tvVariable->invisibleRootItem();
    // The assessment root and its four nodes come with the first assessment variable.
    auto inAssessment = [&](QTreeWidgetItem* const& child) {
        // child refers to the caller's pointer variable, which is still null at the first call and
        // is set in this block. Taken by value, it would come back as null and the leaf would have
        // no parent.
        if (!assessment) {
            assessment = node(root, QStringLiteral("Assessment Variables"));
            correct = node(assessment, QStringLiteral("Correct"));
            attempted = node(assessment, QStringLiteral("Attempted"));
            accuracy = node(assessment, QStringLiteral("Accuracy"));
            subscores = node(assessment, QStringLiteral("Subscores"));
        }
        return child;
    };
    std::vector<const Variable*> questions;
    for (const auto& v : m_catalogue) {
        if (v.kind != VarKind::N) {
            // Set aside so that the questions can be added under their own branch once the loop
            // has finished.
            questions.push_back(&v);
        } else if (EndsWith(v.column, "_CORRECT")) {
            leaf(inAssessment(correct), v);
        } else if (EndsWith(v.column, "_ATTEMPT")) {
            leaf(inAssessment(attempted), v);
        } else if (EndsWith(v.column, "_ACCURACY")) {
            leaf(inAssessment(accuracy), v);
        } else if (v.column.find("_SS") != std::string::npos) {
            // Reached when none of the three endings matched. "Subscore 1 on VOLRA-1 (L01)" goes
            // under "Subscores on VOLRA-1 (L01)", together with the other subscores of that test.
            std::string test = TestNameOf(v.display);
            // The map creates a null entry for a new test name, and the reference lets the next
            // line store the new branch in it.
            auto& n = subscoreNodes[test];
            if (!n) n = node(inAssessment(subscores), Q("Subscores on " + test));
            leaf(n, v);
        } else {
            if (!scores) scores = node(root, QStringLiteral("Scores"));
            leaf(scores, v);
        }
    }
    auto* questionRoot = node(root, QStringLiteral("Question Variables"));
    for (const auto* v : questions)
        leaf(questionRoot, *v);
}

bool TModifyConditionForm::ChooseVariable(const std::string& display) {
    // Walks branches as well as leaves. A branch has no key and reads as an empty string, so
    // without the test on display an empty name would select the first branch. When nothing
    // matches, the current item stays as it was.
    for (QTreeWidgetItemIterator it(m_tvVariable); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == Q(display) && !display.empty()) {
            m_tvVariable->setCurrentItem(*it);
            m_tvVariable->scrollToItem(*it);
            return true;
        }
    }
    return false;
}

const Variable* TModifyConditionForm::ChosenVariable() const {
    auto* item = m_tvVariable->currentItem();
    // Null without a current item and on a branch, which is enabled but not selectable. Callers
    // have to expect null.
    if (!item || !(item->flags() & Qt::ItemIsSelectable)) return nullptr;
    return FindVariable(m_catalogue, item->data(0, Qt::UserRole).toString().toStdString());
}

// Runs with a null variable too, which is treated like one without an answer list: the response
// lists end up empty, while the typed values and the weight stay.
void TModifyConditionForm::VariableChanged() {
    const Variable* v = ChosenVariable();
    m_shownVariable = v;
    const bool answerList = v && v->answerList;
    // The list values are cleared first, then filled with the question's responses.
    m_cbValueStr1->clear();
    m_cbValueStr2->clear();
    if (answerList) {
        for (const auto& r : v->responses) {
            m_cbValueStr1->addItem(Q(r));
            m_cbValueStr2->addItem(Q(r));
        }
        // Filling made the first response current; without this it would pass for the user's
        // choice.
        m_cbValueStr1->setCurrentIndex(-1);
        m_cbValueStr2->setCurrentIndex(-1);
        m_edtWeight->setText(QStringLiteral("1.0"));
        m_edtValue1->clear();
        m_edtValue2->clear();
    }
    // The old connector is read before its list is emptied, and KeptConnector decides what of it
    // carries over to the new list.
    auto e = EnablingFor(v, Chosen(m_cbRelation), Chosen(m_cbConnect));
    std::string kept = KeptConnector(Chosen(m_cbConnect), e.connectors);
    {
        // Clearing and refilling would otherwise run UpdateEnabling on half-filled lists; it is
        // called once below instead.
        QSignalBlocker block(m_cbConnect);
        m_cbConnect->clear();
        for (const auto& c : e.connectors)
            m_cbConnect->addItem(Q(c));
        Choose(m_cbConnect, kept);
    }
    UpdateEnabling();
}

void TModifyConditionForm::UpdateEnabling() {
    const Variable* v = ChosenVariable();
    const std::string connect = Chosen(m_cbConnect);
    if (IsArithmetic(connect)) {
        // An arithmetic connector carries no relation: the next criterion does.
        QSignalBlocker block(m_cbRelation);
        // With the signal blocked, this does not call UpdateEnabling again from within itself. The
        // relation is read afresh below, so EnablingFor already sees it as empty.
        m_cbRelation->setCurrentIndex(-1);
        m_cbValueStr1->setCurrentIndex(-1);
        m_cbValueStr2->setCurrentIndex(-1);
    }
    auto e = EnablingFor(v, Chosen(m_cbRelation), connect);
    m_edtWeight->setEnabled(e.weightEnabled);
    m_edtValue1->setVisible(!e.listValuesShown);
    m_edtValue2->setVisible(!e.listValuesShown);
    m_cbValueStr1->setVisible(e.listValuesShown);
    m_cbValueStr2->setVisible(e.listValuesShown);
    // The cast gives both branches of the conditional one pointer type.
    m_lblValue1->setBuddy(e.listValuesShown ? static_cast<QWidget*>(m_cbValueStr1) : m_edtValue1);
    m_lblValue2->setBuddy(e.listValuesShown ? static_cast<QWidget*>(m_cbValueStr2) : m_edtValue2);
    m_cbRelation->setEnabled(e.relationEnabled);
    m_cbClose->setEnabled(e.closeEnabled);
    m_edtValue1->setEnabled(e.value1Enabled);
    m_edtValue2->setEnabled(e.value2Enabled);
    m_cbValueStr1->setEnabled(e.listValuesShown ? true : e.value1Enabled);
    m_cbValueStr2->setEnabled(e.value2Enabled || IsArithmetic(connect));
    m_lblValue2->setEnabled(e.value2Enabled);
}

// Takes over just the values that apply. If the relation goes from "between" to ">=", the second
// field may still hold text, but value2 stays empty. A typed value is likewise left out when the
// connector is arithmetic.
CriterionInput TModifyConditionForm::Input() const {
    CriterionInput in;
    in.open = Chosen(m_cbOpen);
    const Variable* v = ChosenVariable();
    in.variable = v ? v->display : std::string();
    in.weight = m_edtWeight->text().isEmpty() ? 0.0 : m_edtWeight->text().toDouble();
    in.relation = Chosen(m_cbRelation);
    in.close = Chosen(m_cbClose);
    in.connect = Chosen(m_cbConnect);
    if (v && v->answerList) {
        in.valueStr1 = Chosen(m_cbValueStr1);
        if (in.relation == "between") in.valueStr2 = Chosen(m_cbValueStr2);
    } else if (!IsArithmetic(in.connect)) {
        in.value1 = m_edtValue1->text().toStdString();
        if (in.relation == "between") in.value2 = m_edtValue2->text().toStdString();
    }
    return in;
}

void TModifyConditionForm::Focus(QWidget* w) {
    // A hidden control in an open dialog is passed over. Before the dialog is shown no control is
    // visible, so the focus is then set regardless and Qt applies it on showing.
    if (w->isVisible() || !isVisible()) w->setFocus();
}

void TModifyConditionForm::btnOKClick() {
    const CriterionInput in = Input();
    const Variable* v = ChosenVariable();
    // The first problem found is reported and the focus goes to its field; for a value that is the
    // list or the typed field, depending on the variable. The saver is not called in that case.
    if (auto problem = CheckCriterionInput(in, v)) {
        m_prompts.Error(problem->message);
        const bool list = v && v->answerList;
        switch (problem->field) {
            case CriterionField::Variable:
                Focus(m_tvVariable);
                break;
            case CriterionField::Relation:
                Focus(m_cbRelation);
                break;
            case CriterionField::Value1:
                Focus(list ? static_cast<QWidget*>(m_cbValueStr1) : m_edtValue1);
                break;
            case CriterionField::Value2:
                Focus(list ? static_cast<QWidget*>(m_cbValueStr2) : m_edtValue2);
                break;
            case CriterionField::Connect:
                Focus(m_cbConnect);
                break;
        }
        return;
    }
    // Without a saver the dialog simply accepts, and the caller can read Input afterwards.
    if (m_saver && !m_saver(in)) return;
    accept();
}

}  // namespace ardmark::forms
