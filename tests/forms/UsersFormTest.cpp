// "Users": the institutions grid, its order, record view, test units and list.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "admin/forms/UsersForm.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::test::ScriptedPrompts;

// Each case first replaces the contents of INSTID through Fill, since the database is built only
// once and shared. The form is then driven through its widgets and commands, and Stored reads the
// table afresh to see what was really saved.
class UsersFormTest : public QObject {
    Q_OBJECT
    test::TempDir m_root;
    ScriptedPrompts m_prompts;
    FixedClock m_clock{store::Date(2026, 12, 15)};

    std::filesystem::path Setup() const { return store::SetupDir(m_root.path()); }
    void Fill(const std::vector<std::pair<const char*, const char*>>& rows) {
        store::Table t(Setup(), "INSTID");
        t.Open();
        // The loop has no Next because Delete already leaves the table on the following record; a
        // Next as well would skip every second one.
        for (t.First(); !t.Eof();)
            t.Delete();
        for (auto [code, college] : rows) {
            t.Append();
            t.SetString("CODE", code);
            t.SetString("COLLEGE", college);
            // A known starting count for the case that adds units.
            t.SetInteger("No_Ordered", 100);
            t.Post();
        }
    }
    std::string Stored(const char* code, const char* field) {
        store::Table t(Setup(), "INSTID");
        t.Open();
        // FindKey searches by the active tag, so CODE has to be selected before the lookup.
        t.SetActiveTag("CODE");
        if (!t.FindKey({store::Value{code}})) return "<none>";
        return t.AsString(field);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(test::BuildRoot(m_root.path(), m_prompts, m_clock)); }
    void init() { m_prompts = ScriptedPrompts(); }

    void orderAndRecordView() {
        // The rows are chosen so that the two orders disagree: by code AA02 comes first, by
        // institution Alpha with code ZZ01 does.
        Fill({{"ZZ01", "Alpha"}, {"AA02", "Zeta"}});
        TUsersForm form(m_root.path(), m_prompts);
        QVERIFY(form.Opened());
        auto* model = form.Model();
        QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Institution"));
        QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("AA02"));
        form.findChild<QRadioButton*>(QStringLiteral("rbInstitution"))->setChecked(true);
        QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("ZZ01"));

        // The record view edits the row; the order stays by institution afterwards.
        form.View()->setCurrentIndex(model->index(0, 2));
        // Runs as soon as the record view's own event loop does.
        QTimer::singleShot(0, [] {
            // The dialog is created inside OpenRecordView, so it can only be reached here as the
            // active modal widget.
            auto* view = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(view && view->objectName() == QStringLiteral("TRecordViewForm"));
            // The field of the grid's column has the window's focus.
            QVERIFY(view->focusWidget());
            // Column 2 was made current in the grid, so the record view must open on that column's
            // field.
            QCOMPARE(view->focusWidget()->objectName(), QStringLiteral("TESTADMIN"));
            view->findChild<QLineEdit*>(QStringLiteral("TESTADMIN"))
                ->setText(QStringLiteral("Pat"));
            // Saves the record and ends the dialog's event loop, so that OpenRecordView below can
            // return.
            view->accept();
        });
        form.OpenRecordView();
        QCOMPARE(Stored("ZZ01", "TESTADMIN"), std::string("Pat"));
        form.Reload();
        QCOMPARE(model->data(model->index(0, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("ZZ01"));

        reports::ReportContent list;
        form.SetReportSink([&](const reports::ReportContent& r) { list = r; });
        form.findChild<QPushButton*>(QStringLiteral("btnList"))->click();
        QCOMPARE(list.title, std::string("List of ARDMARK Users"));
        // The first line of the list starts with ZZ01, so the report follows the order chosen in
        // the window and not the order by code.
        QCOMPARE(std::get<reports::Line>(list.sections[0].body[0]).spans[0].text,
                 std::string("ZZ01"));
        test::Shot(form, "users.png");
    }

    void addUnitsAndCellEdits() {
        Fill({{"ZZ01", "Alpha"}});
        TUsersForm form(m_root.path(), m_prompts);
        form.View()->setCurrentIndex(form.Model()->index(0, 0));
        // The inputs are used in order, one for each AddUnits call: 25 raises 100 to 125, and
        // "ten" is refused with a message and leaves 125 stored.
        m_prompts.inputs = {"25", "ten"};
        form.AddUnits();
        QCOMPARE(m_prompts.shown.size(), std::size_t{0});
        QCOMPARE(Stored("ZZ01", "No_Ordered"), std::string("125"));
        form.AddUnits();
        QCOMPARE(m_prompts.shown.back().text, std::string("'ten' is not a valid integer value"));
        QCOMPARE(Stored("ZZ01", "No_Ordered"), std::string("125"));

        // A cell left in its editor is stored when the window closes.
        form.show();
        // The cell's editor is found through the keyboard focus below, which needs a window that
        // is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QModelIndex city = form.Model()->index(0, 7);
        form.View()->setCurrentIndex(city);
        form.View()->edit(city);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // Nothing commits this text, so only accept() can bring it into the table.
        editor->setText(QStringLiteral("Springfield"));
        form.accept();
        QCOMPARE(Stored("ZZ01", "CITY"), std::string("Springfield"));
    }

    void recordViewNeedsARow() {
        // An empty list deletes all records and adds none, so the form has no current row.
        Fill({});
        TUsersForm form(m_root.path(), m_prompts);
        // A record view would run its own event loop, and this timer in it: without a row the
        // command returns before any event ran.
        bool opened = false;
        QTimer watch;
        watch.setSingleShot(true);
        QObject::connect(&watch, &QTimer::timeout, [&opened] {
            if (auto* d = QApplication::activeModalWidget()) {
                opened = true;
                // Closes a dialog that should not have opened, so the case fails on its check
                // instead of waiting forever.
                d->close();
            }
        });
        watch.start(0);
        form.OpenRecordView();
        QVERIFY(!opened);
        QVERIFY(watch.isActive());  // nothing ran in between
        watch.stop();
    }
};

QTEST_MAIN(UsersFormTest)
#include "UsersFormTest.moc"
