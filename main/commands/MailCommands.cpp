// "mail atb": the ATB results e-mail of the letter window, for the scoring service without a
// window; "settings show|set": the settings dialog's values.
#include <fmt/format.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <ostream>

#include "admin/Settings.h"
#include "mail/Smtp.h"
#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/Reports.h"
#include "model/Helpers.h"
#include "reports/AtbMail.h"
#include "store/FieldDef.h"
#include "store/TextHelpers.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

class MailCommands final : public CommandGroup {
public:
    explicit MailCommands(CLI::App& app) {
        m_mail = app.add_subcommand("mail", "Send e-mail by SMTP");
        // Exactly one nested command is demanded, so "mail" alone is a parse error. RunIfChosen
        // can therefore test the nested commands without looking at their parents.
        m_mail->require_subcommand(1);
        m_atb = m_mail->add_subcommand(
            "atb", "E-mail the ATB results of students of one institution, with their files");
        m_atb->add_option("--period", m_period, "Testing period (999)")
            ->required()
            ->check(CLI::Range(999, 999));
        m_atb->add_option("--inst", m_inst, "Institution code of the students")->required();
        m_atb->add_option("--ssn", m_ssns, "Students by social security number")->required();
        m_atb->add_option("--to", m_to, "Recipient (default: the institution's contact)");
        m_atb->add_option("--cc", m_cc,
                          "Copy recipient (default: the institution's test administrator)");
        m_atb->add_flag("--dry-run", m_dryRun,
                        "Show the message and its attachments; send nothing");

        m_settings = app.add_subcommand("settings", "The settings of the Settings dialog");
        m_settings->require_subcommand(1);
        m_show = m_settings->add_subcommand("show", "Show every setting (a password only as set)");
        m_set = m_settings->add_subcommand(
            "set",
            "Change one setting as the dialog's OK writes it (KEY as \"settings show\" "
            "names it; Email/Password reads the password from standard input)");
        m_set->add_option("KEY", m_key, "Setting")->required();
        m_set->add_option("VALUE", m_value, "New value (not for Email/Password)");
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_atb) return MailAtb(root, out, err);
        if (*m_show) return Show(root, out, err);
        if (*m_set) return Set(root, out, err);
        return std::nullopt;
    }

