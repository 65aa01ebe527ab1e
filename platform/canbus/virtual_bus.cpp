// The virtual bus: one POSIX shared-memory segment per bus name holds a ring of
// frames stamped with a global sequence number, the wire time of each bit rate
// ("lane") and the registered endpoints. A process-shared robust mutex guards
// it; a futex word wakes waiting receivers. Each endpoint reads the ring with
// its own cursor into a private bounded queue, so no reader thread and no
// daemon are needed, and a slow reader loses frames only to its own queue.
#include "platform/canbus/virtual_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/canbus/backends.h"
#include "platform/canbus/bus.h"

namespace canbus {
namespace vbus {
namespace {

constexpr std::uint32_t kMagic = 0x53425643;  // "CVBS"
constexpr std::uint32_t kVersion = 2;
constexpr std::uint64_t kRingSize = 1u << 16;
constexpr int kSlots = 256;
constexpr int kLanes = 32;
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kDayNs = 86'400 * kSecondNs;
constexpr std::size_t kMaxQueueDepth = std::size_t{1} << 22;
constexpr std::int64_t kLoadRefreshNs = 10'000'000;

struct Record {
  std::uint64_t seq;
  std::uint64_t laneSeq;  // 1, 2, ... per bit rate: a gap is a lost frame
  std::uint64_t sender;   // endpoint id; 0 for events made by the bus
  std::uint32_t bitRate;
  BusFrame frame;
};

// The wire at one bit rate.
struct Lane {
  std::uint32_t bitRate;  // 0: free
  std::uint64_t count;    // last laneSeq given out
  std::int64_t wireEnd;   // when the wire is free again
  std::int64_t lastUse;
};

struct Slot {
  std::atomic<std::uint64_t> endpointId;  // 0: free
  std::atomic<std::int32_t> pid;
  std::atomic<std::uint32_t> bitRate;
  std::atomic<std::uint8_t> state;
  std::atomic<std::uint32_t> waiting;  // its share of Segment::waiters
};

struct Segment {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint64_t size;
  pthread_mutex_t mutex;
  std::atomic<std::uint32_t> wakeWord;  // futex: bumped on every publication
  std::atomic<std::uint32_t> waiters;
  std::atomic<std::uint64_t> head;      // next sequence number
  std::uint64_t nextEndpointId;
  std::int32_t dropNext;
  std::uint32_t removed;  // the name was unlinked: open again
  Lane lanes[kLanes];
  Slot slots[kSlots];
  Record ring[kRingSize];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::is_trivially_copyable_v<BusFrame>);

std::string ShmPath(const std::string& shmName) { return "/dev/shm" + shmName; }

int FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::int64_t deadlineNs) {
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadlineNs / kSecondNs);
  deadline.tv_nsec = static_cast<long>(deadlineNs % kSecondNs);
  return static_cast<int>(syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_BITSET, expected,
                                  &deadline, nullptr, FUTEX_BITSET_MATCH_ANY));
}

