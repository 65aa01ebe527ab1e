#pragma once
// The PC-to-PC link: blocks ("<count>;<payload>") of messages ("<type>;<fields>;")
// over UDP datagrams of at most 1300 bytes (acknowledged when full) and TCP
// for pictures. The sockets sit behind LinkTransport; the program's services
// behind LinkSinks. Qt-free.

#include <array>
#include <atomic>
#include <bitset>
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/can/can_types.h"

namespace pclink {

inline constexpr std::size_t kDatagramBytes = 1300;
inline constexpr std::size_t kMaxUdpBlock = 64 * 1024;
inline constexpr std::size_t kMaxTcpBlock = 8 * 1024 * 1024;
// Messages waiting to go by UDP, at most (some 600 ms of a saturated bus).
inline constexpr std::size_t kMaxPendingUdp = 4 * kMaxUdpBlock;
inline constexpr std::uint32_t kTickMs = 50;  // of the status timer
// How long a full part waits for its acknowledgement before the rest of its
// block is given up: many round trips of a slow link and a busy receiver.
// Counted in status ticks too, so that a stall of this side's own thread,
// with the acknowledgement waiting unread, is not taken for a loss.
inline constexpr std::uint32_t kAckWaitMs = 1000;
inline constexpr int kAckWaitTicks = static_cast<int>(kAckWaitMs / kTickMs);
// A partial block is dropped when its next part is this late, in ticks:
// later than the sender waits, so no part still on its way is refused.
inline constexpr int kStaleBlockTicks = 2 * kAckWaitTicks;
inline constexpr int kKeepAlive = 40;
// A fence the other side's status has not lifted ends after as long as a
// keep-alive loss takes: the other side is asked every tick meanwhile.
inline constexpr int kFenceTicks = kKeepAlive + 20;
inline constexpr std::uint32_t kFenceMs = kFenceTicks * kTickMs;
// How long a datagram that went may still be overtaken on the way by a
// later one: as long as a fence may last.
inline constexpr std::uint32_t kRecentMs = kFenceMs;
// Status requests a long block carries at most to find a last part's
// length not used within kRecentMs.
inline constexpr int kMostLengthRequests = 64;

enum LinkState : std::uint8_t { NotConnected = 0, Connected = 1, Requesting = 2, InvalidConfiguration = 3 };
const char* LinkStateText(int state);

enum LinkMessageType : int {
  Status = 1, Chat = 2, SlaveFrame = 3, MasterFrame = 4, MirrorRequest = 5, Picture = 6,
  StatusRequest = 7, Pointer = 8, Acknowledge = 9,
};

// Removes and returns the text before the first ";" (and the ";"); none
// when there is no ";". The view form moves past the field, nothing copied.
std::optional<std::string_view> SplitLinkField(std::string_view& buffer);
std::optional<std::string> SplitLinkField(std::string& buffer);
std::string MakeBlock(std::string_view payload);

// Messages as sent.
std::string StatusMessage(int state, bool master);
std::string ChatMessage(std::string_view text);  // ";" becomes ","
std::string FrameMessage(int type, std::uint16_t monitorKind, const CanFrame& frame, double time);
std::string MirrorRequestMessage(int width, int height, int scale);
std::string PictureMessage(std::string_view jpeg);
std::string PointerMessage(int x, int y, int flags);
std::string BareMessage(int type);

// The sockets.
class LinkTransport {
 public:
  virtual ~LinkTransport() = default;
  virtual void SendDatagram(const std::string& bytes) = 0;
  virtual void SendTcp(const std::string& bytes) = 0;
  // Whether everything sent by TCP has left; a picture waits for that.
  virtual bool TcpSendIdle() const { return true; }
};

// The send side: pending texts, the 1300-byte parts of a long block and the
// acknowledgements they wait for. Append may run on any thread; flushes run
// on the user-interface thread and send outside the lock.
//
// Messages that collect between two flushes are packed into blocks that each
// fit one datagram, as if every message had been flushed on its own: no
// acknowledgement round trip for them, and a flush sends all of them. Only a
// single message too long for one datagram (a long chat text) goes as one
// block in parts, each acknowledged, the last one too: the other side
// acknowledges only a part it took, so a block it dropped is given up here
// and noted.
//
// The other side takes any datagram of the length its open block's next
// part has for that part. So no long block's last part is as long as a lone
// acknowledgement, nor as a datagram that went within kRecentMs before it
// (one the first part may overtake on the way) or the last part of a block
// given up meanwhile: status requests more (up to kMostLengthRequests) make
// it longer, and with no such length free the block waits for one.
//
// Statuses and status requests never wait in the queue: they go with the
// next datagram that may go, ahead of a block that cannot; while fenced
// (below), so do the blocks of the bus's frames, ahead of a chat text that
// cannot go yet (chat texts are never packed with other messages).
//
// A block given up (its acknowledgement never came, or the send side was
// reset) may still be open on the other side, waiting for a part of 1300
// bytes or of its last part's length; and the part given up, or its
// acknowledgement, may still be on its way. Until the other side is heard
// (a status, asked for in the first datagram after and each tick) and that
// acknowledgement has come, no datagram of either length goes: the next
// long block waits, a short one of the last part's length carries a status
// request more. So the open block is never completed by another's bytes,
// and no acknowledgement is taken for a later part's. The acknowledgement of
// the last part alone ends it too: the block arrived. The fence ends at
// the latest kFenceTicks ticks and kFenceMs after it began: with the other
// side heard, the part or its acknowledgement was lost; unheard, the other
// side is gone and the send side resets, the queue dropped and noted. The
// texts of a block given up are noted lost when its fence ends, unless the
// acknowledgement of its last part came.
class LinkSender {
 public:
  enum class Kind {
    Message,
    Chat,    // a text the user typed: counted when lost
    Status,  // a status or a status request: never queued
  };
  LinkSender(LinkTransport& transport, std::function<std::uint32_t()> clock)
      : transport_(transport), clock_(std::move(clock)) {}
  // Adds a message; true when a flush should be scheduled (the first since the last flush).
  bool AppendUdp(const std::string& message, Kind kind = Kind::Message);
  void AppendTcp(const std::string& message);
  void FlushUdpBuffer();
  void FlushTcpBuffer(bool tcpUp);
  // Acknowledges a part of the other side's, alone and at once: behind the
  // pending messages it would wait for a long block of this side's (and two
  // long blocks that cross would each wait for the other).
  void SendAcknowledgement();
  void Acknowledged();
  // What was queued until now goes at the next flush or append, noted.
  void RequestReset();
  // A status of the other side's arrived: a block given up is dropped there.
  void StatusHeard();
  void Tick();  // of the status timer
  bool Waiting() const;
  // A block given up may still be open on the other side.
  bool Fenced() const;
  // A wait or a fence is open, a long block waits for a free length, or a
  // reset is due: each ends only as the status timer ticks, which runs on
  // while this holds.
  bool Busy() const;
  std::uint64_t DroppedBytes() const;  // of blocks whose acknowledgement never came
  std::uint64_t GivenUp() const;       // blocks given up half sent
  std::uint64_t DroppedMessages() const;  // that found the pending text full
  // Own chat texts lost: refused at the bound, dropped by a reset, in a
  // block given up.
  std::uint64_t LostChats() const;
  // Told of each run of own chat texts noted lost: the first one's number
  // (the texts counted from 0 in the order appended) and how many. Set
  // before the sender is used; called with the sender's lock held.
  std::function<void(std::uint64_t first, std::uint32_t count)> chatsLost;

