#pragma once
// The routines every adapter driver offers the CAN front end. One driver per
// adapter kind; each loads its vendor library by file name from the program's
// folder, binds its entry points by name and maps the vendor's results to
// CanResult in one place. Qt-free.
//
// Drivers read the front end's state (CanFrontEnd::AdapterOpen,
// CanFrontEnd::CurrentAdapterKind, CanFrontEnd::ErrorFrameRecord) and report
// through LogCanFrame, ElaboraCan, CanFrontEnd::ErrorFrameCounter and
// CanFrontEnd::CommunicationError (core/can/front_end.h).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/can/can_types.h"

class CanDriver {
 public:
  virtual ~CanDriver() = default;
  virtual AdapterKind Kind() const = 0;

  // Loads and binds the vendor library; false when it is missing (front end: 50).
  virtual bool Load() = 0;
  // Opens one channel with the options this kind takes; 0, a CanResult, or -1
  // for a bit-rate index the driver cannot set (the front end keeps the low
  // byte, but a failure never reads as 0).
  virtual std::int32_t Open(const AdapterOpenArgs& args) = 0;
  virtual std::int32_t Transmit(const CanFrame& frame) = 0;
  // One pass over the adapter's receive queue (runs on the receive thread):
  // returns once the queue is empty. The front end calls it again at once
  // after a pass that logged frames and calls WaitForReceive after an empty
  // one, so a pass need not sleep. A read error goes to
  // CanFrontEnd::CommunicationError(2, code) and ends the pass; the front end
  // then leaves the driver alone until the user-interface thread has stopped
  // the adapter.
  virtual void Receive() = 0;
  // On the receive thread after an empty pass: returns once the adapter may
  // hold something to read (the vendor's notification), once `wakeFd` (the
  // front end's eventfd, only polled here) is readable, or after `limit`
  // (the front end gives kNoWaitLimit: a quiet bus must not wake the thread,
  // and a stop writes `wakeFd`). It may return early; it must not spin. The
  // default, for a driver without a notification, naps on `wakeFd`.
  virtual void WaitForReceive(std::chrono::milliseconds limit, int wakeFd);
  virtual void Close() = 0;
  // Kinds without an unload routine (Kvaser) answer false and keep the library.
  virtual bool HasUnload() const { return true; }
  virtual void Unload() {}

  virtual std::int32_t SetFilter(std::uint32_t /*first*/, std::uint32_t /*last*/, std::uint16_t /*mask*/,
                                 std::uint16_t /*a*/, std::uint16_t /*b*/) {
    return 0;
  }
  // Bus load in percent and the status byte (IXXAT only); others leave both.
  virtual std::int32_t ReadStatus(std::uint8_t& /*load*/, std::uint8_t& /*status*/) { return 0; }

  // The driver's own text for a code it produced itself (Intrepid, IXXAT V4
  // keep the vendor's full result behind the code); nullopt = the common table.
  // The front end asks only about the code of this driver's last failure: an
  // open, send, filter or status result, or the code its receive routine
  // passed to CommunicationError. Other codes (the front end's, the flash
  // library's) never reach it.
  virtual std::optional<std::string> OwnText(CanResult /*code*/) const { return std::nullopt; }
};

// A wait limit meaning none: only a descriptor ends the wait.
inline constexpr std::chrono::milliseconds kNoWaitLimit{-1};

// Waits until `fd` (the vendor's notification; -1: none) or `wakeFd` is
// readable, at most `limit` (kNoWaitLimit: no limit).
void WaitForEither(int fd, int wakeFd, std::chrono::milliseconds limit);

// The nap of a driver without a notification: 1 ms, or `limit` when shorter.
std::chrono::milliseconds NapLimit(std::chrono::milliseconds limit);

