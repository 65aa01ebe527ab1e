// The CAN front end: adapter selection, open and close, the one send path,
// the one receive thread, bus statistics and the clean stop of a connection
// after an error.
//
// Threads: everything runs on the user-interface thread except Transmit,
// ErrorFrameCounter and CommunicationError, which the receive thread (and a
// driver's own threads) may call too. A CommunicationError raised off the
// user-interface thread is handed to it (one pending hand-off at a time) and
// the receive loop stops calling the driver meanwhile, so the receive thread
// never waits for itself and the adapter is never closed under its own
// receive routine.

#include "core/can/front_end.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/can/result_text.h"
#include "core/can/front_end_seams.h"
#include "core/can/front_end_testing.h"
#include "core/engine/main_globals.h"
#include "platform/os/ticks.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/ui_handoff.h"

namespace CanFrontEnd {

std::atomic<AdapterKind> CurrentAdapterKind{AdapterKind::None};
std::atomic<std::uint8_t> AdapterOpen{0};
AdapterOpenArgs AdapterArgs;
std::atomic<std::uint8_t> ReceiveThreadRun{0};
std::atomic<std::uint8_t> ReceiveThreadEnded{1};
std::atomic<double> TxBitCount{0.0};
std::atomic<std::uint32_t> ErrorFrameCount{0};
const CanFrame ErrorFrameRecord{0, 0, 8, {0, 0, 0, 0, 0, 0, 0, 0}};
std::atomic<std::uint8_t> CommErrorGuard{0};

namespace {

constexpr std::uint32_t kErrorFrameLimit = 999998;

// The loaded driver. Owned and replaced on the user-interface thread, and
// only while no receive thread runs; the senders and the receive loop read
// the pointer.
std::unique_ptr<CanDriver> g_driver;
std::atomic<CanDriver*> g_activeDriver{nullptr};

std::thread g_receiveThread;
std::atomic<std::thread::id> g_receiveThreadId{};
std::atomic<int> g_liveReceiveThreads{0};
thread_local bool t_insideDriverReceive = false;

// Set while a CommunicationError from another thread waits for the
// user-interface thread; the receive loop leaves the driver alone meanwhile.
std::atomic<bool> g_errorHandOffPending{false};
// Set when a receive pass threw; cleared by the next open.
std::atomic<bool> g_receiveFaulted{false};
// Held by a benchmark that fills the adapter's queue before draining it.
std::atomic<bool> g_receiveHeld{false};
std::atomic<bool> g_receiveHolding{false};
// Hand-offs queued before a test reset are dropped.
std::atomic<unsigned> g_generation{0};

// Which driver produced the last code that came from a driver: ResultText
// asks that driver for its own text of that code only.
struct DriverCode {
  bool valid = false;
  CanResult code = 0;
  const CanDriver* driver = nullptr;
};
std::mutex g_driverCodeMutex;
DriverCode g_driverCode;

std::atomic<ClearReplyReceivedHook> g_clearReplyReceived{nullptr};
std::atomic<PrepareMsgSocketHook> g_prepareMsgSocket{nullptr};

DriverFactory g_factory;

bool IsDriverKind(AdapterKind kind) {
  const auto k = static_cast<int>(kind);
  return k >= 1 && k <= 8 && kind != AdapterKind::NetworkLink;
}

bool IsKnownKind(AdapterKind kind) {
  const auto k = static_cast<int>(kind);
  return k >= 1 && k <= 8;
}

bool OnReceiveThread() { return g_receiveThreadId.load() == std::this_thread::get_id(); }

void RememberDriverCode(CanResult code, const CanDriver* driver) {
  std::lock_guard lock(g_driverCodeMutex);
  g_driverCode = {true, code, driver};
}

void ForgetDriverCode() {
  std::lock_guard lock(g_driverCodeMutex);
  g_driverCode = {};
}

// A driver's failure as a CanResult, remembered as that driver's own.
CanResult DriverFailure(std::int32_t result, const CanDriver* driver) {
  const CanResult code = ToCanResult(result);
  RememberDriverCode(code, driver);
  return code;
}

// A hook of another part of the program: its failure is reported and the
// stop goes on, so the adapter is always left in a known state.
template <typename Hook, typename... Args>
void CallSeam(const Hook& hook, Args... args) {
  if (!hook) return;
  try {
    hook(args...);
  } catch (...) {
    ui::ReportException(std::current_exception(), ui::ReportTo::MessageWindow);
  }
}

// Wakes the receive loop out of its wait: written after every change of the
// state the loop checks (stop, open, hold), drained by the loop after a wait.
int WakeFd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void WakeReceiveLoop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(WakeFd(), &one, sizeof one);
}

void DrainWake() {
  std::uint64_t value;
  [[maybe_unused]] auto n = read(WakeFd(), &value, sizeof value);
}

// Every change of the loop's flags writes the wake handle, so a wait needs no
// time limit: a quiet bus wakes the loop for nothing.
constexpr std::chrono::milliseconds kIdleWait = kNoWaitLimit;

void ReceiveLoop() {
  g_liveReceiveThreads.fetch_add(1);
  g_receiveThreadId.store(std::this_thread::get_id());
  while (ReceiveThreadRun.load(std::memory_order_acquire)) {
    CanDriver* driver = g_activeDriver.load(std::memory_order_acquire);
    g_receiveHolding.store(g_receiveHeld.load());
    if (g_receiveHolding.load() || !driver || !AdapterOpen.load() || g_errorHandOffPending.load() ||
        g_receiveFaulted.load()) {
      // Nothing can be read: channel closed, kind 7, or an error on its way
      // to the user-interface thread. A change of these wakes the wait.
      WaitForEither(-1, WakeFd(), kIdleWait);
      DrainWake();
      continue;
    }
    const std::uint64_t before = CanMonitor::LoggedFrames();
    t_insideDriverReceive = true;
    try {
      driver->Receive();
    } catch (...) {
      g_receiveFaulted.store(true);
      ui::PostToUi([error = std::current_exception()] { ui::ReportException(error, ui::ReportTo::MessageWindow); });
    }
    t_insideDriverReceive = false;
    // An empty pass: wait for the adapter's notification instead of polling.
    if (CanMonitor::LoggedFrames() == before && ReceiveThreadRun.load(std::memory_order_acquire) &&
        !g_receiveFaulted.load()) {
      try {
        driver->WaitForReceive(kIdleWait, WakeFd());
      } catch (...) {
        g_receiveFaulted.store(true);
        ui::PostToUi([error = std::current_exception()] { ui::ReportException(error, ui::ReportTo::MessageWindow); });
      }
      DrainWake();
    }
  }
  ReceiveThreadEnded.store(1, std::memory_order_release);
  g_liveReceiveThreads.fetch_sub(1);
}

// Starts the receive thread unless one runs; an ended one is joined first.
void StartReceiveThread() {
  if (ReceiveThreadRun.load() && g_receiveThread.joinable()) return;
  if (g_receiveThread.joinable()) g_receiveThread.join();
  ReceiveThreadRun.store(1, std::memory_order_release);
  ReceiveThreadEnded.store(0);
  g_receiveThread = std::thread(ReceiveLoop);
  g_receiveThreadId.store(g_receiveThread.get_id());
  pthread_setname_np(g_receiveThread.native_handle(), "can-receive");
}

// Ends the receive thread and waits for it (never called on it).
void EndReceiveThread() {
  ReceiveThreadRun.store(0, std::memory_order_release);
  WakeReceiveLoop();
  if (g_receiveThread.joinable()) g_receiveThread.join();
  g_receiveThreadId.store(std::thread::id{});
  ReceiveThreadEnded.store(1);
}

// Releases the loaded driver: its unload routine where it has one.
void DropDriver() {
  EndReceiveThread();
  if (g_driver && g_driver->HasUnload()) g_driver->Unload();
  g_activeDriver.store(nullptr);
  g_driver.reset();
  ForgetDriverCode();
}

// Runs fn on the user-interface thread later; dropped after a test reset.
void HandToUi(std::function<void()> fn) {
  const unsigned generation = g_generation.load();
  ui::PostToUi([generation, fn = std::move(fn)] {
    if (generation == g_generation.load()) fn();
    WakeReceiveLoop();  // the loop may go back to the driver now
  });
}

void RunCommunicationError(std::uint8_t level, CanResult code);

void HandErrorToUi(std::uint8_t level, CanResult code) {
  if (g_errorHandOffPending.exchange(true)) return;  // one pending at a time
  HandToUi([level, code] {
    RunCommunicationError(level, code);
    g_errorHandOffPending.store(false);
  });
}

void RunCommunicationError(std::uint8_t level, CanResult code) {
  Seams& seams = FrontEndSeams();
  if (CommErrorGuard.load()) return;
  const bool stopsAdapter = (level & (2 | 4 | 8)) != 0;
  if (stopsAdapter) CommErrorGuard.store(1);

  // Only level 1 says goodbye to the controller.
  if (AdapterOpen.load() && !CommErrorGuard.load() && seams.RemoteRequestId) {
    CanFrame goodbye;
    goodbye.identifier = seams.RemoteRequestId();
    goodbye.length = 3;
    goodbye.data[0] = 1;
    goodbye.data[1] = 0;
    goodbye.data[2] = seams.ControllerAddress ? seams.ControllerAddress() : 0;
    Transmit(0, goodbye);
    os::BusyWait(100);
  }

  CallSeam(seams.CloseParameterFileWindow);
  CallSeam(seams.ResetFreezeButton);
  CallSeam(seams.StopMainTimerThread);
  CallSeam(seams.ResetConnectionState);
  CallSeam(seams.MainWindowDisconnected);
  CallSeam(seams.HideParameterProgress);
  CallSeam(seams.MainWindowConnectEnabled);
  CallSeam(seams.WindowsForgetConnection);
  CallSeam(seams.ResetConnectionVariables);

  if (stopsAdapter) {
    CallSeam(seams.InfoBus, false);
    CallSeam(seams.StopMonitor);
    Stop();
  }
  if (level & (4 | 8)) {
    Unload();
    CallSeam(seams.MainWindowAdapterUnloaded);
  }
  if (level & 8) {
    // The program is closing: the guard stays set, so nothing is shown any more.
    CallSeam(seams.CloseTimerWindows);
    CallSeam(seams.DeleteMainTimerThread);
    CallSeam(seams.DeleteBenchTimerThread);
    CallSeam(seams.ScriviCfg);
    return;
  }
  if (code != 0) {
    ui::MessageDlg(ResultText(code), ui::MsgIcon::Error, ui::Ok);
    ForgetDriverCode();
  }
  if (CommErrorGuard.load()) {
    os::BusyWait(50);
    CommErrorGuard.store(0);
  }
}

// What already exists behind the seams: the main window's timer thread.
Seams DefaultSeams() {
  Seams seams;
  seams.StopMainTimerThread = [] {
    if (MainTimerThread) MainTimerThread->SetRunning(0);
  };
  seams.DeleteMainTimerThread = [] {
    if (!MainTimerThread) return;
    MainTimerThread->SetRunning(0);
    os::BusyWait(50);
    ::StopMainTimerThread();
  };
  return seams;
}

// Closing the main window shuts the connection, the adapter and the timer
// threads down for good.
void Shutdown() { CommunicationError(8, 0); }
[[maybe_unused]] const bool g_shutdownInstalled = [] {
  MainCloseShutdown = &Shutdown;
  return true;
}();

}  // namespace

