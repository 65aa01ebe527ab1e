/*
 * Builds the arrow pair, naming both buttons after the widget and making them repeat while held;
 * each resize stacks them, splitting the height.
 */
#include "platform/ui/spin_buttons.h"

namespace ui {

SpinButtons::SpinButtons(const QString& name, QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  setObjectName(name);
  up_->setObjectName(name + QStringLiteral("Up"));
  down_->setObjectName(name + QStringLiteral("Down"));
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setAutoRepeat(true);
  down_->setAutoRepeat(true);
  resize(16, 24);
}

void SpinButtons::resizeEvent(QResizeEvent*) {
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  // An odd height gives the lower button the extra pixel: 25 splits as 12 and 13.
  down_->setGeometry(0, half, width(), height() - half);
}

}  // namespace ui
