#pragma once
#include <QRadioButton>

// A radio button whose click handler runs whenever it becomes checked: by mouse, by
// keyboard or by the program. A button that is already checked fires nothing. The
// handler runs after the other buttons of its group have been unchecked.
class TRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit TRadioButton(QWidget* parent = nullptr);
    // Checks or unchecks without running the click handler: for putting the screen
    // back to a stored state.
    void setCheckedSilently(bool checked);

signals:
    void Click();

private:
    bool silent_ = false;
};
