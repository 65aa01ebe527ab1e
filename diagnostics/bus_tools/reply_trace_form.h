#pragma once
// The trace replay window: loads an IXXAT trace, finds its file trigger,
// and when armed resends the selected frames, renamed, at their recorded
// offsets after each online trigger seen on the bus.

#include <QWidget>
#include <functional>
#include <filesystem>
#include <memory>

#include "diagnostics/bus_tools/replay_trace.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
namespace os {
class TimerThread;
}

// The online trigger the receive thread feeds (process-wide: a frame may
// arrive while the window goes).
ReplayOnline& ReplayOnlineInstance();

struct ReplayHooks {
  // How a frame goes out; empty: the CAN front end with request flag 0.
  std::function<void(const CanFrame&)> Transmit;
};
ReplayHooks& ReplayWindowHooks();

class TFReplyTrace : public QWidget {
 public:
  explicit TFReplyTrace(QWidget* parent = nullptr);
  ~TFReplyTrace() override;

  void FileClick();
  // sender: Btrigger toggles the arming; the window itself only restarts it.
  void BtriggerClick(QObject* sender);
  void PdoReplyTraceON();
  // Only with the main window as sender: the timer thread and the frames go.
  void FormClose(QObject* sender);
  // The per-frame hook of the received-frame processor (receive thread).
  static void Receive(const CanFrame& frame);

  std::size_t FramesToSend() const { return load_->frames.size(); }
  std::size_t FramesSent() const { return sent_; }
  os::TimerThread* ReplayTimerThread() const { return timer_.get(); }

  QLabel *LDescription, *Label1, *Label9, *Label3, *Label10, *LtotFrames, *Label4, *LframeToSend, *Label2,
      *LtriggerRow;
  QTableWidget *GridTrigger, *GridTriggerOnline, *GridResend;
  QPushButton *BLoad, *Btrigger;
  QProgressBar* Gauge;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ReplayPattern ReadPattern(QTableWidget* grid) const;
  ResendRows ReadResend() const;
  void PaintTriggers();
  void Load(const std::filesystem::path& path);

  std::unique_ptr<ReplayLoad> load_;
  std::size_t sent_ = 0;
  int tag_ = 0;
  std::unique_ptr<os::TimerThread> timer_;
};

inline TFReplyTrace* FReplyTrace = nullptr;
