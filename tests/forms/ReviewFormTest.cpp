// The sheet review window offscreen: the open sheets of a period with their kept images and the
// reader's marks, corrected and accepted from the keyboard, discarded through the button (asked
// first, No the default), and an image path outside the kept scans not opened.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <string>

#include "intake/Review.h"
#include "intake/forms/ReviewForm.h"
#include "model/DatabaseBuild.h"
#include "periods/TestingPeriods.h"
#include "scanserver/SheetDefinition.h"
#include "scanserver/SheetOverlay.h"
#include "scanserver/SheetReader.h"
#include "sim/SheetImages.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::test::ScriptedPrompts;
using ardmark::test::Shot;

namespace fs = std::filesystem;

namespace {

std::string Record(const std::string& last, const std::string& ssn) {
    std::string rec(148, ' ');
    rec.replace(0, last.size(), last);
    rec.replace(13, 4, "ANNA");
    rec.replace(23, ssn.size(), ssn);
    rec.replace(32, 6, "031585");
    rec.replace(42, 1, "1");
    return rec;
}

}  // namespace

class ReviewFormTest : public QObject {
    Q_OBJECT

    test::TempDir root;
    FixedClock clock{store::Date(2026, 9, 20)};

    ProgramState Period() {
        ProgramState state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(5, "Fall 2026");
        state.accessLevel = 50;
        return state;
    }

private Q_SLOTS:
    void initTestCase() {
        ScriptedPrompts prompts;
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        QCOMPARE(periods::AddPeriod(ctx, {5, "Fall 2026", "08/01/2026", "12/31/2026", ""}),
                 std::string());
        // Three held sheets of one batch, two with a kept image, one pointing outside.
        fs::path images = root / "Scans" / "batch-1" / "zpx" / "Data" / "Images";
        fs::create_directories(images);
        QImage page(850, 1100, QImage::Format_Grayscale8);
        page.fill(250);
        QVERIFY(page.save(QString::fromStdString((images / "101-2.jpg").string())));
        QVERIFY(page.save(QString::fromStdString((root / "elsewhere.png").string())));
        // The first is a real sheet: marked with two marks in the SSN's third digit and read,
        // so its kept image and marks are the reader's own.
        scanserver::SheetDefinition def;
        for (auto& d : scanserver::ShippedSheetDefinitions())
            if (d.application == 101) def = d;
        std::string doubled = Record("WILSON", "123456789");
        doubled[25] = '*';
        sim::SheetImageMaker maker(def, 200, *sim::FindImageCondition("clean"), 3);
        sim::ImageSheet sheet = maker.MakeExact(doubled);
        scanserver::SheetReader reader(def, {});
        scanserver::SheetReading read =
            reader.ReadGrey(sheet.pixels.data(), sheet.width, sheet.height,
                            static_cast<std::size_t>(sheet.width), true);
        QVERIFY(read.pageFound);
        QCOMPARE(read.record.substr(23, 9), std::string("12*456789"));
        QVERIFY(read.marks.find('X') != std::string::npos);
        test::WriteFile(images / "101-1.jpg", read.keptJpeg);
        doubled = read.record;
        doubled[25] = '?';
        std::string held = "batch-1\t1\t" + (images / "101-1.jpg").string() +
                           "\ttwo marks in the SSN\t" + doubled + "\t" + read.marks + "\r\n" +
                           "batch-1\t2\t" + (images / "101-2.jpg").string() + "\tno SSN\t" +
                           Record("BAKER", "         ") + "\t\r\n" + "batch-1\t3\t" +
                           (root / "elsewhere.png").string() + "\tno SSN\t" + Record("COLE", "") +
                           "\t\r\n";
        test::WriteFile(root / "held.txt", held);
        ProgramState state = Period();
        QCOMPARE(intake::TakeHeldSheets(state, root / "held.txt", 0, "09/15/20261ABCD", prompts),
                 std::size_t(3));
    }

