#pragma once
// The recording settings: the minimum time between rows and the maximum
// recording time. Both start at 0 at every program start.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

class TTestAdvanced : public QWidget {
  Q_OBJECT

 public:
  explicit TTestAdvanced(QWidget* parent = nullptr);

  void FormActivate();
  void Ok_ButtonClick();
  void Cancel_ButtonClick();

  QLineEdit* TimeSteps = nullptr;
  QScrollBar* UpDown1 = nullptr;
  QLabel* Steps_label = nullptr;
  QLineEdit* Samples = nullptr;
  QScrollBar* UpDown2 = nullptr;
  QLabel* Samples_label = nullptr;
  QPushButton* Ok_Button = nullptr;
  QPushButton* Cancel_Button = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void EnableTesterButtons(bool enabled);
};

inline TTestAdvanced* TestAdvanced = nullptr;
