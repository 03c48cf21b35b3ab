// DiagnoseZPX against the real scanning server, offscreen: the window, its halves, timing
// marks and marks, the error text without timing marks, and the refusal to close early. Each
// drawing is saved as a PNG beside the test program for a look.

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "scanserver/ServerDir.h"
#include "zpxlnk32/Link.h"
#include "zpxlnk32/forms/DiagnoseWindow.h"
#include "zpxlnk32/zpxlnk32.h"

namespace fs = std::filesystem;
using ardmark::zpx::DiagnoseWindow;

// Drives the blocking DiagnoseZPX call from inside its own event loop: a test writes deck.txt into
// the server directory, starts a timer, and the timer's callback inspects and closes the window so
// that the call can return. initTestCase lays out that directory and installs the message hook
// before the other slots run. The deck file and the collected messages are shared by the tests, so
// each test writes its own deck first.
class DiagnoseZpxTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    fs::path m_dir;
    // Filled by the link hook and kept from one test to the next, so a test that counts messages
    // relies on what ran before it or clears the list.
    std::vector<std::string> m_messages;

    void Deck(const std::string& text) {
        // Truncating drops the previous test's sheets, and the temporary stream closes the file
        // before the link is loaded.
        std::ofstream(m_dir / "deck.txt", std::ios::trunc) << text;
    }

    DiagnoseWindow* Window() {
        // DiagnoseZPX hands out no pointer to its window, so it is looked up among the visible
        // top-level widgets by its title.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("ZPXLink Diagnostic") && w->isVisible())
                return qobject_cast<DiagnoseWindow*>(w);
        return nullptr;
    }

    // Runs DiagnoseZPX; `whileOpen` runs once the window has its data, then the window closes.
    int Diagnose(int display, const std::function<void(DiagnoseWindow*)>& whileOpen) {
        // The negative codes keep a failed load or setup apart from the 2 the tests expect of
        // DiagnoseZPX.
        if (LoadZPX(m_dir.c_str(), nullptr) != 0) return -1;
        if (SetUpZPX("101", "000001", "001", "1", "N", "M", "SD", "1", "", "", "") != 0) return -2;
        auto* timer = new QTimer(this);
        // Connected and started before DiagnoseZPX, because that call returns only once the window
        // has closed.
        connect(timer, &QTimer::timeout, this, [this, timer, whileOpen] {
            DiagnoseWindow* w = Window();
            // Until the window exists and holds its sheet, the callback just waits for the next
            // tick, 20 ms later; an earlier close would be refused.
            if (!w || !w->Complete()) return;
            // Stopped before the callback does its work, so whileOpen runs once even if it
            // processes events. deleteLater is needed because the timer is still emitting its
            // signal here.
            timer->stop();
            timer->deleteLater();
            whileOpen(w);
            w->close();
        });
        timer->start(20);
        return DiagnoseZPX(nullptr, display);
    }

    static int Count(const QImage& img, const std::function<bool(QColor)>& match) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += match(img.pixelColor(x, y)) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase() {
        auto r = ardmark::scanserver::LayOutServerDirectory(m_tmp.path().toStdString(), ZPX_EXE);
        QVERIFY2(r.ok, r.error.c_str());
        m_dir = r.serverDir;
        ardmark::scanserver::WriteServerSettings(m_dir,
                                                 ardmark::scanserver::HeadlessDeckSettings());
        ardmark::zpx::SetLinkHooks({{}, [this](const std::string&, const std::string& text) {
                                        m_messages.push_back(text);
                                    }});
    }

    void marksAsEllipses() {
        // 30 front rows with a dark mark at position 0 and a light one at 5; 10 back rows.
        std::string deck;
        for (int i = 0; i < 30; ++i)
            deck += "FRONT F0000600000000000000000000000000000000000000\n";
        for (int i = 0; i < 10; ++i)
            deck += "BACK 8888\n";
        Deck(deck + "RECORD diagnosed\n");
        QImage shot;
        int rc = Diagnose(0, [&](DiagnoseWindow* w) {
            shot = w->grab().toImage();
            shot.save(QStringLiteral("diagnose-ellipses.png"));
        });
        QCOMPARE(rc, 2);
        QVERIFY(!shot.isNull());
        // Exact colour matches leave out blended edge pixels, so the counts come from solid areas.
        int grey = Count(shot, [](QColor c) { return c == QColor(128, 128, 128); });
        int black = Count(shot, [](QColor c) { return c == QColor(0, 0, 0); });
        QVERIFY2(grey > 30, "light marks are grey ellipses");
        QVERIFY2(black > 200, "dark marks and timing marks are black");
        // The left half carries the front's marks, so it is darker than the right.
        QImage left = shot.copy(0, 0, shot.width() / 2, shot.height());
        // The front has 30 rows and the back 10, so a swap of the halves would turn this
        // comparison round.
        QImage right = shot.copy(shot.width() / 2, 0, shot.width() / 2, shot.height());
        auto dark = [](QColor c) { return c.lightness() < 100; };
        QVERIFY(Count(left, dark) > Count(right, dark));
        QCOMPARE(m_messages.size(), std::size_t{0});
    }

    void displayFlagDrawsCharactersInALargerWindow() {
        Deck("FRONT 0123456789ABCDEF\nRECORD diagnosed\n");
        QSize large, small;
        int rc = Diagnose(1, [&](DiagnoseWindow* w) {
            large = w->size();
            w->grab().save(QStringLiteral("diagnose-characters.png"));
        });
        QCOMPARE(rc, 2);
        // Built directly with the flag off and never shown, just to give the ordinary size to
        // compare with.
        DiagnoseWindow plain(false);
        small = plain.size();
        QVERIFY(large.width() > small.width());
        QVERIFY(large.height() > small.height());
        QCOMPARE(plain.minimumSize(), small);
    }

    void noTimingMarksShowsTheErrorText() {
        // The front row still carries marks, so a blank top band proves that the halves were not
        // drawn, not that they had nothing to show.
        Deck("DIAG 0\nFRONT FFFF\nRECORD none\n");
        QImage shot;
        int rc = Diagnose(0, [&](DiagnoseWindow* w) {
            shot = w->grab().toImage();
            shot.save(QStringLiteral("diagnose-error.png"));
        });
        QCOMPARE(rc, 2);
        // Only the centred text is dark: nothing in the outer band where the halves would be.
        int h = shot.height(), wd = shot.width();
        // With a height of 600, the centre is rows 200 to 399 and the top band rows 0 to 149, so
        // the two never overlap.
        QImage centre = shot.copy(0, h / 3, wd, h / 3);
        QImage top = shot.copy(0, 0, wd, h / 4);
        auto dark = [](QColor c) { return c.lightness() < 128; };
        QVERIFY(Count(centre, dark) > 20);
        QCOMPARE(Count(top, dark), 0);
    }

    void closingBeforeTheSheetIsRefused() {
        // With an empty deck the window opens but gets no sheet, which keeps it incomplete for the
        // first close.
        Deck("");
        m_messages.clear();
        QCOMPARE(LoadZPX(m_dir.c_str(), nullptr), 0);
        QCOMPARE(SetUpZPX("101", "1", "1", "1", "N", "M", "SD", "1", "", "", ""), 0);
        bool stayed = false;
        // Fires within the event loop of DiagnoseZPX below, by which time the window should be
        // showing.
        QTimer::singleShot(300, this, [&] {
            DiagnoseWindow* w = Window();
            if (!w) return;
            w->close();
            stayed = w->isVisible();
            // The sheet is added only after the refused close; without it the window would never
            // complete and DiagnoseZPX would not return.
            std::ofstream(m_dir / "deck.txt", std::ios::app) << "FRONT 8\nRECORD late\n";
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this, timer] {
                DiagnoseWindow* win = Window();
                if (!win || !win->Complete()) return;
                timer->stop();
                timer->deleteLater();
                win->close();
            });
            timer->start(20);
        });
        QCOMPARE(DiagnoseZPX(nullptr, 0), 2);
        QVERIFY(stayed);
        // One message for two closes: the refused one reports, the one after the sheet arrived
        // does not.
        QCOMPARE(m_messages.size(), std::size_t{1});
        QCOMPARE(m_messages[0], std::string("Complete scanning before exiting."));
    }
};

QTEST_MAIN(DiagnoseZpxTest)
#include "DiagnoseZpxTest.moc"