private:
    int MailAtb(const fs::path& root, std::ostream& out, std::ostream& err) {
        // Runs for a dry run too: --dry-run holds back the sending, not the writing of the files.
        auto run = WriteAtbFilesForCommand(root, m_inst, m_ssns, out, err);
        if (!run) return 1;
        auto composed = reports::ComposeAtbMail(root, run->state.setupDir, m_inst, run->data,
                                                run->count, run->install.contactEmail);
        if (!composed) {
            err << "ardmark: no institution " << m_inst << " in INSTID\n";
            return 1;
        }
        auto settings = mail::ReadMailSettings(root);
        mail::MailMessage message;
        // Each address falls back on its own, so giving --to leaves the composed copy recipient in
        // place. The blind copy comes from the installation alone and has no option.
        message.to = m_to.value_or(composed->to);
        message.cc = m_cc.value_or(composed->cc);
        message.bcc = mail::CopyRecipient(root);
        message.subject = composed->subject;
        message.body = composed->body;
        message.attachments = composed->attachments;
        // Stands before the check of the mail settings, so a message can be looked at on an
        // installation where mail is not set up yet. A file that is not there is marked but does
        // not make the dry run fail.
        if (m_dryRun) {
            out << "From: " << settings.name << " <" << settings.address << " >\n"
                << "To: " << message.to << "\nCC: " << message.cc << "\nBCC: " << message.bcc
                << "\nSubject: " << message.subject << '\n';
            for (const auto& a : message.attachments)
                out << "Attachment: " << a.string() << (fs::exists(a) ? "" : " (not found)")
                    << '\n';
            out << '\n';
            for (const auto& line : message.body)
                out << line << '\n';
            return 0;
        }
        if (mail::SettingsIncomplete(settings)) {
            std::string text = mail::kNotSetUpMessage;
            // The text is copied because the constant cannot be edited. The two characters "\n\r"
            // become one "\n", as in "a\n\rb" to "a\nb". The message must contain that pair:
            // otherwise find gives npos and replace throws.
            err << "ardmark: " << text.replace(text.find("\n\r"), 2, "\n") << '\n';
            return 1;
        }
        bool sent =
            mail::SendMessage(settings, message, [&](mail::MailEvent e, const std::string& text) {
                if (e == mail::MailEvent::PacketSent) return;  // the count alone says little here
                std::string box = mail::ErrorText(e, text);
                if (!box.empty()) err << "ardmark: " << box << '\n';
                if (e == mail::MailEvent::Failure)
                    err << "ardmark: " << text << '\n';
                else if (std::string status = mail::StatusText(e, text); !status.empty())
                    err << status << '\n';
            });
        // Nothing more is printed here; explaining the failure is left to the event callback
        // above.
        if (!sent) return 1;
        out << "The ARDMARK email file was successfully emailed to: " << message.to << '\n';
        return 0;
    }

    int Show(const fs::path& root, std::ostream& out, std::ostream& err) {
        // Settings belong to the installation, so the state is made from the root and no testing
        // period is asked for.
        auto state = ProgramState::ForRoot(root);
        CliPrompts prompts(err);
        const auto values = admin::ReadSettings(state, prompts);
        for (const auto& e : admin::SettingEntries()) {
            // Each entry points to one member of the values, and the pointer that is set tells its
            // type. Text is tried first, then number, and what remains is read as a flag, so an
            // entry without the first two must have its flag pointer set.
            std::string value = e.text     ? values.*e.text
                                : e.number ? std::to_string(values.*e.number)
                                           : (values.*e.flag ? "yes" : "no");
            out << e.key << " = " << store::EscapeControls(value) << '\n';
        }
        // The password is not among the listed entries' output; only whether one is stored is
        // told, so the listing can be shown to others without giving it away.
        out << "Email/Password = " << (values.passwordStored ? "(set)" : "(not set)") << '\n';
        out << "State (as [Institution] writes it) = "
            << store::EscapeControls(admin::StateName(values.state)) << '\n';
        return 0;
    }

    int Set(const fs::path& root, std::ostream& out, std::ostream& err) {
        auto state = ProgramState::ForRoot(root);
        CliPrompts prompts(err);
        auto values = admin::ReadSettings(state, prompts);
        const std::string codeBefore = values.code;
        if (store::NamesEqual(m_key, "Email/Password")) {
            // A password on the command line would show in the process list and the shell's
            // history: it is read from standard input (without echo on a terminal).
            if (m_value) {
                err << "ardmark: the password is read from standard input, not given as VALUE\n";
                return 2;
            }
            std::optional<std::string> secret;
            if (::isatty(STDIN_FILENO)) secret = ReadSecret("Password: ");
            if (!secret) {
                std::string line;
                if (!std::getline(std::cin, line)) {
                    err << "ardmark: no password on standard input\n";
                    return 1;
                }
                secret = line;
            }
            values.newPassword = *secret;
        } else {
            if (!m_value) {
                err << "ardmark: give the new VALUE of " << m_key << '\n';
                return 2;
            }
            try {
                if (!admin::SetSetting(values, m_key, *m_value)) {
                    err << "ardmark: no setting " << m_key << " (see \"ardmark settings show\")\n";
                    return 2;
                }
            } catch (const std::invalid_argument& e) {
                err << "ardmark: " << e.what() << '\n';
                return 2;
            }
        }
        if (std::string problem = admin::CheckSettings(values); !problem.empty()) {
            // The settings are written together, as the dialog's OK writes them, so on a new
            // root the institution's code comes before anything else.
            if (!store::NamesEqual(m_key, "CODE") &&
                !admin::CheckInstitutionCode(codeBefore).empty())
                err << "ardmark: CODE, the four-digit Institution Code, is set first "
                       "(\"ardmark settings set CODE 1234\"); "
                    << m_key << " was not set\n";
            else
                err << "ardmark: " << problem << '\n';
            return 1;
        }
        try {
            admin::WriteSettings(state, values, true, prompts);
        } catch (const std::exception& e) {
            err << "ardmark: " << e.what() << '\n';
            return 1;
        }
        out << m_key << " set\n";
        return 0;
    }

    CLI::App* m_mail = nullptr;
    CLI::App* m_atb = nullptr;
    CLI::App* m_settings = nullptr;
    CLI::App* m_show = nullptr;
    CLI::App* m_set = nullptr;
    int m_period = 0;
    std::string m_inst;
    std::vector<std::string> m_ssns;
    // Optional, so that an address left out can be told from one that was given; only the former
    // takes the composed default.
    std::optional<std::string> m_to, m_cc;
    bool m_dryRun = false;
    std::string m_key;
    // Left empty when no VALUE was given: the password branch requires that, and the other branch
    // refuses it.
    std::optional<std::string> m_value;
};

}  // namespace

std::unique_ptr<CommandGroup> AddMailCommands(CLI::App& app) {
    return std::make_unique<MailCommands>(app);
}

}  // namespace ardmark::cli
