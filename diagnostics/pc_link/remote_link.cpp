#include "diagnostics/pc_link/remote_link.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace pclink {

namespace {

// A field: decimal digits (a leading "-" only when `minimum` is negative), within range.
template <typename T>
std::optional<T> Number(std::optional<std::string_view> field, std::int64_t minimum, std::int64_t maximum) {
  if (!field || field->empty() || field->size() > 20) return std::nullopt;
  std::int64_t value = 0;
  const char* first = field->data();
  const char* last = first + field->size();
  if (*first == '-' && minimum >= 0) return std::nullopt;
  if (*first == '+') return std::nullopt;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || value < minimum || value > maximum) return std::nullopt;
  return static_cast<T>(value);
}

template <typename T>
std::optional<T> Take(std::string_view& block, std::int64_t minimum, std::int64_t maximum) {
  return Number<T>(SplitLinkField(block), minimum, maximum);
}

// The frame fields of types 3 and 4; none on any bad field.
struct FrameFields {
  std::uint16_t kind;
  CanFrame frame;
  double time;
};
std::optional<FrameFields> TakeFrame(std::string_view& block) {
  FrameFields f{};
  const auto kind = Take<std::uint16_t>(block, 0, 0xFFFF);
  const auto frameKind = Take<std::uint8_t>(block, 0, 0xFF);
  const auto length = Take<std::uint8_t>(block, 0, 8);
  if (!kind || !frameKind || !length) return std::nullopt;
  f.kind = *kind;
  f.frame.kind = *frameKind;
  f.frame.length = *length;
  for (std::size_t i = 0; i < *length; ++i) {
    const auto byte = Take<std::uint8_t>(block, 0, 0xFF);
    if (!byte) return std::nullopt;
    f.frame.data[i] = *byte;
  }
  const auto identifier = Take<std::uint32_t>(block, 0, 0xFFFFFFFF);
  const auto time = Take<std::int64_t>(block, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max());
  if (!identifier || !time) return std::nullopt;
  f.frame.identifier = *identifier;
  f.time = static_cast<double>(*time);
  return f;
}

// The chat texts the start of a block holds, one cut short too: its
// messages walked field by field, nothing acted on.
std::uint32_t ChatsIn(std::string_view block) {
  std::uint32_t chats = 0;
  const auto skip = [&block](std::size_t fields) {
    for (; fields != 0; --fields)
      if (!SplitLinkField(block)) return false;
    return true;
  };
  for (bool whole = true; whole && !block.empty();) {
    const auto type = Take<int>(block, 0, 9);
    if (!type) break;
    switch (*type) {
      case Chat:
        ++chats;
        whole = skip(1);
        break;
      case Status:
        whole = skip(2);
        break;
      case SlaveFrame:
      case MasterFrame: {
        whole = skip(2);
        const auto length = Take<std::size_t>(block, 0, 8);
        whole = whole && length && skip(*length + 2);
        break;
      }
      case MirrorRequest:
      case Pointer:
        whole = skip(3);
        break;
      case StatusRequest:
      case Acknowledge:
        break;
      default:
        whole = false;  // a picture never comes by UDP
    }
  }
  return chats;
}

}  // namespace

const char* LinkStateText(int state) {
  static const char* const kTexts[] = {"not connected", "connected", "request connection", "invalid configuration"};
  return state >= 0 && state <= 3 ? kTexts[state] : kTexts[0];
}

std::optional<std::string_view> SplitLinkField(std::string_view& buffer) {
  const std::size_t at = buffer.find(';');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view field = buffer.substr(0, at);
  buffer.remove_prefix(at + 1);
  return field;
}

std::optional<std::string> SplitLinkField(std::string& buffer) {
  std::string_view rest = buffer;
  const auto field = SplitLinkField(rest);
  if (!field) return std::nullopt;
  std::string taken(*field);
  buffer.erase(0, buffer.size() - rest.size());
  return taken;
}

std::string MakeBlock(std::string_view payload) { return std::to_string(payload.size()) + ";" + std::string(payload); }

std::string StatusMessage(int state, bool master) {
  return "1;" + std::to_string(state) + ";" + (master ? "1;" : "0;");
}

std::string ChatMessage(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (c == ';') c = ',';  // else the rest would be read as further messages
  }
  return "2;" + clean + ";";
}

