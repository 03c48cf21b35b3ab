#pragma once

#include <QDialog>

#include "model/DatabaseBuild.h"

class QLabel;
class QProgressBar;

namespace ardmark::forms {

// "TOLK Database": the message line and progress bar of the database build. Hidden during
// start-up; shown, with the caption "Reindex Databases", when indexes are rebuilt on request.
class TBuildForm : public QDialog, public store::BuildObserver {
    Q_OBJECT
public:
    explicit TBuildForm(QWidget* parent = nullptr);
    // A requested rebuild: the caption changes and the bar counts to `maximum`.
    void StartReindex(int maximum);

    void Message(const std::string& text) override;
    void Advance(int by) override;
    QString MessageText() const;
    int Progress() const;

private:
    QLabel* m_message;
    QProgressBar* m_bar;
};

}  // namespace ardmark::forms
