// Stand-in of the IXXAT VCI version 2 library ("vci11un6") over the virtual
// bus. A prepared board owns one bus endpoint (opened at the first
// VCI_InitCan) and a library thread that sorts what the bus delivers into the
// board's receive queues and buffers and runs the receive callback. A board is
// used by one holder at a time, across processes too (a lock file per board).

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"
#include "vendors/common/vendor_control.h"
#include "vendors/ixxat_v2/board_settings.h"
#include "vendors/ixxat_v2/sja1000.h"
#include "vendors/ixxat_v2/vci2_api.h"

namespace {

using ixxat_v2::kVendor;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxQueues = 16;
constexpr std::size_t kMaxBuffers = 32;

struct Assignment {
  std::uint8_t mode;
  std::uint32_t id;
  std::uint32_t mask;
};

struct Queue {
  std::uint8_t type = VCI_TX_QUE;
  std::uint16_t size = 0;
  std::uint16_t limit = 0;      // callback delivery: objects per call
  std::uint16_t timeoutMs = 0;  // callback delivery of fewer objects after this wait
  std::uint32_t timeStampUs = 1000;
  std::vector<Assignment> assignments;
  std::deque<VCI_CAN_OBJ> objects;
  std::uint64_t lost = 0;       // frames lost since the last overrun object
  Clock::time_point oldest{};   // when the first waiting object arrived

  bool Accepts(std::uint32_t id) const {
    bool accepted = false;
    for (const Assignment& a : assignments)
      if ((id & a.mask) == (a.id & a.mask)) accepted = a.mode == VCI_ACCEPT;
    return accepted;
  }
};

struct Buffer {
  std::uint8_t type = VCI_RX_BUF;
  std::uint32_t id = 0;
  std::uint8_t data[8] = {};
  std::uint8_t length = 0;
  int updates = 0;
};

class Board : public std::enable_shared_from_this<Board> {
 public:
  Board(std::uint16_t handle, std::uint16_t type, std::uint16_t index, std::string bus,
        vendor::DeviceLock lock, VCI_t_UsrIntHdlr onInterrupt, VCI_t_UsrRxIntHdlr onReceive)
      : handle_(handle), type_(type), index_(index), bus_(std::move(bus)), lock_(std::move(lock)),
        onInterrupt_(onInterrupt), onReceive_(onReceive), base_(Clock::now()) {}

  // The library thread keeps the board alive until it ends, also when the
  // board is cancelled from inside its own callback.
  void StartPump() {
    pump_ = std::thread([self = shared_from_this()] { self->Pump(); });
  }

