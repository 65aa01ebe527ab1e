/*
 * Brings a flash target into its boot loader over a frame link and logs in, either in a command
 * dialect or in an SDO-style dialect of request and reply identifiers. The command dialect checks
 * the connect reply against a signature, sends an 0x50 password frame and runs an 0x40 version
 * query. ConnectStart is the entry point: it prepares the channel, may switch rate and upload a
 * boot code through StartBootCode, and may send a pre-message. It then connects the configured
 * node or scans nodes 0-127, and ends by sending the password and filling the boot information
 * record in state_.boot.info. state_.config holds the identifiers and node that Frame stamps on
 * every request, and the scan rewrites them; Alive later checks that the connection still answers.
 */
#include "burnex/boot_connect.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "burnex/boot_password.h"
#include "burnex/results.h"
#include "burnex/time_scale.h"

namespace burnex {

// With a time divisor other than 1 the scaled duration is slept. Otherwise the wait ends when the
// whole-second count reaches its start value plus n, so it lasts between n-1 and n seconds:
// started at 10.7 s with n 2, it wakes at 12 s after 1.3 s.
void WaitWholeSeconds(unsigned n) {
  using Clock = std::chrono::steady_clock;
  if (TimeDivisor().load() != 1) {
    std::this_thread::sleep_for(Scaled(std::chrono::seconds(n)));
    return;
  }
  // Until the whole-second count has advanced by n: a sleep, not a spin.
  const auto start = std::chrono::floor<std::chrono::seconds>(Clock::now());
  std::this_thread::sleep_until(start + std::chrono::seconds(n));
}

void ConnectHooks::WaitSeconds(unsigned n) { WaitWholeSeconds(n); }

namespace {

// Bytes past the end read as 0, so a password shorter than its frame slots is padded with zeros.
std::uint8_t At(const std::string& text, std::size_t i) {
  return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

// Boot information record: version valid, 4 version characters, extended
// valid, 16 extended characters.
constexpr int kVersionValid = 0;
// Offsets into state_.boot.info: version bytes 1-4 follow the flag at 0, and extended bytes 6-21
// follow the flag at 5.
constexpr int kVersion = 1;
constexpr int kExtendedValid = 5;
constexpr int kExtended = 6;

}  // namespace

// Every frame goes to the current config.requestId, so frames built after the identifiers change,
// as in the node scan, use the new ones; bytes past eight are dropped and length counts those
// kept.
FlashFrame BootConnect::Frame(std::initializer_list<std::uint8_t> bytes) const {
  FlashFrame frame{};
  frame.identifier = state_.config.requestId;
  for (std::uint8_t b : bytes) {
    if (frame.length == 8) break;
    frame.data[frame.length++] = b;
  }
  return frame;
}

// A failed exchange is repeated once with the same frame; a reply that arrives but is wrong is
// left to the caller.
CanResult BootConnect::ExchangeWithRetry(const FlashFrame& frame, FlashFrame& reply) {
  CanResult r = link_.Exchange(frame, reply);
  if (r != result::kOk) r = link_.Exchange(frame, reply);
  return r;
}

// A configured password wins; otherwise the default is read once and cached in
// state_.boot.defaultPassword for later calls, even when it is empty.
std::string BootConnect::Password() {
  if (!state_.boot.password.empty()) return state_.boot.password;
  if (!state_.boot.defaultPassword) state_.boot.defaultPassword = ReadDefaultBootPassword();
  return *state_.boot.defaultPassword;
}

// The reply must come from replyId and echo the node in byte 1; bytes 2-7, as many as the reply
// holds, must match the first six signature bytes.
bool BootConnect::CommandReplyGood(const FlashFrame& reply) const {
  const FlashConfig& c = state_.config;
  if (reply.identifier != c.replyId || reply.length < 2 || reply.data[1] != c.node) return false;
  for (int k = 2; k < reply.length && k - 2 < 6; ++k)
    if (reply.data[k] != c.signature[k - 2]) return false;
  return true;
}

// After a bad first reply one more connect is sent, and its reply is checked step by step so the
// caller learns whether the identifier, the node or the signature failed.
CanResult BootConnect::CommandConnect() {
  const FlashConfig& c = state_.config;
  const FlashFrame connect = Frame({c.connectCommand, c.node});
  FlashFrame reply{};
  if (const CanResult r = ExchangeWithRetry(connect, reply); r != result::kOk) return r;
  if (CommandReplyGood(reply)) return result::kOk;
  if (const CanResult r = ExchangeWithRetry(connect, reply); r != result::kOk) return r;
  if (reply.identifier != c.replyId) return result::kIdOutError;
  if (reply.length < 2 || reply.data[1] != c.node) return result::kNodeError;
  return CommandReplyGood(reply) ? result::kOk : result::kReplyError;
}

CanResult BootConnect::ConnectStart() {
  FlashConfig& c = state_.config;
  c.connectCommand = 0x20;
  if (const CanResult r = hooks_.PrepareChannel(); r != result::kOk) return r;
  if (const CanResult r = StartBootCode(1); r != result::kOk) return r;
  hooks_.DrainReceiveQueue();
  // The pre-message is sent once, only when pending and its identifier or first data byte is
  // non-zero; its reply is ignored and the 2 s wait follows.
  if (c.preMessagePending && (c.preMessage.identifier != 0 || c.preMessage.data[0] != 0)) {
    c.preMessagePending = 0;
    FlashFrame ignored{};
    link_.Exchange(c.preMessage, ignored);
    hooks_.WaitSeconds(2);
  }
  // This identifier and node pair starts a scan of nodes 0-127, each addressed at 0x600+n with
  // replies from 0x580+n. Values of 0x100 and up from SdoConnect mean no node answered there, so
  // the loop moves on; anything below 0x100 is a final result, success or error.
  if (c.useSdoDialect && c.requestId == 0x7FF && c.node == 0x80) {
    state_.boot.nodeScanActive = 1;
    for (unsigned n = 0; n < 128; ++n) {
      c.requestId = static_cast<std::uint16_t>(0x600 + n);
      c.replyId = static_cast<std::uint16_t>(0x580 + n);
      c.node = static_cast<std::uint8_t>(n);
      hooks_.ApplyIdsAndFilter();
      if (link_.Stopped()) return result::kTimeOut;
      const std::uint16_t r = SdoConnect(true);
      if (r < 0x100) return static_cast<CanResult>(r);
    }
    // Nobody answered: the command connect with the last identifiers.
  } else {
    state_.boot.nodeScanActive = 0;
    // Phase 0 uploads the boot code here, after phase 1 switched the rate and the queue was
    // drained.
    if (const CanResult r = StartBootCode(0); r != result::kOk) return r;
    // Without scanning SdoConnect returns only CanResult values, which the low byte carries.
    if (c.useSdoDialect) return static_cast<CanResult>(SdoConnect(false) & 0xFF);
  }

  if (const CanResult r = CommandConnect(); r != result::kOk) return r;

  // No password at all: refused as a wrong one would be, and nothing empty is sent.
  const std::string password = Password();
  if (password.empty()) return result::kPasswordError;
  FlashFrame pw = Frame({0x50, At(password, 0), At(password, 1), At(password, 2), At(password, 3), At(password, 4),
                         At(password, 5), At(password, 6)});
  FlashFrame reply{};
  // Up to three tries until the link reports success. Only a reply echoing 0x50 with a second byte
  // other than 1 counts as refusal; any other reply goes on to the version query.
  for (int attempt = 0; attempt < 3; ++attempt) {
    reply = FlashFrame{};
    if (link_.Exchange(pw, reply) == result::kOk) break;
  }
  if (reply.data[0] == 0x50 && reply.data[1] != 1) return result::kPasswordError;

  std::uint8_t* info = state_.boot.info;
  info[kVersionValid] = 0;
  info[kExtendedValid] = 0;
  std::memset(info + kVersion, ' ', 4);
  reply = FlashFrame{};
  // Up to four bytes after the 0x40 echo are copied into the version and the rest stays blank; the
  // extended text stays marked invalid in this dialect.
  if (link_.Exchange(Frame({0x40}), reply) == result::kOk && reply.data[0] == 0x40) {
    info[kVersionValid] = 1;
    const int n = std::min(4, std::max(0, reply.length - 1));
    std::memcpy(info + kVersion, reply.data + 1, static_cast<std::size_t>(n));
  }
  hooks_.WaitSeconds(2);
  return result::kOk;
}

// During a scan the connect goes out once and a miss is reported as 0x100 plus the link result, or
// 0x100 alone for a reply from another identifier, so ConnectStart can tell an empty node from a
// final answer. Every other path returns a CanResult.
std::uint16_t BootConnect::SdoConnect(bool scanning) {
  FlashConfig& c = state_.config;
  // repeatConnect holds its configured value only during the connect exchange and is zero after it
  // on every path.
  c.repeatConnect = c.repeatConnectConfigured;
  const FlashFrame connect = Frame({0x2F, 0x50, 0x1F, c.connectCommand, c.node});
  FlashFrame reply{};
  if (scanning) {
    const CanResult r = link_.Exchange(connect, reply);
    if (r != result::kOk) return static_cast<std::uint16_t>(0x100 + r);
    if (reply.identifier != c.replyId) return 0x100;
  } else if (const CanResult r = ExchangeWithRetry(connect, reply); r != result::kOk) {
    c.repeatConnect = 0;
    return r;
  }
  c.repeatConnect = 0;
  // A reply whose first byte has 100 in its top three bits is taken as a refusal throughout this
  // dialect.
  if ((reply.data[0] & 0xE0) == 0x80) return result::kReplyError;

  if (c.nodeCheck) {
    struct Check {
      std::uint8_t sub;
      int signatureFirst;
    };
    // Reply bytes 5-7 are compared with signature bytes 3-5 for sub 0x41 and with bytes 0-2 for
    // the connect command.
    for (const Check check : {Check{0x41, 3}, Check{c.connectCommand, 0}}) {
      if (const CanResult r = ExchangeWithRetry(Frame({0x40, 0x50, 0x1F, check.sub, c.node}), reply);
          r != result::kOk)
        return r;
      if ((reply.data[0] & 0xE0) == 0x80) return result::kReplyError;
      for (int k = 5; k < reply.length && k - 5 < 3; ++k)
        if (reply.data[k] != c.signature[check.signatureFirst + k - 5]) return result::kReplyError;
    }
  }

  const std::string password = Password();
  if (password.empty()) return result::kPasswordError;
  const FlashFrame pw =
      Frame({0x23, 0x50, 0x1F, 0x50, At(password, 0), At(password, 1), At(password, 2), At(password, 3)});
  for (int attempt = 0; attempt < 3; ++attempt) {
    reply = FlashFrame{};
    if (link_.Exchange(pw, reply) == result::kOk) break;
  }
  if ((reply.data[0] & 0xE0) == 0x80) return result::kPasswordError;

  std::uint8_t* info = state_.boot.info;
  info[kVersionValid] = 0;
  info[kExtendedValid] = 0;
  std::memset(info + kVersion, ' ', 4);
  std::memset(info + kExtended, ' ', 16);
  reply = FlashFrame{};
  if (link_.Exchange(Frame({0x40, 0x50, 0x1F, 0x40, 0}), reply) == result::kOk && (reply.data[0] & 0xE0) != 0x80) {
    info[kVersionValid] = 1;
    std::memcpy(info + kVersion, reply.data + 4, 4);
  }
  // Reads of subs 0x41-0x44 fill the sixteen extended characters four at a time; the first failure
  // marks the whole text invalid and leaves bytes already copied in place.
  info[kExtendedValid] = 1;
  for (int k = 0; k < 4; ++k) {
    reply = FlashFrame{};
    const auto sub = static_cast<std::uint8_t>(0x41 + k);
    if (link_.Exchange(Frame({0x40, 0x50, 0x1F, sub, 0}), reply) != result::kOk || (reply.data[0] & 0xE0) == 0x80) {
      info[kExtendedValid] = 0;
      break;
    }
    std::memcpy(info + kExtended + 4 * k, reply.data + 4, 4);
  }
  hooks_.WaitSeconds(2);
  return result::kOk;
}

// Phase 1 only switches to the boot rate; phase 0 uploads the boot code through the boot ROM
// identifiers. Restore's destructor calls RestoreChannel on every return past its declaration,
// errors included.
CanResult BootConnect::StartBootCode(int phase) {
  FlashConfig& c = state_.config;
  if (!c.bootCodeStart) return result::kOk;
  if (phase == 1) return hooks_.SwitchToBootRate();

  hooks_.KeepIds();
  c.requestId = kBootRomRequestId;
  c.replyId = kBootRomReplyId;
  struct Restore {
    ConnectHooks& hooks;
    ~Restore() { hooks.RestoreChannel(); }
  } restore{hooks_};

  if (const CanResult r = hooks_.LoadBootCode(); r != result::kOk) return r;
  // bytes counts addresses 0 to highestLoadAddress, and frames rounds up to eight-byte frames: a
  // highest address of 9 gives 10 bytes in 2 frames, the second carrying 2.
  const std::uint32_t bytes = images_.highestLoadAddress + 1;
  // A boot code the one-byte frame count cannot describe is refused before
  // anything is sent, not cut short and run.
  if (bytes > kMaxBootCodeBytes) return result::kConfigError;
  const auto frames = static_cast<std::uint8_t>(images_.highestLoadAddress / 8 + 1);
  FlashFrame reply{};
  if (const CanResult r = ExchangeWithRetry(Frame({0xC4, 0x23, 0x56, 0x05, frames}), reply); r != result::kOk)
    return r;
  if (reply.identifier != kBootRomReplyId) return result::kIdOutError;
  // With bootCodeWordSwap the two 2-byte halves of each four-byte group are exchanged, so bytes 0
  // 1 2 3 go out as 2 3 0 1.
  static constexpr int kSwap[8] = {2, 3, 0, 1, 6, 7, 4, 5};
  // Frames go out without waiting for a reply, with a pause after each.
  for (std::uint32_t i = 0; i < frames; ++i) {
    std::uint8_t buffer[8] = {};
    const std::uint32_t first = i * 8;
    const std::uint32_t count = std::min<std::uint32_t>(8, bytes - first);
    std::memcpy(buffer, images_.routine + first, count);
    FlashFrame frame = Frame({});
    frame.length = static_cast<std::uint8_t>(count);
    for (int k = 0; k < 8; ++k) frame.data[k] = c.bootCodeWordSwap ? buffer[kSwap[k]] : buffer[k];
    if (const CanResult r = link_.SendNoWait(frame); r != result::kOk) return r;
    link_.PauseAfterSegment(0);
  }
  return result::kOk;
}

// Rechecks an established connection. status, when given, is cleared first; a reply with the
// refusal pattern gets one more connect, and a second refusal gives kTransferAbort.
CanResult BootConnect::Alive(std::uint8_t* status) {
  FlashConfig& c = state_.config;
  hooks_.DrainReceiveQueue();
  if (status) *status = 0;
  if (!c.useSdoDialect) return CommandConnect();
  const FlashFrame connect = Frame({0x2F, 0x50, 0x1F, c.connectCommand, c.node});
  FlashFrame reply{};
  if (const CanResult r = ExchangeWithRetry(connect, reply); r != result::kOk) return r;
  if ((reply.data[0] & 0xE0) == 0x80) {
    if (const CanResult r = ExchangeWithRetry(connect, reply); r != result::kOk) return r;
    if ((reply.data[0] & 0xE0) == 0x80) return result::kTransferAbort;
  }
  // During a node scan a good reply records the node and returns 127 in place of a result.
  if (state_.boot.nodeScanActive) {
    state_.boot.scanFoundNode = c.node;
    return 127;
  }
  // For a reply echoing connectCommand, status byte 1 gives 121 and 2 gives 122, while 0x0E hands
  // byte 5 to status and succeeds. Any other non-zero s gives 110+s, so 3 gives 113, and 0x0E
  // without a status pointer gives 124.
  const std::uint8_t s = reply.data[4];
  if (reply.data[3] == c.connectCommand && s != 0) {
    if (s == 1) return 121;
    if (s == 2) return 122;
    if (s == 0x0E && status) {
      *status = reply.data[5];
      return result::kOk;
    }
    return static_cast<CanResult>(110 + s);
  }
  return result::kOk;
}

}  // namespace burnex
