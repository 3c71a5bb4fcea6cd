#pragma once
// Number fields: an up-down control bound to an edit field, and the digits-only typing rule.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace velmora {

// An up-down control bound to an edit field: each arrow reads the field, steps and clamps the
// value, and writes it back.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    TUpDown(QLineEdit* associate, QWidget* parent);
    void SetRange(int min, int max);
    int Position() const { return position_; }
    void SetPosition(int position);
    void Step(int delta);

private:
    QLineEdit* associate_;
    QToolButton* up_;
    QToolButton* down_;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

// Lets only the digits 0 to 9 into the field, typed or pasted; Backspace, Delete and the
// arrows work as usual, and the field may be emptied.
void AttachDigitFilter(QLineEdit* field);

}  // namespace velmora