 private:
  struct Entry {
    std::string payload;  // of one block
    std::uint32_t chats = 0;
    std::uint64_t firstChat = 0;  // the number of its first chat text
  };
  void ApplyReset(std::uint32_t now);
  void GiveUp(std::uint32_t now);
  void EndFence(bool arrived);
  void NoteLost(std::uint64_t first, std::uint32_t count);
  bool Overdue(std::uint32_t now) const;
  bool Unsafe(std::size_t datagram) const { return datagram >= kDatagramBytes || datagram == tail_; }
  void Used(std::size_t length, std::uint32_t now);
  bool RecentlyUsed(std::size_t length, std::uint32_t now) const;
  std::string LongBlock(std::string payload, std::uint32_t now) const;
  std::string FencedBlock(std::string payload, std::uint32_t now);
  // The next datagram that may go; empty when none may.
  std::string NextDatagram(std::uint32_t now);
  // `entry` as a block, with `status` when both fit one datagram (it then
  // leaves the queue, its first part when long); empty when it cannot go.
  std::string TakeBlock(std::deque<Entry>::iterator entry, const std::string& status, std::uint32_t now);
  std::string StatusBlock(const std::string& status, std::uint32_t now);
  void StatusSent();  // or dropped

  LinkTransport& transport_;
  std::function<std::uint32_t()> clock_;
  mutable std::mutex lock_;
  std::deque<Entry> pendingUdp_;  // the blocks to send
  std::size_t pendingUdpBytes_ = 0;
  std::uint64_t chatsAppended_ = 0;
  std::string status_;      // the latest own status not sent yet
  bool askStatus_ = false;  // a status request not sent yet
  std::string pendingTcp_;
  // The long block going in parts: what is left of it, its last part's
  // length and its chat texts; whether a part waits for its acknowledgement.
  std::string rest_;
  bool inBlock_ = false, waiting_ = false, reset_ = false;
  bool held_ = false;  // at the last flush a long block found no free length
  std::size_t lastPart_ = 0;
  std::uint32_t blockChats_ = 0;
  std::uint64_t blockFirstChat_ = 0;
  // A block given up: whether a status request went since and a status
  // came after it; whether the part given up waits for its acknowledgement
  // and was the last; the length of its last part; its chat texts; when
  // the fence began, in ms and ticks.
  bool fenced_ = false, asked_ = false, heard_ = false, ackDue_ = false, lastPartOut_ = false;
  std::uint32_t fenceChats_ = 0;
  std::uint64_t fenceFirstChat_ = 0;
  std::size_t tail_ = 0;
  std::uint32_t sentAt_ = 0, askedAt_ = 0, fencedAt_ = 0;
  int waitTicks_ = 0;   // ticks since the part waiting went
  int fenceTicks_ = 0;  // ticks since the fence began
  // When a datagram of each length last went (or a block given up had
  // that last part), and whether one ever did.
  std::array<std::uint32_t, kDatagramBytes + 1> usedAt_{};
  std::bitset<kDatagramBytes + 1> used_;
  std::uint64_t dropped_ = 0;
  std::uint64_t givenUp_ = 0;
  std::uint64_t droppedMessages_ = 0;
  std::uint64_t lostChats_ = 0;
  std::atomic<bool> flushWanted_{false};
};

// How taking the next block off the front of the data ended.
enum class BlockStep { Block, End, Partial, Bad };
// Takes the next block off the front of `rest`, counts of 1 to `maxBlock`:
// Block with `block` a view into the data; End when nothing is left;
// Partial when the rest is the start of a block of `count` bytes (its count
// taken off); Bad on a count that is not a number or out of range.
BlockStep NextBlock(std::string_view& rest, std::size_t maxBlock, std::string_view& block, std::size_t& count);

// Hands each block that lies whole at the front of `data` to `onBlock` (a
// view into it) as it is found, until `onBlock` returns false, and says how
// the reading ended: Block when `onBlock` stopped it, End at the data's end,
// Partial when the rest of `data` is the start of a block of `count` bytes
// (its count taken off), Bad on a count that is not a number or out of range.
// `data` is left at what was not read.
template <typename OnBlock>
BlockStep ForEachWholeBlock(std::string_view& data, std::size_t maxBlock, std::size_t& count, OnBlock&& onBlock) {
  for (;;) {
    std::string_view block;
    const BlockStep step = NextBlock(data, maxBlock, block, count);
    if (step != BlockStep::Block) return step;
    if (!onBlock(block)) return BlockStep::Block;
  }
}

// One channel's receive side: datagrams or reads in, complete blocks out.
class LinkAssembler {
 public:
  explicit LinkAssembler(std::size_t maxBlock) : maxBlock_(maxBlock) {}
  // Hands each complete block to `onBlock` as it is found, in order, in one
  // pass, and builds no list: a view into `data`, or for a block begun in
  // earlier data into a text this call keeps until `onBlock` returns (so
  // that a call made meanwhile changes none of it). `onBlock` returns false
  // to stop: the rest of the data goes. A bad or oversize count drops the
  // rest of the data and the partial block. A partial block older than
  // `staleMs` is dropped first (0: never).
  template <typename OnBlock>
  void Feed(std::string_view data, std::uint32_t now, std::uint32_t staleMs, OnBlock&& onBlock) {
    std::string joined;
    if (!Resume(data, now, staleMs, joined)) return;
    if (!joined.empty() && !onBlock(std::string_view(joined))) return;
    std::size_t count = 0;
    const BlockStep end = ForEachWholeBlock(data, maxBlock_, count, onBlock);
    if (end == BlockStep::Partial) Keep(data, count);
    if (end == BlockStep::Bad) ++errors_;
  }
  void RequestReset() { reset_ = true; }
  // Drops the partial block, as a reset does.
  void Drop() { Discard(); }
  std::size_t Expected() const { return expected_; }
  std::uint32_t Errors() const { return errors_; }
  // Partial blocks dropped that began with a chat text.
  std::uint32_t LostChats() const { return lostChats_; }

