#pragma once
// "Download Default": asks the controller for the default table's layout (or
// lets the user type it), starts the download, and saves the table as text.
// The engine does the work (core/engine/default_table_ops.h); the window
// shows the model and hands the engine its operations. User-interface thread.

#include <QDialog>
#include <filesystem>

class QLineEdit;
class QProgressBar;
class QPushButton;

class TFrmDefault : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmDefault(QWidget* parent = nullptr);
  ~TFrmDefault() override;

  void EnableInputs(bool enable);
  void SetProgress(int position);
  void cmdAskClick();
  void cmdStartClick();
  void cmdSaveClick();
  void Button1Click();

  QLineEdit *txtStartAddress, *txtNumParWord, *txtNumPar4, *txtNumPar2, *txtNumParW, *txtNumParP2;
  QLineEdit *txtQuantiParWord, *txtQuantiPar4, *txtQuantiPar2, *txtQuantiParW, *txtQuantiParP2;
  QPushButton *cmdAsk, *cmdStart, *cmdSave, *Button1;
  QProgressBar* ProgressBar1;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void ShowItem(std::uint8_t item);
  void EmptyEdits();
  // Disables `button`; where it held the keyboard, the window keeps it.
  void DisableKeepingTheKeyboard(QPushButton* button);
};

// The name a table is saved under: ".txt" appended unless the name holds it.
std::filesystem::path DefaultTableFileName(const std::filesystem::path& chosen);

inline TFrmDefault* FrmDefault = nullptr;
