// A table error escaping a window's handler is shown in an error box and the program goes on.

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "main/forms/GuardedApplication.h"
#include "store/Errors.h"

// The test throws a table error from a clicked handler on the first click only. Control must come
// back from that click for the second one to be counted, so the final count of 2 shows that the
// event loop and the window outlived the error.
class GuardedApplicationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorInAHandlerIsShownAndTheProgramGoesOn() {
        QPushButton button(QStringLiteral("Recalculate"));
        int clicks = 0;
        connect(&button, &QPushButton::clicked, &button, [&clicks] {
            if (++clicks == 1)
                throw ardmark::store::EngineError("PlacMast.adt: database disk image is malformed");
        });
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        QString shown;
        // Set before the click, because the text is compared as soon as the click returns: the box
        // has to be found, read and accepted while the click is still being handled.
        QTimer::singleShot(0, [&shown] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    shown = box->text();
                    box->accept();
                }
        });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(shown, QStringLiteral("PlacMast.adt: database disk image is malformed"));

        // The window still answers.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, 2);
    }
};

int main(int argc, char** argv) {
    // QTEST_MAIN would make a plain QApplication, so main is written out to run the test under the
    // guarded one.
    ardmark::forms::GuardedApplication app(argc, argv);
    GuardedApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "GuardedApplicationTest.moc"