 private:
  // Continues a block begun in earlier data: false while `data` all went
  // into it; `joined` is the block once whole, `data` what follows it.
  bool Resume(std::string_view& data, std::uint32_t now, std::uint32_t staleMs, std::string& joined);
  void Keep(std::string_view start, std::size_t count);
  void Discard();
  std::size_t maxBlock_;
  std::string block_;
  std::size_t expected_ = 0;
  std::uint32_t lastAt_ = 0;
  bool reset_ = false;
  std::uint32_t errors_ = 0;
  std::uint32_t lostChats_ = 0;
};

// An acknowledgement as it travels alone: the one datagram that may come in
// the middle of the other side's long block, while the other side waits for
// one of this side's parts to be acknowledged. A block's last part may be the
// same four bytes (a chat "9" packed after a long one): that is told by
// whether this side has a part unacknowledged.
inline constexpr std::string_view kAcknowledgeDatagram = "2;9;";

// What the link does to the rest of the program.
struct LinkSinks {
  std::function<void(const CanFrame&, std::uint16_t kind, double time)> logCanFrame;
  std::function<void(const CanFrame&)> elaboraCan;
  std::function<void(const CanFrame&)> transmit;
  std::function<void()> errorFrame;  // CanFrontEnd::ErrorFrameCounter(1)
  std::function<void(std::string_view)> chat;
  std::function<void()> chatLost;  // a chat text that came in part only
  // The picture asked for, at the size asked; false: not such a picture, the rest of the block goes.
  std::function<bool(const std::string& jpeg, int width, int height)> showPicture;
  std::function<std::string(int width, int height, int scale)> capture;  // JPEG bytes
  std::function<void(int x, int y, int flags)> pointer;
  std::function<bool(const std::string& address)> acceptPeer;  // the local user accepts a peer
  std::function<void()> connect;                               // BConnectClick
  std::function<void()> linkUp;                                // master: SelectAdapter(7), controls on
  std::function<void()> masterLinkLost;                        // master left state 1
  std::function<void()> stopped;                               // the timer stops
};

// The link's state and rules, one per window.
class RemoteLink {
 public:
  RemoteLink(LinkTransport& transport, LinkSinks sinks, std::function<std::uint32_t()> clock);