std::string FrameMessage(int type, std::uint16_t monitorKind, const CanFrame& frame, double time) {
  std::string m = std::to_string(type) + ";" + std::to_string(monitorKind) + ";" + std::to_string(frame.kind) + ";";
  const std::size_t length = frame.length <= 8 ? frame.length : 8;
  m += std::to_string(length) + ";";
  for (std::size_t i = 0; i < length; ++i) m += std::to_string(frame.data[i]) + ";";
  const double whole = std::isfinite(time) ? std::trunc(time) : 0.0;
  const bool fits = whole > -9.2e18 && whole < 9.2e18;
  m += std::to_string(frame.identifier) + ";" + std::to_string(fits ? static_cast<std::int64_t>(whole) : 0) + ";";
  return m;
}

std::string MirrorRequestMessage(int width, int height, int scale) {
  return "5;" + std::to_string(width) + ";" + std::to_string(height) + ";" + std::to_string(scale) + ";";
}

std::string PictureMessage(std::string_view jpeg) { return "6;" + std::to_string(jpeg.size()) + ";" + std::string(jpeg); }

std::string PointerMessage(int x, int y, int flags) {
  return "8;" + std::to_string(x) + ";" + std::to_string(y) + ";" + std::to_string(flags) + ";";
}

std::string BareMessage(int type) { return std::to_string(type) + ";"; }

namespace {

// The most payload a block may carry and still go whole in one datagram
// ("<count>;" with a count of at most four digits in front).
constexpr std::size_t kWholeBlockPayload = kDatagramBytes - 6;

bool Since(std::uint32_t now, std::uint32_t then, std::uint32_t ms) {
  return static_cast<std::int32_t>(now - then) >= static_cast<std::int32_t>(ms);
}

}  // namespace

bool LinkSender::AppendUdp(const std::string& message, Kind kind) {
  {
    std::lock_guard lock(lock_);
    // A reset is for what was queued before it.
    if (reset_) ApplyReset(clock_ ? clock_() : 0);
    if (kind == Kind::Status) {
      if (message == BareMessage(StatusRequest))
        askStatus_ = true;
      else
        status_ = message;  // the latest says all
    } else {
      const bool chat = kind == Kind::Chat;
      // While the sending waits (an acknowledgement, a busy user-interface
      // thread) the pending messages stop growing at a bound.
      if (pendingUdpBytes_ + message.size() > kMaxPendingUdp) {
        ++droppedMessages_;
        if (chat) NoteLost(chatsAppended_++, 1);
        return false;
      }
      // A block holds chat texts only, following each other in number, or
      // none: the bus's frames never wait in a chat text's block while it
      // cannot go.
      if (pendingUdp_.empty() || pendingUdp_.back().payload.size() + message.size() > kWholeBlockPayload ||
          chat != (pendingUdp_.back().chats != 0) ||
          (chat && pendingUdp_.back().firstChat + pendingUdp_.back().chats != chatsAppended_))
        pendingUdp_.emplace_back();
      Entry& back = pendingUdp_.back();
      back.payload += message;
      if (chat) {
        if (back.chats++ == 0) back.firstChat = chatsAppended_;
        ++chatsAppended_;
      }
      pendingUdpBytes_ += message.size();
    }
  }
  return !flushWanted_.exchange(true);
}

void LinkSender::AppendTcp(const std::string& message) {
  std::lock_guard lock(lock_);
  pendingTcp_ += message;
}

void LinkSender::NoteLost(std::uint64_t first, std::uint32_t count) {
  if (count == 0) return;
  lostChats_ += count;
  if (chatsLost) chatsLost(first, count);
}

void LinkSender::ApplyReset(std::uint32_t now) {
  reset_ = false;
  if (inBlock_)
    GiveUp(now);  // its texts are noted when its fence ends
  else if (fenced_ && Overdue(now))
    EndFence(false);  // asked every tick: the other side dropped the block or is gone
  for (const Entry& entry : pendingUdp_) NoteLost(entry.firstChat, entry.chats);
  pendingUdp_.clear();
  pendingUdpBytes_ = 0;
  held_ = false;
  StatusSent();
  pendingTcp_.clear();
}

