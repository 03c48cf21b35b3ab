#pragma once

#include <QWidget>

#include <map>
#include <vector>

class QToolButton;

namespace ardmark::forms {

// The row of buttons above an editor grid: moving through the records, inserting, deleting,
// editing, posting and cancelling, and (on the student grid) a bookmark.
class TEditNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button {
        First,
        PriorPage,  // 10 records back
        Prior,
        Next,
        NextPage,  // 10 records forward
        Last,
        Insert,
        Delete,
        Edit,
        Post,
        Cancel,
        Bookmark,
        GotoBookmark
    };
    static constexpr int kPage = 10;

    TEditNavigator(const std::vector<Button>& buttons, QWidget* parent = nullptr);

    QToolButton* ButtonOf(Button b) const;
    void SetEnabled(Button b, bool enabled);
    void Click(Button b);

Q_SIGNALS:
    void Clicked(int button);

private:
    std::map<Button, QToolButton*> m_buttons;
};

}  // namespace ardmark::forms