// A vendor whose notification is a blocking call ("wait until a frame can be
// read", with a time-out) made watchable beside the front end's eventfd: a
// watcher thread blocks in that call without a time limit and, when a frame
// is there, signals an eventfd of its own that Wait polls. It calls only when
// the receive thread asks (Wait, after a pass that emptied the queue) and
// again after a call that timed out, so a quiet bus wakes neither thread. A
// read pass and a call never overlap (ReadTurn): a read while the call waits
// could take the frame the call waits for and leave the call out on an empty
// queue. So each call answers one ask and ends on frames the next pass
// reads; a call wanted during a pass is made when the pass ends. The
// vendor's close ends a call in progress; Stop before it, Join after it.
class VendorWaitWatcher {
 public:
  enum class Outcome { Ready, TimedOut, Failed };
  // The vendor's wait for the next frame, with no time limit (kInfinite).
  using WaitCall = std::function<Outcome()>;

  VendorWaitWatcher();
  ~VendorWaitWatcher();
  VendorWaitWatcher(const VendorWaitWatcher&) = delete;
  VendorWaitWatcher& operator=(const VendorWaitWatcher&) = delete;

  // After a successful open; the first call answers the receive thread's first ask.
  void Start(WaitCall wait);
  // Receive thread, after an empty pass: asks for the next call and waits
  // until a frame is there, `wakeFd` is readable or `limit` passed. A call
  // that ended since the last Wait returned ends it at once, without an ask:
  // the pass that follows reads what that call found.
  void Wait(std::chrono::milliseconds limit, int wakeFd);

  // Held by the receive thread around each read pass of the driver. Not
  // granted while a call is out: the pass reads nothing then, and the call's
  // end wakes the next Wait. While granted, no call starts; the end of a
  // granted turn wakes the watcher only when it holds a call off.
  class ReadTurn {
   public:
    explicit ReadTurn(VendorWaitWatcher& watcher);
    ~ReadTurn();
    ReadTurn(const ReadTurn&) = delete;
    ReadTurn& operator=(const ReadTurn&) = delete;
    explicit operator bool() const { return granted_; }

   private:
    VendorWaitWatcher& watcher_;
    bool granted_;
  };

  // Before the vendor's close: no further calls.
  void Stop();
  // After the vendor's close, which ended a call in progress. Owner's thread,
  // while the receive thread is not in the driver.
  void Join();
  bool Running() const;
  // Vendor calls made since Start (tests).
  unsigned Calls() const;

  // Tests: the watcher's steps towards a call, each reported on its thread
  // with its lock let go, so that a test can set a read pass against them.
  // Asked: a call is wanted (asked for, or made again after a time-out); the
  // watcher looks for a read pass next. HeldOff: a read pass holds the call
  // off until the pass ends.
  enum class Step { Asked, HeldOff };
  void SetStepHookForTesting(std::function<void(Step)> hook);

  // After a failed or timed-out call the next one waits this long first, so a
  // vendor that refuses to wait is not called in a spin.
  static constexpr std::chrono::milliseconds kRetryAfterFailure{50};
  // The vendors' time-out argument for "no time limit".
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

 private:
  void Run();
  void Report(std::unique_lock<std::mutex>& lock, Step step);

  int fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable asked_;
  WaitCall wait_;
  bool wanted_ = false;
  bool calling_ = false;
  bool reading_ = false;  // a ReadTurn is granted
  bool heldOff_ = false;  // a call waits for that turn's end
  bool started_ = false;  // a thread runs or waits to be joined
  bool stop_ = false;
  unsigned calls_ = 0;
  std::function<void(Step)> stepHook_;
  std::thread thread_;
};

namespace CanFrontEnd {
// The driver loaded by the last SelectAdapter, or null (kind 7, nothing
// loaded, or unloaded). User-interface thread; a listing routine that has just
// called SelectAdapter reaches its freshly loaded driver here.
CanDriver* LoadedDriver();
}  // namespace CanFrontEnd

// One factory per kind, each in its driver's own file.
std::unique_ptr<CanDriver> MakeIfakDriver();
std::unique_ptr<CanDriver> MakeIxxatV2Driver();
std::unique_ptr<CanDriver> MakePeakDriver();
std::unique_ptr<CanDriver> MakeKvaserDriver();
std::unique_ptr<CanDriver> MakeVectorDriver();
std::unique_ptr<CanDriver> MakeIntrepidDriver();
std::unique_ptr<CanDriver> MakeIxxatV4Driver();

// The driver of a kind (kinds 1-6 and 8), or null.
std::unique_ptr<CanDriver> MakeDriver(AdapterKind kind);
