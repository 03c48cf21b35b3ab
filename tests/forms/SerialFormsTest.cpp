// SHEETLNK's property page and about box, and vaxread's window Intel2 with its message boxes
// and file choice, offscreen; one batch runs through the window against the simulated
// scanner.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "serial/CCommCtrl.h"
#include "serial/Vaxread.h"
#include "serial/forms/ControlDialogs.h"
#include "serial/forms/Intel2.h"
#include "sim/SerialScanner.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

namespace fs = std::filesystem;
using namespace ardmark;
using namespace ardmark::serial;
using ardmark::test::Child;
using ardmark::test::Shot;

namespace {

// Calls `act` on the visible window of type T once it is up.
template <typename T>
void WhenShown(std::function<void(T*)> act) {
    // The timer only fires while an event loop runs, and the nested loop of a modal dialog counts.
    // So this is called before the code that opens the dialog, and `act` then runs inside that
    // blocking call.
    QTimer::singleShot(50, [act = std::move(act)] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
                act(t);
                return;
            }
        }
        // No such window is up yet, so another 50 ms shot is set. `act` is copied rather than
        // moved, because the closure of a non-mutable lambda is const.
        WhenShown<T>(act);
    });
}

// Answers every message box that comes with `button` until stopped, noting its text.
struct BoxAnswerer {
    QStringList texts;
    bool stop = false;
    void Arm(QMessageBox::StandardButton button) {
        // Each shot looks once and then arms the next, so a series of boxes gets answered. Setting
        // `stop` takes effect at the next shot, before any box is looked for.
        QTimer::singleShot(30, [this, button] {
            if (stop) return;
            // Modal windows that are not message boxes fail the cast and are left alone.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->windowTitle() + QStringLiteral(": ") + box->text();
                // The text is noted before the click, since the click closes the box. The box must
                // offer `button`: QMessageBox::button gives null for one it does not have.
                box->button(button)->click();
            }
            Arm(button);
        });
    }
};

}  // namespace

class SerialFormsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void propertyPageShowsAndSetsTheProperties() {
        CCommCtrl control;
        control.SetComPort(4);
        control.SetBufferSize(50);  // below the page's range: shown at its least
        TCCommPropPage page(control);
        auto* port = Child<QSpinBox>(page, "spnComPort");
        auto* buffer = Child<QSpinBox>(page, "spnBufferSize");
        auto* protocol = Child<QLineEdit>(page, "edtProtocol");
        auto* eob = Child<QSpinBox>(page, "spnEobChar");
        QCOMPARE(port->value(), 4);
        QCOMPARE(port->maximum(), 9);
        // The control still holds 50 here; only the spin box has raised it to its minimum of 100.
        QCOMPARE(buffer->value(), 100);
        QCOMPARE(buffer->maximum(), 20000);
        QCOMPARE(protocol->text(), QStringLiteral("9600,n,8,2"));
        QCOMPARE(protocol->maxLength(), 20);
        QCOMPARE(eob->value(), 33);
        QCOMPARE(eob->minimum(), 1);
        QCOMPARE(eob->maximum(), 255);
        Shot(page, "sheetlnk-property-page.png");