  // Ends the library thread (waiting for a running callback unless called from
  // it) and leaves the bus.
  void Cancel() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      if (endpoint_) endpoint_->Close();  // ends the library thread's wait at once
    }
    wake_.notify_all();
    if (pump_.joinable()) {
      if (pump_.get_id() == std::this_thread::get_id())
        pump_.detach();  // cancelled from its own callback: it ends when the callback returns
      else
        pump_.join();
    }
    std::unique_ptr<canbus::Endpoint> endpoint;
    {
      std::lock_guard lock(mutex_);
      endpoint = std::move(endpoint_);
      endpointView_.store(nullptr);
    }
    if (endpoint) endpoint->Close();
    lock_.Release();
  }

  std::uint16_t Type() const { return type_; }
  std::uint16_t Index() const { return index_; }

  int InitCan(std::uint8_t bt0, std::uint8_t bt1, std::uint8_t mode) {
    const std::uint32_t rate = ixxat_common::BitRateOfTiming(bt0, bt1);
    if (rate == 0) return VCI_PARA_ERR;
    const bool echo = (mode & VCI_MODE_ECHO) != 0;
    std::lock_guard lock(mutex_);
    if (endpoint_ && echo && !endpointEchoes_) {
      // Echo asked of a board opened without it: a new endpoint that hears
      // its own frames. The library thread may still be inside the old one's
      // wait, so that one is closed and kept until the board goes.
      endpoint_->Close();
      retired_.push_back(std::move(endpoint_));
      endpointView_.store(nullptr);
    }
    if (!endpoint_) {
      canbus::EndpointOptions options;
      options.bus = bus_;
      options.bitRate = rate;
      // Own frames only where the echo mode wants them: without it each frame
      // sent would wake the library thread only to be dropped, and that
      // thread's wake-ups are what a reply waits for.
      options.receiveOwn = echo;
      options.errorFrames = true;
      // The adapter's own receive FIFO, in front of the program's queues.
      options.receiveDepth = static_cast<std::size_t>(
          std::clamp<std::int64_t>(vendor::SettingInt(kVendor, "fifo", 4096), 1, 1 << 20));
      endpoint_ = canbus::Endpoint::Open(options);
      if (!endpoint_) return VCI_HWSW_ERR;
      endpointEchoes_ = echo;
      endpointView_.store(endpoint_.get());
      wake_.notify_all();
    } else if (endpoint_->BitRate() != rate && !endpoint_->SetBitRate(rate)) {
      return VCI_HWSW_ERR;
    }
    bt0_ = bt0;
    bt1_ = bt1;
    mode_ = mode;
    started_ = false;
    accCode_ = 0;
    accMask_ = 0;
    return VCI_OK;
  }

  int SetAccMask(std::uint32_t code, std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    accCode_ = code;
    accMask_ = mask;
    return VCI_OK;
  }

  int Start(bool start) {
    std::lock_guard lock(mutex_);
    if (start && !endpoint_) return VCI_ERR;  // never initialised
    started_ = start;
    return VCI_OK;
  }

  int ReadCanInfo(VCI_CAN_INFO* info) {
    std::lock_guard lock(mutex_);
    *info = VCI_CAN_INFO{bt0_, bt1_, mode_, static_cast<std::uint8_t>(started_ ? 1 : 0), accCode_, accMask_,
                         endpoint_ ? endpoint_->BitRate() : 0};
    return VCI_OK;
  }

  int ReadCanStatus(VCI_CAN_STS* status) {
    std::lock_guard lock(mutex_);
    std::uint8_t sts = started_ ? 0 : VCI_STS_INIT;
    if (overrunLatched_) sts |= VCI_STS_OVERRUN;
    overrunLatched_ = false;
    if (busState_ == canbus::BusFrame::Warning || busState_ == canbus::BusFrame::Passive) sts |= VCI_STS_WARNING;
    if (busState_ == canbus::BusFrame::BusOff) sts |= VCI_STS_BUSOFF;
    status->sts = sts;
    status->bus_load = static_cast<std::uint8_t>(endpoint_ ? std::clamp(endpoint_->BusLoadPercent(), 0, 100) : 0);
    return VCI_OK;
  }

  int ConfigQueue(std::uint8_t type, std::uint16_t size, std::uint16_t limit, std::uint16_t timeoutMs,
                  std::uint16_t timeStampUs, std::uint16_t* handle) {
    if ((type != VCI_TX_QUE && type != VCI_RX_QUE) || size == 0) return VCI_PARA_ERR;
    std::lock_guard lock(mutex_);
    if (queues_.size() >= kMaxQueues) return VCI_RES_ERR;
    Queue q;
    q.type = type;
    q.size = size;
    q.limit = limit;
    q.timeoutMs = timeoutMs;
    q.timeStampUs = timeStampUs == 0 ? 1000 : timeStampUs;
    queues_.push_back(std::move(q));
    *handle = static_cast<std::uint16_t>(queues_.size() - 1);
    return VCI_OK;
  }

  int AssignRxQueObj(std::uint16_t queue, std::uint8_t mode, std::uint32_t id, std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    if (queue >= queues_.size() || queues_[queue].type != VCI_RX_QUE) return VCI_QUE_ERR;
    if (mode != VCI_ACCEPT && mode != VCI_REJECT) return VCI_PARA_ERR;
    queues_[queue].assignments.push_back({mode, id, mask});
    return VCI_OK;
  }

  int Transmit(std::uint16_t queue, std::uint32_t id, std::uint8_t length, const std::uint8_t* data) {
    if (length > 8 || (length > 0 && !data)) return VCI_PARA_ERR;
    std::lock_guard lock(mutex_);
    if (queue >= queues_.size() || queues_[queue].type != VCI_TX_QUE) return VCI_QUE_ERR;
    const bool extended = (mode_ & VCI_MODE_EXTENDED) != 0;
    if (id > (extended ? 0x1FFFFFFFu : 0x7FFu)) return VCI_PARA_ERR;
    if (!started_ || !endpoint_) return VCI_TX_ERR;
    canbus::BusFrame f;
    f.id = id;
    f.flags = extended ? canbus::BusFrame::Extended : 0;
    f.length = length;
    if (length) std::memcpy(f.data, data, length);
    return endpoint_->Send(f) ? VCI_OK : VCI_TX_ERR;
  }

  int ReadQueue(std::uint16_t queue, std::uint16_t count, VCI_CAN_OBJ* out) {
    std::lock_guard lock(mutex_);
    if (queue >= queues_.size() || queues_[queue].type != VCI_RX_QUE) return VCI_QUE_ERR;
    Queue& q = queues_[queue];
    int n = 0;
    while (n < count && !q.objects.empty()) {
      out[n++] = q.objects.front();
      q.objects.pop_front();
    }
    NoteLoss(q, 0);  // a loss is reported as soon as there is room
    if (n > 0) wake_.notify_all();
    return n;
  }

  int ConfigBuffer(std::uint8_t type, std::uint32_t id, std::uint16_t* handle) {
    if (type != VCI_RX_BUF && type != VCI_RMT_BUF) return VCI_PARA_ERR;
    std::lock_guard lock(mutex_);
    if (buffers_.size() >= kMaxBuffers) return VCI_RES_ERR;
    Buffer b;
    b.type = type;
    b.id = id;
    buffers_.push_back(b);
    *handle = static_cast<std::uint16_t>(buffers_.size() - 1);
    return VCI_OK;
  }

  int ReConfigBuffer(std::uint16_t buffer, std::uint8_t type, std::uint32_t id) {
    if (type != VCI_RX_BUF && type != VCI_RMT_BUF) return VCI_PARA_ERR;
    std::lock_guard lock(mutex_);
    if (buffer >= buffers_.size()) return VCI_PARA_ERR;
    buffers_[buffer] = Buffer{};
    buffers_[buffer].type = type;
    buffers_[buffer].id = id;
    return VCI_OK;
  }

  int ReadBuffer(std::uint16_t buffer, std::uint8_t* data, std::uint8_t* length) {
    std::lock_guard lock(mutex_);
    if (buffer >= buffers_.size()) return VCI_PARA_ERR;
    Buffer& b = buffers_[buffer];
    const int updates = b.updates;
    if (updates > 0) {
      if (data) std::memcpy(data, b.data, b.length);
      if (length) *length = b.length;
    }
    b.updates = 0;
    return updates;
  }

  // Back to a freshly prepared board: controller stopped, queues and buffers gone.
  void Reset() {
    std::lock_guard lock(mutex_);
    started_ = false;
    accCode_ = accMask_ = 0;
    queues_.clear();
    buffers_.clear();
  }

  void Info(VCI_BOARD_INFO* info) const {
    std::memset(info, 0, sizeof *info);
    info->board_type = type_;
    info->board_index = index_;
    info->can_count = 1;
    std::snprintf(info->name, sizeof info->name, "IXXAT board %u/%u", type_, index_);
  }

 private:
  std::uint32_t TimeStamp(const canbus::BusFrame& f, const Queue& q) const {
    const std::int64_t ns = f.timeNs - std::chrono::duration_cast<std::chrono::nanoseconds>(base_.time_since_epoch()).count();
    return static_cast<std::uint32_t>(std::max<std::int64_t>(ns, 0) / 1000 / q.timeStampUs);
  }

  // Adds `lost` frames to the queue's loss and, with room, reports the loss
  // as one overrun object ahead of what follows. Caller holds the mutex.
  void NoteLoss(Queue& q, std::uint64_t lost) {
    q.lost += lost;
    if (q.lost == 0 || q.objects.size() >= q.size) return;
    VCI_CAN_OBJ o{};
    o.sts = VCI_OBJ_OVERRUN;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(q.lost, 0xFFFFFFFFu));
    std::memcpy(o.data, &count, 4);
    o.len_rtr = 4;
    o.time_stamp = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - base_).count() / q.timeStampUs);
    Push(q, o);
    q.lost = 0;
  }

  void Push(Queue& q, const VCI_CAN_OBJ& o) {
    if (q.objects.empty()) q.oldest = Clock::now();
    q.objects.push_back(o);
  }

  // Puts one object into a receive queue, or counts it lost. Caller holds the mutex.
  void Offer(Queue& q, const VCI_CAN_OBJ& o) {
    NoteLoss(q, 0);
    if (q.objects.size() >= q.size) {
      q.lost += 1;
      overrunLatched_ = true;
      return;
    }
    Push(q, o);
  }

  // Sorts one thing from the bus into the queues and buffers. Caller holds the mutex.
  void Sort(const canbus::BusFrame& f) {
    const bool errorObjects = (mode_ & VCI_MODE_ERRFRAMES) != 0;
    VCI_CAN_OBJ o{};
    if (f.kind == canbus::BusFrame::BusState) {
      busState_ = static_cast<canbus::BusFrame::State>(f.state);
      if (!errorObjects || !started_) return;
      o.sts = VCI_OBJ_BUSSTATE;
      o.len_rtr = 1;
      o.data[0] = f.state == canbus::BusFrame::BusOff ? VCI_STS_BUSOFF
                  : f.state == canbus::BusFrame::Active ? 0
                                                        : VCI_STS_WARNING;
    } else if (f.kind == canbus::BusFrame::ErrorFrame) {
      if (!errorObjects || !started_) return;
      o.sts = VCI_OBJ_ERRFRAME;
    } else {
      if (!started_) return;
      if ((f.flags & canbus::BusFrame::Own) && !(mode_ & VCI_MODE_ECHO)) return;
      if ((f.id & accMask_) != (accCode_ & accMask_)) return;
      o.id = f.id;
      o.len_rtr = static_cast<std::uint8_t>(std::min<std::uint8_t>(f.length, 8) |
                                            ((f.flags & canbus::BusFrame::Remote) ? VCI_OBJ_RTR : 0));
      std::memcpy(o.data, f.data, 8);
      for (Buffer& b : buffers_) {
        if (b.id != f.id || (f.flags & canbus::BusFrame::Remote)) continue;
        std::memcpy(b.data, f.data, 8);
        b.length = std::min<std::uint8_t>(f.length, 8);
        ++b.updates;
      }
    }
    for (Queue& q : queues_) {
      if (q.type != VCI_RX_QUE) continue;
      if (o.sts == 0 && !q.Accepts(o.id)) continue;
      VCI_CAN_OBJ stamped = o;
      stamped.time_stamp = TimeStamp(f, q);
      Offer(q, stamped);
    }
  }

  // Objects due for the receive callback, per queue. Caller holds the mutex.
  std::vector<std::pair<std::uint16_t, std::vector<VCI_CAN_OBJ>>> TakeForCallback() {
    std::vector<std::pair<std::uint16_t, std::vector<VCI_CAN_OBJ>>> due;
    if (!onReceive_) return due;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < queues_.size(); ++i) {
      Queue& q = queues_[i];
      if (q.type != VCI_RX_QUE || q.limit == 0 || q.objects.empty()) continue;
      const bool full = q.objects.size() >= q.limit;
      const bool waited = q.timeoutMs > 0 && now - q.oldest >= std::chrono::milliseconds(q.timeoutMs);
      if (!full && !waited) continue;
      due.emplace_back(static_cast<std::uint16_t>(i), std::vector<VCI_CAN_OBJ>(q.objects.begin(), q.objects.end()));
      q.objects.clear();
      NoteLoss(q, 0);
    }
    return due;
  }

  // A polled receive queue that takes frames and has no room left: the
  // adapter then keeps further frames in its own FIFO (the endpoint's queue)
  // until the program reads, and loses them only when that FIFO is full.
  // Caller holds the mutex.
  bool PolledQueueFull() const {
    if (!started_) return false;
    for (const Queue& q : queues_) {
      if (q.type != VCI_RX_QUE || (onReceive_ && q.limit > 0) || q.assignments.empty()) continue;
      if (q.objects.size() >= q.size) return true;
    }
    return false;
  }

  // A receive queue fed to the callback that has no room left: the rest stays
  // in the adapter's FIFO until the callback has taken the queue, so a sweep
  // of the FIFO never overruns a queue the callback would have emptied.
  // Caller holds the mutex.
  bool CallbackQueueFull() const {
    if (!onReceive_) return false;
    for (const Queue& q : queues_)
      if (q.type == VCI_RX_QUE && q.limit > 0 && q.objects.size() >= q.size) return true;
    return false;
  }

  // Frames the adapter's FIFO lost: counted into every receive queue. Caller holds the mutex.
  void CollectOverruns(canbus::Endpoint& endpoint) {
    if (const std::uint64_t lost = endpoint.TakeOverruns()) {
      overrunLatched_ = true;
      for (Queue& q : queues_)
        if (q.type == VCI_RX_QUE) NoteLoss(q, lost);
    }
  }

  void Pump() {
    using namespace std::chrono_literals;
    // The driver's own thread: no timer slack on its waits for the bus.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    prctl(PR_SET_NAME, "vci-pump", 0, 0, 0);  // told apart in the process's thread list
    for (;;) {
      canbus::Endpoint* endpoint = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, 200ms, [this] { return stop_ || (endpointView_.load() != nullptr && !PolledQueueFull()); });
        if (stop_) return;
        endpoint = endpointView_.load();
        if (endpoint && PolledQueueFull()) {
          CollectOverruns(*endpoint);
          continue;
        }
      }
      if (!endpoint) continue;
      canbus::BusFrame f;
      const canbus::ReceiveResult got = endpoint->Receive(f, 200ms);
      std::vector<std::pair<std::uint16_t, std::vector<VCI_CAN_OBJ>>> due;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        CollectOverruns(*endpoint);
        if (got == canbus::ReceiveResult::Frame) {
          Sort(f);
          // Take what else is waiting while the lock is held and there is room.
          for (int i = 0; i < 256 && !PolledQueueFull() && !CallbackQueueFull() &&
                          endpoint->Receive(f, std::chrono::nanoseconds(0)) == canbus::ReceiveResult::Frame;
               ++i)
            Sort(f);
        }
        due = TakeForCallback();
      }
      // A closed endpoint that was not replaced: do not spin on it.
      if (got == canbus::ReceiveResult::Closed && endpointView_.load() == endpoint) std::this_thread::sleep_for(10ms);
      // The board's interrupt: frames reached its queues.
      if (got == canbus::ReceiveResult::Frame && onInterrupt_) onInterrupt_(handle_);
      for (auto& [queue, objects] : due) {
        for (std::size_t at = 0; at < objects.size(); at += 0xFFFF) {
          const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(objects.size() - at, 0xFFFF));
          onReceive_(queue, n, objects.data() + at);
        }
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
    }
  }


  const std::uint16_t handle_;
  const std::uint16_t type_;
  const std::uint16_t index_;
  const std::string bus_;
  vendor::DeviceLock lock_;
  const VCI_t_UsrIntHdlr onInterrupt_;
  const VCI_t_UsrRxIntHdlr onReceive_;
  const Clock::time_point base_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::unique_ptr<canbus::Endpoint> endpoint_;
  bool endpointEchoes_ = false;  // endpoint_ hears its own frames
  std::vector<std::unique_ptr<canbus::Endpoint>> retired_;  // closed, kept until the board goes
  std::atomic<canbus::Endpoint*> endpointView_{nullptr};
  std::uint8_t bt0_ = 0, bt1_ = 0, mode_ = 0;
  bool started_ = false;
  std::uint32_t accCode_ = 0, accMask_ = 0;
  bool overrunLatched_ = false;
  canbus::BusFrame::State busState_ = canbus::BusFrame::Active;
  std::vector<Queue> queues_;
  std::vector<Buffer> buffers_;
  std::thread pump_;
};

