// The diagnostic window of the link library: the marks the server read from one sheet, front
// and back side by side, and the run that fetches them.
#pragma once

#include <QWidget>

#include <vector>

namespace ardmark::zpx {

class DiagnoseWindow : public QWidget {
    Q_OBJECT
public:
    explicit DiagnoseWindow(bool display, QWidget* parent = nullptr);
    // The rows of both sides (48 bytes each); from now on the window may close.
    void SetData(std::vector<char> front, int frontRows, std::vector<char> back, int backRows);
    bool Complete() const { return m_complete; }

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void DrawHalf(class QPainter& p, const QRect& half, const std::vector<char>& rows, int count,
                  bool front) const;

    bool m_display;
    bool m_complete = false;
    std::vector<char> m_front, m_back;
    int m_frontRows = 0, m_backRows = 0;
};

// Runs the diagnosis: the window, the "DIAGNOSE" advise, the rows, and the wait until the user
// closes the window; the conversation ends with it. 2 when the window was closed, 401 when
// the advise or a request failed, 701 when no window can be made (no Qt Widgets application).
int Diagnose(bool display);

// Unless the program chose its own, the wait cursor and message boxes of the Qt application
// (or, without one, messages on stderr).
void EnsureDefaultHooks();

}  // namespace ardmark::zpx