void LinkSender::GiveUp(std::uint32_t now) {
  // The other side holds the block open, or took it and its acknowledgement
  // is lost or late. Its texts count as lost when the fence ends, unless the
  // acknowledgement of its last part comes meanwhile.
  ++givenUp_;
  fenceChats_ = blockChats_;
  fenceFirstChat_ = blockFirstChat_;
  ackDue_ = waiting_;
  lastPartOut_ = waiting_ && rest_.empty();
  dropped_ += rest_.size();
  fenced_ = true;
  asked_ = heard_ = false;
  tail_ = lastPart_;
  Used(tail_, now);  // never a later block's last part while this one may be open
  fencedAt_ = now;
  fenceTicks_ = 0;
  rest_.clear();
  inBlock_ = waiting_ = false;
  blockChats_ = 0;
}

void LinkSender::EndFence(bool arrived) {
  fenced_ = false;
  if (!arrived) NoteLost(fenceFirstChat_, fenceChats_);
  fenceChats_ = 0;
}

bool LinkSender::Overdue(std::uint32_t now) const {
  return fenceTicks_ >= kFenceTicks && Since(now, fencedAt_, kFenceMs);
}

void LinkSender::Used(std::size_t length, std::uint32_t now) {
  if (length > kDatagramBytes) return;
  used_.set(length);
  usedAt_[length] = now;
}

bool LinkSender::RecentlyUsed(std::size_t length, std::uint32_t now) const {
  return length <= kDatagramBytes && used_.test(length) && !Since(now, usedAt_[length], kRecentMs);
}

std::string LinkSender::LongBlock(std::string payload, std::uint32_t now) const {
  // Each status request more makes the last part two bytes longer (three
  // when the count grows a digit). With none of the lengths within reach
  // free, the block waits: nothing but statuses goes meanwhile, so one is
  // free within kRecentMs.
  std::string block = MakeBlock(payload);
  for (int more = 0; block.size() > kDatagramBytes; ++more) {
    const std::size_t last = (block.size() - 1) % kDatagramBytes + 1;
    if (last != kAcknowledgeDatagram.size() && !RecentlyUsed(last, now)) break;
    if (more == kMostLengthRequests) return {};
    payload += BareMessage(StatusRequest);
    block = MakeBlock(payload);
  }
  return block;
}

std::string LinkSender::FencedBlock(std::string payload, std::uint32_t now) {
  // The first datagram after the fence began, and one a tick after, asks for
  // the status that ends it; a block of an unsafe length asks once more.
  bool asks = !asked_ || Since(now, askedAt_, kTickMs);
  if (payload.empty() && !asks) return {};
  if (asks) payload += BareMessage(StatusRequest);
  std::string block = MakeBlock(payload);
  if (Unsafe(block.size())) {
    asks = true;
    payload += BareMessage(StatusRequest);
    block = MakeBlock(payload);
  }
  if (Unsafe(block.size())) return {};
  if (asks) {
    asked_ = true;
    askedAt_ = now;
  }
  return block;
}

void LinkSender::StatusSent() {
  status_.clear();
  askStatus_ = false;
}

std::string LinkSender::NextDatagram(std::uint32_t now) {
  if (waiting_) return {};
  if (inBlock_) {
    std::string part = rest_.substr(0, kDatagramBytes);
    rest_.erase(0, part.size());
    waiting_ = true;
    sentAt_ = now;
    waitTicks_ = 0;
    return part;
  }
  const std::string status = status_ + (askStatus_ ? BareMessage(StatusRequest) : std::string());
  // In order: the front block, with the statuses when they fit one
  // datagram. While fenced, a chat text that cannot go yet holds up none of
  // the blocks without one behind it: the bus's frames go on.
  for (auto entry = pendingUdp_.begin(); entry != pendingUdp_.end(); ++entry) {
    if (entry != pendingUdp_.begin() && entry->chats != 0) continue;
    std::string block = TakeBlock(entry, status, now);
    if (!block.empty() || !fenced_ || entry->chats == 0) return block.empty() ? StatusBlock(status, now) : block;
  }
  return StatusBlock(status, now);
}

std::string LinkSender::TakeBlock(std::deque<Entry>::iterator entry, const std::string& status, std::uint32_t now) {
  const bool joined = entry->payload.size() + status.size() <= kWholeBlockPayload;
  if (!joined && !status.empty()) return {};
  std::string block = fenced_ ? FencedBlock(joined ? entry->payload + status : entry->payload, now)
                              : LongBlock(joined ? entry->payload + status : entry->payload, now);
  if (block.empty()) {
    held_ = held_ || !fenced_;  // a long block waiting for a free length
    return {};
  }
  const std::uint32_t chats = entry->chats;
  const std::uint64_t firstChat = entry->firstChat;
  pendingUdpBytes_ -= entry->payload.size();
  pendingUdp_.erase(entry);
  if (joined) StatusSent();
  if (block.size() < kDatagramBytes) return block;
  inBlock_ = waiting_ = true;
  blockChats_ = chats;
  blockFirstChat_ = firstChat;
  lastPart_ = (block.size() - 1) % kDatagramBytes + 1;
  rest_ = block.substr(kDatagramBytes);
  sentAt_ = now;
  waitTicks_ = 0;
  block.resize(kDatagramBytes);
  return block;
}

