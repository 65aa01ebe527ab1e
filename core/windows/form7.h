#pragma once
// The message window: shows error and status texts without stopping the
// program, and counts repeats of the same error text.
//
// It blocks no window, yet a message must be read: while it is open it stays
// above the window that holds the keyboard, following the keyboard to the
// window that comes back when a dialog closes. Where it lies over that
// window it takes the keyboard, so that what is typed is not lost in a
// window it hides; Return or Escape then dismiss it and the keyboard goes
// back. Where it lies clear of it, the keyboard stays where it is. A status
// that may not be closed neither follows nor takes the keyboard: nothing
// typed could dismiss it.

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

  // Hiding gives the keyboard back to the window it was taken from.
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
  void cmdOKClick() { HideStatus(); }
  void SetShownText(const std::string& text);
  void ShowInSight();
  // Keeps the open window above `keys`, the window that now holds the
  // keyboard, and takes the keyboard from it where it lies over it (true).
  bool KeepInSight(QWidget* keys);
  std::int32_t ShowErrorText(const std::string& text, const std::string& caption);
  void SetOwner(QWidget* owner);
  void LetGoOfOwner();

  std::string shown_;
  QPointer<QWidget> owner_;
  // The window the keyboard goes back to when the message is dismissed.
  QPointer<QWidget> keyboardWindow_;
};

inline TForm7* Form7 = nullptr;

// Routes the program's message-window reports (ui::ShowInMessageWindow) to
// Form7, whichever instance the pointer holds when a report comes.
void InstallMessageWindowSink();
