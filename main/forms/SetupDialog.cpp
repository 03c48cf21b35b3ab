/*
 * Asks for the answers that set up a data root and runs the set-up from a dialog. The constructor
 * makes one field for each slot of m_answers, in the order of cli::kInitQuestions, plus one for
 * the front-end directory. The Set Up button runs SetUp, which checks the answers in turn, passes
 * them to cli::RunInit and accepts the dialog only when that returns 0. A refused answer or a
 * failed run leaves the dialog open with its entries in place.
 */
#include "main/forms/SetupDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <sstream>

#include "main/commands/Common.h"
#include "model/FileChoices.h"
#include "model/Prompts.h"

namespace ardmark::forms {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// "Service user name (2 characters)" names its answer as "Service user name".
std::string ShortName(const char* label) {
    std::string name = label;
    // Without " (" in the label, find gives npos and substr returns the whole label.
    return name.substr(0, name.find(" ("));
}

// init's messages, one a line, without the program's name before each.
std::string Messages(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        // The prefixes are stripped in this order, each 9 characters long: "ardmark: warning: no
        // scanner" ends as "no scanner".
        if (line.rfind("ardmark: ", 0) == 0) line.erase(0, 9);
        if (line.rfind("warning: ", 0) == 0) line.erase(0, 9);
        if (!line.empty()) out += (out.empty() ? "" : "\n") + line;
    }
    return out;
}

}  // namespace

SetupDialog::SetupDialog(std::filesystem::path root, Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_root(std::move(root)), m_prompts(prompts) {
    setWindowTitle(QStringLiteral("Set up ARDMARK"));
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        Q("ARDMARK is not set up in " + m_root.string() +
          " yet.\n\nThe service user and code are the service's own. MASTERPASSWORD and VOLRA "
          "are the accounts you log in with: give each its first password here (you are asked "
          "to log in next). The front-end directory holds the scanner front ends; leave it "
          "empty for the default."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    // The index ties field and question together, here and in SetUp, so kInitQuestions must hold
    // at least as many entries as m_answers.
    for (std::size_t i = 0; i < m_answers.size(); ++i) {
        const auto& q = cli::kInitQuestions[i];
        auto* edit = new QLineEdit(this);
        // As init reads them on a terminal: not shown.
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(static_cast<int>(q.max));
        // The object name is the option without its first two characters, so an option needs at
        // least two.
        edit->setObjectName(Q(std::string(q.option).substr(2)));
        form->addRow(Q(std::string(q.label) + ":"), edit);
        m_answers[i] = edit;
    }
    m_frontEnd = new QLineEdit(this);
    m_frontEnd->setObjectName(QStringLiteral("front-end"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setObjectName(QStringLiteral("btnBrowse"));
    connect(browse, &QPushButton::clicked, this, [this] {
        FileRequest request;
        request.kind = FileRequest::Kind::Directory;
        request.caption = "Front-end directory";
        request.start = m_frontEnd->text().toStdString();
        // A chooser closed without a choice leaves the typed text alone.
        if (auto dir = ChooseFile(request))
            m_frontEnd->setText(QString::fromStdString(dir->string()));
    });
    auto* row = new QHBoxLayout;
    row->addWidget(m_frontEnd);
    row->addWidget(browse);
    form->addRow(QStringLiteral("Front-end directory:"), row);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_setUp = buttons->addButton(QStringLiteral("&Set Up"), QDialogButtonBox::AcceptRole);
    m_setUp->setDefault(true);
    // The click goes to SetUp, not to accept(), so pressing the button does not close the dialog
    // by itself.
    connect(m_setUp, &QPushButton::clicked, this, &SetupDialog::SetUp);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void SetupDialog::SetUp() {
    cli::InitOptions options;
    for (std::size_t i = 0; i < m_answers.size(); ++i) {
        const auto& q = cli::kInitQuestions[i];
        // q.answer is a pointer to a member of InitOptions: the question table itself says which
        // option an answer fills.
        options.*q.answer = m_answers[i]->text().toStdString();
        // The first refused answer ends the attempt before RunInit is called, with the cursor put
        // in its field.
        if (auto problem = cli::CheckInitAnswer(q, options.*q.answer, ShortName(q.label));
            !problem.empty()) {
            m_prompts.Error(problem + ".");
            m_answers[i]->setFocus();
            m_answers[i]->selectAll();
            return;
        }
    }
    options.frontEnd = m_frontEnd->text().trimmed().toStdString();
    std::ostringstream out, err;
    m_prompts.SetBusy(true);
    const int rc = cli::RunInit(m_root, options, out, err);
    m_prompts.SetBusy(false);
    if (rc != 0) {
        m_prompts.Error(Messages(err.str()));
        return;
    }
    // Set up; what init warned of (a scanning directory not laid out, front ends not found)
    // is worth knowing before the first scan.
    if (auto warnings = Messages(err.str()); !warnings.empty())
        m_prompts.Show(BoxKind::Warning, warnings, {Button::OK});
    accept();
}

}  // namespace ardmark::forms