std::string LinkSender::StatusBlock(const std::string& status, std::uint32_t now) {
  // The statuses alone, ahead of a block that cannot go yet; while fenced
  // the question, when due.
  if (status.empty() && !fenced_) return {};
  std::string block = fenced_ ? FencedBlock(status, now) : MakeBlock(status);
  if (!block.empty()) StatusSent();
  return block;
}

void LinkSender::FlushUdpBuffer() {
  flushWanted_.store(false);
  std::vector<std::string> datagrams;
  {
    std::lock_guard lock(lock_);
    const std::uint32_t now = clock_ ? clock_() : 0;
    if (reset_) ApplyReset(now);
    // The acknowledgement is lost, or the other side dropped the block: the
    // rest of it goes, the link goes on.
    if (waiting_ && waitTicks_ >= kAckWaitTicks && Since(now, sentAt_, kAckWaitMs)) GiveUp(now);
    held_ = false;
    for (std::string datagram = NextDatagram(now); !datagram.empty(); datagram = NextDatagram(now)) {
      Used(datagram.size(), now);
      datagrams.push_back(std::move(datagram));
    }
  }
  for (const std::string& datagram : datagrams) transport_.SendDatagram(datagram);
}

void LinkSender::FlushTcpBuffer(bool tcpUp) {
  std::string text;
  {
    std::lock_guard lock(lock_);
    if (pendingTcp_.empty()) return;
    if (tcpUp) text = MakeBlock(pendingTcp_);
    pendingTcp_.clear();
  }
  if (!text.empty()) transport_.SendTcp(text);
}

void LinkSender::SendAcknowledgement() { transport_.SendDatagram(std::string(kAcknowledgeDatagram)); }

void LinkSender::Acknowledged() {
  std::lock_guard lock(lock_);
  if (waiting_) {
    // No long block goes while an earlier part's acknowledgement is due:
    // this one is the waiting part's.
    waiting_ = false;
    if (rest_.empty()) {
      inBlock_ = false;  // its last part: delivered
      blockChats_ = 0;
    }
    return;
  }
  // Nothing waits: the late acknowledgement of the part given up.
  if (!fenced_ || !ackDue_) return;
  ackDue_ = false;
  if (lastPartOut_)
    EndFence(true);  // the block arrived whole, and is closed on the other side
  else if (heard_)
    EndFence(false);
}

void LinkSender::RequestReset() {
  std::lock_guard lock(lock_);
  reset_ = true;
}

void LinkSender::Tick() {
  std::lock_guard lock(lock_);
  if (waiting_) ++waitTicks_;
  if (!fenced_) return;
  ++fenceTicks_;
  if (!Overdue(clock_ ? clock_() : 0)) return;
  // Heard, the part or its acknowledgement was lost; else the other side is gone.
  if (heard_)
    EndFence(false);
  else
    reset_ = true;
}

void LinkSender::StatusHeard() {
  std::lock_guard lock(lock_);
  if (!fenced_ || !asked_) return;
  heard_ = true;
  if (!ackDue_) EndFence(false);
}

bool LinkSender::Fenced() const {
  std::lock_guard lock(lock_);
  return fenced_;
}

bool LinkSender::Waiting() const {
  std::lock_guard lock(lock_);
  return waiting_;
}

bool LinkSender::Busy() const {
  std::lock_guard lock(lock_);
  return waiting_ || inBlock_ || fenced_ || reset_ || held_;
}

std::uint64_t LinkSender::DroppedBytes() const {
  std::lock_guard lock(lock_);
  return dropped_;
}

std::uint64_t LinkSender::GivenUp() const {
  std::lock_guard lock(lock_);
  return givenUp_;
}

std::uint64_t LinkSender::DroppedMessages() const {
  std::lock_guard lock(lock_);
  return droppedMessages_;
}

