// The scanning server's own windows, offscreen: the configuration window writes what the
// operator set into "config.zpx" and "zpx.ini" (and Cancel writes nothing), chooses where the
// sheets come from (the scanner from the list scanimage gives, however scanimage answers), and
// the "Scanner Error" window shows the reason and ends the error state however it is closed.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scanserver/ServerDir.h"
#include "scanserver/forms/ServerWindows.h"
#include "tests/forms/FormTestHelpers.h"
#include "zpxlnk32/Records.h"

namespace fs = std::filesystem;
using namespace ardmark::scanserver;
using ardmark::test::Child;

namespace {

// Reads in binary, so that comparisons are byte for byte. A file that cannot be opened reads as an
// empty string, not as an error.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Null means that no such window is on the screen. The visibility check matters because a closed
// box can remain among the top level widgets until it is deleted.
QMessageBox* ErrorBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Scanner Error"))
            return qobject_cast<QMessageBox*>(w);
    return nullptr;
}

// Looks the entry up by its data, not its position, so the order of the list may change. A kind
// that is not in the list gives index -1, which clears the selection.
void ChooseSource(ConfigWindow& w, SheetSourceKind kind) {
    auto* source = Child<QComboBox>(w, "cbSource");
    source->setCurrentIndex(source->findData(static_cast<int>(kind)));
}

void SetText(ConfigWindow& w, const char* name, const QString& text) {
    Child<QLineEdit>(w, name)->setText(text);
}

}  // namespace

// QTest runs the slots in the order they are declared, and all of them work on the one server
// directory made in initTestCase. The first test expects the shipped settings, so it has to stay
// ahead of those that write others.
class ServerWindowsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    fs::path m_dir;

    // A stand-in for scanimage: the shell text it runs for "-L".
    fs::path FakeScanimage(const char* name, const std::string& body) {
        fs::path script = fs::path(m_tmp.path().toStdString()) / name;
        // The temporary stream is closed at the end of this statement. That matters, as the system
        // may refuse to run a script that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    void UseScanimage(const fs::path& program, SheetSourceKind source) {
        // Reads the settings, changes two of them and writes them back, so whatever earlier tests
        // stored in the other fields stays.
        ServerSettings s = ReadServerSettings(m_dir);
        s.scanimage = program.string();
        s.source = source;
        // A failure here returns only from this helper: the test is marked as failed, but its
        // caller goes on.
        QVERIFY(WriteServerSettings(m_dir, s));
    }

