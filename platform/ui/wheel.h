#pragma once
// A thumbwheel: a ridged roller turned by dragging, the mouse wheel or the
// arrow keys, holding an integer position within its range. The test panels
// and the bench use it for set-points; a right click is reported so that a
// caller can offer its range dialog.

#include <QAbstractSlider>
#include <functional>

namespace ui {

class Wheel : public QAbstractSlider {
  Q_OBJECT
 public:
  explicit Wheel(QWidget* parent = nullptr);

  // Called on a right mouse press, before anything else happens.
  std::function<void(Wheel*)> onRightClick;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool dragging_ = false;
  int dragOrigin_ = 0;
  int valueAtPress_ = 0;
};

}  // namespace ui