Seams& FrontEndSeams() {
  static Seams seams = DefaultSeams();
  return seams;
}

void SetClearReplyReceivedHook(ClearReplyReceivedHook hook) { g_clearReplyReceived.store(hook); }
void SetPrepareMsgSocketHook(PrepareMsgSocketHook hook) { g_prepareMsgSocket.store(hook); }

CanResult ToCanResult(std::int32_t driverResult) {
  if (driverResult == 0) return 0;
  const auto low = static_cast<CanResult>(driverResult & 0xFF);
  return low != 0 ? low : CanResult{255};
}

CanResult SelectAdapter(AdapterKind kind) {
  if (AdapterOpen.load()) {
    Stop();
    Unload();
  }
  // Never two receive threads, and the old driver is released before another
  // one is loaded.
  DropDriver();
  g_receiveFaulted.store(false);
  CurrentAdapterKind.store(kind);
  if (!IsKnownKind(kind)) return 12;
  if (IsDriverKind(kind)) {
    std::unique_ptr<CanDriver> driver = g_factory ? g_factory(kind) : MakeDriver(kind);
    if (!driver || !driver->Load()) return 50;
    g_driver = std::move(driver);
    g_activeDriver.store(g_driver.get());
  }
  StartReceiveThread();
  CallSeam(FrontEndSeams().EnableDetach, true);
  return 0;
}

