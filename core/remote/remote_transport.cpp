/*
 * Sends the remote protocol's frame text to the controller as CAN segments, takes the reply text,
 * checks it and counts reply time-outs. MkMsg and BuildRemoteFrame turn a payload into ':', two
 * hex length digits, the payload, a checksum and ';' in RemoteTxFrame, and set RemoteFramePending.
 * TxTimerTick then sends one segment per tick; after segment 4 it starts OutTimer. RxTimer1Tick
 * takes the text flagged by the receive side and re-sends RemoteLastTxFrame while checksums fail,
 * and OutTimerTick escalates silence from waiting to a reconnect prompt. No tick does anything
 * while a ModalGuard exists.
 */
#include "core/remote/remote_transport.h"

#include <exception>

#include "core/access/access_rules.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_state.h"
#include "core/engine/request_builder.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_hex.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_parameters.h"
#include "core/remote/remote_session.h"
#include "core/engine/main_globals.h"
#include "foundation/language_texts.h"

std::string RemoteTxFrame;
std::string RemoteLastTxFrame;
std::uint8_t RemoteTxLength = 0;
std::uint8_t RemoteTxSegment = 0;
CanFrame RemoteTxCanFrame;
std::string RemoteRxFrame;
std::int32_t RemoteRxPos = 0;
std::int8_t RemoteTimeoutCount = 0;
std::int8_t RemoteChecksumRetries = 0;
std::uint8_t EepClearRequest = 0;

RemoteView& RemoteViewHooks() {
  static RemoteView view;
  return view;
}

namespace remote {
namespace {

using namespace remote::hooks;

constexpr std::uint8_t kSegmentCommand = 4;
constexpr std::uint8_t kLastSegment = 4;
constexpr std::int8_t kChecksumRetries = 4;
constexpr CanResult kDisconnectSegmentError = 200;

int g_modalDepth = 0;

// Without a window hook, only level 1 with code 0 does anything here: it disconnects.
void CommunicationError(std::uint8_t level, CanResult code) {
  if (Window().CommunicationError)
    Window().CommunicationError(level, code);
  else if (level == 1 && code == 0)
    Fire(Engine().Disconnect);
}

// Without a Transmit hook the frame goes to SendRequestFrame and always counts as sent (0).
CanResult Transmit(const CanFrame& frame) {
  if (Window().Transmit) return Window().Transmit(frame);
  SendRequestFrame(0, frame);
  return 0;
}

// Bytes in [first, first+count), stopping at the text's end, summed; the low byte is taken from
// 255. A sum of 0x1A3 gives 255 - 0xA3 = 0x5C.
std::uint8_t ChecksumOf(const std::string& text, std::size_t first, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = first; i < first + count && i < text.size(); ++i) sum += static_cast<std::uint8_t>(text[i]);
  return static_cast<std::uint8_t>(255 - (sum & 0xFF));
}

// No exception leaves a timer handler: the protocol stops with a message.
template <typename Fn>
void Guarded(Fn&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    Fire(Engine().MessageWindow, std::string("Remote protocol stopped after an error: ") + e.what(), "Error");
    CommunicationError(1, 0);
  } catch (...) {
    Fire(Engine().MessageWindow, std::string("Remote protocol stopped after an error"), "Error");
    CommunicationError(1, 0);
  }
}

// Segment n carries 1-based text characters 4n+2 to 4n+5 in d2..d5, so segments 0..4 carry
// characters 2 to 21.
void SendSegment() {
  const std::size_t segment = RemoteTxSegment;
  CanFrame& f = RemoteTxCanFrame;
  // Identifier 0 when the engine gives no request id hook.
  f.identifier = Engine().RemoteRequestId ? Engine().RemoteRequestId() : 0;
  f.kind = 0;
  f.length = 8;
  f.data[0] = kSegmentCommand;
  f.data[1] = static_cast<std::uint8_t>(segment);
  // Bytes past the text keep what the record held; d6 and d7 are never written.
  for (std::size_t i = 2; i <= 5; ++i) {
    const std::size_t position = 4 * segment + i;  // 1-based
    if (position <= RemoteTxFrame.size()) f.data[i] = static_cast<std::uint8_t>(RemoteTxFrame[position - 1]);
  }
  // Kept so a reply that fails its checksum can have this text sent again after RemoteTxFrame was
  // cleared.
  RemoteLastTxFrame = RemoteTxFrame;
  // RemoteTxSegment stays unchanged, so the next tick sends the same segment again.
  if (Transmit(f) != 0) return;  // the same segment again on the next tick
  // After the last segment the frame is no longer pending and OutTimer starts waiting for the
  // reply. The cleared text makes the next ticks hold the segment at 0.
  if (segment == kLastSegment) {
    RemoteFramePending.store(0, std::memory_order_release);
    Fire(Window().OutTimer, true);
    RemoteTxFrame.clear();
    RemoteTxSegment = 0;
  } else {
    ++RemoteTxSegment;
  }
}

