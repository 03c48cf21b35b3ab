// dBase tables written by python-dbf (tests/tools/dbf_peer.py), an independent writer, so the
// imports read tables as other programs leave them.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/TestUtil.h"

namespace ardmark::test {

// A date value of the peer's request.
inline nlohmann::json PeerDate(const char* iso) {
    return {{"date", iso}};
}

// Runs a command and returns its exit status and output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[1024];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    int status = pclose(pipe);
    if (output) *output = text;
    return status;
}

// Writes `path` as a dBase III table: `fields` as python-dbf spells them ("SSN C(11); DATE D"),
// each row a list of values in field order (null for blank), a row given as
// {"deleted": true, "values": [...]} written and then marked deleted. Throws when the writer
// fails.
inline void WritePeerDbf(const std::filesystem::path& path, const std::string& fields,
                         const nlohmann::json& rows) {
    nlohmann::json request{{"fields", fields}, {"records", nlohmann::json::array()}};
    for (const auto& row : rows) {
        if (row.is_object())
            request["records"].push_back(row);
        else
            request["records"].push_back({{"deleted", false}, {"values", row}});
    }
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path requestFile = path.string() + ".json";
    WriteFile(requestFile, request.dump());
    const std::filesystem::path peer =
        std::filesystem::path(ARDMARK_TESTS_DIR) / "tools" / "dbf_peer.py";
    std::string output;
    int status = RunCommand(fmt::format("/usr/bin/python3 '{}' write db3 '{}' '{}'", peer.string(),
                                        requestFile.string(), path.string()),
                            &output);
    std::filesystem::remove(requestFile);
    if (status != 0) throw std::runtime_error("python-dbf could not write the table: " + output);
}

}  // namespace ardmark::test
