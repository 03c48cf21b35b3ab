// The item analysis window: its scope, the report it shows, the CSV files it writes and the
// message for a scope without records.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <fstream>
#include <sstream>

#include "intake/forms/ItemAnalysisForm.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "reports/forms/PreviewForm.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::store::Date;

// initTestCase fills one temporary table that both tests read; all its sheets belong to DEMO and
// 15 September 2026. The prompts object is shared as well, so a test that counts messages has to
// clear it first.
class ItemAnalysisFormTest : public QObject {
    Q_OBJECT
    test::TempDir m_root;
    test::ScriptedPrompts m_prompts;
    FixedClock m_clock{Date(2026, 10, 1)};
    ProgramState m_state;

private Q_SLOTS:
    void initTestCase() {
        m_state = ProgramState::ForRoot(m_root.path());
        m_state.SelectPeriod(5, "Fall");
        store::BuildContext ctx{m_root.path(), {}, m_prompts, m_clock, nullptr, nullptr};
        // The directory comes from SelectPeriod above, so the period has to be selected before the
        // tables are built.
        store::BuildTPDataTables(ctx, m_state.currentTPDataDir, false);
        const auto* form = intake::CachedForm(1);
        QVERIFY(form);
        store::Table asse(m_state.currentTPDataDir, "AsseTemp");
        asse.Open();
        // Sheets with 0 to 74 of the first items right, the rest blank; item 75 wrong for all.
        for (int right = 0; right < 75; right += 3) {
            // The loop takes right through 0, 3, 6 and so on up to 72, which makes 25 sheets. At
            // right = 6 the first six answers are copied from the key and items 7 to 74 stay
            // blank.
            std::string r(75, ' ');
            for (int i = 0; i < right; ++i)
                r[static_cast<std::size_t>(i)] = form->key[static_cast<std::size_t>(i)];
            // Gives a wrong letter whatever the key holds: B where the key is A, otherwise A.
            r[74] = form->key[74] == 'A' ? 'B' : 'A';
            asse.Append();
            asse.SetString("SSN", "111-11-1111");
            asse.SetString("CODE", "L01");
            asse.SetString("DATE", "09/15/2026");
            asse.SetString("GRPNUMBER", "DEMO");
            asse.SetString("RESPONSES", r);
            asse.Post();
        }
    }

    void scopeReportAndCsv() {
        TItemAnalysisForm form(m_state, m_prompts, m_clock);
        auto* forms = test::Child<QComboBox>(form, "cbForm");
        QCOMPARE(forms->currentText(), QStringLiteral("VOLRA-1"));
        test::Child<QRadioButton>(form, "rbTemporary")->setChecked(true);
        test::Child<QCheckBox>(form, "chkDates")->setChecked(true);
        test::Child<QDateEdit>(form, "dtFrom")->setDate(QDate(2026, 9, 1));
        // The blanks around the code test the trimming: Scope() must return the bare DEMO that is
        // stored in GRPNUMBER.
        test::Child<QLineEdit>(form, "edInst")->setText(QStringLiteral(" DEMO "));
        auto scope = form.Scope();
        QCOMPARE(scope.form, 1);
        QVERIFY(!scope.master);
        QCOMPARE(*scope.from, Date(2026, 9, 1));
        // The end date is not set by the test, so it is the fixed clock's day. The sheets of 15
        // September lie within the range.
        QCOMPARE(*scope.to, Date(2026, 10, 1));
        QCOMPARE(scope.institution, std::string("DEMO"));

        reports::ReportContent shown;
        form.SetReportSink([&](const reports::ReportContent& r) { shown = r; });
        test::Child<QPushButton>(form, "btnPreview")->click();
        QCOMPARE(shown.title, std::string("VOLRA Item Analysis"));
        int charts = 0;
        // The body holds variants, so charts are found by the type inside each; at(0) throws if
        // the report has no section.
        for (const auto& item : shown.sections.at(0).body)
            charts += std::holds_alternative<reports::Chart>(item) ? 1 : 0;
        QCOMPARE(charts, 3);
        test::Shot(form, "item-analysis.png");
        TPreviewForm preview(shown);
        test::Shot(preview, "item-analysis-report.png");

        const auto csv = m_root.path() / "items.csv";
        // Not handed to the window: being alive during the click is enough for it to answer the
        // file dialog.
        test::ScriptedFileChoices files;
        files.answers = {m_root.path() / "items"};  // the window adds ".csv"
        test::Child<QPushButton>(form, "btnCsv")->click();
        QCOMPARE(files.requests.size(), std::size_t{1});
        QCOMPARE(files.requests[0].kind, FileRequest::Kind::Save);
        std::ifstream items(csv);
        std::string head, first;
        std::getline(items, head);
        std::getline(items, first);
        QCOMPARE(head.substr(0, 12), std::string("item,key,p,r"));
        // Four characters cover the item number, the key letter and both commas; a key of C would
        // give "1,C,".
        QCOMPARE(first.substr(0, 4), std::string("1,") + intake::CachedForm(1)->key[0] + ',');
        std::ifstream summary(m_root.path() / "items-summary.csv");
        std::stringstream text;
        text << summary.rdbuf();
        // All 25 sheets from initTestCase fall within the scope, so a filter that dropped one
        // would change this number.
        QVERIFY(text.str().find("sheets,25\n") != std::string::npos);
    }

    void aScopeWithoutRecordsSaysSo() {
        TItemAnalysisForm form(m_state, m_prompts, m_clock);
        m_prompts.shown.clear();
        bool shown = false;
        form.SetReportSink([&](const reports::ReportContent&) { shown = true; });
        // No sheet carries this code, so there is nothing to report and the sink must stay
        // untouched.
        test::Child<QLineEdit>(form, "edInst")->setText(QStringLiteral("NONE"));
        test::Child<QPushButton>(form, "btnPreview")->click();
        QVERIFY(!shown);
        QCOMPARE(m_prompts.shown.size(), std::size_t(1));
        QCOMPARE(m_prompts.shown[0].text, std::string("No VOLRA-1 records in the scope."));
    }
};

QTEST_MAIN(ItemAnalysisFormTest)
#include "ItemAnalysisFormTest.moc"