void TakeReply() {
  // exchange(0) consumes the flag, so each received text is handled once even if it is incomplete.
  if (RemoteFrameReceived.exchange(0, std::memory_order_acq_rel) == 0) return;
  const RemoteRxTextValue received = RemoteRxText();
  // A broken receive assembly stops both timers and reports code 200 instead of interpreting
  // anything.
  if (received.segmentError) {
    Fire(Window().TxTimer, false);
    Fire(Window().OutTimer, false);
    CommunicationError(1, kDisconnectSegmentError);
    return;
  }
  RemoteRxFrame = received.text;
  // A text not yet ended by ';' is left alone; its flag is already consumed.
  if (RemoteRxFrame.empty() || RemoteRxFrame.back() != ';') return;
  Fire(Window().OutTimer, false);
  RemoteTimeoutCount = 0;
  // TxTimer is turned back on only when it reports being off.
  if (!(Window().TxTimerOn && Window().TxTimerOn())) Fire(Window().TxTimer, true);
  if (CheckRemoteFrame()) {
    RemoteChecksumRetries = 0;
    // CheckRemoteFrame left RemoteRxPos at the first length digit; HandleReply reads from four
    // characters further on.
    RemoteRxPos += 4;
    remote::HandleReply();
  } else if (RemoteChecksumRetries < kChecksumRetries) {
    RemoteTxFrame = RemoteLastTxFrame;
    RemoteFramePending.store(1, std::memory_order_release);
    ++RemoteChecksumRetries;
  } else {
    Fire(Window().OutTimer, true);
    RemoteTimeoutCount = 4;
  }
}

// The count saturates at 127. Counts 1-3 only wait, 4-7 show the reconnect prompt and reset the
// count to 0, and 8 or more disconnect with a warning.
void ReplyTimedOut() {
  if (RemoteTimeoutCount < 127) ++RemoteTimeoutCount;
  const std::int8_t count = RemoteTimeoutCount;
  if (count <= 3) {
    // After an EEPROM clear, a second silent tick marks the parameter and tester lists as not
    // loaded, so they are read again, and then disconnects.
    if (count == 2 && EepClearRequest) {
      Fire(Window().OutTimer, false);
      ParametersLoaded.store(0);
      TesterLoaded.store(0);
      EepClearRequest = 0;
      CommunicationError(1, 0);
    }
  } else if (count <= 7) {
    Fire(Window().RestoreForceRemoteProt, SavedForceRemoteProt != 0);
    Fire(Window().ShowReconnectPrompt);
    Fire(Window().OutTimer, false);
    Fire(Engine().StopAcquisitionTimer);
    RemoteTimeoutCount = 0;
    Fire(Window().StopTesterRecording);
    Fire(Window().CloseCustDef);
  } else {
    Fire(Window().OutTimer, false);
    Fire(Engine().ConLabel, Language(TxtNotConnected));
    Fire(Engine().EnablePdoMapping, false);
    Fire(Engine().SetLamp, Lamp::Red);
    {
      // The guard keeps the three ticks idle while the warning box's nested event loop runs.
      remote::ModalGuard modal;
      Fire(Engine().WarningBox, Language(TxtDifferentProtocol));
    }
    CommunicationError(1, 0);
  }
}

}  // namespace
}  // namespace remote

// RemoteTxLength keeps only the low 8 bits of the size. The three blanks reserve room for ':' and
// the length digits. The pending flag is set last, after the text is complete.
void MkMsg(const std::string& payload) {
  RemoteTxLength = static_cast<std::uint8_t>(payload.size());
  RemoteRxFrame.clear();
  RemoteTxFrame = "   " + payload;
  BuildRemoteFrame();
  RemoteFramePending.store(1, std::memory_order_release);
}

// Example with payload "5": "   5" becomes ":015". The checksum over "015" is 255 - (48+49+53) =
// 105 = 0x69, so the text is ":01569;".
void BuildRemoteFrame() {
  std::string& text = RemoteTxFrame;
  // Padding keeps indices 0-2 valid for a text shorter than the header.
  if (text.size() < 3) text.resize(3, ' ');
  std::string length;
  AppendHexByte(length, RemoteTxLength);
  text[0] = ':';
  text[1] = length[0];
  text[2] = length[1];
  // The checksum covers the two length digits and RemoteTxLength payload characters, not the ':'.
  AppendHexByte(text, remote::ChecksumOf(text, 1, 2 + static_cast<std::size_t>(RemoteTxLength)));
  text += ';';
}

// Gives the same text as MkMsg and BuildRemoteFrame for a payload, without touching the globals.
std::string RemoteFrameText(const std::string& payload) {
  std::string text = ":";
  AppendHexByte(text, static_cast<std::uint32_t>(payload.size()));
  text += payload;
  AppendHexByte(text, remote::ChecksumOf(text, 1, text.size() - 1));
  text += ';';
  return text;
}

