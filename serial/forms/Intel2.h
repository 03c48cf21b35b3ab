// vaxread's window "Scanning ": the status and the last record, the count of forms scanned,
// the record's length, and "Abort"; with its message boxes and the form-definition file
// dialog it is vaxread's face (VaxreadUi).
#pragma once

#include <QWidget>

#include "serial/Vaxread.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ardmark::serial {

class Intel2 : public QWidget {
    Q_OBJECT
public:
    explicit Intel2(QWidget* parent = nullptr);
    QPlainTextEdit* Text1() const { return m_text1; }
    QLabel* FormCount() const { return m_formcnt; }
    QLabel* RecordLength() const { return m_recordLength; }
    QPushButton* Abort() const { return m_cmdAbort; }

private:
    QPlainTextEdit* m_text1;
    QLabel* m_formcnt;
    QLabel* m_recordLength;
    QPushButton* m_cmdAbort;
};

// The file dialog Form1.
inline constexpr const char* kForm1Title = "Select a Form Definition File";
inline constexpr const char* kForm1Filter = "Text (*.800)";

class QtVaxreadUi final : public VaxreadUi {
public:
    explicit QtVaxreadUi(Intel2& window) : m_window(window) {}
    void Message(BoxKind kind, const std::string& title, const std::string& text) override;
    Button Ask(const std::string& title, const std::string& text,
               const std::vector<Button>& buttons, Button defaultButton) override;
    std::optional<std::filesystem::path> ChooseFormDefinition(
        const std::filesystem::path& startDir) override;
    void ShowStatus(const std::string& text) override;
    void ShowFormCount(const std::string& count) override;
    void ShowRecordLength(std::size_t length) override;
    void Ended(int exitCode) override;

private:
    Intel2& m_window;
};

}  // namespace ardmark::serial