void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool ProcessAlive(std::int32_t pid) {
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// A mapped segment; unmapped on destruction.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Segment* segment, std::string shmName, dev_t device, ino_t inode)
      : segment_(segment), shmName_(std::move(shmName)), device_(device), inode_(inode) {}
  Mapping(Mapping&& other) noexcept { *this = std::move(other); }
  Mapping& operator=(Mapping&& other) noexcept {
    std::swap(segment_, other.segment_);
    std::swap(shmName_, other.shmName_);
    std::swap(device_, other.device_);
    std::swap(inode_, other.inode_);
    return *this;
  }
  ~Mapping() {
    if (segment_) munmap(segment_, sizeof(Segment));
  }

  Segment* operator->() const { return segment_; }
  Segment* get() const { return segment_; }
  // Gives up the mapping without unmapping it.
  Segment* Release() { return std::exchange(segment_, nullptr); }
  explicit operator bool() const { return segment_ != nullptr; }

  // Unlinks the name, but only while it still names this segment.
  void Unlink() const {
    struct stat st {};
    if (stat(ShmPath(shmName_).c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
      shm_unlink(shmName_.c_str());
  }

 private:
  Segment* segment_ = nullptr;
  std::string shmName_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Holds the bus mutex; recovers it from an owner that died.
class BusLock {
 public:
  explicit BusLock(Segment* segment) : segment_(segment) {
    int rc = pthread_mutex_lock(&segment_->mutex);
    if (rc == EOWNERDEAD) {
      // The dead owner may have been between writing a record and publishing
      // it; an unpublished record is simply never read.
      pthread_mutex_consistent(&segment_->mutex);
      rc = 0;
    }
    locked_ = rc == 0;
  }
  ~BusLock() {
    if (locked_) pthread_mutex_unlock(&segment_->mutex);
  }
  BusLock(const BusLock&) = delete;
  BusLock& operator=(const BusLock&) = delete;
  bool Locked() const { return locked_; }
  void Abandon() { locked_ = false; }

 private:
  Segment* segment_;
  bool locked_ = false;
};

// `segment` maps a file just made, which reads as zeros: every field's empty
// state. Only the header is written, so the ring's 4 MB are paged in as
// frames reach them, not all at once for every bus that is started.
void InitSegment(Segment* segment) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&segment->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  segment->size = sizeof(Segment);
  segment->nextEndpointId = 1;
  segment->version = kVersion;
  segment->magic = kMagic;
}

Mapping MapFd(int fd, const std::string& shmName, std::string* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    if (error) *error = "cannot inspect the virtual bus " + shmName + ": " + std::strerror(errno);
    return {};
  }
  if (st.st_uid != geteuid()) {
    // Its lock and contents would be in a stranger's hands.
    if (error) *error = "the virtual bus " + shmName + " belongs to another user";
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) != sizeof(Segment)) {
    if (error) *error = "incompatible";
    return {};
  }
  void* address = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    if (error) *error = "cannot map the virtual bus " + shmName + ": " + std::strerror(errno);
    return {};
  }
  return Mapping(static_cast<Segment*>(address), shmName, st.st_dev, st.st_ino);
}

