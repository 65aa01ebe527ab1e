#pragma once
// The small dialog that edits the range and position of a test panel's
// wheel. The caller sets TargetWheel and shows it; closing, whichever way
// (the button, the title bar, Return or Escape), writes the minimum, the
// maximum and then the position, in that order. A text that is not a whole
// number is reported and keeps the dialog open.

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QPushButton;
namespace ui {
class Wheel;
}

class TFChangeWheel : public QDialog {
 public:
  explicit TFChangeWheel(QWidget* parent = nullptr);

  // Set by the caller before each show; cleared when the dialog closes.
  ui::Wheel* TargetWheel = nullptr;

  QLineEdit *EditMin, *EditMax, *EditValue;
  QPushButton* BClose;

  // Writes the edits into the wheel; false (and the error shown) when one
  // is not a whole number.
  bool ApplyEdits();

  // Every way of closing ends here (a close, Escape's reject).
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The wheel shown when the dialog opened; it may go with a reloaded module.
  QPointer<ui::Wheel> shown_;
};

inline TFChangeWheel* FChangeWheel = nullptr;
