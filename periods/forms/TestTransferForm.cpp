/*
 * Shows the test records of two periods side by side and moves or copies the selected ones across.
 * Both sides share one set of functions that take a side index, 0 for left and 1 for right, so 1 -
 * s is the opposite side. A change of period, database or order runs ShowSide, which reads the
 * records through SideOf's description and fills the grid. Selecting rows runs SelectionChanged,
 * which lets one side at a time hold a selection and enables the matching buttons. A button click
 * turns the selected rows into keys, transfers them and reads the affected sides again.
 */
#include "periods/forms/TestTransferForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "model/Helpers.h"
#include "model/Paths.h"

namespace ardmark::forms {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

TTransferTestForm::TTransferTestForm(store::BuildContext& ctx, QWidget* parent)
    : QDialog(parent), m_ctx(ctx) {
    setObjectName(QStringLiteral("TTransferTestForm"));
    setWindowTitle(QStringLiteral("Transfer VOLRA Test Records"));
    // The periods as every period list shows them: hidden auxiliary periods left out, the
    // current one named by TOLKTP.ini.
    auto list = store::ListTestingPeriods(ctx.appDir, store::SetupDir(ctx.appDir), ctx.prompts);
    m_opened = list.ok;
    // The combo boxes are filled from m_periods in this order, so a box index is also an index
    // into m_periods. Just the number and label are set here; the other fields keep their
    // defaults.
    for (std::size_t i = 0; i < list.labels.size(); ++i) {
        periods::PeriodRow row;
        row.number = std::stoi(list.numbers[i]);
        row.label = list.labels[i];
        m_periods.push_back(std::move(row));
    }

    // BuildSide picks these by position: period, database, order, search, all, none. Both arrays
    // must keep that order.
    static const char* const leftLabels[] = {"&Testing Period:", "&Database", "&Order",
                                             "&Search:",         "&All",      "&None"};
    static const char* const rightLabels[] = {"Testing &Period:", "D&atabase", "O&rder",
                                              "Searc&h:",         "A&ll",      "N&one"};

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    const char* texts[] = {"&1", "&2", "&3", "&4"};
    // Odd tags go left to right and even ones right to left; 1 and 2 send, 3 and 4 copy. The
    // button for a tag sits at tag - 1 in m_buttons.
    for (int tag = 1; tag <= 4; ++tag) {
        if (tag == 1) middle->addWidget(new QLabel(QStringLiteral("Send"), this));
        if (tag == 3) middle->addWidget(new QLabel(QStringLiteral("Copy"), this));
        auto* b = new QPushButton(QString::fromUtf8(texts[tag - 1]), this);
        b->setObjectName(QStringLiteral("btnSend%1").arg(tag));
        b->setToolTip(tag % 2 ? QStringLiteral("Left to right") : QStringLiteral("Right to left"));
        // Nothing is selected yet; SelectionChanged enables the buttons once a side has a
        // selection.
        b->setEnabled(false);
        connect(b, &QPushButton::clicked, this, [this, tag] { btnSend1Click(tag); });
        m_buttons[static_cast<std::size_t>(tag - 1)] = b;
        middle->addWidget(b);
    }
    middle->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(BuildSide(0, leftLabels), 1);
    layout->addLayout(middle);
    layout->addLayout(BuildSide(1, rightLabels), 1);
    resize(1100, 600);

    // Left: the current period; right: the ATB period.
    const std::string& current = list.currentName;
    for (int s = 0; s < 2; ++s) {
        Side& side = m_sides[static_cast<std::size_t>(s)];
        // BuildSide has already connected the box, so without the block setting the index would
        // read the records here, even when the period list failed to open. The two ShowSide calls
        // below do the first read instead.
        QSignalBlocker block(side.period);
        // Stays -1 when no period matches; the box then shows no choice and SideOf reports period
        // 0.
        int index = -1;
        for (std::size_t i = 0; i < m_periods.size(); ++i)
            if (s == 0 ? m_periods[i].label == current : m_periods[i].number == 999)
                index = static_cast<int>(i);
        side.period->setCurrentIndex(index);
    }
    if (m_opened) {
        ShowSide(0);
        ShowSide(1);
    }
}

// Creates the widgets of side s, stores the ones needed later in m_sides and returns their column
// for the caller to place. It needs m_periods filled beforehand, because the period box takes its
// items from there.
QVBoxLayout* TTransferTestForm::BuildSide(int s, const char* const labels[6]) {
    Side& side = m_sides[static_cast<std::size_t>(s)];
    const QString suffix = s == 0 ? QStringLiteral("Left") : QStringLiteral("Right");
    side.period = new QComboBox(this);
    side.period->setObjectName(QStringLiteral("cbPeriod") + suffix);
    for (const auto& p : m_periods)
        side.period->addItem(Q(p.label));
    auto* periodLabel = new QLabel(QString::fromUtf8(labels[0]), this);
    periodLabel->setBuddy(side.period);

    // Each side's radio buttons belong to their own boxes, so the sides choose apart.
    auto* database = new QGroupBox(QString::fromUtf8(labels[1]), this);
    side.temporary = new QRadioButton(QStringLiteral("Temporary"), database);
    side.temporary->setObjectName(QStringLiteral("rbTemporary") + suffix);
    side.master = new QRadioButton(QStringLiteral("Master"), database);
    side.master->setObjectName(QStringLiteral("rbMaster") + suffix);
    side.master->setChecked(true);
    auto* dbLayout = new QHBoxLayout(database);
    dbLayout->addWidget(side.temporary);
    dbLayout->addWidget(side.master);
    auto* order = new QGroupBox(QString::fromUtf8(labels[2]), this);
    auto* orderLayout = new QHBoxLayout(order);
    const char* orders[] = {"I.D.", "Name", "Test", "Date"};
    for (std::size_t i = 0; i < 4; ++i) {
        side.order[i] = new QRadioButton(QString::fromUtf8(orders[i]), order);
        side.order[i]->setObjectName(QStringLiteral("rbOrder%1").arg(i) + suffix);
        orderLayout->addWidget(side.order[i]);
    }
    side.order[0]->setChecked(true);

    side.search = new QLineEdit(this);
    side.search->setObjectName(QStringLiteral("edtSearch") + suffix);
    auto* searchLabel = new QLabel(QString::fromUtf8(labels[3]), this);
    searchLabel->setBuddy(side.search);
    auto* all = new QPushButton(QString::fromUtf8(labels[4]), this);
    all->setObjectName(QStringLiteral("btnAll") + suffix);
    auto* none = new QPushButton(QString::fromUtf8(labels[5]), this);
    none->setObjectName(QStringLiteral("btnNone") + suffix);

    side.grid = new QTableWidget(0, 5, this);
    side.grid->setObjectName(QStringLiteral("grid") + suffix);
    side.grid->setHorizontalHeaderLabels({QStringLiteral("I.D."), QStringLiteral("Last Name"),
                                          QStringLiteral("First Name"), QStringLiteral("Test"),
                                          QStringLiteral("Date")});
    side.grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    side.grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    side.grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    side.grid->verticalHeader()->hide();
    side.count = new QLabel(QStringLiteral("Records Selected: 0"), this);
    side.count->setObjectName(QStringLiteral("lblSelected") + suffix);

    // The connections come after the items and default choices are set, so that building the side
    // does not start reading records.
    connect(side.period, &QComboBox::currentIndexChanged, this, [this, s] { ShowSide(s); });
    // Temporary and Master exclude each other, so this one signal covers a change in either
    // direction; connecting both would read the records twice.
    connect(side.master, &QRadioButton::toggled, this, [this, s] { ShowSide(s); });
    for (auto* r : side.order)
        connect(r, &QRadioButton::toggled, this, [this, s](bool on) {
            // A change of order toggles two buttons, the old one off and the new one on. Ignoring
            // the first keeps it to one read.
            if (!on) return;
            ShowSide(s);
            auto* search = m_sides[static_cast<std::size_t>(s)].search;
            search->clear();
            search->setFocus();
        });
    // textEdited reports typing but not clear(), so emptying the box after a change of order
    // starts no search.
    connect(side.search, &QLineEdit::textEdited, this, [this, s] { Search(s); });
    connect(side.grid, &QTableWidget::itemSelectionChanged, this,
            [this, s] { SelectionChanged(s); });
    connect(all, &QPushButton::clicked, side.grid, &QTableWidget::selectAll);
    connect(none, &QPushButton::clicked, side.grid, &QTableWidget::clearSelection);

    auto* top = new QHBoxLayout;
    top->addWidget(periodLabel);
    top->addWidget(side.period, 1);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(side.search, 1);
    searchRow->addWidget(all);
    searchRow->addWidget(none);
    auto* column = new QVBoxLayout;
    column->addLayout(top);
    column->addWidget(database);
    column->addWidget(order);
    column->addLayout(searchRow);
    column->addWidget(side.grid, 1);
    column->addWidget(side.count);
    return column;
}

// Reads the side's present choices from its widgets. Period 0 stands for no period chosen.
periods::TransferSide TTransferTestForm::SideOf(int s) const {
    const Side& side = m_sides[static_cast<std::size_t>(s)];
    periods::TransferSide t;
    int i = side.period->currentIndex();
    t.period = i >= 0 ? m_periods[static_cast<std::size_t>(i)].number : 0;
    t.master = side.master->isChecked();
    // The button's index becomes the enum value, so the buttons must stay in the order of the
    // TransferOrder values.
    for (std::size_t k = 0; k < 4; ++k)
        if (side.order[k]->isChecked()) t.order = static_cast<periods::TransferOrder>(k);
    return t;
}

// Reads the side anew and rebuilds its grid. Grid row r must always show side.rows[r], since
// Search and btnSend1Click go from one to the other by index; sorting the grid by itself would
// break that.
void TTransferTestForm::ShowSide(int s) {
    Side& side = m_sides[static_cast<std::size_t>(s)];
    // Holds back selection signals while grid and rows are out of step; SelectionChanged is called
    // by hand at the end.
    QSignalBlocker block(side.grid);
    side.grid->setRowCount(0);
    side.rows.clear();
    const auto t = SideOf(s);
    if (t.period != 0) {
        auto listing = WhileBusy(m_ctx.prompts, [&] {
            return periods::ReadTransferSide(m_ctx.appDir, t, periods::TransferCodes(m_kind),
                                             m_ctx.prompts);
        });
        if (listing.gaveUp) {
            reject();
            return;
        }
        // An error does not end the function: the rows that came with it, if there are some, are
        // still shown.
        if (!listing.error.empty()) m_ctx.prompts.Error(listing.error);
        side.rows = std::move(listing.rows);
    }
    side.grid->setRowCount(static_cast<int>(side.rows.size()));
    for (std::size_t r = 0; r < side.rows.size(); ++r) {
        const auto& row = side.rows[r];
        const QString cells[] = {Q(row.ssn), Q(row.lastName), Q(row.firstName), Q(row.test),
                                 Q(row.date.ToText())};
        for (int c = 0; c < 5; ++c)
            side.grid->setItem(static_cast<int>(r), c, new QTableWidgetItem(cells[c]));
    }
    side.grid->clearSelection();
    SelectionChanged(s);
}

// Keeps the selection on one side at a time. With 3 rows selected on the right, selecting 2 on the
// left clears the right, sets the counts to 2 and 0, and enables buttons 1 and 3 while 2 and 4 go
// off.
void TTransferTestForm::SelectionChanged(int s) {
    Side& side = m_sides[static_cast<std::size_t>(s)];
    Side& other = m_sides[static_cast<std::size_t>(1 - s)];
    const auto selected = side.grid->selectionModel()->selectedRows().size();
    if (selected > 0 && other.grid->selectionModel()->hasSelection()) {
        // Stops the clearing from calling this function again for the other side; both counts and
        // all four buttons are set below anyway.
        QSignalBlocker block(other.grid);
        other.grid->clearSelection();
    }
    for (int i = 0; i < 2; ++i) {
        Side& x = m_sides[static_cast<std::size_t>(i)];
        x.count->setText(QStringLiteral("Records Selected: %1")
                             .arg(x.grid->selectionModel()->selectedRows().size()));
    }
    const bool left = Left().grid->selectionModel()->hasSelection();
    const bool right = Right().grid->selectionModel()->hasSelection();
    m_buttons[0]->setEnabled(left);
    m_buttons[2]->setEnabled(left);
    m_buttons[1]->setEnabled(right);
    m_buttons[3]->setEnabled(right);
}

// Goes to the first row whose sort field begins with the typed text, ignoring case. Dates are
// matched as the text the grid shows. Without a match the current row stays where it is.
void TTransferTestForm::Search(int s) {
    Side& side = m_sides[static_cast<std::size_t>(s)];
    const std::string text = side.search->text().toUpper().toStdString();
    const auto order = SideOf(s).order;
    for (std::size_t r = 0; r < side.rows.size(); ++r) {
        const auto& row = side.rows[r];
        std::string field = order == periods::TransferOrder::Id     ? row.ssn
                            : order == periods::TransferOrder::Name ? row.lastName
                            : order == periods::TransferOrder::Test ? row.test
                                                                    : row.date.ToText();
        if (QString::fromStdString(field).toUpper().startsWith(Q(text))) {
            // NoUpdate moves the current cell but leaves the selection alone, so searching cannot
            // change which records would be sent.
            side.grid->setCurrentCell(static_cast<int>(r), 0, QItemSelectionModel::NoUpdate);
            side.grid->scrollToItem(side.grid->item(static_cast<int>(r), 0));
            return;
        }
    }
}

// Tag 4, for example, gives from = 1 and move = false: the right side's selection is copied to the
// left, and just the left is read again.
void TTransferTestForm::btnSend1Click(int tag) {
    const int from = (tag == 1 || tag == 3) ? 0 : 1;
    const bool move = tag == 1 || tag == 2;
    const auto source = SideOf(from), destination = SideOf(1 - from);
    // Only the periods are compared, so going from Temporary to Master within one period is
    // refused as well.
    if (source.period == destination.period) {
        m_ctx.prompts.Error(periods::kSamePeriod);
        return;
    }
    Side& side = m_sides[static_cast<std::size_t>(from)];
    std::vector<periods::TransferKey> keys;
    for (const auto& index : side.grid->selectionModel()->selectedRows()) {
        const auto& row = side.rows[static_cast<std::size_t>(index.row())];
        // A record is identified by its ssn, test code and date, taken from the stored row and not
        // from the grid's text.
        keys.push_back({row.ssn, row.code, row.date});
    }
    auto result = WhileBusy(m_ctx.prompts, [&] {
        return periods::TransferTests(m_ctx.appDir, source, destination, keys, move, m_ctx.prompts);
    });
    if (result.gaveUp) {
        reject();
        return;
    }
    // The grids are read again even after an error, so they show what the tables hold now.
    if (!result.error.empty()) m_ctx.prompts.Error(result.error);
    // A copy leaves the source records as they were, so that side is not read again and keeps its
    // selection.
    if (move) ShowSide(from);
    ShowSide(1 - from);
}

}  // namespace ardmark::forms