std::uint64_t LinkSender::LostChats() const {
  std::lock_guard lock(lock_);
  return lostChats_;
}

BlockStep NextBlock(std::string_view& rest, std::size_t maxBlock, std::string_view& block, std::size_t& count) {
  if (rest.empty()) return BlockStep::End;
  const auto n = Number<std::size_t>(SplitLinkField(rest), 1, static_cast<std::int64_t>(maxBlock));
  if (!n) return BlockStep::Bad;
  if (rest.size() < *n) {
    count = *n;
    return BlockStep::Partial;
  }
  block = rest.substr(0, *n);
  rest.remove_prefix(*n);
  return BlockStep::Block;
}

bool LinkAssembler::Resume(std::string_view& data, std::uint32_t now, std::uint32_t staleMs, std::string& joined) {
  if (reset_ || (staleMs && expected_ && static_cast<std::int32_t>(now - lastAt_) > static_cast<std::int32_t>(staleMs)))
    Discard();
  lastAt_ = now;
  if (expected_ == 0) return true;
  if (data.size() < expected_) {
    block_ += data;
    expected_ -= data.size();
    return false;
  }
  joined = std::move(block_);
  joined.append(data.substr(0, expected_));
  block_.clear();
  data.remove_prefix(expected_);
  expected_ = 0;
  return true;
}

void LinkAssembler::Discard() {
  if (expected_ != 0) lostChats_ += ChatsIn(block_);
  reset_ = false;
  block_.clear();
  expected_ = 0;
}

void LinkAssembler::Keep(std::string_view start, std::size_t count) {
  block_.assign(start);
  expected_ = count - start.size();
}

RemoteLink::RemoteLink(LinkTransport& transport, LinkSinks sinks, std::function<std::uint32_t()> clock)
    : transport_(transport), sinks_(std::move(sinks)), clock_(std::move(clock)), sender_(transport, clock_) {}

void RemoteLink::OnDatagram(std::string_view data, const std::string& sender) {
  if (data.empty()) return;
  // Until a peer is known only its status may propose it.
  if (!peer_.empty() && sender != peer_) {
    ++foreign_;
    return;
  }
  lastDatagramSize = data.size();
  bytes_ += data.size();
  const std::uint32_t now = clock_ ? clock_() : 0;
  if (!peer_.empty()) {
    // A long block's parts and acknowledgements hold up the peer's statuses.
    if (ownState == Connected) keepAlive = kKeepAlive;
    if (udp_.Expected() != 0) {
      const bool stale = openTicks_ >= kStaleBlockTicks;
      // The peer acknowledges our part while its own long block is open
      // here: read on its own, the open block waits for its next part.
      if (!stale && data == kAcknowledgeDatagram && !NextPart(data)) {
        std::string_view block = data;
        SplitLinkField(block);  // its count
        InterpretLinkMessages(block, sender);
        return;
      }
      if (stale || !NextPart(data)) {
        // Given up by the peer: lost, never completed by another block.
        udp_.Drop();
        ReportLostChats();
      }
    }
    // Each part of a long block is acknowledged as it is taken, its last
    // one too, and so is a full datagram that begins a block; a part of a
    // block dropped here is not, so that its sender learns it was lost.
    if (udp_.Expected() != 0 || (data.size() >= kDatagramBytes && BeginsBlock(data))) PrepareMsgSocket(Acknowledge);
    openTicks_ = 0;
    udp_.Feed(data, now, 0, [&](std::string_view block) {
      InterpretLinkMessages(block, sender);
      return true;
    });
    ReportLostChats();
    return;
  }
  // Before a peer is taken only statuses are read, and a status goes whole
  // in one datagram (the sender packs every message but an over-long one in
  // blocks that fit one): each datagram is read on its own and nothing of it
  // is kept, so no sender, not even one forged with the expected peer's
  // address, can hold a block open in front of the peer's status. Only a
  // status that takes the peer matters, and one that did not would not from
  // the same sender further on: the reading stops at the first block that
  // takes none, so a stranger's datagram costs one block however many it holds.
  std::size_t count = 0;
  const BlockStep end = ForEachWholeBlock(data, kDatagramBytes, count, [&](std::string_view block) {
    InterpretLinkMessages(block, sender);
    return !peer_.empty();
  });
  if (end == BlockStep::Bad) ++badStrangerBlocks_;
  // Taken: from now on only the peer's datagrams are assembled.
  if (!peer_.empty()) udp_.RequestReset();
}