// A new, still unnamed segment file: an O_TMPFILE in the shared-memory
// folder (nothing is left behind if this process dies now), else a private
// name. `temporary` is empty for the unnamed kind.
int OpenNewSegmentFile(const std::string& shmName, std::string& temporary) {
  temporary.clear();
  const int fd = open("/dev/shm", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  static std::atomic<unsigned> counter{0};
  temporary = shmName + ".new." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
  return shm_open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
}

// Creates the segment unnamed and links it into place once it is ready, so no
// process ever maps a half-made segment. Returns an empty mapping if another
// process got there first (open it then).
Mapping CreateSegment(const std::string& shmName, std::string* error, bool* lostRace) {
  std::string temporary;
  const int fd = OpenNewSegmentFile(shmName, temporary);
  if (fd < 0) {
    if (error) *error = "cannot create the virtual bus " + shmName + ": " + std::strerror(errno);
    return {};
  }
  auto forgetTemporary = [&] {
    if (!temporary.empty()) shm_unlink(temporary.c_str());
  };
  Mapping mapping;
  if (ftruncate(fd, sizeof(Segment)) != 0) {
    if (error) *error = "cannot size the virtual bus " + shmName + ": " + std::strerror(errno);
  } else {
    mapping = MapFd(fd, shmName, error);
  }
  if (!mapping) {
    close(fd);
    forgetTemporary();
    return {};
  }
  InitSegment(mapping.get());
  const std::string source =
      temporary.empty() ? "/proc/self/fd/" + std::to_string(fd) : ShmPath(temporary);
  const int linked = linkat(AT_FDCWD, source.c_str(), AT_FDCWD, ShmPath(shmName).c_str(), AT_SYMLINK_FOLLOW);
  const int linkError = errno;
  struct stat st {};
  fstat(fd, &st);
  close(fd);
  forgetTemporary();
  if (linked != 0) {
    if (linkError == EEXIST) {
      *lostRace = true;
    } else if (error) {
      *error = "cannot publish the virtual bus " + shmName + ": " + std::strerror(linkError);
    }
    return {};
  }
  return Mapping(mapping.Release(), shmName, st.st_dev, st.st_ino);
}

// Maps the bus and runs `registerUnderLock` under its lock, unless the segment
// was removed meanwhile (then it opens again). Without `create`, a missing bus
// gives an empty mapping and no error.
Mapping Attach(const std::string& name, bool create, const std::function<bool(Segment*)>& registerUnderLock,
               std::string* error) {
  const std::string shmName = SegmentName(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    Mapping mapping;
    const int fd = shm_open(shmName.c_str(), O_RDWR, 0);
    if (fd < 0) {
      if (errno != ENOENT) {
        if (error) *error = "cannot open the virtual bus " + shmName + ": " + std::strerror(errno);
        return {};
      }
      if (!create) return {};
      bool lostRace = false;
      mapping = CreateSegment(shmName, error, &lostRace);
      if (!mapping) {
        if (lostRace) continue;
        return {};
      }
    } else {
      std::string mapError;
      mapping = MapFd(fd, shmName, &mapError);
      close(fd);
      const bool compatible =
          mapping && mapping->magic == kMagic && mapping->version == kVersion && mapping->size == sizeof(Segment);
      if (!compatible) {
        if (mapping || mapError == "incompatible") {
          // Left by another build of the bus: replace it.
          if (mapping) mapping.Unlink();
          else shm_unlink(shmName.c_str());
          continue;
        }
        if (error) *error = mapError;
        return {};
      }
    }
    BusLock lock(mapping.get());
    if (!lock.Locked()) {
      if (error) *error = "the virtual bus " + shmName + " cannot be locked";
      return {};
    }
    if (mapping->removed) continue;
    if (!registerUnderLock(mapping.get())) return {};
    return mapping;
  }
  if (error) *error = "the virtual bus " + shmName + " keeps changing; giving up";
  return {};
}

// The pid stays: a thread of that process may still be leaving Receive.
void ReleaseSlot(Slot& slot) { slot.endpointId.store(0); }

void ReclaimDeadSlots(Segment* segment) {
  for (Slot& slot : segment->slots) {
    const bool taken = slot.endpointId.load(std::memory_order_relaxed) != 0 || slot.waiting.load() != 0;
    if (taken && !ProcessAlive(slot.pid.load())) {
      // A process killed inside Receive never took its waiter count back.
      segment->waiters.fetch_sub(slot.waiting.exchange(0));
      ReleaseSlot(slot);
    }
  }
}

int LiveSlots(const Segment* segment) {
  int count = 0;
  for (const Slot& slot : segment->slots) count += slot.endpointId.load(std::memory_order_relaxed) != 0;
  return count;
}

Lane* FindLane(Segment* segment, std::uint32_t bitRate) {
  for (Lane& lane : segment->lanes)
    if (lane.bitRate == bitRate) return &lane;
  return nullptr;
}

// The lane of a bit rate, made on first use; the least recently used lane
// makes room when all are taken.
Lane& LaneFor(Segment* segment, std::uint32_t bitRate, std::int64_t now) {
  Lane* lane = FindLane(segment, bitRate);
  if (!lane) {
    // A free lane, else the least recently used one that no endpoint is
    // tuned to, else the least recently used.
    auto tunedTo = [segment](const Lane& candidate) {
      for (const Slot& slot : segment->slots)
        if (slot.endpointId.load(std::memory_order_relaxed) != 0 && slot.bitRate.load() == candidate.bitRate)
          return true;
      return false;
    };
    auto older = [&](const Lane& a, const Lane& b) {
      const bool aTuned = tunedTo(a), bTuned = tunedTo(b);
      return aTuned != bTuned ? !aTuned : a.lastUse < b.lastUse;
    };
    lane = &segment->lanes[0];
    for (Lane& candidate : segment->lanes) {
      if (candidate.bitRate == 0) {
        lane = &candidate;
        break;
      }
      if (older(candidate, *lane)) lane = &candidate;
    }
    *lane = Lane{};
    lane->bitRate = bitRate;
  }
  lane->lastUse = now;
  return *lane;
}

// Wire time used at a bit rate over the last second, from the records still
// in the ring (newest first; a lane's wire ends only grow with the sequence).
int LoadPercent(const Segment* segment, std::uint32_t bitRate, std::int64_t now) {
  const std::int64_t windowStart = now - kSecondNs;
  const std::uint64_t head = segment->head.load(std::memory_order_relaxed);
  const std::uint64_t oldest = head > kRingSize ? head - kRingSize : 0;
  std::int64_t busy = 0;
  for (std::uint64_t seq = head; seq > oldest; --seq) {
    const Record& record = segment->ring[(seq - 1) & (kRingSize - 1)];
    if (record.bitRate != bitRate || record.frame.kind != BusFrame::Data) continue;
    const std::int64_t end = record.frame.timeNs;
    if (end <= windowStart) break;
    const std::int64_t start = end - (static_cast<std::int64_t>(FrameBits(record.frame)) * kSecondNs) / bitRate;
    busy += std::max<std::int64_t>(0, std::min(end, now) - std::max(start, windowStart));
  }
  return static_cast<int>(std::clamp<std::int64_t>(busy * 100 / kSecondNs, 0, 100));
}

// Appends a record; the caller holds the lock and wakes receivers afterwards.
void Publish(Segment* segment, Lane& lane, std::uint64_t sender, const BusFrame& frame) {
  const std::uint64_t seq = segment->head.load(std::memory_order_relaxed);
  Record& record = segment->ring[seq & (kRingSize - 1)];
  record.seq = seq;
  record.laneSeq = ++lane.count;
  record.sender = sender;
  record.bitRate = lane.bitRate;
  record.frame = frame;
  segment->head.store(seq + 1, std::memory_order_release);
}

void WakeReceivers(Segment* segment) {
  segment->wakeWord.fetch_add(1);
  if (segment->waiters.load() != 0) FutexWakeAll(&segment->wakeWord);
}

// Publishes an event to every endpoint at a bit rate.
void PublishEvent(Segment* segment, std::uint32_t bitRate, const BusFrame& event) {
  const std::int64_t now = NowNs();
  Lane& lane = LaneFor(segment, bitRate, now);
  BusFrame stamped = event;
  stamped.timeNs = now;
  Publish(segment, lane, 0, stamped);
}

class VirtualEndpoint final : public Endpoint {
 public:
  VirtualEndpoint(const EndpointOptions& options) : options_(options) {
    bitRate_.store(options.bitRate);
    depth_ = std::clamp<std::size_t>(options.receiveDepth, 1, kMaxQueueDepth);
  }
  ~VirtualEndpoint() override { Close(); }

  bool Register(const std::string& name, std::string* error) {
    mapping_ = Attach(
        name, true,
        [&](Segment* segment) {
          ReclaimDeadSlots(segment);
          for (int i = 0; i < kSlots; ++i) {
            Slot& slot = segment->slots[i];
            // A slot whose closed endpoint still has a thread leaving Receive
            // is not handed out yet: that thread takes its waiter count back.
            if (slot.endpointId.load(std::memory_order_relaxed) != 0 || slot.waiting.load() != 0) continue;
            id_ = segment->nextEndpointId++;
            slot.pid.store(getpid());
            slot.bitRate.store(bitRate_.load());
            slot.state.store(BusFrame::Active);
            slot.endpointId.store(id_);
            slot_ = &slot;
            StartReadingLocked(segment, NowNs());
            return true;
          }
          if (error) *error = "too many endpoints on the virtual bus \"" + name + "\"";
          return false;
        },
        error);
    return static_cast<bool>(mapping_);
  }

  bool SetBitRate(std::uint32_t bitsPerSecond) override {
    if (bitsPerSecond == 0 || closed_.load()) return false;
    std::lock_guard receiveGuard(receiveMutex_);
    const std::int64_t now = NowNs();
    // What arrived at the old rate stays queued; what is still on the wire
    // at the old rate is not heard any more.
    Pump(now);
    BusLock lock(mapping_.get());
    if (!lock.Locked()) return false;
    bitRate_.store(bitsPerSecond);
    slot_->bitRate.store(bitsPerSecond);
    StartReadingLocked(mapping_.get(), now);
    return true;
  }

  std::uint32_t BitRate() const override { return bitRate_.load(); }

  bool Send(const BusFrame& frame) override {
    if (closed_.load() || frame.kind != BusFrame::Data) return false;
    if (slot_->state.load() == BusFrame::BusOff) return false;
    BusFrame wire = frame;
    wire.flags &= BusFrame::Extended | BusFrame::Remote;
    wire.id &= (wire.flags & BusFrame::Extended) ? 0x1FFFFFFFu : 0x7FFu;
    wire.length = std::min<std::uint8_t>(wire.length, 8);
    wire.state = BusFrame::Active;
    const std::uint32_t rate = bitRate_.load();
    const std::int64_t duration = (static_cast<std::int64_t>(FrameBits(wire)) * kSecondNs + rate - 1) / rate;

    Segment* segment = mapping_.get();
    std::lock_guard sendGuard(sendMutex_);
    const std::int64_t now = NowNs();
    while (!inFlight_.empty() && inFlight_.front() <= now) inFlight_.pop_front();
    if (inFlight_.size() >= std::max<std::size_t>(options_.transmitDepth, 1)) return false;
    std::int64_t end = 0;
    {
      BusLock lock(segment);
      if (!lock.Locked()) return false;
      // The ring is the wire's transmit buffer too: never overwrite a frame
      // that has not left the wire yet.
      const std::uint64_t head = segment->head.load(std::memory_order_relaxed);
      if (head >= kRingSize && segment->ring[head & (kRingSize - 1)].frame.timeNs > now) return false;
      Lane& lane = LaneFor(segment, rate, now);
      end = std::max(now, lane.wireEnd) + duration;
      lane.wireEnd = end;
      if (segment->dropNext > 0) {
        --segment->dropNext;  // lost on the wire: it took its time, nobody hears it
      } else {
        wire.timeNs = end;
        Publish(segment, lane, id_, wire);
      }
    }
    inFlight_.push_back(end);
    WakeReceivers(segment);
    return true;
  }

  ReceiveResult Receive(BusFrame& out, std::chrono::nanoseconds timeout) override {
    Segment* segment = mapping_.get();
    std::int64_t now = NowNs();
    // Waits beyond a day are as good as forever (and cannot overflow).
    const std::int64_t deadline = now + std::clamp<std::int64_t>(timeout.count(), 0, kDayNs);
    for (;;) {
      if (closed_.load()) return ReceiveResult::Closed;
      const std::uint32_t seen = segment->wakeWord.load();
      std::int64_t due = 0;
      {
        std::lock_guard receiveGuard(receiveMutex_);
        Pump(now);
        if (!queue_.empty()) {
          out = queue_.front();
          queue_.pop_front();
          return ReceiveResult::Frame;
        }
        due = nextDue_;
      }
      if (now >= deadline) return ReceiveResult::Empty;
      const std::int64_t wakeAt = due != 0 ? std::min(due, deadline) : deadline;
      // A frame's wire end is often microseconds away: the thread's sleeps
      // end within a microsecond of their deadline rather than the default
      // 50 us slack. Yielding instead would hand a busy neighbour on the
      // same processor its whole time slice.
      static thread_local const bool preciseSleeps = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
      static_cast<void>(preciseSleeps);
      slot_->waiting.fetch_add(1);
      segment->waiters.fetch_add(1);
      if (segment->wakeWord.load() == seen && !closed_.load()) FutexWait(&segment->wakeWord, seen, wakeAt);
      segment->waiters.fetch_sub(1);
      slot_->waiting.fetch_sub(1);
      now = NowNs();
    }
  }

  std::uint64_t TakeOverruns() override {
    if (closed_.load()) return 0;
    std::lock_guard receiveGuard(receiveMutex_);
    Pump(NowNs());
    return std::exchange(overruns_, 0);
  }

  std::size_t Pending() override {
    if (closed_.load()) return 0;
    std::lock_guard receiveGuard(receiveMutex_);
    Pump(NowNs());
    return queue_.size();
  }

  int BusLoadPercent() override {
    if (closed_.load()) return 0;
    // Counting walks up to a second of frames: callers that poll get the
    // figure of the last few milliseconds.
    std::lock_guard loadGuard(loadMutex_);
    const std::int64_t now = NowNs();
    const std::uint32_t rate = bitRate_.load();
    if (now - loadTime_ < kLoadRefreshNs && loadRate_ == rate) return loadPercent_;
    BusLock lock(mapping_.get());
    if (!lock.Locked()) return 0;
    loadPercent_ = LoadPercent(mapping_.get(), rate, now);
    loadTime_ = now;
    loadRate_ = rate;
    return loadPercent_;
  }

  BusFrame::State State() const override {
    if (closed_.load()) return BusFrame::Active;
    return static_cast<BusFrame::State>(slot_->state.load());
  }

  void Close() override {
    if (!mapping_ || closed_.exchange(true)) return;
    Segment* segment = mapping_.get();
    // A Receive waiting on another thread returns Closed.
    segment->wakeWord.fetch_add(1);
    FutexWakeAll(&segment->wakeWord);
    BusLock lock(segment);
    if (!lock.Locked()) return;
    ReleaseSlot(*slot_);
    ReclaimDeadSlots(segment);
    if (LiveSlots(segment) == 0) {
      // Last one out removes the bus; an opener that mapped it meanwhile sees
      // `removed` under the lock and makes a new one.
      segment->removed = 1;
      mapping_.Unlink();
    }
  }

 private:
  // Reading starts at the present: nothing sent before is heard.
  void StartReadingLocked(Segment* segment, std::int64_t now) {
    cursor_ = segment->head.load(std::memory_order_relaxed);
    lastLaneSeq_ = LaneFor(segment, bitRate_.load(), now).count;
    nextDue_ = 0;
  }

  // Moves what reached the wire by `now` into the receive queue; what finds
  // the queue full is an overrun. Runs under receiveMutex_.
  void Pump(std::int64_t now) {
    Segment* segment = mapping_.get();
    if (segment->head.load(std::memory_order_acquire) == cursor_) return;
    if (nextDue_ != 0 && now < nextDue_ && segment->head.load(std::memory_order_acquire) == pumpedHead_) return;
    BusLock lock(segment);
    if (!lock.Locked()) return;
    const std::uint64_t head = segment->head.load(std::memory_order_relaxed);
    pumpedHead_ = head;
    // Records overwritten before this reader got to them show up below as
    // gaps in the lane sequence.
    if (head - cursor_ > kRingSize) cursor_ = head - kRingSize;
    nextDue_ = 0;
    const std::uint32_t rate = bitRate_.load();
    for (; cursor_ < head; ++cursor_) {
      const Record& record = segment->ring[cursor_ & (kRingSize - 1)];
      if (record.bitRate != rate) continue;
      if (record.frame.timeNs > now) {
        nextDue_ = record.frame.timeNs;
        break;
      }
      if (record.laneSeq > lastLaneSeq_ + 1) {
        overruns_ += record.laneSeq - lastLaneSeq_ - 1;
        lossBefore_ = true;
      }
      lastLaneSeq_ = record.laneSeq;
      BusFrame frame = record.frame;
      if (record.sender == id_) {
        if (!options_.receiveOwn) continue;
        frame.flags |= BusFrame::Own;
      }
      if (frame.kind == BusFrame::ErrorFrame && !options_.errorFrames) continue;
      if (queue_.size() >= depth_) {
        ++overruns_;
        lossBefore_ = true;
        continue;
      }
      if (std::exchange(lossBefore_, false)) frame.flags |= BusFrame::AfterLoss;
      queue_.push_back(frame);
    }
  }

  const EndpointOptions options_;
  Mapping mapping_;
  Slot* slot_ = nullptr;
  std::uint64_t id_ = 0;
  std::atomic<std::uint32_t> bitRate_{0};
  std::atomic<bool> closed_{false};

  std::mutex sendMutex_;
  std::deque<std::int64_t> inFlight_;  // wire ends of this endpoint's frames

  std::mutex loadMutex_;
  std::int64_t loadTime_ = 0;
  std::uint32_t loadRate_ = 0;
  int loadPercent_ = 0;

  std::mutex receiveMutex_;
  std::uint64_t cursor_ = 0;
  std::uint64_t pumpedHead_ = 0;
  std::uint64_t lastLaneSeq_ = 0;
  std::int64_t nextDue_ = 0;  // wire end of the first frame not yet arrived
  std::size_t depth_ = 1;
  std::deque<BusFrame> queue_;
  std::uint64_t overruns_ = 0;
  bool lossBefore_ = false;  // the next frame queued follows lost ones
};

// Removes the buses that only dead processes used (killed before they could
// close): the next user of any bus cleans up after them. A bus that is being
// made has no endpoint yet either; its maker sees `removed` and makes it again.
void ReclaimStaleSegments() {
  const std::string prefix = SegmentName("");
  DIR* folder = opendir("/dev/shm");
  if (!folder) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = std::string("/") + entry->d_name;
    if (name.starts_with(prefix) && name.find(".new.") == std::string::npos) names.push_back(name);
  }
  closedir(folder);
  for (const std::string& shmName : names) {
    const int fd = shm_open(shmName.c_str(), O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0) continue;
    Mapping mapping = MapFd(fd, shmName, nullptr);
    close(fd);
    if (!mapping || mapping->magic != kMagic || mapping->version != kVersion) continue;
    BusLock lock(mapping.get());
    if (!lock.Locked() || mapping->removed) continue;
    ReclaimDeadSlots(mapping.get());
    if (LiveSlots(mapping.get()) != 0) continue;
    mapping->removed = 1;
    mapping.Unlink();
  }
}

