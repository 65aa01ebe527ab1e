#pragma once
// The comment dialog: asks for the comment of a parameter file being saved.
// The comment stays in EdEdit between uses.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TEditForm : public QDialog {
  Q_OBJECT
 public:
  explicit TEditForm(QWidget* parent = nullptr);

  void FormActivate();
  void OkButtonClick() { accept(); }

  QLabel* Label1;
  QLineEdit* EdEdit;
  QPushButton* OkButton;

 protected:
  void showEvent(QShowEvent* event) override;
};

inline TEditForm* EditForm = nullptr;
