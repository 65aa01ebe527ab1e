#pragma once
// A round LED lamp: a filled circle in the given colour with a dark rim.

#include <QColor>
#include <QWidget>

namespace ui {

class LedIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit LedIndicator(QWidget* parent = nullptr, QColor color = Qt::red);
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace ui
