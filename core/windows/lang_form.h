#pragma once
// The language dialog: chooses the language of the user-interface texts. The
// choice takes effect at the next profile selection or the next start.

#include <QDialog>

class QGroupBox;
class QPushButton;
class QRadioButton;

class TLangForm : public QDialog {
  Q_OBJECT
 public:
  explicit TLangForm(QWidget* parent = nullptr);

  void FormActivate();
  void Button1Click();  // OK
  void Button2Click();  // Cancel

  // The selected item of LangGroup (0 English, 1 French, 2 German, 3 other).
  int ItemIndex() const;
  void SetItemIndex(int index);

  QGroupBox* LangGroup;
  QRadioButton* Items[4];
  QPushButton* Button1;
  QPushButton* Button2;

 protected:
  void showEvent(QShowEvent* event) override;
};

inline TLangForm* LangForm = nullptr;