        port->setValue(2);
        protocol->setText(QStringLiteral("19200,e,7,1"));
        eob->setValue(35);
        // Cancel leaves the control at port 4 but also leaves the edits in the page object, so the
        // OK click below stores those same values without setting them again.
        Child<QPushButton>(page, "btnCancel")->click();
        QCOMPARE(control.ComPort(), short(4));
        Child<QPushButton>(page, "btnOK")->click();
        QCOMPARE(control.ComPort(), short(2));
        QCOMPARE(control.Protocol(), std::string("19200,e,7,1"));
        QCOMPARE(control.EobChar(), short(35));
        // Nobody touched this field, yet OK writes it along with the others: the 50 set at the
        // start is replaced by the 100 the page showed.
        QCOMPARE(control.BufferSize(), short(100));
    }

    void aboutBoxComesWithTheLibrary() {
        CCommCtrl control;
        QString title, text;
        // Must be armed before Dispatch. The title and text are compared straight after it
        // returns, so the box has to be shown, read and closed within that call.
        WhenShown<TCCommAboutBox>([&](TCCommAboutBox* about) {
            title = about->windowTitle();
            text = Child<QLabel>(*about, "lblAbout")->text();
            Shot(*about, "sheetlnk-about.png");
            Child<QPushButton>(*about, "btnOK")->click();
        });
        control.Dispatch(DispatchId::AboutBox);
        QCOMPARE(title, QStringLiteral("About SHEETLNK"));
        QVERIFY(text.contains(QLatin1String(kProgId)));
    }

    void form1ChoosesADefinitionFile() {
        test::ScriptedFileChoices files;
        // One answer for each request, in order: a path first, then nullopt, which stands for the
        // operator cancelling.
        files.answers = {fs::path("/defs/FORM1.800"), std::nullopt};
        Intel2 window;
        QtVaxreadUi ui(window);
        auto chosen = ui.ChooseFormDefinition("/defs");
        QCOMPARE(files.requests.size(), std::size_t{1});
        QCOMPARE(files.requests[0].kind, FileRequest::Kind::Open);
        QCOMPARE(files.requests[0].caption, std::string("Select a Form Definition File"));
        QCOMPARE(files.requests[0].filter, std::string("Text (*.800)"));
        QCOMPARE(files.requests[0].start, fs::path("/defs"));
        QCOMPARE(chosen, std::optional<fs::path>("/defs/FORM1.800"));
        // Cancelled, nothing is chosen.
        QCOMPARE(ui.ChooseFormDefinition("/defs"), std::optional<fs::path>());
    }

    void aBatchThroughTheWindow() {
        ardmark::test::TempDir cur;
        ardmark::test::WriteFile(
            cur / "Ardmark.800",
            ardmark::test::ReadFile(fs::path(SERIAL_BUILD_DIR) / "Ardmark.800"));
        // A deck of one record with 148 marks; the record length in the window and the size of the
        // data file are both checked against that number.
        ardmark::test::WriteFile(cur / "deck.txt", "RECORD " + std::string(148, '1') + "\n");
        sim::SerialScannerOptions options;
        options.deck = cur / "deck.txt";
        sim::SerialScanner scanner(options);
        std::string error;
        QVERIFY2(scanner.Start(&error), error.c_str());
        // Has to be set before vaxread.Start, which opens the port, and after scanner.Start, which
        // gives the device its path.
        setenv("ARDMARK_COM1", scanner.DevicePath().c_str(), 1);

        Intel2 window;
        QtVaxreadUi ui(window);
        CCommCtrl control;
        // Before vaxread's own handler asks: the window shows the sheet read.
        bool seen = false;
        // Qt calls directly connected slots in the order they were connected. This connection
        // therefore stands before the Vaxread object is made; placed after it, the look at the
        // window would come only once the confirmation had been answered.
        QObject::connect(&control, &CCommCtrl::EndOfBatch, &window, [&] {
            // The result goes into a flag because a failed QVERIFY or QCOMPARE in a lambda would
            // leave only the lambda. The flag also shows that the signal came at all.
            seen = window.Text1()->toPlainText() == QString(148, QLatin1Char('1')) &&
                   window.FormCount()->text() == QStringLiteral("1") &&
                   window.RecordLength()->text() == QStringLiteral("148");
            Shot(window, "vaxread-intel2.png");
        });
        Vaxread vaxread(ui, control, cur.path());
        QCOMPARE(window.windowTitle(), QStringLiteral("Scanning "));
        QVERIFY(!(window.windowFlags() & Qt::WindowSystemMenuHint));
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("lblHint"))->text() ==
                QStringLiteral("Press the End of Batch button on the scanner to end."));
        window.show();
        BoxAnswerer answerer;
        answerer.Arm(QMessageBox::Yes);
        vaxread.Start({"-D", "Ardmark.800", "-O", "Ardmark.dat", "-C", "17082"});
        // Runs the event loop for up to 20 seconds, so that the serial traffic, the batch signal
        // and the answerer's timers all get their turn.
        QTRY_VERIFY_WITH_TIMEOUT(vaxread.Finished(), 20000);
        answerer.stop = true;
        unsetenv("ARDMARK_COM1");
        QVERIFY(seen);
        // The whole list is compared, so a second box, such as an error message, fails the test as
        // much as a wrong wording does.
        QCOMPARE(answerer.texts, QStringList{QStringLiteral(
                                     "Confirmation: Are you sure you want to end the scanning "
                                     "session?")});
        QCOMPARE(window.Text1()->toPlainText(), QStringLiteral("Closed"));
        // One record of 148 characters and its CR LF: 150 bytes in all, with nothing after them.
        QCOMPARE(ardmark::test::ReadFile(cur / "Ardmark.dat"), std::string(148, '1') + "\r\n");
    }

    void abortEndsTheProgram() {
        ardmark::test::TempDir cur;
        // The literal is split because a hex escape takes every hex digit that follows: written as
        // one string, the F and E of "FEND" would become part of the escape.
        ardmark::test::WriteFile(cur / "Ardmark.800",
                                 "\x1b"
                                 "FEND\r\n");
        sim::SerialScannerOptions options;
        // With a silent scanner the session is still open when Start returns, which leaves
        // something for Abort to end.
        options.silent = true;
        sim::SerialScanner scanner(options);
        QVERIFY(scanner.Start());
        setenv("ARDMARK_COM1", scanner.DevicePath().c_str(), 1);
        Intel2 window;
        QtVaxreadUi ui(window);
        CCommCtrl control;
        Vaxread vaxread(ui, control, cur.path());
        QObject::connect(window.Abort(), &QPushButton::clicked, [&] { vaxread.Abort(); });
        vaxread.Start({"-D", "Ardmark.800", "-C", "17082"});
        unsetenv("ARDMARK_COM1");
        QVERIFY(!vaxread.Finished());
        QVERIFY(control.Open());
        // click() runs the connected slot before it returns, so the checks below need no waiting.
        window.Abort()->click();
        QVERIFY(vaxread.Finished());
        QVERIFY(!control.Open());
        QCOMPARE(vaxread.ExitCode(), 0);
        // No "-O" was given this time, and the output is found under the definition file's name
        // with the ending ".out".
        QVERIFY(fs::exists(cur / "Ardmark.out"));
    }
};

QTEST_MAIN(SerialFormsTest)
#include "SerialFormsTest.moc"