bool RemoteLink::BeginsBlock(std::string_view datagram) {
  return Number<std::size_t>(SplitLinkField(datagram), 1, static_cast<std::int64_t>(kMaxUdpBlock)).has_value();
}

bool RemoteLink::NextPart(std::string_view datagram) const {
  // A part is 1300 bytes, the last one the rest's length, each alone.
  if (datagram.size() != std::min(udp_.Expected(), kDatagramBytes)) return false;
  // With a part of ours unacknowledged, the peer's lone acknowledgement
  // comes before its next part, which follows ours being acknowledged.
  return datagram != kAcknowledgeDatagram || !(sender_.Waiting() || sender_.Fenced());
}

void RemoteLink::ReportLostChats() {
  for (; reportedLost_ != udp_.LostChats(); ++reportedLost_)
    if (sinks_.chatLost) sinks_.chatLost();
}

void RemoteLink::OnTcpData(std::string_view data) {
  const std::string tcpSender = "0";
  tcp_.Feed(data, clock_ ? clock_() : 0, 0, [&](std::string_view block) {
    InterpretLinkMessages(block, tcpSender);
    return true;
  });
}

bool RemoteLink::Acts(int type) const {
  const bool connected = ownState.load() == Connected;
  switch (type) {
    case SlaveFrame: return connected && master.load();
    case MasterFrame: return connected && !master.load();
    case MirrorRequest:
    case Picture:
    case Pointer: return connected;
    default: return true;
  }
}

void RemoteLink::InterpretLinkMessages(std::string_view block, const std::string& sender) {
  bool fromPeer = !peer_.empty() && (sender == peer_ || sender == "0");
  while (!block.empty()) {
    const auto type = Take<int>(block, 0, 9);
    if (!type) return;
    if (*type != Status && !fromPeer) {
      ++foreign_;
      return;
    }
    switch (*type) {
      case Status: {
        const auto state = Take<int>(block, 0, 255);
        const auto otherMasterFlag = Take<std::int64_t>(block, 0, std::numeric_limits<std::int64_t>::max());
        if (!state || !otherMasterFlag) return;
        // Only a side that asks for a link starts one: "not connected" is a
        // side that stopped, "connected" and "invalid configuration" one
        // linked already, with this side (after Stop, its answer to the
        // requests of a wait that runs on, or its status of a tick before it
        // saw the Stop): taken as calls, a Stop would not hold.
        const bool calls = *state == Requesting;
        if (peer_.empty()) {
          // A peer taken from its status only once the local user accepts
          // it, and only from a side that calls.
          if (sender == "0" || !calls || !sinks_.acceptPeer || !sinks_.acceptPeer(sender)) {
            ++foreign_;
            return;
          }
          peer_ = sender;
          master = *otherMasterFlag == 0;
          fromPeer = true;  // the rest of this block is the peer's
        } else if (sender != peer_) {
          ++foreign_;
          return;
        }
        otherState = static_cast<std::uint8_t>(*state);
        otherMaster = *otherMasterFlag != 0;
        otherStatusText = LinkStateText(*state);
        keepAlive = kKeepAlive;
        sender_.StatusHeard();
        if ((ownState == NotConnected || ownState == Requesting) && calls && sinks_.connect) sinks_.connect();
        break;
      }
      case Chat: {
        const auto text = SplitLinkField(block);
        if (!text) return;
        if (sinks_.chat) sinks_.chat(*text);
        break;
      }
      case SlaveFrame:
      case MasterFrame: {
        const auto f = TakeFrame(block);
        if (!f) return;
        if (!Acts(*type)) break;
        if (*type == MasterFrame) {
          if (sinks_.transmit) sinks_.transmit(f->frame);
          break;
        }
        if (sinks_.logCanFrame) sinks_.logCanFrame(f->frame, f->kind, f->time);
        if (f->kind & 8) {
          if (sinks_.errorFrame) sinks_.errorFrame();
        } else if (sinks_.elaboraCan) {
          sinks_.elaboraCan(f->frame);
        }
        break;
      }
      case MirrorRequest: {
        const auto w = Take<int>(block, 1, 4096);
        const auto h = Take<int>(block, 1, 4096);
        const auto scale = Take<int>(block, 1, 400);
        if (!w || !h || !scale) return;
        if (!Acts(*type)) break;
        // Only the latest request counts; it is served when the last picture is out.
        mirrorWidth = *w;
        mirrorHeight = *h;
        mirrorScale = *scale;
        requestPending_ = true;
        ServeMirrorRequest();
        break;
      }
      case Picture: {
        // Pictures come by TCP, one for each request, at the size asked.
        if (sender != "0" || mirrorTag != 2 || !Acts(*type)) {
          ++badPictures_;
          return;
        }
        const auto size = Take<std::size_t>(block, 0, static_cast<std::int64_t>(block.size()));
        if (!size) return;
        const std::string jpeg(block.substr(0, *size));
        block.remove_prefix(*size);
        if (sinks_.showPicture && !sinks_.showPicture(jpeg, askedWidth_, askedHeight_)) {
          ++badPictures_;
          mirrorTag = 0;  // asked again at the next tick
          return;
        }
        mirrorTag = 4;
        break;
      }
      case StatusRequest:
        statusAsked_ = true;
        AnswerStatusRequest();
        break;
      case Pointer: {
        const auto x = Take<int>(block, 0, 1000);
        const auto y = Take<int>(block, 0, 1000);
        const auto flags = Take<int>(block, 0, 7);
        if (!x || !y || !flags) return;
        if (Acts(*type) && sinks_.pointer) sinks_.pointer(*x, *y, *flags);
        break;
      }
      case Acknowledge:
        sender_.Acknowledged();
        sender_.FlushUdpBuffer();
        break;
      default: return;  // the rest of the block is dropped
    }
  }
}

