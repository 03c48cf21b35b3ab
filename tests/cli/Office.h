#pragma once

// A data root for command tests that run the office's work end to end: testing period 1 with
// the demo's placement rules, its tables in files or on a database server.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

namespace ardmark::test {

// A data root with testing period 1 and the demo's placement rules; its tables in files, or on
// the server when a connection is given.
class Office {
public:
    explicit Office(const std::string& connection = {}) {
        if (!connection.empty())
            WriteFile(root / "ardmark-install.ini",
                      "[Database]\nBackend=postgresql\nConnection=" + connection + "\n");
        const std::string rules = std::string(ARDMARK_TESTS_DIR) + "/../demo/rules.json";
        for (const std::string& step :
             {std::string("init --service-user DM --service-code 24680 --master-password "
                          "master1 --volra-password volra1"),
              std::string("periods add 1 Fall 08/01/2026 12/31/2026"),
              "rules load --period 1 " + rules, std::string("tests set --period 1 S01 --scan yes")})
            Must(step);
    }

    CommandOutput Run(const std::string& args) const { return RunArdmark(root, args, true); }
    void Must(const std::string& args) const {
        auto r = Run(args);
        ASSERT_EQ(r.code, 0) << "ardmark " << args << "\n" << r.out;
    }

    // A scan file of generated sheets (the same seed, the same students), in the root.
    std::string Sheets(int count, int seed, const std::string& date) const {
        std::string file = (root / fmt::format("scan-{}-{}.asc", seed, count)).string();
        auto r =
            RunShell(fmt::format("{} sheets --count {} --seed {} --form 1 --date {} --inst "
                                 "DEMO --repeat-rate 0.1 --out {}",
                                 ARDMARK_SIM_EXE, count, seed, date, file));
        EXPECT_EQ(r.code, 0);
        return file;
    }

    std::string Dump(const std::string& table) const {
        return RunArdmark(root, "dump " + table + " --period 1").out;
    }
    // The records of a table whatever their order.
    std::vector<std::string> Records(const std::string& table) const {
        std::vector<std::string> lines;
        std::istringstream in(Dump(table));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::int64_t Count(const std::string& table) const {
        auto lines = Records(table);
        return lines.empty() ? 0 : static_cast<std::int64_t>(lines.size()) - 1;  // the heading
    }

    TempDir root;
};

}  // namespace ardmark::test
