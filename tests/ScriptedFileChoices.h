#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "model/FileChoices.h"

namespace ardmark::test {

// Installed while it lives: records every file request and answers from a queue (cancelled
// when the queue is empty).
class ScriptedFileChoices final : public FileChoices {
public:
    std::optional<std::filesystem::path> Choose(const FileRequest& request) override {
        requests.push_back(request);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<FileRequest> requests;
    std::deque<std::optional<std::filesystem::path>> answers;

private:
    FileChoicesInstalled m_installed{*this};
};

}  // namespace ardmark::test
