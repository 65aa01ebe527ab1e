#pragma once
// The free-message transmitter: ten grid rows, each a frame with its period
// and a power button; the enabled rows go out from the window's timer thread.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "diagnostics/bus_tools/free_messages.h"

class QPushButton;
class QTableWidget;
namespace os {
class TimerThread;
}

struct FreeMsgHooks {
  std::function<int()> LatencySetting;            // empty: 100
  std::function<void(const CanFrame&)> Transmit;  // empty: the CAN front end, request flag 1
};
FreeMsgHooks& FreeMsgWindowHooks();

class TFCanOpenFreeMsg : public QWidget {
 public:
  explicit TFCanOpenFreeMsg(QWidget* parent = nullptr);
  ~TFCanOpenFreeMsg() override;

  void ButtonClick(int row);
  void SendMsg_10ms();
  // Only with the main window as sender: the timer thread goes.
  void FormClose(QObject* sender);
  os::TimerThread* FreeMsgTimerThread() const { return timer_.get(); }
  const FreeMessages& Slots() const { return messages_; }

  QTableWidget* GridFreeMsg;
  std::array<QPushButton*, kFreeMsgSlots> RowButtons{};

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void InsertButton(int row);
  FreeMessages messages_;
  std::unique_ptr<os::TimerThread> timer_;
};

inline TFCanOpenFreeMsg* FCanOpenFreeMsg = nullptr;