std::mutex g_boardsMutex;
std::map<std::uint16_t, std::shared_ptr<Board>> g_boards;
std::uint16_t g_nextHandle = 1;

std::shared_ptr<Board> FindBoardHandle(std::uint16_t handle) {
  std::lock_guard lock(g_boardsMutex);
  auto it = g_boards.find(handle);
  return it == g_boards.end() ? nullptr : it->second;
}

int Prepare(std::uint16_t type, std::uint16_t index, const std::string& bus, VCI_t_UsrIntHdlr onInterrupt,
            VCI_t_UsrRxIntHdlr onReceive) {
  const std::string busName = bus.empty() ? canbus::DefaultBusName() : bus;
  // One holder per board, across processes too.
  auto lock = vendor::DeviceLock::Take(busName, "ixxat_v2", std::to_string(type) + "-" + std::to_string(index));
  if (!lock) return VCI_RES_ERR;  // the board is held by another user
  std::lock_guard guard(g_boardsMutex);
  if (g_boards.size() >= 64) return VCI_RES_ERR;
  while (g_boards.count(g_nextHandle) || g_nextHandle == 0 || g_nextHandle > 0x7FFF)
    g_nextHandle = static_cast<std::uint16_t>(g_nextHandle >= 0x7FFF ? 1 : g_nextHandle + 1);
  const std::uint16_t handle = g_nextHandle++;
  auto board = std::make_shared<Board>(handle, type, index, busName, std::move(lock), onInterrupt, onReceive);
  board->StartPump();
  g_boards[handle] = std::move(board);
  return handle;
}