// Runs `action` under the lock of an existing bus; nothing when there is none.
void WithBus(const std::string& bus, const std::function<void(Segment*)>& action) {
  BusAddress address;
  if (!ParseBusName(bus, address, nullptr) || address.backend != BusAddress::Backend::Virtual) return;
  Mapping mapping = Attach(
      address.name, false,
      [&](Segment* segment) {
        action(segment);
        return true;
      },
      nullptr);
  if (mapping) WakeReceivers(mapping.get());
}

}  // namespace

std::string SegmentName(const std::string& name) { return "/corvan-vbus-" + name; }

bool RemoveSegment(const std::string& name) { return shm_unlink(SegmentName(name).c_str()) == 0; }

bool LockAndAbandon(const std::string& name) {
  bool abandoned = false;
  const std::string shmName = SegmentName(name);
  const int fd = shm_open(shmName.c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  Mapping mapping = MapFd(fd, shmName, nullptr);
  close(fd);
  if (!mapping) return false;
  BusLock lock(mapping.get());
  if (lock.Locked()) {
    lock.Abandon();
    abandoned = true;
  }
  // The mapping stays: the process ends holding the lock.
  mapping.Release();
  return abandoned;
}

Census TakeCensus(const std::string& name) {
  Census census;
  Mapping mapping = Attach(
      name, false,
      [&](Segment* segment) {
        census.endpoints = LiveSlots(segment);
        census.waiters = static_cast<int>(segment->waiters.load());
        return true;
      },
      nullptr);
  return census;
}

}  // namespace vbus