// p skips any run of leading ':' and becomes the 1-based position of the first length digit. For
// ":01569;": p=2, n=1, 2+1+3=6 fits in 7 characters, the checksum over "015" is 0x69, and the
// digits at position 5 read 69, so 2 is returned.
std::int32_t CheckedRemoteFramePosition(const std::string& text) {
  std::size_t p = 2;
  while (p <= text.size() && text[p - 1] == ':') ++p;
  // Fails when no two length digits follow, including for an empty text.
  if (p >= text.size()) return 0;
  const std::size_t n = HexByteAt(text, static_cast<std::int32_t>(p));
  // The checksum's two digits must lie within the text.
  if (p + n + 3 > text.size()) return 0;
  const std::uint8_t expected = remote::ChecksumOf(text, p - 1, n + 2);
  if (expected != HexByteAt(text, static_cast<std::int32_t>(p + n + 2))) return 0;
  return static_cast<std::int32_t>(p);
}

// RemoteRxPos is set even when the check fails.
bool CheckRemoteFrame() {
  std::size_t p = 2;
  while (p <= RemoteRxFrame.size() && RemoteRxFrame[p - 1] == ':') ++p;
  RemoteRxPos = static_cast<std::int32_t>(p);
  return CheckedRemoteFramePosition(RemoteRxFrame) != 0;
}

namespace remote {

using namespace remote::hooks;

void TxTimerTick() {
  if (InsideModal()) return;
  Guarded([] {
    // With nothing pending, the segment counter is held at 0 so the next frame starts with segment
    // 0.
    if (RemoteTxFrame.empty() || RemoteFramePending.load(std::memory_order_acquire) == 0) {
      RemoteTxSegment = 0;
      return;
    }
    SendSegment();
  });
}

void RxTimer1Tick() {
  if (InsideModal()) return;
  Guarded(&TakeReply);
}

void OutTimerTick() {
  if (InsideModal()) return;
  Guarded(&ReplyTimedOut);
}

// With forceRemoteProt the idle message "5" is queued for the controller. Otherwise the
// default-table window is told and the engine's connection state goes idle. Both paths clear the
// current operation.
void GoIdle(bool forceRemoteProt) {
  DefaultAskedByUser = 0;
  if (forceRemoteProt) {
    RemoteState = kRemoteIdle;
    CurrentOperation.store(Op::None);
    MkMsg("5");
  } else {
    Fire(Window().DefaultTableValid);
    ConnectionState.store(kStateIdle);
    CurrentOperation.store(Op::None);
  }
}

// The log-in frame is built but RemoteFramePending is not set, so nothing is sent until the engine
// releases it. A pending EEPROM clear starts in the key-off state instead of log-in.
void PrepareLogin() {
  // Flags left from an earlier exchange must not read as this one's.
  ResetRemoteFrames();
  OpenRemoteIntake();
  EndUnfinishedWalk();
  const std::string& login = Access.CurrentAccessText;
  RemoteTxFrame = "   " + login;
  RemoteTxLength = static_cast<std::uint8_t>(login.size());
  BuildRemoteFrame();
  RemoteState = EepClearRequest ? kRemoteKeyOff : kRemoteLogin;
  RemoteTxSegment = 0;
}

CanResult SendFrame(const CanFrame& frame) { return Transmit(frame); }

void EndExchange() {
  // Closed and emptied under one lock: no ready frame sets the pending flag
  // again after this.
  ResetRemoteFrames();
  // Both texts are emptied, so a later checksum retry cannot resend this exchange's frame.
  RemoteTxFrame.clear();
  RemoteLastTxFrame.clear();
  RemoteTxSegment = 0;
  RemoteChecksumRetries = 0;
}

void StartReplyTimer() {
  Fire(Window().OutTimer, true);
  RemoteChecksumRetries = 0;
  // A count left by the end of an earlier exchange would shorten this one's wait.
  RemoteTimeoutCount = 0;
}

// A depth rather than a flag: nested boxes keep the ticks idle until the outermost guard is gone.
ModalGuard::ModalGuard() { ++g_modalDepth; }
ModalGuard::~ModalGuard() { --g_modalDepth; }
bool InsideModal() { return g_modalDepth > 0; }

// The hooks are emptied as well, so a test must install its own.
void ResetTransportForTesting() {
  RemoteViewHooks() = RemoteView{};
  RemoteTxFrame.clear();
  RemoteLastTxFrame.clear();
  RemoteTxLength = 0;
  RemoteTxSegment = 0;
  RemoteTxCanFrame = CanFrame{};
  RemoteRxFrame.clear();
  RemoteRxPos = 0;
  RemoteTimeoutCount = 0;
  RemoteChecksumRetries = 0;
  EepClearRequest = 0;
  g_modalDepth = 0;
  ResetRemoteFrames();
}

}  // namespace remote
