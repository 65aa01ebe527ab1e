#pragma once
// What the service windows share: a top-level window whose activation and
// deactivation run the window's FormActivate and FormDeactivate, the
// language texts, and small control helpers.

#include <QEvent>
#include <QWidget>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace service {

class ServiceWindow : public QWidget {
 public:
  explicit ServiceWindow(QWidget* parent);
  virtual void FormActivate() {}
  virtual void FormDeactivate() {}

 protected:
  void changeEvent(QEvent* event) override;
};

// The language text of that row (the built-in default when none is loaded).
std::string Text(int row);
// Runs the ApplyTexts hook for the window.
void ApplyTexts(QWidget* window);
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h);
QAbstractButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h);
QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h);
// Text colour of an edit (grey for the side not being written).
void SetTextColor(QLineEdit* edit, const QColor& color);

}  // namespace service