    void correctAcceptDiscardFromTheWindow() {
        ProgramState state = Period();
        ScriptedPrompts prompts;
        TReviewForm w(state, prompts, clock, {}, intake::KeptScanDirs(root.path(), root / "fe"),
                      "REVIEWER");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.OpenCount(), std::size_t(3));
        QCOMPARE(w.LeftLabel()->text(), QStringLiteral("3 sheet(s) left to review"));
        QCOMPARE(w.SheetList()->item(0, 3)->text(), QStringLiteral("WILSON, ANNA"));
        QCOMPARE(w.Current(), 0);
        // The SSN in doubt stands out; the image is shown with the marks drawn over it.
        QVERIFY(w.Field("SSN")->styleSheet().contains(QStringLiteral("background")));
        QVERIFY(w.Field("LNAME")->styleSheet().isEmpty());
        QVERIFY(!w.ImageLabel()->pixmap().isNull());
        QImage shown = w.ImageLabel()->pixmap().toImage();
        Shot(w, "review-sheets.png");
        // The first double's ring is drawn in red: some pixel on its box's top edge is red.
        auto marks = scanserver::ParseMarks(w.Sheet().marks);
        auto x =
            std::find_if(marks.begin(), marks.end(), [](const auto& m) { return m.kind == 'X'; });
        QVERIFY(x != marks.end());
        bool red = false;
        const int top = static_cast<int>(x->y * shown.height());
        for (int px = static_cast<int>(x->x * shown.width());
             px <= static_cast<int>((x->x + x->w) * shown.width()) && !red; ++px)
            for (int py = top - 4; py <= top + 1 && !red; ++py) {
                QColor c = shown.pixelColor(px, py);
                red = c.red() > 150 && c.green() < 100 && c.blue() < 100;
            }
        QVERIFY(red);

        // A "?" cannot be accepted; the corrected SSN, typed and accepted with Ctrl+Return, can.
        QTest::keyClick(&w, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(prompts.shown.back().text.find("SSN is not complete") != std::string::npos);
        QCOMPARE(w.OpenCount(), std::size_t(3));
        w.Field("SSN")->setText(QStringLiteral("123456789"));
        QTest::keyClick(&w, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(w.OpenCount(), std::size_t(2));
        QCOMPARE(w.LeftLabel()->text(), QStringLiteral("2 sheet(s) left to review"));
        QCOMPARE(test::RecordCount(state.currentTPDataDir, "STUDTEMP"), std::int64_t(1));
        auto decided = intake::FindReviewSheet(state.currentTPDataDir, 1, prompts);
        QCOMPARE(decided->state, std::string("corrected"));
        QCOMPARE(decided->decidedBy, std::string("REVIEWER"));

        // Page Down moves on: the third sheet's image lies outside the kept scans.
        QCOMPARE(w.SheetList()->item(w.Current(), 3)->text(), QStringLiteral("BAKER, ANNA"));
        QTest::keyClick(&w, Qt::Key_PageDown);
        QCOMPARE(w.SheetList()->item(w.Current(), 3)->text(), QStringLiteral("COLE, ANNA"));
        QVERIFY(w.ImageLabel()->pixmap().isNull());
        QCOMPARE(w.ImageLabel()->text(), QStringLiteral("No image kept for this sheet."));

        // Discard asks first, No the default; No keeps it, Yes discards it.
        auto* discard = w.findChild<QPushButton*>(QStringLiteral("btnDiscard"));
        prompts.answers = {Button::No};
        discard->click();
        QCOMPARE(prompts.shown.back().defaultButton, Button::No);
        QCOMPARE(w.OpenCount(), std::size_t(2));
        prompts.answers = {Button::Yes};
        discard->click();
        QCOMPARE(w.OpenCount(), std::size_t(1));
        QCOMPARE(intake::FindReviewSheet(state.currentTPDataDir, 3, prompts)->state,
                 std::string("discarded"));
        QCOMPARE(test::RecordCount(state.currentTPDataDir, "STUDTEMP"), std::int64_t(1));
    }
};

QTEST_MAIN(ReviewFormTest)
#include "ReviewFormTest.moc"
