// Remote archives as the test sites send them (student.dbf and ASSESS.DBF by python-dbf,
// zipped with a password by Info-ZIP's zip or by libzip), and a real FTP server (pyftpdlib)
// on 127.0.0.1 with the scoring service's directory layout.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "imports/FtpClient.h"
#include "tests/imports/PeerDbf.h"

extern char** environ;

namespace ardmark::test {

inline constexpr const char* kFtpUser = "remote7";        // seven characters
inline constexpr const char* kFtpPassword = "pass9word";  // nine characters
inline constexpr const char* kArchivePassword = "zip9words";

// The student of an archive: SPECIAL3 "1ABC" (form 1, assessments of code ABC), SPECIAL4 7,
// Special6 "859092", SPECIAL8 12.
struct RemoteStudent {
    std::string ssn = "555-55-5555";
    std::string last = "Remote";
    std::string special3 = "1ABC";
    std::vector<std::pair<std::string, std::string>> assessments = {
        {"ABC", "2026-03-02"}, {"XYZ", "2026-03-02"}};  // code, date
};

// Writes student.dbf and ASSESS.DBF of the student into `dir`.
inline void WriteRemoteTables(const std::filesystem::path& dir, const RemoteStudent& s) {
    WritePeerDbf(
        dir / "student.dbf",
        "SSN C(11); LNAME C(13); FNAME C(10); MNAME C(1); BIRTHDATE D; MAJOR C(4); "
        "TESTDATE D; SPECIAL3 C(4); SPECIAL4 N(4,0); Special6 C(6); SPECIAL8 N(4,0); "
        "Q1 C(1); Q2 C(1)",
        nlohmann::json::array({{s.ssn, s.last, "Rita", "J", PeerDate("1988-02-03"), "ENGL",
                                PeerDate("2026-03-02"), s.special3, 7, "859092", 12, "3", "2"}}));
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [code, date] : s.assessments)
        rows.push_back({s.ssn, "G1", code,   PeerDate(date.c_str()),
                        40,    55,   60,     66,
                        20,    5,    60,     95,
                        1,     2,    3,      4,
                        5,     6,    7,      8,
                        9,     10,   "ABCD", "N",
                        false, true});
    WritePeerDbf(dir / "ASSESS.DBF",
                 "SSN C(11); GRPNUMBER C(7); CODE C(3); DATE D; CORRECT N(3,0); "
                 "PERCENTILE N(3,0); ATTEMPT N(3,0); ACCURACY N(3,0); WRONG N(3,0); OMIT N(3,0); "
                 "LAST_ATMPT N(3,0); TRANSF_SCR N(3,0); SS1 N(2,0); SS2 N(2,0); SS3 N(2,0); "
                 "SS4 N(2,0); SS5 N(2,0); SS6 N(2,0); SS7 N(2,0); SS8 N(2,0); SS9 N(2,0); "
                 "SS10 N(2,0); RESPONSES C(100); RETEST C(1); DUPLICATE L; IDENTIFY L",
                 rows);
}

// An archive by Info-ZIP's zip with the password (traditional encryption). The helpers
// throw when an archive cannot be made.
inline void ZipWithInfoZip(const std::filesystem::path& archive, const RemoteStudent& s,
                           const std::string& password = kArchivePassword) {
    TempDir work;
    WriteRemoteTables(work.path(), s);
    std::string output;
    if (RunCommand(fmt::format("cd '{}' && zip -q -P '{}' '{}' student.dbf ASSESS.DBF",
                               work.path().string(), password, archive.string()),
                   &output) != 0)
        throw std::runtime_error("zip failed: " + output);
}

// One entry of a libzip archive: its name and bytes, and a link when `link`.
struct ZipEntry {
    std::string name;
    std::string bytes;
    bool link = false;
};

// An archive by libzip, each entry AES-256 encrypted with the password (none when empty).
inline void ZipWithLibzip(const std::filesystem::path& archive,
                          const std::vector<ZipEntry>& entries,
                          const std::string& password = kArchivePassword) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("libzip cannot create " + archive.string());
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) throw std::runtime_error(zip_strerror(z));
        auto index = static_cast<zip_uint64_t>(i);
        if (!password.empty() &&
            zip_file_set_encryption(z, index, ZIP_EM_AES_256, password.c_str()) != 0)
            throw std::runtime_error(zip_strerror(z));
        if (e.link)
            zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(z) != 0) throw std::runtime_error(zip_strerror(z));
}

// The two tables of a student as libzip entries, under the names given.
inline std::vector<ZipEntry> TableEntries(const RemoteStudent& s,
                                          const std::string& studentName = "student.dbf",
                                          const std::string& assessName = "ASSESS.DBF") {
    TempDir work;
    WriteRemoteTables(work.path(), s);
    return {{studentName, ReadFile(work / "student.dbf")},
            {assessName, ReadFile(work / "ASSESS.DBF")}};
}

// pyftpdlib serving `root` on a free port of 127.0.0.1 until the object goes.
class FtpServer {
public:
    explicit FtpServer(const std::filesystem::path& root, std::vector<std::string> extra = {}) {
        const std::string peer =
            (std::filesystem::path(ARDMARK_TESTS_DIR) / "tools" / "ftp_peer.py").string();
        std::vector<std::string> args = {"/usr/bin/python3", peer,     "--root",     root.string(),
                                         "--user",           kFtpUser, "--password", kFtpPassword};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // The first line is the port it listens on.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        if (!line.empty()) m_port = std::stoi(line);
    }
    ~FtpServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int Port() const { return m_port; }
    imports::RemoteSettings Settings() const {
        imports::RemoteSettings s;
        s.host = "127.0.0.1";
        s.port = m_port;
        s.user = kFtpUser;
        s.password = kFtpPassword;
        s.archivePassword = kArchivePassword;
        return s;
    }

private:
    pid_t m_pid = 0;
    int m_port = 0;
};

}  // namespace ardmark::test
