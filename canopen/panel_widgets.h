#pragma once
// Small controls the CANopen test panels share: a name label that reports a
// double click, and the plus/minus buttons of a wheel that report press and
// release (the auto-repeat runs while one is held).

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <functional>

namespace canopen {

class NameLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> onDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (onDoubleClick) onDoubleClick();
    QLabel::mouseDoubleClickEvent(event);
  }
};

}  // namespace canopen