void CancelAll() {
  std::map<std::uint16_t, std::shared_ptr<Board>> boards;
  {
    std::lock_guard lock(g_boardsMutex);
    boards.swap(g_boards);
  }
  for (auto& [handle, board] : boards) board->Cancel();
}

// Boards left prepared when the program ends are cancelled while the library
// is still whole.
struct CancelAtExit {
  ~CancelAtExit() { CancelAll(); }
} g_cancelAtExit;

#define VCI_FAIL_POINT(name) \
  if (auto injected = vendor::InjectedFailure(kVendor, name)) return static_cast<int>(*injected)

#define VCI_BOARD(handle)                               \
  std::shared_ptr<Board> board = FindBoardHandle(handle); \
  if (!board) return VCI_PARA_ERR

}  // namespace

extern "C" {

int VCI2_PrepareBoard(std::uint16_t boardType, std::uint16_t boardIndex, char* infoText, std::uint16_t infoLength,
                      VCI_t_UsrIntHdlr onInterrupt, VCI_t_UsrRxIntHdlr onReceive, VCI_t_UsrExcHdlr) {
  VCI_FAIL_POINT("VCI2_PrepareBoard");
  // A registered board brings its name and bus; any other board answers on
  // the default bus (callers also pass device positions for board types).
  const auto registered = ixxat_v2::FindBoard(boardType, boardIndex, false);
  if (infoText && infoLength > 0)
    std::snprintf(infoText, infoLength, "%s", registered ? registered->name.c_str() : "IXXAT board");
  return Prepare(boardType, boardIndex, registered ? registered->bus : std::string(), onInterrupt, onReceive);
}

int VCI2_PrepareBoardMsg(std::uint16_t, std::uint16_t, char*, std::uint16_t, void*, std::uint32_t) {
  VCI_FAIL_POINT("VCI2_PrepareBoardMsg");
  return VCI_SUPP_ERR;  // window messages do not exist here
}

int VCI_PrepareBoard(std::uint16_t boardType, std::uint16_t boardIndex, std::uint16_t, VCI_t_UsrIntHdlr onInterrupt,
                     VCI_t_UsrRxIntHdlr onReceive, VCI_t_UsrExcHdlr) {
  VCI_FAIL_POINT("VCI_PrepareBoard");
  // The older call names boards loosely: any board of a registered type, or
  // an unregistered one on the default bus.
  const auto registered = ixxat_v2::FindBoard(boardType, boardIndex, true);
  return Prepare(boardType, boardIndex, registered ? registered->bus : std::string(), onInterrupt, onReceive);
}

int VCI_CancelBoard(std::uint16_t handle) {
  VCI_FAIL_POINT("VCI_CancelBoard");
  std::shared_ptr<Board> board;
  {
    std::lock_guard lock(g_boardsMutex);
    auto it = g_boards.find(handle);
    if (it == g_boards.end()) return VCI_PARA_ERR;
    board = it->second;
    g_boards.erase(it);
  }
  board->Cancel();
  return VCI_OK;
}

int VCI_TestBoard(std::uint16_t boardType, std::uint16_t boardIndex) {
  VCI_FAIL_POINT("VCI_TestBoard");
  return ixxat_v2::FindBoard(boardType, boardIndex, false) ? VCI_OK : VCI_HWSW_ERR;
}

int VCI_ReadBoardInfo(std::uint16_t handle, VCI_BOARD_INFO* info) {
  VCI_FAIL_POINT("VCI_ReadBoardInfo");
  VCI_BOARD(handle);
  if (!info) return VCI_PARA_ERR;
  board->Info(info);
  return VCI_OK;
}

int VCI_ResetBoard(std::uint16_t handle) {
  VCI_FAIL_POINT("VCI_ResetBoard");
  VCI_BOARD(handle);
  board->Reset();
  return VCI_OK;
}

void VCI_Init(void) {
  (void)vendor::InjectedFailure(kVendor, "VCI_Init");
  CancelAll();
}

int VCI_InitCan(std::uint16_t handle, std::uint8_t can, std::uint8_t bt0, std::uint8_t bt1, std::uint8_t mode) {
  VCI_FAIL_POINT("VCI_InitCan");
  VCI_BOARD(handle);
  if (can != 0) return VCI_PARA_ERR;
  return board->InitCan(bt0, bt1, mode);
}

int VCI_SetAccMask(std::uint16_t handle, std::uint8_t can, std::uint32_t code, std::uint32_t mask) {
  VCI_FAIL_POINT("VCI_SetAccMask");
  VCI_BOARD(handle);
  if (can != 0) return VCI_PARA_ERR;
  return board->SetAccMask(code, mask);
}

int VCI_ResetCan(std::uint16_t handle, std::uint8_t can) {
  VCI_FAIL_POINT("VCI_ResetCan");
  VCI_BOARD(handle);
  if (can != 0) return VCI_PARA_ERR;
  return board->Start(false);
}

int VCI_StartCan(std::uint16_t handle, std::uint8_t can) {
  VCI_FAIL_POINT("VCI_StartCan");
  VCI_BOARD(handle);
  if (can != 0) return VCI_PARA_ERR;
  return board->Start(true);
}

int VCI_ReadCanInfo(std::uint16_t handle, std::uint8_t can, VCI_CAN_INFO* info) {
  VCI_FAIL_POINT("VCI_ReadCanInfo");
  VCI_BOARD(handle);
  if (can != 0 || !info) return VCI_PARA_ERR;
  return board->ReadCanInfo(info);
}

int VCI_ReadCanStatus(std::uint16_t handle, std::uint8_t can, VCI_CAN_STS* status) {
  VCI_FAIL_POINT("VCI_ReadCanStatus");
  VCI_BOARD(handle);
  if (can != 0 || !status) return VCI_PARA_ERR;
  return board->ReadCanStatus(status);
}

int VCI_ConfigQueue(std::uint16_t handle, std::uint8_t can, std::uint8_t type, std::uint16_t size,
                    std::uint16_t limit, std::uint16_t timeoutMs, std::uint16_t timeStampUs, std::uint16_t* queue) {
  VCI_FAIL_POINT("VCI_ConfigQueue");
  VCI_BOARD(handle);
  if (can != 0 || !queue) return VCI_PARA_ERR;
  return board->ConfigQueue(type, size, limit, timeoutMs, timeStampUs, queue);
}

int VCI_AssignRxQueObj(std::uint16_t handle, std::uint16_t queue, std::uint8_t mode, std::uint32_t id,
                       std::uint32_t mask) {
  VCI_FAIL_POINT("VCI_AssignRxQueObj");
  VCI_BOARD(handle);
  return board->AssignRxQueObj(queue, mode, id, mask);
}

int VCI_TransmitObj(std::uint16_t handle, std::uint16_t queue, std::uint32_t id, std::uint8_t length,
                    const std::uint8_t* data) {
  VCI_FAIL_POINT("VCI_TransmitObj");
  VCI_BOARD(handle);
  return board->Transmit(queue, id, length, data);
}

int VCI_ReadQueObj(std::uint16_t handle, std::uint16_t queue, std::uint16_t count, VCI_CAN_OBJ* objects) {
  VCI_FAIL_POINT("VCI_ReadQueObj");
  VCI_BOARD(handle);
  if (count > 0 && !objects) return VCI_PARA_ERR;
  return board->ReadQueue(queue, count, objects);
}

int VCI_ConfigBuffer(std::uint16_t handle, std::uint8_t can, std::uint8_t type, std::uint32_t id,
                     std::uint16_t* buffer) {
  VCI_FAIL_POINT("VCI_ConfigBuffer");
  VCI_BOARD(handle);
  if (can != 0 || !buffer) return VCI_PARA_ERR;
  return board->ConfigBuffer(type, id, buffer);
}

int VCI_ReConfigBuffer(std::uint16_t handle, std::uint16_t buffer, std::uint8_t type, std::uint32_t id) {
  VCI_FAIL_POINT("VCI_ReConfigBuffer");
  VCI_BOARD(handle);
  return board->ReConfigBuffer(buffer, type, id);
}

int VCI_ReadBufData(std::uint16_t handle, std::uint16_t buffer, std::uint8_t* data, std::uint8_t* length) {
  VCI_FAIL_POINT("VCI_ReadBufData");
  VCI_BOARD(handle);
  return board->ReadBuffer(buffer, data, length);
}

}  // extern "C"