CanResult Start(std::uint16_t device, std::uint8_t bitRate, std::uint32_t hardware, std::uint8_t channel,
                std::uint8_t spare, std::uint8_t errorFrames, std::uint8_t extendedIds) {
  AdapterArgs = {device, bitRate, hardware, channel, spare, errorFrames, extendedIds};
  const AdapterKind kind = CurrentAdapterKind.load();
  if (!IsKnownKind(kind)) return 12;
  if (kind == AdapterKind::NetworkLink) {
    AdapterOpen.store(1);
    return 0;
  }
  CanDriver* driver = g_activeDriver.load();
  if (!driver) return 50;  // the kind's library did not load
  g_receiveFaulted.store(false);
  const std::int32_t result = driver->Open(AdapterArgs);
  if (result != 0) return DriverFailure(result, driver);
  AdapterOpen.store(1);
  WakeReceiveLoop();
  return 0;
}

bool Restart() {
  const AdapterOpenArgs& a = AdapterArgs;
  const CanResult result = Start(a.device, a.bitRate, a.hardware, a.channel, a.spare, a.errorFrames, a.extendedIds);
  if (result != 0) {
    CommunicationError(2, result);
    return true;
  }
  CallSeam(FrontEndSeams().InfoBus, true);
  AdapterOpen.store(1);
  StartReceiveThread();
  return false;
}

