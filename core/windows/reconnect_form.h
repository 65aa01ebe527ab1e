#pragma once
// The reconnect prompt: opened by the remote protocol's reply timer when the
// controller stays silent; Yes starts a new connection, No leaves the program
// offline.

#include <QWidget>
#include <cstdint>

class QLabel;
class QPushButton;

class TFormReConnect : public QWidget {
  Q_OBJECT
 public:
  explicit TFormReConnect(QWidget* parent = nullptr);

  // Shows the prompt over `owner`, the window it stands for (null: in the
  // middle of the screen): centred on it, on the screen, modal to the whole
  // program and kept above every window of it by the window manager, so that
  // no click on another window of the program can bury it. "Yes" has the
  // keyboard; Return or Space answers with the button that has it, Escape
  // answers No as its title bar's close button does.
  void ShowOver(QWidget* owner);

  QLabel* lblReconnect = nullptr;
  QPushButton* cmdReconnect = nullptr;
  QPushButton* cmdOk = nullptr;
  std::uint8_t Answer = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

inline TFormReConnect* FormReConnect = nullptr;
