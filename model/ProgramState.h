#pragma once

#include <filesystem>
#include <string>

#include "model/Paths.h"
#include "store/TextHelpers.h"

namespace ardmark {

// The state of one run of the program, created once and passed by reference.
struct ProgramState {
    std::filesystem::path appDir;  // the data root
    std::filesystem::path setupDir, dataDir, testDir, tempDir, frontEndDir;
    int currentTPNumber = 0;
    std::string currentTPName;
    int currentTPKind = 0;  // 2 for 999 (Ability to Benefit), 1 for 998 (Research), else 0
    std::filesystem::path currentTPDataDir, currentTPSetupDir;
    std::string institutionCode;
    int accessLevel = 0;   // 100 is full access
    std::string userName;  // who logged in, for the decisions that name their maker
    std::string scanTestDate;
    int scanFormNumber = 0;

    static ProgramState ForRoot(const std::filesystem::path& root) {
        ProgramState s;
        s.appDir = root;
        s.setupDir = store::SetupDir(root);
        s.dataDir = store::DataDir(root);
        s.testDir = store::TestDir(root);
        s.tempDir = root / "VOLRATMP";
        return s;
    }

    void SelectPeriod(int number, const std::string& label) {
        currentTPNumber = number;
        currentTPName = label;
        currentTPKind = number == 999 ? 2 : number == 998 ? 1 : 0;
        currentTPDataDir = store::PeriodDataDir(appDir, number);
        currentTPSetupDir = store::PeriodSetupDir(appDir, number);
    }
};

}  // namespace ardmark
