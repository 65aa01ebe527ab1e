#pragma once
// The small windows that edit or watch one parameter value outside the grids:
// the acquisition window, the battery-voltage window, the numeric value
// dialog, the table window and the plain number input. They name their record
// by its position in ParameterList together with the list's generation, so a
// record freed under an open window is noticed (its timer stops) instead of
// read.

#include <QDialog>
#include <QLineEdit>
#include <QTableWidget>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/ui/form_timer.h"
#include "foundation/parameter_record.h"

class QLabel;
class QPushButton;
class QProgressBar;
class QToolButton;

// Generation of ParameterList: raised each time the list is freed, so that a
// window holding a record position can tell it is gone.
std::uint64_t ParameterListGeneration();
void NextParameterListGeneration();

// A record of ParameterList named by position, valid for one generation.
struct RecordRef {
  std::int32_t index = -1;
  std::uint64_t generation = 0;
  static RecordRef To(std::int32_t index);
  bool Set() const { return index >= 0; }
  bool operator==(const RecordRef&) const = default;
  // The record with RecordsLock held by the caller; null when it is gone.
  ParameterRecord* Get() const;
};

class TAcqform : public QWidget {
 public:
  explicit TAcqform(QWidget* parent = nullptr);
  void FormShow();
  void Timer1Timer();
  void TChClick();
  void FormClose();

  QLabel* Label1;
  QLabel* Panel1;
  QProgressBar* ProgressBar1;
  QPushButton* TCh;
  FormTimer* Timer1;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  RecordRef record_;
};

class TAcqBattform : public QWidget {
 public:
  explicit TAcqBattform(QWidget* parent = nullptr);
  void FormShow();
  void CSpinButton1UpClick();
  void CSpinButton1DownClick();
  void TChClick();
  void FormClose();
  // The engine's answer to a write of the battery value: a step pressed
  // since that write left, undone by its read-back, goes into the record
  // again for the next write.
  void WriteAnswered();

  QLabel* Label1;
  QLabel* Panel1;
  QWidget* CSpinButton1;
  QToolButton *CSpinButton1Up, *CSpinButton1Down;
  QPushButton* TCh;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Step(bool up);
  // Puts `value` into the record as the value to write, the restore point
  // first.
  void Ask(std::uint32_t value);
  RecordRef record_;
  // The value the last press stepped to, until the controller's value
  // catches up with it (the base of the next press meanwhile).
  std::optional<std::uint32_t> asked_;
};

class TFormChangeNumValue : public QDialog {
 public:
  explicit TFormChangeNumValue(QWidget* parent = nullptr);
  // The record edited; the opener sets it before showing.
  void SetEditedRecord(std::int32_t index) { EditedRecord = RecordRef::To(index); }
  RecordRef EditedRecord;

  void FormShow();
  void OutTimerTimer();
  void OkParamClick();
  void CancelChangeClick();
  void ExitButtonClick();
  void FormClose();
  // The key filter of txtNewValue; true when the key goes into the edit.
  bool txtNewValueKeyPress(char key);
  // The engine's answer to a write (accepted or refused): the field shows the
  // value the controller kept, selected, unless something was typed since Ok.
  void WriteAnswered();

  QLabel *lblNomeParametro, *lblEditValue, *lblScale, *lblScaleValue, *lblScaled, *lblDisplayedValue;
  QLineEdit* txtNewValue;
  QPushButton *OkParam, *CancelChange, *ExitButton;
  FormTimer* OutTimer;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  // Characters into the field at the caret, each judged as if typed.
  void InsertJudged(const QString& text);
  // The clipboard's text, judged so.
  void PasteValue();
  // Writes `text` to the edited record (the work of Ok).
  void Write(const QString& text);
  // The held Ok, once the engine is free: writes the text it confirmed
  // unless that is the value last written.
  void RunHeldOk();
  // A close asked while an Ok was held, once that Ok is over.
  void CloseIfAsked();
  bool writing_ = false;  // a write asked by Ok waits for its answer
  QString written_;       // the text of the last write asked
                          // (after a refusal, the value kept)
  RecordRef writtenTo_;   // the record that write went to
  std::int32_t writtenElement_ = -1;  // and the table element, or -1
  bool okHeld_ = false;   // Ok asked while the engine is busy: run at its end
  QString heldText_;      // the field's text when that Ok was asked
  bool closeAsked_ = false;  // Escape or Close came while an Ok was held
};

// The value the numeric dialog showed when it opened (Undo).
extern std::int32_t UndoValue;

class TPTabForm : public QWidget {
 public:
  explicit TPTabForm(QWidget* parent = nullptr);
  void SetTableRecord(std::int32_t index, bool editable) {
    TableRecord = RecordRef::To(index);
    TableEditable = editable ? 1 : 0;
  }
  RecordRef TableRecord;
  std::uint8_t TableEditable = 0;

  void FormShow();
  void RefreshTable();
  void GridSelectCell(int column, int row);
  void TChClick();
  void FormClose();

  QTableWidget* Grid;
  QPushButton* TCh;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::uint32_t length_ = 0;
};

// The number edit of TInsertValue: digits, backspace and one decimal
// separator (when decimals are allowed) are input; "-" toggles the sign; any
// other key is reported with code 0.
class NumEdit : public QLineEdit {
 public:
  explicit NumEdit(QWidget* parent = nullptr);
  double Max = 9999;
  int Decimals = 0;
  double Value() const;
  void SetValue(double value);
  std::function<void(int keyCode)> onKeyPress;  // 0 for a key not taken

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TInsertValue : public QDialog {
 public:
  explicit TInsertValue(QWidget* parent = nullptr);
  void FormShow();
  void EditKeyPress(int keyCode);

  QLabel* Label;
  NumEdit* Edit;
  QPushButton* Bok;

 protected:
  void showEvent(QShowEvent* event) override;
};

inline TAcqform* Acqform = nullptr;
inline TAcqBattform* AcqBattform = nullptr;
inline TFormChangeNumValue* FormChangeNumValue = nullptr;
inline TPTabForm* PTabForm = nullptr;
inline TInsertValue* InsertValue = nullptr;
