// The scanning server's own windows, offscreen: the configuration window writes what the
// operator set into "config.zpx" and "zpx.ini" (and Cancel writes nothing), and the "Scanner
// Error" window shows the reason and ends the error state however it is closed.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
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
#include "zpxlnk32/Records.h"

namespace fs = std::filesystem;
using namespace ardmark::scanserver;

namespace {

// Binary mode keeps every byte, so two readings can be compared exactly. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Does nothing unless the environment names a directory for the pictures.
void Shot(QWidget* w, const char* name) {
    QByteArray dir = qgetenv("ARDMARK_SCREENSHOT_DIR");
    if (!dir.isEmpty()) w->grab().save(QString::fromUtf8(dir) + u'/' + QString::fromLatin1(name));
}

// Looks for the box by its title among the visible windows, so one that is hidden but not yet
// deleted counts as closed. Null is therefore the sign of a closed box in the checks below.
QMessageBox* ErrorBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Scanner Error"))
            return qobject_cast<QMessageBox*>(w);
    return nullptr;
}

}  // namespace

// The server directory is laid out once and belongs to m_tmp, which deletes it when the test
// object goes. Only the configuration test changes files in it.
class ServerWindowsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    fs::path m_dir;

private Q_SLOTS:
    void initTestCase() {
        auto r = LayOutServerDirectory(m_tmp.path().toStdString());
        QVERIFY2(r.ok, r.error.c_str());
        m_dir = r.serverDir;
    }

    void configWindowWritesBothFilesAndCancelKeepsThem() {
        const std::string before = ReadAll(m_dir / "config.zpx");
        {
            ConfigWindow w(m_dir);
            // The fields are found by their order, not by name: the deck is the last of the four,
            // edits[3] further down.
            auto* deck = w.findChildren<QLineEdit*>().last();
            deck->setText(QStringLiteral("changed.txt"));
            w.findChild<QComboBox*>()->setCurrentIndex(8);
            w.reject();
        }
        QCOMPARE(ReadAll(m_dir / "config.zpx"), before);
        QCOMPARE(ReadServerSettings(m_dir).deck, m_dir / "deck.txt");

        ConfigWindow w(m_dir);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Shot(&w, "zpx-config.png");
        auto boxes = w.findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 7);  // the server directory, then six pieces of equipment
        auto edits = w.findChildren<QLineEdit*>();
        QCOMPARE(edits.size(), 4);
        QVERIFY(boxes[0]->isChecked());
        // While the server directory's box is ticked the path field is disabled; clearing it
        // enables the first three fields. The path must be freed this way before an operator could
        // type it.
        QVERIFY(!edits[0]->isEnabled());
        boxes[0]->setChecked(false);
        QVERIFY(edits[0]->isEnabled() && edits[1]->isEnabled() && edits[2]->isEnabled());
        edits[0]->setText(QStringLiteral("/srv/scans"));
        edits[3]->setText(QStringLiteral("office-deck.txt"));
        w.findChild<QComboBox*>()->setCurrentIndex(3);  // "0007"
        boxes[3]->setChecked(false);                    // no transport printer
        boxes[4]->setChecked(true);                     // a barcode reader
        w.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(w.result(), int(QDialog::Accepted));

        auto c = ardmark::zpx::ParseConfigFileContent(ReadAll(m_dir / "config.zpx"));
        QVERIFY(c.has_value());
        QCOMPARE(c->dataDir, std::string("/srv/scans"));
        // The chosen index goes into the upper four bits: 3 becomes 48.
        QCOMPARE(int(c->scannerKind), 3 << 4);
        // The boxes from index 1 on stand for bits from 0x01 up. Box 3 clears 0x04 and box 4 sets
        // 0x08, while boxes 1 and 2 were left on, giving 11.
        QCOMPARE(int(c->equipment), 0x01 | 0x02 | 0x08);
        // A deck name without a path is taken as relative to the server directory.
        QCOMPARE(ReadServerSettings(m_dir).deck, m_dir / "office-deck.txt");
    }

    void scannerErrorShowsTheReasonAndEndsOnClose() {
        QtServerUi ui;
        int closed = 0;
        // The call returns with the box open, and the callback comes when it closes. Counting the
        // calls shows that each closing reports exactly once.
        ui.ShowScannerError("The deck line 3 is not a record.", [&closed] { ++closed; });
        QMessageBox* box = ErrorBox();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->text(), QStringLiteral("The deck line 3 is not a record."));
        Shot(box, "zpx-scanner-error.png");
        box->button(QMessageBox::Close)->click();
        // The box may need the event loop to disappear, so the check is repeated until it has
        // gone.
        QTRY_VERIFY(ErrorBox() == nullptr);
        QCOMPARE(closed, 1);

        // The closing command from the link library closes it the same way.
        ui.ShowScannerError("The data file cannot be written.", [&closed] { ++closed; });
        QVERIFY(ErrorBox());
        ui.HideScannerError();
        QTRY_VERIFY(ErrorBox() == nullptr);
        // Closing from the program reports through the same callback as the Close button, so the
        // error state ends either way.
        QCOMPARE(closed, 2);
        ui.HideScannerError();  // nothing left to close
        QCOMPARE(closed, 2);
    }
};

QTEST_MAIN(ServerWindowsTest)
#include "ServerWindowsTest.moc"
