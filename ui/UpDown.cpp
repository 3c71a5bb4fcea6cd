#include "UpDown.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <algorithm>

namespace velmora {

TUpDown::TUpDown(QLineEdit* associate, QWidget* parent) : QWidget(parent), associate_(associate) {
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(this, &QWidget::objectNameChanged, this, [this](const QString& name) {
        up_->setObjectName(name + QStringLiteral("Up"));
        down_->setObjectName(name + QStringLiteral("Down"));
    });
}

void TUpDown::SetRange(int min, int max) {
    min_ = min;
    max_ = std::max(min, max);
    SetPosition(position_);
}

void TUpDown::SetPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    if (associate_) associate_->setText(QString::number(position_));
}

void TUpDown::Step(int delta) {
    // The field may hold anything typed; the arrows start from its value when it is a number.
    bool ok = false;
    const int typed = associate_ ? associate_->text().toInt(&ok) : 0;
    SetPosition((ok ? std::clamp(typed, min_, max_) : position_) + delta);
}

void AttachDigitFilter(QLineEdit* field) {
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    field->setValidator(new QRegularExpressionValidator(digits, field));
}

}  // namespace velmora
