#pragma once
// A pair of small up and down buttons beside an edit (no value of its own):
// the owner counts. The buttons are named <name>Up and <name>Down.

#include <QToolButton>
#include <QWidget>

namespace ui {

class SpinButtons : public QWidget {
 public:
  SpinButtons(const QString& name, QWidget* parent);
  QToolButton* Up() const { return up_; }
  QToolButton* Down() const { return down_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace ui