std::unique_ptr<Endpoint> OpenVirtualEndpoint(const std::string& name, const EndpointOptions& options,
                                              std::string* error) {
  if (options.bitRate == 0) {
    if (error) *error = "bit rate 0 is not a bit rate";
    return nullptr;
  }
  vbus::ReclaimStaleSegments();
  auto endpoint = std::make_unique<vbus::VirtualEndpoint>(options);
  if (!endpoint->Register(name, error)) return nullptr;
  return endpoint;
}

namespace faults {

void DropNext(const std::string& bus, int n) {
  vbus::WithBus(bus, [&](vbus::Segment* segment) { segment->dropNext = std::max(0, n); });
}

void InjectErrorFrame(const std::string& bus, std::uint32_t bitRate) {
  vbus::WithBus(bus, [&](vbus::Segment* segment) {
    BusFrame event;
    event.kind = BusFrame::ErrorFrame;
    vbus::PublishEvent(segment, bitRate, event);
  });
}

void SetBusState(const std::string& bus, std::uint32_t bitRate, BusFrame::State state) {
  vbus::WithBus(bus, [&](vbus::Segment* segment) {
    for (vbus::Slot& slot : segment->slots)
      if (slot.endpointId.load() != 0 && slot.bitRate.load() == bitRate) slot.state.store(state);
    BusFrame event;
    event.kind = BusFrame::BusState;
    event.state = state;
    vbus::PublishEvent(segment, bitRate, event);
  });
}

}  // namespace faults
}  // namespace canbus
