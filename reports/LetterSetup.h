#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "store/Date.h"
#include "store/Table.h"

// What the letter set-up edits: each testing period's two letter blocks, the letter head, and
// the heading options of "ARDMARK.ini".
namespace ardmark::reports {

struct HeadingOptions {
    bool letterHead = false;  // "Letter Head": any value but 0 means the letter head
    bool printDate = true;    // "Date"
};
HeadingOptions ReadHeadingOptions(const std::filesystem::path& appDir);
// Writes "Letter Head" as 1 or 0 and "Date".
void WriteHeadingOptions(const std::filesystem::path& appDir, const HeadingOptions& options);

struct SetupPeriod {
    std::string label;
    std::string number;  // the TPNUMBER text
};

// The set-up tables of the letters, open while the object lives.
class LetterSetup {
public:
    LetterSetup(std::filesystem::path setupDir, Prompts& prompts);
    ~LetterSetup();

    // Reads the testing periods (record order) and opens RPTSETUP and LETTERHD. Throws
    // store::GaveUpOpening when the user gave up on a table (the program ends).
    void Open();
    const std::vector<SetupPeriod>& Periods() const { return m_periods; }

    // Moves to the blocks of a period (a negative number leaves the row as it is); false when
    // the period has no row.
    bool SelectPeriod(int number);
    int SelectedPeriod() const { return m_selected; }
    // The blocks of the selected period: 1 upper, 2 lower.
    std::string Block(int which) const;
    // Keeps an edit of the selected period's block; it is stored when another period is
    // chosen or at Close.
    void SetBlock(int which, const std::string& text);
    bool HasPendingEdit() const { return m_pending[0] || m_pending[1]; }

    std::string LetterHead() const;
    // Stores the letter head at once.
    void SetLetterHead(const std::string& text);

    // Stores a pending edit, then closes the tables.
    void Close();

private:
    void StorePending();

    std::filesystem::path m_setupDir;
    Prompts& m_prompts;
    std::vector<SetupPeriod> m_periods;
    std::unique_ptr<store::Table> m_rpt, m_head;
    int m_selected = -1;
    bool m_onRow = false;
    std::string m_blocks[2];
    bool m_pending[2] = {false, false};
};

// Re-creates the one-row sample table "SAMPLE" in SetupDir that a sample letter shows. Throws
// store::GaveUpOpening when the user gave up opening it (the program ends).
void CreateSampleTable(const std::filesystem::path& setupDir, const store::Date& today,
                       Prompts& prompts);

}  // namespace ardmark::reports
