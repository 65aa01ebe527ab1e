#pragma once
// The change-password dialog: a new user password, kept scrambled in the
// configuration file, which is written as soon as the password changes.

#include <QDialog>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;
namespace ui {
class SecretLineEdit;
}

class TChangeForm : public QDialog {
  Q_OBJECT

 public:
  explicit TChangeForm(QWidget* parent = nullptr);

  void OkButtonClick();
  void ClButtonClick();

  static std::string Codifica(std::string_view text);
  static std::string Scodifica(std::string_view text);

  QLabel* OkLabel = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  ui::SecretLineEdit* NewEdit = nullptr;
  ui::SecretLineEdit* CfmEdit = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* ClButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
};

inline TChangeForm* ChangeForm = nullptr;
