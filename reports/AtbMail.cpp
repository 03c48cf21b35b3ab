/*
 * Composes the results e-mail from the collected data and the institution's row in INSTID.
 * ComposeAtbMail finds that row first, since the recipients and subject are read from it, then
 * adds the attachment paths and the message text; it sends nothing itself.
 */
#include "reports/AtbMail.h"

#include "store/Files.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

std::vector<std::filesystem::path> AtbAttachments(const std::filesystem::path& appDir) {
    std::vector<std::filesystem::path> files;
    // A file that is not found is still listed, under its lower-case name, so the result has three
    // paths in this order.
    for (const char* name : {"atblettr.txt", "atbfile.csv", "atbfile.txt"})
        files.push_back(store::FindNoCase(appDir, name).value_or(appDir / name));
    return files;
}

std::optional<AtbMail> ComposeAtbMail(const std::filesystem::path& appDir,
                                      const std::filesystem::path& setupDir,
                                      const std::string& instCode, const AtbEmailData& data,
                                      int count, const std::string& contactEmail) {
    store::Table inst(setupDir, "INSTID");
    inst.Open();
    inst.SetActiveTag("CODE");
    if (!inst.FindKey({store::Value{store::TrimSpaces(instCode)}})) return std::nullopt;
    // Reads the row FindKey has just made current, so it is of use only after a successful search.
    auto text = [&](const char* field) { return store::TrimSpaces(inst.AsString(field)); };
    AtbMail mail;
    mail.college = text("COLLEGE");
    mail.code = text("CODE");
    std::string contact = text("INSTCONT") + " <" + text("IC-EMAIL") + ">";
    std::string admin = text("TESTADMIN") + " <" + text("TA-EMAIL") + ">";
    mail.to = contact;
    // Name and address are compared together: the same address under another name still gets a
    // copy.
    if (admin != contact) mail.cc = admin;
    mail.subject = "VOLRA ATB Results for " + mail.college + " (" + mail.code + ")";
    mail.attachments = AtbAttachments(appDir);
    mail.body = AtbEmailMessage(data, count, contactEmail);
    return mail;
}

}  // namespace ardmark::reports
