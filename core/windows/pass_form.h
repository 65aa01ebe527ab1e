#pragma once
// The password dialog: raises the access level of the run.

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
namespace ui {
class SecretLineEdit;
}

class TPassForm : public QDialog {
  Q_OBJECT

 public:
  explicit TPassForm(QWidget* parent = nullptr);

  // Evaluates a password, applies the access rules and notes a level change.
  bool EvaluatePwdLevel(const std::string& text);
  void OkButtonClick();
  // The controller refused the password: back to the level without one.
  void ResetPassWord();

  std::int32_t AccessLevel() const;

  QLabel* Label1 = nullptr;
  QLabel* OkLabel = nullptr;
  ui::SecretLineEdit* PassEdit = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* ClButton = nullptr;

  static constexpr int kHelpContext = 12;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
};

inline TPassForm* PassForm = nullptr;