void Stop() {
  if (OnReceiveThread()) {
    // Not under the running receive routine: the user-interface thread stops.
    g_errorHandOffPending.store(true);
    HandToUi([] {
      Stop();
      g_errorHandOffPending.store(false);
    });
    return;
  }
  if (!AdapterOpen.load()) return;
  AdapterOpen.store(0);
  EndReceiveThread();
  if (CanDriver* driver = g_activeDriver.load()) driver->Close();
}

void Unload() {
  if (OnReceiveThread()) {
    HandToUi([] { Unload(); });
    return;
  }
  // Never unload a library under an open channel or a running receive routine.
  if (AdapterOpen.load()) Stop();
  EndReceiveThread();
  if (g_driver && g_driver->HasUnload()) {
    g_driver->Unload();
    g_activeDriver.store(nullptr);
    g_driver.reset();
  }
  AdapterOpen.store(0);
  CallSeam(FrontEndSeams().EnableDetach, false);
}

CanResult Transmit(std::uint8_t keepReplyFlag, const CanFrame& frame) {
  if (keepReplyFlag == 0) {
    if (auto clear = g_clearReplyReceived.load()) clear();
  }
  if (!AdapterOpen.load()) return 0;
  CanFrame sent = frame;
  if (sent.length > 8) sent.length = 8;

  const AdapterKind kind = CurrentAdapterKind.load();
  std::int32_t result = 0;
  CanDriver* driver = nullptr;
  if (kind == AdapterKind::NetworkLink) {
    if (auto prepare = g_prepareMsgSocket.load()) prepare(4, sent, 5, 0.0);
  } else if (!IsKnownKind(kind)) {
    return 12;
  } else {
    driver = g_activeDriver.load();
    result = driver ? driver->Transmit(sent) : 50;
  }
  TxBitCount.fetch_add(FrameBits(sent), std::memory_order_relaxed);
  if (result != 0) CommunicationError(2, driver ? DriverFailure(result, driver) : ToCanResult(result));
  return 0;
}