void RemoteLink::PrepareMsgSocket(int type, const CanFrame& frame, std::uint16_t kind, double time) {
  std::string message;
  bool tcp = false;
  switch (type) {
    case Status: message = StatusMessage(ownState, master); break;
    case MasterFrame:
      if (ownState != Connected || otherState != Connected || !master) return;
      message = FrameMessage(MasterFrame, kind, frame, time);
      break;
    case MirrorRequest:
      askedWidth_ = mirrorOuterWidth;
      askedHeight_ = mirrorOuterHeight;
      message = MirrorRequestMessage(mirrorOuterWidth, mirrorOuterHeight, mirrorScaleSetting);
      break;
    case Picture:
      message = PictureMessage(sinks_.capture ? sinks_.capture(mirrorWidth, mirrorHeight, mirrorScale) : "");
      tcp = true;
      break;
    case StatusRequest: message = BareMessage(type); break;
    case Acknowledge:
      sender_.FlushTcpBuffer(tcpUp_);
      sender_.SendAcknowledgement();
      return;
    case Pointer:
      message = PointerMessage(pointerX, pointerY, pointerFlags);
      pointerFlags = 0;
      break;
    default: return;  // chat goes through SendChat, the slave's frames through ForwardFrameToMaster
  }
  if (tcp) {
    sender_.AppendTcp(message);
  } else {
    const bool status = type == Status || type == StatusRequest;
    sender_.AppendUdp(message, status ? LinkSender::Kind::Status : LinkSender::Kind::Message);
  }
  sender_.FlushTcpBuffer(tcpUp_);
  sender_.FlushUdpBuffer();
}

void RemoteLink::SendChat(const std::string& text) {
  sender_.AppendUdp(ChatMessage(text), LinkSender::Kind::Chat);
  sender_.FlushTcpBuffer(tcpUp_);
  sender_.FlushUdpBuffer();
}

void RemoteLink::ForwardFrameToMaster(const CanFrame& frame, std::uint16_t kind, double time) {
  if (master.load() || ownState.load() != Connected || otherState.load() != Connected) return;
  if (sender_.AppendUdp(FrameMessage(SlaveFrame, kind, frame, time)) && scheduleFlush) scheduleFlush();
}

void RemoteLink::QueueMasterFrame(const CanFrame& frame, std::uint16_t kind, double time) {
  if (ownState.load() != Connected || otherState.load() != Connected || !master.load()) return;
  if (sender_.AppendUdp(FrameMessage(MasterFrame, kind, frame, time)) && scheduleFlush) scheduleFlush();
}

void RemoteLink::ServeMirrorRequest() {
  if (!requestPending_ || servedThisTick_ || !transport_.TcpSendIdle()) return;
  const std::uint32_t start = clock_ ? clock_() : 0;
  if (resting_ && static_cast<std::int32_t>(start - restUntil_) < 0) return;
  requestPending_ = false;
  servedThisTick_ = true;
  PrepareMsgSocket(Picture);
  // The user-interface thread spends at most half its time on captures.
  const std::uint32_t end = clock_ ? clock_() : 0;
  restUntil_ = end + (end - start);
  resting_ = true;
}

