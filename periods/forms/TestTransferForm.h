#pragma once

#include <QDialog>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "model/DatabaseBuild.h"
#include "periods/TestTransfer.h"
#include "periods/TestingPeriods.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

namespace ardmark::forms {

// "Transfer VOLRA Test Records": the VOLRA form 1 and 2 assessments of two periods side by
// side; the chosen records of one side are sent (moved) or copied to the other.
class TTransferTestForm : public QDialog {
    Q_OBJECT
public:
    TTransferTestForm(store::BuildContext& ctx, QWidget* parent = nullptr);
    bool Opened() const { return m_opened; }

    struct Side {
        QComboBox* period = nullptr;
        QRadioButton *temporary = nullptr, *master = nullptr;
        std::array<QRadioButton*, 4> order{};
        QLineEdit* search = nullptr;
        QTableWidget* grid = nullptr;
        QLabel* count = nullptr;
        std::vector<periods::TransferRow> rows;
    };
    Side& Left() { return m_sides[0]; }
    Side& Right() { return m_sides[1]; }
    // Shows a side's records again from its period, database and order.
    void ShowSide(int side);
    // "&1" to "&4": send left to right, send right to left, copy left to right, copy right
    // to left.
    void btnSend1Click(int tag);

private:
    QVBoxLayout* BuildSide(int side, const char* const labels[6]);
    periods::TransferSide SideOf(int side) const;
    void SelectionChanged(int side);
    void Search(int side);

    store::BuildContext& m_ctx;
    std::string m_kind = "999";
    bool m_opened = false;
    std::vector<periods::PeriodRow> m_periods;
    std::array<Side, 2> m_sides;
    std::array<QPushButton*, 4> m_buttons{};
};

}  // namespace ardmark::forms
