// The letter set-up: blocks per testing period, the letter head and the heading options.
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontInfo>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest>

#include "model/IniKeys.h"
#include "reports/LetterSetup.h"
#include "reports/forms/ReportSetupForm.h"
#include "reports/forms/RichEditForm.h"
#include "store/IniFile.h"
#include "tests/forms/FormTestHelpers.h"
#include "tests/reports/LetterFixture.h"

using namespace ardmark;
using ardmark::forms::TReportSetupForm;

namespace {

std::string StoredBlock(const test::LetterData& d, int period, const char* field) {
    store::Table t(d.state.setupDir, "RPTSETUP");
    t.Open();
    t.SetActiveTag("TPNUMBER");
    if (!t.FindKey({store::Value{std::int64_t{period}}})) return "<none>";
    return t.AsString(field);
}

// Builds a new IniFile for each call, so no value is carried over from an earlier read. "<absent>"
// separates a missing key from one stored as "0" or as empty text.
std::string Ini(const test::LetterData& d, const char* section, const char* key) {
    return store::IniFile(d.root / "ARDMARK.ini").ReadString(section, key, "<absent>");
}

}  // namespace

// QtTest runs each private slot as a test. The slots share no members: each builds the fixture,
// form or editor it needs, so the edits of one can't affect another.
class ReportSetupFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocksFollowThePeriodAndEditsAreStored() {
        test::LetterData d;
        TReportSetupForm form(d.state, d.prompts, d.clock);
        QVERIFY(form.Opened());
        // Widgets are looked up by object name, so renaming one in the form makes findChild return
        // null here.
        auto* list = form.findChild<QListWidget*>(QStringLiteral("lbTPs"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Research"));
        auto* before = form.findChild<QTextEdit*>(QStringLiteral("memBefore"));
        QVERIFY(before->toPlainText().startsWith(QStringLiteral("Here are the results")));
        QVERIFY(before->isReadOnly());
        // The picture is optional and taken before any edit. The short wait runs the event loop so
        // that the form can paint first.
        if (auto dir = qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR"); !dir.isEmpty()) {
            form.show();
            QTest::qWait(50);
            form.grab().save(dir + QStringLiteral("/letter-setup.png"));
        }

        QString captionSeen;
        // The callback takes the place of the interactive editor: the form passes it a caption and
        // text, and the HTML it returns becomes the new block.
        form.SetEditor([&](const QString& caption, const QString&) -> std::optional<QString> {
            captionSeen = caption;
            return QStringLiteral("<p>Edited upper block</p>");
        });
        form.edtBeforeClick();
        QCOMPARE(captionSeen, QStringLiteral("Edit Upper Text Block of Letter"));
        QVERIFY(before->isReadOnly());
        QCOMPARE(before->toPlainText(), QStringLiteral("Edited upper block"));
        // Period 999 is read while 998 is still selected, to show later that storing the edit
        // changed only the row being left.
        std::string otherBefore = StoredBlock(d, 999, "BLOCK1");

        list->setCurrentRow(1);  // choosing another period stores the edit
        QCOMPARE(StoredBlock(d, 998, "BLOCK1"), std::string("<p>Edited upper block</p>"));
        QCOMPARE(StoredBlock(d, 999, "BLOCK1"), otherBefore);
        QVERIFY(before->toPlainText().startsWith(QStringLiteral("You recently took")));

        // Closing stores a pending edit of the lower block.
        form.SetEditor([](const QString&, const QString&) -> std::optional<QString> {
            return QStringLiteral("<p>Lower</p>");
        });
        // Row 1 is still current, so this edit belongs to period 999 and goes to BLOCK2. No other
        // row is chosen afterwards, which leaves btnOK to store it.
        form.edtAfterClick();
        form.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        QCOMPARE(StoredBlock(d, 999, "BLOCK2"), std::string("<p>Lower</p>"));
    }

    // The font boxes show the text the cursor is in from the start: a block in Courier New
    // shows the monospace family standing in for it, at its size.
    void textBlockEditorShowsTheFontOfItsText() {
        forms::TRichEditForm editor(
            QStringLiteral("Edit Upper Text Block of Letter"),
            QStringLiteral("<p><span style=\"font-family:'Courier New'; font-size:10pt;\">"
                           "Here are the results</span></p>"));
        auto* font = editor.findChild<QFontComboBox*>(QStringLiteral("cbFont"));
        auto* size = editor.findChild<QComboBox*>(QStringLiteral("cbSize"));
        QVERIFY(font && size);
        editor.Editor()->moveCursor(QTextCursor::Start);
        // QFontInfo gives the family actually in use, while currentFont() alone would give the
        // requested one. The two differ where Courier New isn't installed, so the fixed pitch is
        // checked as well.
        QCOMPARE(font->currentFont().family(), QFontInfo(editor.Editor()->currentFont()).family());
        QVERIFY(QFontInfo(font->currentFont()).fixedPitch());
        QCOMPARE(size->currentText(), QStringLiteral("10"));
        test::Shot(editor, "text-block-editor.png");
    }

    void headingOptionsAndTheLetterHead() {
        test::LetterData d;
        {
            // The settings must be saved before the form is constructed, because the checks below
            // expect it to start with them.
            store::IniFile ini(d.root / "ARDMARK.ini");
            ini.WriteString("Letter", "Letter Head", "5");
            ini.WriteString("Letter", "Date", "0");
            ini.Save();
        }
        TReportSetupForm form(d.state, d.prompts, d.clock);
        auto* standard = form.findChild<QRadioButton*>(QStringLiteral("rbStandard"));
        auto* head = form.findChild<QRadioButton*>(QStringLiteral("rbLetterHead"));
        auto* edit = form.findChild<QPushButton*>(QStringLiteral("btnLetterHead"));
        QVERIFY(head->isChecked());
        QVERIFY(edit->isEnabled());
        QVERIFY(!form.findChild<QCheckBox*>(QStringLiteral("cbDate"))->isChecked());

        // Any other caption yields no text, so the stored letter head also proves which caption
        // the button passed.
        form.SetEditor([](const QString& caption, const QString&) -> std::optional<QString> {
            if (caption != QStringLiteral("Edit Letter Head")) return std::nullopt;
            return QStringLiteral("<p><b>Alpha College</b></p>");
        });
        form.btnLetterHeadClick();  // stored at once
        // A second LetterSetup reads the letter head before Deactivated or btnOK has run, so
        // neither of them can have stored it.
        reports::LetterSetup setup(d.state.setupDir, d.prompts);
        setup.Open();
        QCOMPARE(setup.LetterHead(), std::string("<p><b>Alpha College</b></p>"));
        setup.Close();

        // Deactivated writes the options while the form stays open. The initial "5" selected the
        // letter head and is now written back as "1".
        form.Deactivated();
        QCOMPARE(Ini(d, "Letter", "Letter Head"), std::string("1"));
        standard->setChecked(true);
        QVERIFY(!edit->isEnabled());
        form.findChild<QCheckBox*>(QStringLiteral("cbDate"))->setChecked(true);
        form.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        QCOMPARE(Ini(d, "Letter", "Letter Head"), std::string("0"));
        QCOMPARE(Ini(d, "Letter", "Date"), std::string("1"));
        // Choosing the standard heading changes only the ini option: "Letter Head" becomes "0",
        // yet the letter head text is kept.
        reports::LetterSetup again(d.state.setupDir, d.prompts);
        again.Open();
        QCOMPARE(again.LetterHead(), std::string("<p><b>Alpha College</b></p>"));
    }
};

// QTEST_MAIN supplies main() and the application object the widgets need. The moc file is included
// because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(ReportSetupFormTest)
#include "ReportSetupFormTest.moc"