  // Received data. Once a peer is taken, datagrams from any other address are
  // ignored and counted; until then each datagram is read on its own, only
  // statuses are heard, and the reading stops at the first block that takes
  // no peer. The sockets pass on only datagrams from the link's port, so the
  // address names the sender.
  // A datagram is read in one pass, each block interpreted as it is found.
  // While the peer's long block is open, only a datagram of the length its
  // next part has continues it; any other but a lone acknowledgement means
  // the peer gave the block up, and the block is dropped and reported lost.
  // Any datagram of the peer's shows it alive.
  void OnDatagram(std::string_view data, const std::string& sender);
  void OnTcpData(std::string_view data);
  // Whether a TCP connection from `address` may be accepted.
  bool AcceptTcpFrom(const std::string& address) const { return !peer_.empty() && address == peer_; }
  void InterpretLinkMessages(std::string_view block, const std::string& sender);

  void PrepareMsgSocket(int type, const CanFrame& frame = {}, std::uint16_t kind = 5, double time = 0);
  void SendChat(const std::string& text);
  // From the thread that logs frames: only on a connected slave.
  void ForwardFrameToMaster(const CanFrame& frame, std::uint16_t kind, double time);
  // A frame the master's program transmits through the kind-7 adapter, from
  // any thread: queued as a type-4 message, flushed on the user-interface thread.
  void QueueMasterFrame(const CanFrame& frame, std::uint16_t kind, double time);
  std::function<void()> scheduleFlush;  // posts FlushUdpBuffer to the user-interface thread

