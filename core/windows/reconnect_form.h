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

  QLabel* lblReconnect = nullptr;
  QPushButton* cmdReconnect = nullptr;
  QPushButton* cmdOk = nullptr;
  std::uint8_t Answer = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

inline TFormReConnect* FormReConnect = nullptr;
