#pragma once
// The name label the CANopen test panels put over each wheel: a double
// click on it reports, and the panel sets that wheel to 0.

#include <QLabel>
#include <QMouseEvent>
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
