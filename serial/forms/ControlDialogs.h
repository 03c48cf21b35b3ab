// SHEETLNK's own windows: its property page (the port and the framing characters, within the
// ranges a host may set) and its about box.
#pragma once

#include <QDialog>

class QLineEdit;
class QSpinBox;

namespace ardmark::serial {

class CCommCtrl;

class TCCommPropPage : public QDialog {
    Q_OBJECT
public:
    explicit TCCommPropPage(CCommCtrl& control, QWidget* parent = nullptr);
    // Writes the page's values into the component (OK does it too).
    void Apply();

private:
    CCommCtrl& m_control;
    QSpinBox* m_comPort;
    QLineEdit* m_protocol;
    QSpinBox* m_bufferSize;
    QSpinBox* m_eofChar;
    QSpinBox* m_eobChar;
    QSpinBox* m_errChar;
    QSpinBox* m_leadinChar;
};

class TCCommAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TCCommAboutBox(QWidget* parent = nullptr);
};

// Shows the about box modally (what the component's AboutBox does once the library is loaded).
void ShowAboutBox();

}  // namespace ardmark::serial