  void Connect(const std::string& peer, bool master);  // after the host resolved
  void Stop();
  // A wait of the sender's, or the other side's block, is open: each ends
  // only as the status timer ticks, so the timer runs while this holds,
  // whatever the link's state (a text typed after Stop too).
  bool Busy() const;
  void TcpUp() { tcpUp_ = true; }
  void StatusTimerTimer();  // 50 ms
  // A mirror request waits while a picture is on its way, and after a
  // capture for as long as that capture took; at most one is served per tick.
  bool MirrorRequestPending() const { return requestPending_; }
  // A status request is answered at once when no status went this tick,
  // else by the next tick's status: one answer a tick however many come
  // (the status is the same). While the timer stands still a tick is the
  // 50 ms after the last status, and a request within them goes unanswered:
  // no tick follows, and the other side asks again at its next tick.
  bool StatusRequestPending() const { return statusAsked_; }

  // State the window shows or sets.
  std::atomic<std::uint8_t> ownState{NotConnected};
  std::atomic<std::uint8_t> otherState{NotConnected};
  std::atomic<bool> master{false};
  bool otherMaster = false;
  std::string otherStatusText;
  std::string rateText = "0Kb/s";
  bool mirrorTicked = false;
  int mirrorTag = 0;  // 0 may request, 2 requested, 4 picture received
  int mirrorOuterWidth = 0, mirrorOuterHeight = 0, mirrorScaleSetting = 100;
  int mirrorWidth = 0, mirrorHeight = 0, mirrorScale = 100;
  int pointerX = 0, pointerY = 0, pointerFlags = 0;
  std::size_t lastDatagramSize = 0;
  std::int8_t keepAlive = 0;
  bool tcpUp_ = false;
  const std::string& Peer() const { return peer_; }
  std::uint32_t ForeignDatagrams() const { return foreign_; }
  std::uint32_t BadUdpBlocks() const { return udp_.Errors() + badStrangerBlocks_; }  // bad or oversize counts
  std::uint32_t BadPictures() const { return badPictures_; }  // refused, unasked or not decoded
  LinkSender& Sender() { return sender_; }

 private:
  bool Acts(int type) const;
  bool NextPart(std::string_view datagram) const;
  static bool BeginsBlock(std::string_view datagram);
  void ReportLostChats();
  void ServeMirrorRequest();
  void AnswerStatusRequest();
  void SendStatusOfTheTick();
  LinkTransport& transport_;
  LinkSinks sinks_;
  std::function<std::uint32_t()> clock_;
  LinkSender sender_;
  LinkAssembler udp_{kMaxUdpBlock}, tcp_{kMaxTcpBlock};
  std::string peer_;
  std::uint32_t badStrangerBlocks_ = 0;  // before a peer is taken
  std::uint32_t foreign_ = 0;
  std::uint32_t badPictures_ = 0;
  std::uint32_t reportedLost_ = 0;
  int openTicks_ = 0;  // ticks since the peer's open block last grew
  int askedWidth_ = 0, askedHeight_ = 0;  // of the picture last asked for
  bool requestPending_ = false;           // the other side's latest mirror request, not yet served
  bool servedThisTick_ = false;
  bool statusAsked_ = false;     // a status request waits for the next tick
  bool statusSentThisTick_ = false;
  bool stopReported_ = true;  // the status after Stop went
  std::uint32_t statusSentAt_ = 0;
  bool resting_ = false;  // after a capture, for as long as it took
  std::uint32_t restUntil_ = 0;
  std::uint64_t bytes_ = 0;
  std::int64_t rate_ = 0, remainder_ = 0;
};

}  // namespace pclink
