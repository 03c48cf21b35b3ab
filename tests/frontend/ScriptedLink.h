#pragma once

// A link library that answers from a script and keeps a log of the calls, and message boxes
// that answer from a queue: the front ends' logic without a server.

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frontend/ScannerLink.h"

namespace ardmark::test {

class ScriptedLink final : public frontend::ScannerLink {
public:
    std::vector<std::string> calls;
    std::deque<int> loads;  // results of Load, in turn (0 when empty)
    std::deque<int> scans;  // results of "START" and "CONTINUE" (102 when empty)
    int setUpResult = 0, configResult = 0, windowResult = 0, diagnoseResult = 2;
    std::string record = std::string(40, ' ') + "ALL RIGHT";
    // The server's data file and what the server writes into it when "START" comes, as a
    // server appends the run's sheets.
    std::filesystem::path dataFile;
    std::string dataLines;
    // Runs inside a scan call, as a window's handler would while the library waits.
    std::function<void(int call)> duringScan;
    int scanCalls = 0;

    int Load(const std::string& dir, std::string& configuration) override {
        calls.push_back("Load " + dir);
        configuration = "001Version 2.2.0          4NN1YYNN";
        return Next(loads, 0);
    }
    int GetPaths(std::string& a, std::string& p, std::string& d) override {
        calls.push_back("GetPaths");
        a = "Apps", p = "Profiles", d = "Data";
        return 0;
    }
    std::vector<frontend::ScanSetUp> setUps;  // each SetUp's arguments
    int SetUp(const frontend::ScanSetUp& s) override {
        calls.push_back("SetUp " + s.appNumber + " " + s.printOptions);
        setUps.push_back(s);
        return setUpResult;
    }
    int SafeScan(const std::string& command, int maxLength, frontend::ScanReply& reply) override {
        calls.push_back(command + " " + std::to_string(maxLength));
        return Answer(command, reply);
    }
    int Scan(const std::string& command, frontend::ScanReply& reply) override {
        calls.push_back(command);
        return Answer(command, reply);
    }
    int Config() override {
        calls.push_back("Config");
        return configResult;
    }
    int Close() override {
        calls.push_back("Close");
        return 0;
    }
    int SetAppWindow(std::int32_t) override {
        calls.push_back("SetAppWindow");
        return windowResult;
    }
    int Diagnose(int display) override {
        calls.push_back("Diagnose " + std::to_string(display));
        return diagnoseResult;
    }
    void StopWait() override { calls.push_back("StopWait"); }
    // What EndReason answers after a 102.
    int endReason = 0;
    int EndReason() override { return endReason; }

private:
    static int Next(std::deque<int>& q, int otherwise) {
        if (q.empty()) return otherwise;
        int v = q.front();
        q.pop_front();
        return v;
    }
    int Answer(const std::string& command, frontend::ScanReply& reply) {
        if (command == "DONE") return 0;
        if (command == "START" && !dataFile.empty())
            std::ofstream(dataFile, std::ios::binary | std::ios::app) << dataLines;
        if (duringScan) duringScan(++scanCalls);
        reply.record = record;
        reply.printText = "PRINTED  ";
        return Next(scans, 102);
    }
};

class ScriptedMessages final : public frontend::FrontEndMessages {
public:
    struct Shown {
        std::string title, text;
        std::vector<Button> buttons;
    };
    std::vector<Shown> shown;
    std::deque<Button> answers;

    Button Show(const std::string& title, BoxKind, const std::string& text,
                const std::vector<Button>& buttons) override {
        shown.push_back({title, text, buttons});
        if (!answers.empty()) {
            Button b = answers.front();
            answers.pop_front();
            return b;
        }
        // Without a queued answer the first button offered is taken. A queued answer is returned
        // even if it is not among `buttons`.
        return buttons.empty() ? Button::OK : buttons.front();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& s : shown)
            t.push_back(s.text);
        return t;
    }
};

}  // namespace ardmark::test
