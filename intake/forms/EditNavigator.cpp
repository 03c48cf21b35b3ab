/*
 * Builds a row of tool buttons from a list of button codes and reports a press as one signal
 * carrying the code. The constructor takes name, glyph and hint of a code from a lookup and files
 * the button in a map under that code. Enabling a button or clicking it from code goes through
 * this map, so a code left out of the list is passed over without an error. What a press does is
 * left to whoever connects to Clicked.
 */
#include "intake/forms/EditNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace ardmark::forms {

namespace {

struct Look {
    const char* name;
    const char* glyph;  // UTF-8
    const char* hint;
};

// Every enumerator has its case; the empty strings at the end only serve a value outside the enum.
Look LookOf(TEditNavigator::Button b) {
    switch (b) {
        case TEditNavigator::First:
            return {"nbFirst", "|\u25C0", "First record"};
        case TEditNavigator::PriorPage:
            return {"nbPriorPage", "\u25C0\u25C0", "10 records back"};
        case TEditNavigator::Prior:
            return {"nbPrior", "\u25C0", "Prior record"};
        case TEditNavigator::Next:
            return {"nbNext", "\u25B6", "Next record"};
        case TEditNavigator::NextPage:
            return {"nbNextPage", "\u25B6\u25B6", "10 records forward"};
        case TEditNavigator::Last:
            return {"nbLast", "\u25B6|", "Last record"};
        case TEditNavigator::Insert:
            return {"nbInsert", "+", "Insert record"};
        case TEditNavigator::Delete:
            return {"nbDelete", "\u2212", "Delete record"};
        case TEditNavigator::Edit:
            return {"nbEdit", "\u25B2", "Edit record"};
        case TEditNavigator::Post:
            return {"nbPost", "\u2714", "Post edit"};
        case TEditNavigator::Cancel:
            return {"nbCancel", "\u2716", "Cancel edit"};
        case TEditNavigator::Bookmark:
            return {"nbBookmark", "\u2606", "Set bookmark"};
        case TEditNavigator::GotoBookmark:
            return {"nbGotoBookmark", "\u2605", "Go to bookmark"};
    }
    return {"", "", ""};
}

}  // namespace

TEditNavigator::TEditNavigator(const std::vector<Button>& buttons, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    for (Button b : buttons) {
        Look look = LookOf(b);
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(look.name));
        button->setText(QString::fromUtf8(look.glyph));
        button->setToolTip(QString::fromUtf8(look.hint));
        button->setAutoRaise(false);
        // Without a focus policy a press leaves the keyboard focus where it was, for example in a
        // cell editor that is still open.
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumWidth(30);
        // b is captured by value, since the loop variable is gone when the press comes.
        connect(button, &QToolButton::clicked, this, [this, b] { Q_EMIT Clicked(b); });
        row->addWidget(button);
        m_buttons[b] = button;
    }
    row->addStretch();
}

// Looks the code up with find, so asking for an absent button gives nullptr and adds no empty
// entry to the map.
QToolButton* TEditNavigator::ButtonOf(Button b) const {
    auto it = m_buttons.find(b);
    return it == m_buttons.end() ? nullptr : it->second;
}

void TEditNavigator::SetEnabled(Button b, bool enabled) {
    if (auto* button = ButtonOf(b)) button->setEnabled(enabled);
}

void TEditNavigator::Click(Button b) {
    // click() emits the button's own clicked signal, so a call from code takes the same path as
    // the mouse and ends in Clicked(b).
    if (auto* button = ButtonOf(b); button && button->isEnabled()) button->click();
}

}  // namespace ardmark::forms