CanResult SetAcceptanceFilter(std::uint32_t first, std::uint32_t last, std::uint16_t mask, std::uint16_t a,
                              std::uint16_t b) {
  CanDriver* driver = g_activeDriver.load();
  if (!driver) return 0;
  const std::int32_t result = driver->SetFilter(first, last, mask, a, b);
  if (result == 0) return 0;
  const CanResult code = DriverFailure(result, driver);
  CommunicationError(2, code);
  return code;
}

std::uint32_t ErrorFrameCounter(std::uint8_t mode) {
  if (mode == 0) {
    ErrorFrameCount.store(0);
    return 0;
  }
  std::uint32_t count = ErrorFrameCount.load();
  if (mode == 2) return count;
  while (count < kErrorFrameLimit && !ErrorFrameCount.compare_exchange_weak(count, count + 1)) {
  }
  return count < kErrorFrameLimit ? count + 1 : count;
}

void ReadBusStatus(std::uint8_t& load, std::uint8_t& status, std::uint32_t& errorFrames) {
  const AdapterKind kind = CurrentAdapterKind.load();
  CanDriver* driver = g_activeDriver.load();
  // Only an open channel has a bus to report on.
  if ((kind == AdapterKind::IxxatV2 || kind == AdapterKind::IxxatV4) && driver && AdapterOpen.load()) {
    const std::int32_t result = driver->ReadStatus(load, status);
    if (result != 0) CommunicationError(2, DriverFailure(result, driver));
  }
  errorFrames = ErrorFrameCounter(2);
}

void CommunicationError(std::uint8_t level, CanResult code) {
  if (CommErrorGuard.load()) return;
  if (ui::OnUiThread()) {
    RunCommunicationError(level, code);
    return;
  }
  // A driver's receive routine reporting a read error: the code is its own.
  if (t_insideDriverReceive && code != 0)
    if (const CanDriver* driver = g_activeDriver.load()) RememberDriverCode(code, driver);
  HandErrorToUi(level, code);
}

std::string ResultText(CanResult code) {
  {
    std::lock_guard lock(g_driverCodeMutex);
    const CanDriver* driver = g_activeDriver.load();
    if (g_driverCode.valid && g_driverCode.code == code && g_driverCode.driver == driver && driver)
      if (std::optional<std::string> own = driver->OwnText(code)) return *own;
  }
  return CanResultText(code);
}

void SetDriverFactoryForTesting(DriverFactory factory) { g_factory = std::move(factory); }

void ResetForTesting() {
  g_generation.fetch_add(1);
  const bool wasOpen = AdapterOpen.exchange(0) != 0;
  EndReceiveThread();
  if (wasOpen)
    if (CanDriver* driver = g_activeDriver.load()) driver->Close();
  DropDriver();
  CurrentAdapterKind.store(AdapterKind::None);
  AdapterArgs = {};
  TxBitCount.store(0.0);
  RxBitCount.store(0.0);
  ErrorFrameCount.store(0);
  CommErrorGuard.store(0);
  g_errorHandOffPending.store(false);
  g_receiveFaulted.store(false);
  g_receiveHeld.store(false);
  FrontEndSeams() = DefaultSeams();
  g_clearReplyReceived.store(nullptr);
  g_prepareMsgSocket.store(nullptr);
  SetElaboraCanHook(nullptr);
  CanMonitor::SetStoreHook(nullptr);
  CanMonitor::SetForwardFrameToMaster(nullptr);
  CanMonitor::RefTimeRequest.store(0);
  CanMonitor::RefTime.store(0.0);
}

bool HoldReceiveForTesting(bool hold) {
  g_receiveHeld.store(hold);
  WakeReceiveLoop();
  if (!hold) return true;
  // Wait (a bounded while) until the loop is outside the driver.
  for (int i = 0; i < 2000 && !g_receiveHolding.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return g_receiveHolding.load() || LiveReceiveThreads() == 0;
}

CanDriver* LoadedDriver() { return g_driver.get(); }

int LiveReceiveThreads() { return g_liveReceiveThreads.load(); }

}  // namespace CanFrontEnd