private Q_SLOTS:
    void initTestCase() {
        auto r = LayOutServerDirectory(m_tmp.path().toStdString());
        QVERIFY2(r.ok, r.error.c_str());
        m_dir = r.serverDir;
    }

    void configWindowWritesBothFilesAndCancelKeepsThem() {
        // Both files are kept as raw bytes, so even a rewrite with equal settings but another
        // layout would show up after Cancel.
        const std::string config = ReadAll(m_dir / "config.zpx");
        const std::string ini = ReadAll(m_dir / "zpx.ini");
        {
            ConfigWindow w(m_dir);
            // The shipped settings as the window shows them: the hot folder, named as the file
            // names it, and a run that goes on until the operator ends it.
            QCOMPARE(Child<QComboBox>(w, "cbSource")->currentData().toInt(),
                     int(SheetSourceKind::HotFolder));
            QCOMPARE(Child<QLineEdit>(w, "edtHotFolder")->text(), QStringLiteral("Incoming"));
            QCOMPARE(Child<QLineEdit>(w, "edtDoneFolder")->text(), QStringLiteral("Done"));
            QVERIFY(!Child<QCheckBox>(w, "chkEndWhenEmpty")->isChecked());
            // Only the fields of the chosen source can be edited; the deck field opens once the
            // deck is chosen, as checked further down.
            QVERIFY(!Child<QLineEdit>(w, "edtDeck")->isEnabled());
            ChooseSource(w, SheetSourceKind::Deck);
            SetText(w, "edtDeck", QStringLiteral("changed.txt"));
            Child<QComboBox>(w, "cbScannerKind")->setCurrentIndex(8);
            Child<QPushButton>(w, "btnCancel")->click();
        }
        QCOMPARE(ReadAll(m_dir / "config.zpx"), config);
        QCOMPARE(ReadAll(m_dir / "zpx.ini"), ini);

        // A second window, read afresh from the files; what was set in the cancelled one must not
        // turn up in it.
        ConfigWindow w(m_dir);
        auto* own = Child<QCheckBox>(w, "chkServerDir");
        QVERIFY(own->isChecked());
        QVERIFY(!Child<QLineEdit>(w, "edtDataDir")->isEnabled());
        // While the box is ticked the server's own directory is used and the directory fields are
        // locked; clearing it opens all three.
        own->setChecked(false);
        for (const char* name : {"edtDataDir", "edtAppDir", "edtProfileDir"})
            QVERIFY(Child<QLineEdit>(w, name)->isEnabled());
        SetText(w, "edtDataDir", QStringLiteral("/srv/scans"));
        ChooseSource(w, SheetSourceKind::Deck);
        QVERIFY(Child<QLineEdit>(w, "edtDeck")->isEnabled());
        QVERIFY(!Child<QLineEdit>(w, "edtHotFolder")->isEnabled());
        SetText(w, "edtDeck", QStringLiteral("office-deck.txt"));
        Child<QComboBox>(w, "cbScannerKind")->setCurrentIndex(3);  // "0007"
        Child<QCheckBox>(w, "chkEquipment2")->setChecked(false);   // no transport printer
        Child<QCheckBox>(w, "chkEquipment3")->setChecked(true);    // a barcode reader
        Child<QPushButton>(w, "btnOK")->click();
        QCOMPARE(w.result(), int(QDialog::Accepted));

        auto c = ardmark::zpx::ParseConfigFileContent(ReadAll(m_dir / "config.zpx"));
        QVERIFY(c.has_value());
        QCOMPARE(c->dataDir, std::string("/srv/scans"));
        // The list index is stored in the upper four bits: index 3 becomes 3 << 4, which is 48 or
        // 0x30.
        QCOMPARE(int(c->scannerKind), 3 << 4);
        // Check box N stands for bit 1 << N. Clearing box 2 drops 0x04 and ticking box 3 adds
        // 0x08; bits 0x01 and 0x02 come from the shipped settings, which makes 0x0B.
        QCOMPARE(int(c->equipment), 0x01 | 0x02 | 0x08);
        auto s = ReadServerSettings(m_dir);
        QCOMPARE(int(s.source), int(SheetSourceKind::Deck));
        // A relative name is taken from the server directory when the settings are read, not from
        // the directory the program was started in.
        QCOMPARE(s.deck, m_dir / "office-deck.txt");
    }

    // Each source with its own fields, the resolution and the end of a run reach zpx.ini, and
    // the window opened again shows them; choices that make no source are refused unwritten.
    void eachSourceIsWrittenAndShownAgain() {
        // An absolute path outside the server directory, to set against the relative hot folder
        // "Scans/In".
        const fs::path elsewhere = fs::path(m_tmp.path().toStdString()) / "shared" / "done";
        struct Case {
            SheetSourceKind kind;
            const char* edit;
            QString value;
        };
        const Case cases[] = {
            {SheetSourceKind::HotFolder, "edtHotFolder", QStringLiteral("Scans/In")},
            {SheetSourceKind::FileList, "edtFileList", QStringLiteral("pages.txt")},
            {SheetSourceKind::Deck, "edtDeck", QStringLiteral("/srv/decks/fall.txt")},
            {SheetSourceKind::Scanner, "cbDevice", QStringLiteral("fujitsu:fi-7160:1234")},
        };
        // With a program that does not exist, no scanner attached to the test machine can get into
        // the list, and the device name has to be typed.
        UseScanimage("/nonexistent/scanimage", SheetSourceKind::HotFolder);
        // Alternates with each case: 150 for the hot folder, 300 for the file list, 150 for the
        // deck, 300 for the scanner. The check box follows it, ticked only at 300, so both of its
        // states are written and read back.
        int dpi = 150;
        for (const Case& k : cases) {
            {
                ConfigWindow w(m_dir);
                ChooseSource(w, k.kind);
                // The device is an editable combo box, while the other sources use line edits, so
                // it needs its own way of being set.
                if (k.kind == SheetSourceKind::Scanner)
                    Child<QComboBox>(w, k.edit)->setEditText(k.value);
                else
                    SetText(w, k.edit, k.value);
                SetText(w, "edtDoneFolder", QString::fromStdString(elsewhere.string()));
                auto* resolution = Child<QComboBox>(w, "cbResolution");
                resolution->setCurrentIndex(resolution->findData(dpi));
                Child<QCheckBox>(w, "chkEndWhenEmpty")->setChecked(dpi == 300);
                // Save is called directly instead of through OK, so that a refusal can be reported
                // with the window's own reason.
                QVERIFY2(w.Save(), qPrintable(w.Problem()));
            }
            auto s = ReadServerSettings(m_dir);
            QCOMPARE(int(s.source), int(k.kind));
            QCOMPARE(s.resolution, dpi);
            QCOMPARE(s.endWhenEmpty, dpi == 300);
            // A new window shows the text as it was typed, such as "pages.txt", although
            // ReadServerSettings gives the full path for it.
            ConfigWindow again(m_dir);
            QString shown = k.kind == SheetSourceKind::Scanner
                                ? Child<QComboBox>(again, k.edit)->currentText()
                                : Child<QLineEdit>(again, k.edit)->text();
            QCOMPARE(shown, k.value);
            dpi = dpi == 150 ? 300 : 150;
        }
        // The hot folder's folders are made, so the office sees where to put its images.
        QVERIFY(fs::is_directory(m_dir / "Scans" / "In"));
        QVERIFY(fs::is_directory(elsewhere));
        // The deck and the scanner were saved after the file list, so this also shows that saving
        // one source keeps the fields of the others.
        QCOMPARE(ReadServerSettings(m_dir).fileList, m_dir / "pages.txt");
        QCOMPARE(ReadServerSettings(m_dir).scanner, std::string("fujitsu:fi-7160:1234"));

        const std::string before = ReadAll(m_dir / "zpx.ini");
        struct Refused {
            SheetSourceKind kind;
            const char* edit;
            QString value;
            const char* problem;
        };
        // "Scans/In/" differs from the hot folder "Scans/In" only by its closing slash and must
        // still count as the same folder. A file list of two blanks counts as none.
        const Refused refused[] = {
            {SheetSourceKind::HotFolder, "edtDoneFolder", QStringLiteral("Scans/In/"),
             "must not be the hot folder"},
            {SheetSourceKind::HotFolder, "edtDoneFolder", QString(), "needs a folder"},
            {SheetSourceKind::FileList, "edtFileList", QStringLiteral("  "), "file list"},
            {SheetSourceKind::Deck, "edtDeck", QString(), "deck file"},
        };
        for (const Refused& r : refused) {
            ConfigWindow w(m_dir);
            ChooseSource(w, r.kind);
            // Set in every case, though only the first two rows use it: there the done folder must
            // be the one thing wrong. The row's own field is set after it.
            SetText(w, "edtHotFolder", QStringLiteral("Scans/In"));
            SetText(w, r.edit, r.value);
            QVERIFY(!w.Save());
            QVERIFY2(w.Problem().contains(QLatin1String(r.problem)), qPrintable(w.Problem()));
        }
        // Compared after all four refusals: a Save that returns false must not have touched the
        // file, not even in part.
        QCOMPARE(ReadAll(m_dir / "zpx.ini"), before);
    }

    // The scanners scanimage lists are offered; without any, or without an answer, or without
    // scanimage, the window says so and a typed device name is what is written.
    void theScannerIsChosenFromWhatScanimageLists() {
        // The script answers only to "-L" and exits with 2 for anything else, so a wrong call
        // brings no list. The backquotes reach the shell with a backslash before them; without it
        // the shell would run the text after them as a command.
        UseScanimage(FakeScanimage("two-scanners",
                                   "[ \"$1\" = -L ] || exit 2\n"
                                   "echo \"device \\`epson2:net:10.0.0.5' is a Epson PID 0883 "
                                   "flatbed scanner\"\n"
                                   "echo \"device \\`fujitsu:fi-7160:1234' is a FUJITSU "
                                   "fi-7160 sheetfed scanner\""),
                     SheetSourceKind::HotFolder);
        {
            ConfigWindow w(m_dir);
            auto* device = Child<QComboBox>(w, "cbDevice");
            QVERIFY(!device->isEnabled());
            QCOMPARE(device->count(), 0);  // asked for only once the scanner is chosen
            ChooseSource(w, SheetSourceKind::Scanner);
            // The list arrives while the event loop runs, not within ChooseSource, so the count is
            // polled until both devices are there.
            QTRY_COMPARE(device->count(), 2);
            // Items keep the order of scanimage's lines and hold only the device name between the
            // quotes; the descriptions, with the maker's name, are looked for in the label.
            QCOMPARE(device->itemText(1), QStringLiteral("fujitsu:fi-7160:1234"));
            QVERIFY(Child<QLabel>(w, "lblScanners")->text().contains(QLatin1String("FUJITSU")));
            QVERIFY(Child<QPushButton>(w, "btnFindScanners")->isEnabled());
            device->setCurrentIndex(1);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            ardmark::test::Shot(w, "zpx-config.png");
            Child<QPushButton>(w, "btnOK")->click();
            QCOMPARE(w.result(), int(QDialog::Accepted));
        }
        auto s = ReadServerSettings(m_dir);
        QCOMPARE(int(s.source), int(SheetSourceKind::Scanner));
        QCOMPARE(s.scanner, std::string("fujitsu:fi-7160:1234"));

        struct Case {
            fs::path program;
            const char* says;
        };
        // Three ways to get no list: an answer that names no device, a program that never answers
        // in time, and one that cannot be started. `exec` puts sleep in the shell's place, so
        // there is just one process to end.
        const Case cases[] = {
            {FakeScanimage("no-scanner",
                           "echo 'No scanners were identified. If you were expecting something "
                           "different, check that the scanner is plugged in.'"),
             "No scanner was found"},
            {FakeScanimage("hangs", "exec sleep 60"), "no list within"},
            {m_dir / "no-such-scanimage", "could not be run"},
        };
        for (const Case& k : cases) {
            UseScanimage(k.program, SheetSourceKind::HotFolder);
            ConfigWindow w(m_dir);
            // The search is started here with a limit of 300 ms, so that the script sleeping for
            // 60 seconds is given up well within the time QTRY_VERIFY2 waits for the message.
            w.FindScanners(std::chrono::milliseconds(300));
            ChooseSource(w, SheetSourceKind::Scanner);
            auto* found = Child<QLabel>(w, "lblScanners");
            QTRY_VERIFY2(found->text().contains(QLatin1String(k.says)), qPrintable(found->text()));
            auto* device = Child<QComboBox>(w, "cbDevice");
            QCOMPARE(device->count(), 0);
            // Typed with blanks on both sides on purpose; the name read back below has none. An
            // empty list does not keep a typed name from being saved.
            device->setEditText(QStringLiteral("  plustek:libusb:001:007 "));
            QVERIFY2(w.Save(), qPrintable(w.Problem()));
            QCOMPARE(ReadServerSettings(m_dir).scanner, std::string("plustek:libusb:001:007"));
        }
    }

    void scannerErrorShowsTheReasonAndEndsOnClose() {
        QtServerUi ui;
        int closed = 0;
        // Returns while the window is still open, and the callback runs only when it ends, so the
        // count stays 0 until the click below.
        ui.ShowScannerError("The deck line 3 is not a record.", [&closed] { ++closed; });
        QMessageBox* box = ErrorBox();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->text(), QStringLiteral("The deck line 3 is not a record."));
        ardmark::test::Shot(*box, "zpx-scanner-error.png");
        box->button(QMessageBox::Close)->click();
        // Polled, since the box may go only after the event loop has run again. The count is
        // checked after that, to catch a callback that runs twice.
        QTRY_VERIFY(ErrorBox() == nullptr);
        QCOMPARE(closed, 1);

        // The closing command from the link library closes it the same way.
        ui.ShowScannerError("The data file cannot be written.", [&closed] { ++closed; });
        QVERIFY(ErrorBox());
        // Closing from the program runs the callback as the operator's click does, taking the
        // count from 1 to 2.
        ui.HideScannerError();
        QTRY_VERIFY(ErrorBox() == nullptr);
        QCOMPARE(closed, 2);
        // With no window open the call does nothing; in particular it must not run the last
        // callback again, so the count stays at 2.
        ui.HideScannerError();  // nothing left to close
        QCOMPARE(closed, 2);
    }
};

QTEST_MAIN(ServerWindowsTest)
#include "ServerWindowsTest.moc"
