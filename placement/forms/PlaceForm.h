#pragma once

#include <QDialog>

#include <filesystem>

#include "model/Prompts.h"

class QCheckBox;
class QRadioButton;
class QStatusBar;

namespace ardmark::forms {

// "Recalculate Course PLacement": evaluates every assessment record of the temporary or the
// master tables again.
class TPlaceForm : public QDialog {
    Q_OBJECT
public:
    TPlaceForm(std::filesystem::path dataDir, std::filesystem::path setupDir, Prompts& prompts,
               QWidget* parent = nullptr);
    void btnOKClick();
    QString StatusText() const;

private:
    std::filesystem::path m_dataDir, m_setupDir;
    Prompts& m_prompts;
    QRadioButton* m_master;
    QCheckBox* m_erase;
    QStatusBar* m_status;
};

}  // namespace ardmark::forms
