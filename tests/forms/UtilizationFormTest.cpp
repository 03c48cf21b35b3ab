// The utilization report's window.

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "model/DatabaseBuild.h"
#include "reports/forms/PreviewForm.h"
#include "reports/forms/UtilizationForm.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::store::Date;

// The root directory is built once in initTestCase and shared by the slots, and the clock is fixed
// so that the year list ends the same way whatever day the test runs.
class UtilizationFormTest : public QObject {
    Q_OBJECT
    test::TempDir m_root;
    test::ScriptedPrompts m_prompts;
    FixedClock m_clock{Date(2026, 12, 15)};

private Q_SLOTS:
    // When this check fails Qt Test runs none of the test slots, so they can take a complete root
    // for granted.
    void initTestCase() { QVERIFY(test::BuildRoot(m_root.path(), m_prompts, m_clock)); }

    void listsAndChoice() {
        TUtilizationForm form(m_root.path(), m_prompts, m_clock);
        auto* year = form.findChild<QComboBox*>(QStringLiteral("cbBeginYear"));
        QVERIFY(year);
        QCOMPARE(year->currentText(), QStringLiteral("2011"));
        // The last entry is blank, so the newest year, the fixed clock's 2026, is the one before
        // it.
        QCOMPARE(year->itemText(year->count() - 2), QStringLiteral("2026"));
        QCOMPARE(year->itemText(year->count() - 1), QString());
        auto* month = form.findChild<QComboBox*>(QStringLiteral("cbEndMonth"));
        QCOMPARE(month->count(), 12);
        // Indexes start at 0, so 11 is December and gives the 12 in "202612" below.
        month->setCurrentIndex(11);
        form.findChild<QComboBox*>(QStringLiteral("cbEndYear"))
            ->setCurrentText(QStringLiteral("2026"));
        form.findChild<QCheckBox*>(QStringLiteral("chkMail"))->setChecked(false);
        auto c = form.Choice();
        QCOMPARE(c.from, std::string("201101"));
        QCOMPARE(c.to, std::string("202612"));
        QVERIFY(!c.mailIn && c.remote);

        reports::ReportContent shown;
        form.SetReportSink([&](const reports::ReportContent& r) { shown = r; });
        // The sink must have run by the time click() returns, because shown is read on the next
        // line and then handed to the preview.
        form.findChild<QPushButton*>(QStringLiteral("btnRun"))->click();
        QCOMPARE(shown.title, std::string("VOLRA ATB Utilization Report"));
        QCOMPARE(shown.footer.lines[2].spans[0].text, std::string("Total Mail-In: 0"));
        test::Shot(form, "utilization.png");
        TPreviewForm preview(shown);
        test::Shot(preview, "utilization-report.png");
    }
};

QTEST_MAIN(UtilizationFormTest)
#include "UtilizationFormTest.moc"
