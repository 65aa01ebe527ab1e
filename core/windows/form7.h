#pragma once
// The message window: shows error and status texts without stopping the
// program, and counts repeats of the same error text.
//
// It blocks no window and leaves the keyboard where the technician put it.
// Appearing, it is placed where it does not cover the window that holds the
// keyboard (centred, else beside that window), else at least not the control
// in use there (beside it); only where no place on the screen leaves that
// control in sight does it take the keyboard, so that nothing is typed blind
// under it (asking again, a few times at most, while the window manager
// refuses it or hands it back to the covered window, and when the keyboard
// comes back there from elsewhere without the technician's click or key):
// Return or Escape then dismiss it and the keyboard goes back to that
// control, its text selected. Where the keyboard is comes from the
// program's own record (ui::WindowInUse), not from the window system at the
// instant it appears. It decides once:
// a new text in the open window takes nothing, and once the technician turns
// to another window the keyboard stays there. While open it stays above the
// window that holds the keyboard and moves off the control in use when it
// can. A status that may not be closed never takes the keyboard. Places
// beside a control lie clear of a band the other windows keep clear of
// (the Multi Window strip), where the screen fitter would move it back over
// the control.

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <string>

class QLabel;
class QPushButton;

class TForm7 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm7(QWidget* parent = nullptr);

  // Shows an error text; the same text again (or a text the shown one begins
  // with) counts as a repeat and adds "\r\nCounter: " and the count. Returns 0.
  std::int32_t ShowError(const std::string& text, const std::string& caption);
  // Shows an error text that belongs to `owner`, a window that may run
  // modally: the message window stays above it, takes input while it blocks
  // the others, and closes when it closes, so that no message of a closed
  // window is left under the main window. Only this message goes with the
  // window: the next ShowError or ShowStatus makes the message window its
  // own again. Null `owner`: ShowError.
  std::int32_t ShowErrorFor(QWidget* owner, const std::string& text, const std::string& caption);
  // Shows a status text; withoutOk 1 hides OK and keeps the user from closing
  // the window until HideStatus. Returns 0.
  std::int32_t ShowStatus(const std::string& text, const std::string& caption, std::uint8_t withoutOk);
  // Hides the window and lets the user close it again.
  bool HideStatus();

  // Hiding a window that holds the keyboard gives it back to the control it
  // was taken from (else to the window that held it last).
  void setVisible(bool visible) override;

  std::int32_t RepeatCount = 0;
  std::uint8_t NoClose = 0;

  QLabel* lblErrorre;
  QPushButton* cmdOK;

  // The text shown, as the program set it (cp1252).
  const std::string& ShownText() const { return shown_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  void cmdOKClick();
  void SetShownText(const std::string& text);
  // Shows the window if hidden; `mayTake`: it may take the keyboard as it appears.
  void ShowInSight(bool mayTake);
  // Keeps the open window above `keys`, the window that now holds the
  // keyboard, and off the control in use there where it can be.
  void StayInSight(QWidget* keys);
  // Moves the window off `control` when it lies over it and a place beside
  // it is free; false when it still lies over it.
  bool MoveOffControl(const QWidget* control);
  // Whether the window holds the keyboard, has asked for it, or lies over
  // the control in use of a program that has it: its hiding gives it back.
  bool HoldsKeyboard() const;
  void GiveKeyboardBack();
  // Asks for the keyboard over the control in use, while asks are left.
  void TakeKeyboard();
  void KeyboardNotGiven();
  // `window`, of ours and not the message, got the keyboard: the covered
  // window (the message asks again), or the technician's turn to another.
  void KeyboardMovedTo(const QWidget* window);
  // The covered window holds the keyboard: the message asks again where it
  // still lies over the control and the technician has not turned there.
  void TakeKeyboardAgain();
  // Gives `window` the keyboard, to `control` with its text selected when
  // not null.
  void GiveTo(QWidget* window, QWidget* control);
  std::int32_t ShowErrorText(const std::string& text, const std::string& caption);
  void SetOwner(QWidget* owner);
  void LetGoOfOwner();

  std::string shown_;
  QPointer<QWidget> owner_;
  // The control the window took the keyboard from (or lies over, to take it
  // when it comes back to its window), until it is dismissed or the
  // technician turns to another window.
  QPointer<QWidget> takenFrom_;
  // Asks for the keyboard left to this showing, and the technician's inputs
  // (ui::TechnicianInputs) at the last.
  int asksLeft_ = 0;
  std::uint64_t inputsAtAsk_ = 0;
  // Shown without taking the keyboard, and the keyboard has not moved since.
  bool shownWithoutKeys_ = false;
};

inline TForm7* Form7 = nullptr;

// Routes the program's message-window reports (ui::ShowInMessageWindow) to
// Form7, whichever instance the pointer holds when a report comes; with none,
// to standard error.
void InstallMessageWindowSink();