void RemoteLink::SendStatusOfTheTick() {
  // It answers any request too.
  statusAsked_ = false;
  statusSentThisTick_ = true;
  statusSentAt_ = clock_ ? clock_() : 0;
  PrepareMsgSocket(Status);
}

void RemoteLink::AnswerStatusRequest() {
  if (!statusAsked_) return;
  const std::uint32_t now = clock_ ? clock_() : 0;
  if (statusSentThisTick_ && static_cast<std::int32_t>(now - statusSentAt_) < static_cast<std::int32_t>(kTickMs)) return;
  SendStatusOfTheTick();
}

void RemoteLink::Connect(const std::string& peer, bool asMaster) {
  peer_ = peer;
  master = asMaster;
  ownState = Requesting;
  stopReported_ = false;
}

bool RemoteLink::Busy() const { return sender_.Busy() || udp_.Expected() != 0; }

void RemoteLink::Stop() {
  const bool wasMasterConnected = master && ownState == Connected;
  tcpUp_ = false;
  ownState = NotConnected;
  stopReported_ = false;
  // A picture asked for went with the connection: the next link asks anew.
  mirrorTag = 0;
  requestPending_ = resting_ = statusAsked_ = false;
  otherStatusText.clear();
  udp_.Drop();
  ReportLostChats();
  tcp_.RequestReset();
  sender_.RequestReset();
  if (wasMasterConnected && sinks_.masterLinkLost) sinks_.masterLinkLost();
}

void RemoteLink::StatusTimerTimer() {
  const std::int64_t r = rate_ * 20 + static_cast<std::int64_t>(bytes_) * 2 + remainder_;
  rate_ = r / 21;
  remainder_ = r % 21;
  rateText = std::to_string(rate_ / 102) + "Kb/s";
  bytes_ = 0;
  servedThisTick_ = statusSentThisTick_ = false;
  // A rest that is over is forgotten, so the clock's wrap never revives it.
  if (resting_ && static_cast<std::int32_t>((clock_ ? clock_() : 0) - restUntil_) >= 0) resting_ = false;
  switch (ownState.load()) {
    case Connected: {
      ServeMirrorRequest();
      AnswerStatusRequest();
      if (mirrorTicked && mirrorTag == 0 && tcpUp_) {
        mirrorTag = 2;
        PrepareMsgSocket(MirrorRequest);
      } else if (mirrorTag == 4) {
        mirrorTag = 0;
      }
      if (!mirrorTicked) mirrorTag = 0;
      if (pointerFlags != 0) PrepareMsgSocket(Pointer);
      --keepAlive;
      if (keepAlive > 0 && tcpUp_) break;
      PrepareMsgSocket(StatusRequest);
      if (keepAlive >= -20 && tcpUp_) break;
      udp_.Drop();
      ReportLostChats();
      tcp_.RequestReset();
      sender_.RequestReset();
      otherStatusText = "no communication";
      ownState = Requesting;
      keepAlive = 0;
      mirrorTag = 0;
      if (master && sinks_.masterLinkLost) sinks_.masterLinkLost();
      break;
    }
    case Requesting:
    case InvalidConfiguration:
      if (keepAlive != 0 && tcpUp_) {
        if (master.load() == otherMaster) {
          ownState = InvalidConfiguration;
        } else {
          ownState = Connected;
          if (master && sinks_.linkUp) sinks_.linkUp();
        }
      }
      SendStatusOfTheTick();
      break;
    default:
      // The other side learns of the Stop once.
      if (!std::exchange(stopReported_, true)) SendStatusOfTheTick();
      keepAlive = 0;
      break;
  }
  // The other side's block whose next part is this late was given up there.
  if (udp_.Expected() != 0 && ++openTicks_ >= kStaleBlockTicks) {
    udp_.Drop();
    ReportLostChats();
  }
  sender_.Tick();
  sender_.FlushUdpBuffer();  // also ends a wait whose acknowledgement was lost
  // Stopped, the timer runs on while a wait or an open block has to end.
  if (ownState.load() == NotConnected && !Busy() && sinks_.stopped) sinks_.stopped();
}

}  // namespace pclink
