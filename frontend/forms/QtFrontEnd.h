// The front ends' seams made real: message boxes with a title, and the link library's
// exports behind the ScannerLink calls.
#pragma once

#include <QString>
#include <QWidget>

#include "frontend/ScannerLink.h"

namespace ardmark::frontend::forms {

class QtFrontEndMessages final : public FrontEndMessages {
public:
    // `programTitle` heads boxes that name no title of their own.
    explicit QtFrontEndMessages(QString programTitle) : m_title(std::move(programTitle)) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    Button Show(const std::string& title, BoxKind kind, const std::string& text,
                const std::vector<Button>& buttons) override;

private:
    QString m_title;
    QWidget* m_parent = nullptr;
};

// libzpxlnk32.so.
class ZpxLink final : public ScannerLink {
public:
    int Load(const std::string& serverDir, std::string& configuration) override;
    int GetPaths(std::string& appDir, std::string& profileDir, std::string& dataDir) override;
    int SetUp(const ScanSetUp& setUp) override;
    int SafeScan(const std::string& command, int maxLength, ScanReply& reply) override;
    int Scan(const std::string& command, ScanReply& reply) override;
    int Config() override;
    int Close() override;
    int SetAppWindow(std::int32_t handle) override;
    int Diagnose(int display) override;
    void StopWait() override;
    int EndReason() override;
};

// The value a window hands to SetAppWindowHandle.
std::int32_t WindowHandle(QWidget& window);

}  // namespace ardmark::frontend::forms
