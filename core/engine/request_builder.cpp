/*
 * Turns a numbered request code and a parameter into one CAN frame and sends it. PrepareTelegram
 * is the entry point: for tracked codes it clears ReplyNegative and AbortSeen, then builds the
 * frame in one of three ways. Code 51 resends the last request, code 59 asks the RMenu builder,
 * and every other code goes through BuildRequest, which reads a RequestContext that
 * SnapshotContext assembles from RequestExtras, the current parameter and tester records, the
 * engine's atomics and the request secrets. Tracked frames are remembered as the last request and
 * sent with flag 0; untracked ones are sent with flag 1 and not remembered. Sending uses the
 * installed transmitter if there is one, otherwise CanFrontEnd::Transmit.
 */
#include "core/engine/request_builder.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>

#include "core/can/front_end.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/request_secrets.h"
#include "platform/ui/ui_handoff.h"

namespace {

// Guards g_lastRequest, which PrepareTelegram writes and LastRequest reads; code 51 resends that
// frame.
std::mutex g_lastRequestMutex;
CanFrame g_lastRequest;

// Guards g_transmitter; SendFrame copies it under this lock and calls the copy after releasing it,
// so a transmitter can call SetRequestTransmitter without deadlocking.
std::mutex g_transmitterMutex;
RequestTransmitter g_transmitter;

// A null builder means RMenuBuildSdoRequest uses its own fixed frame for step 0.
std::atomic<RMenuRequestBuilder> g_rmenuBuilder{nullptr};

// Split a value into bytes, low byte first as the frames carry it: 0x3220 gives Lo 0x20 and Hi
// 0x32.
std::uint8_t Lo(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t Hi(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

// The frame being built: identifier, length, data from byte 0.
struct Frame {
  CanFrame& f;
  // Length is set independently of the bytes given, and the unused bytes up to 8 are zeroed.
  // Set(8, {0x22, 0x00, 0x22, 0x01, p}) sends eight bytes, with bytes 5 to 7 zero.
  void Set(std::uint8_t length, std::initializer_list<std::uint8_t> bytes) {
    f.length = length;
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
      if (i < 8) f.data[i++] = b;
    for (; i < 8; ++i) f.data[i] = 0;
  }
  // Positions 8 and above are silently ignored.
  void Put(std::size_t at, std::uint8_t b) {
    if (at < 8) f.data[at] = b;
  }
  // Only the low 16 bits are written, low byte first: PutWord(4, 0x1234) gives data[4]=0x34 and
  // data[5]=0x12.
  void PutWord(std::size_t at, std::uint32_t v) {
    Put(at, Lo(v));
    Put(at + 1, Hi(v));
  }
  // Copies exactly four characters with no terminator, so "save" fills bytes 4 to 7.
  void PutText(std::size_t at, const char* four) {
    for (std::size_t i = 0; i < 4; ++i) Put(at + i, static_cast<std::uint8_t>(four[i]));
  }
  void PutBytes(std::size_t at, const std::array<std::uint8_t, 4>& four) {
    for (std::size_t i = 0; i < 4; ++i) Put(at + i, four[i]);
  }
};

// A record of kind 7 is a table; its tableIndex is added to some of the parameter frames.
bool IsTable(const RequestRecord& r) { return r.kind == 7; }

// Requests that name the current record send nothing without one.
const RequestRecord* Record(const std::optional<RequestRecord>& r) { return r ? &*r : nullptr; }

void SendFrame(std::uint8_t keepReplyFlag, const CanFrame& frame) {
  RequestTransmitter transmitter;
  {
    std::lock_guard lock(g_transmitterMutex);
    transmitter = g_transmitter;
  }
  if (transmitter)
    transmitter(keepReplyFlag, frame);
  else
    CanFrontEnd::Transmit(keepReplyFlag, frame);
}

// Codes the reply processor sends from the receive thread carry nothing of
// the windows' values, so only the engine's own atomics are read for them.
bool SentByReplyProcessor(unsigned code) { return code == 3 || code == 4 || code == 5 || code == 24 || code == 51; }

// Codes the windows trigger start from a copy of RequestExtras with the current parameter and
// tester records. Reply-processor codes start from an empty context instead. Both then overwrite
// the engine-owned fields from the atomics and the secrets.
RequestContext SnapshotContext(unsigned code) {
  RequestContext c;
  if (!SentByReplyProcessor(code)) {
    c = RequestExtras();
    c.parameter = CurrentParameterRequestFields();
    c.testerItem = CurrentTesterItemRequestFields();
  }
  c.sdo20 = Sdo20Protocol.load() != 0;
  c.controllerRelease = ControllerRelease.load();
  c.capabilityWord = CapabilityWord.load();
  c.handshakeAnswer = {HandshakeAnswer[0].load(), HandshakeAnswer[1].load()};
  c.eepCellAddress = EepCellAddress.load();
  c.eepCellValue = EepCellValue.load();
  for (std::size_t i = 0; i < 2; ++i) {
    c.ramCellAddress[i] = RamCellAddress[i].load();
    c.ramCellValue[i] = RamCellValue[i].load();
  }
  const RequestSecrets secrets = CurrentRequestSecrets();
  c.moveMarker = secrets.moveMarker;
  c.accessWord = secrets.accessWord;
  return c;
}

}  // namespace

// These frames go out with flag 1, are not remembered as the last request and do not clear the
// reply verdict.
bool IsUntrackedRequest(unsigned code) { return code == 49 || code == 50 || code == 37 || code == 71; }

// Builds into a local frame and copies it out only on success, so a false return leaves frame as
// it was. Returns false for unknown codes, and for codes that need a parameter or tester record
// when none is current.
bool BuildRequest(const RequestContext& c, std::uint32_t identifier, unsigned code, std::int32_t param,
                  CanFrame& frame) {
  CanFrame built;
  built.identifier = identifier;
  built.kind = 0;
  Frame f{built};
  // The two bytes after the command select the object, low byte first: code 0 gives object 0x3200
  // under sdo20 and 0x6000 otherwise, sub 0.
  const std::uint8_t O = c.sdo20 ? 0x32 : 0x60;  // high byte of the dialect's objects
  // p is the low byte of param and is used as a sub-index or data byte; P is the whole param, of
  // which PutWord keeps 16 bits.
  const std::uint8_t p = Lo(static_cast<std::uint32_t>(param));
  const auto P = static_cast<std::uint32_t>(param);
  const RequestRecord* par = Record(c.parameter);

  switch (code) {
    case 0: f.Set(4, {0x40, 0x00, O, 0x00}); break;
    case 1:
      f.Set(8, {0x22, 0x00, O, 0x01});
      f.PutWord(4, c.handshakeAnswer[0]);
      f.PutWord(6, c.handshakeAnswer[1]);
      break;
    case 2: f.Set(4, {0x40, 0x01, O, 0x00}); break;
    case 3: f.Set(1, {0x60}); break;
    case 4: f.Set(4, {0x40, 0x02, O, p}); break;
    case 5:
      // With capability bit 0x100, the sub-index is 0 and param goes as a word: param 300 gives
      // bytes 4 and 5 as 0x2C 0x01, length 6. Without the bit only the low byte is sent, as the
      // sub-index.
      if (c.capabilityWord & 0x100) {
        f.Set(6, {0x40, 0x03, O, 0x00});
        f.PutWord(4, P);
      } else {
        f.Set(4, {0x40, 0x03, O, p});
      }
      break;
    case 6: f.Set(4, {0x40, 0x03, 0x10, 0x01}); break;
    // The object is 0x3222 under sdo20 and 0x6022 otherwise, or 0x6010 when the release is below
    // 104. A param of 255 or more makes the sub-index 0xFF, while the word still carries param:
    // 300 gives sub 0xFF and word 300.
    case 8: {
      std::uint8_t d1 = 0x22, d2 = 0x32;
      if (!c.sdo20) {
        d2 = 0x60;
        if (c.controllerRelease < 104) d1 = 0x10;
      }
      const std::uint8_t sub = param >= 255 ? 0xFF : p;
      f.Set(8, {0x40, d1, d2, sub});
      f.PutWord(4, P);
      break;
    }
    case 9:
      if (!par) return false;
      // Table parameters with param 1 or 2 carry their tableIndex in bytes 4 and 5 in an 8-byte
      // frame; all other cases send a 4-byte frame.
      if (IsTable(*par) && (param == 1 || param == 2)) {
        f.Set(8, {0x40, Lo(par->objectIndex), Hi(par->objectIndex), p});
        f.PutWord(4, static_cast<std::uint32_t>(par->tableIndex));
      } else {
        f.Set(4, {0x40, Lo(par->objectIndex), Hi(par->objectIndex), p});
      }
      break;
    case 10:
      if (!par) return false;
      f.Set(8, {0x22, Lo(par->objectIndex), Hi(par->objectIndex), p});
      f.PutWord(4, static_cast<std::uint32_t>(par->value));
      // For a table written with param 1, the tableIndex follows the value in bytes 6 and 7.
      if (IsTable(*par) && param == 1) f.PutWord(6, static_cast<std::uint32_t>(par->tableIndex));
      break;
    case 11:
      f.Set(8, {0x22, 0x10, 0x10, 0x01});
      f.PutText(4, "save");
      break;
    case 12: f.Set(4, {0x40, 0x00, 0x22, p}); break;
    case 13: f.Set(8, {0x22, 0x00, 0x22, 0x01, p}); break;
    // The sub-index is 6 under sdo20 and 0 otherwise.
    case 14: f.Set(8, {0x22, 0x00, 0x22, static_cast<std::uint8_t>(c.sdo20 ? 6 : 0)}); break;
    case 15:
      // Release 101 or later picks its object by dialect; older releases use sub-index 0x7F of
      // object 0x1010.
      if (c.controllerRelease >= 101) {
        if (c.sdo20)
          f.Set(8, {0x22, 0x01, 0x33, 0x01});
        else
          f.Set(8, {0x22, 0x71, 0x1F, 0x01});
      } else {
        f.Set(8, {0x22, 0x10, 0x10, 0x7F});
      }
      break;
    case 16:
    case 17: f.Set(4, {0x40, 0x11, O, p}); break;
    case 18:
      if (!c.testerItem) return false;
      f.Set(4, {0x40, Lo(c.testerItem->objectIndex), Hi(c.testerItem->objectIndex), p});
      break;
    case 19:
      f.Set(8, {0x22, 0x11, 0x10, 0x01});
      f.PutText(4, "load");
      break;
    case 20:
      f.Set(8, {0x22, 0x12, O, 0x01});
      f.PutText(4, "load");
      break;
    case 21: f.Set(4, {0x40, 0x12, O, p}); break;
    case 22:
      f.Set(8, {0x22, 0x12, O, 0x01});
      f.PutText(4, "save");
      break;
    case 23: f.Set(8, {0x22, 0x12, O, 0x01}); break;
    case 24:
      // The four marker bytes from the secrets fill bytes 4 to 7.
      f.Set(8, {0x40, 0x7F, 0x12, p});
      f.PutBytes(4, c.moveMarker);
      break;
    case 26:
      f.Set(8, {0x22, 0x04, O, p});
      // Param 1 sends the cell address; any other param sends the cell value.
      f.PutWord(4, param == 1 ? c.eepCellAddress : c.eepCellValue);
      break;
    case 27: f.Set(8, {0x40, 0x04, O, p}); break;
    case 28: f.Set(8, {0x22, 0x06, O, 0x00, 0x01}); break;
    case 29: {
      // Param 1 sends both address words; any other param sends both value words.
      const auto& words = param == 1 ? c.ramCellAddress : c.ramCellValue;
      f.Set(8, {0x22, 0x05, O, p});
      f.PutWord(4, words[0]);
      f.PutWord(6, words[1]);
      break;
    }
    case 30: f.Set(8, {0x40, 0x05, O, p}); break;
    case 31:
      if (!par) return false;
      f.Set(8, {0x22, Lo(par->objectIndex), Hi(par->objectIndex), 0x03});
      f.PutWord(4, P);
      // Sub-index 3 is fixed and param goes as the word; a table record adds its tableIndex.
      if (IsTable(*par)) f.PutWord(6, static_cast<std::uint32_t>(par->tableIndex));
      break;
    case 32: f.Set(8, {0x40, 0x20, O, p}); break;
    case 33:
      if (!par) return false;
      f.Set(8, {0x22, Lo(par->objectIndex), Hi(par->objectIndex), p});
      f.PutBytes(4, par->raw);
      break;
    case 34: f.Set(8, {0x40, 0x70, 0x1F, 0x01}); break;
    case 35:
      if (c.sdo20)
        f.Set(8, {0x22, 0x02, 0x33, 0x01});
      else
        f.Set(8, {0x22, 0x72, 0x1F, 0x01});
      f.PutBytes(4, c.accessWord);
      break;
    case 37:
      f.Set(8, {0x40, 0x73, 0x1F, 0x01});
      // The identifier is offset by param, which makes it one of the untracked codes.
      built.identifier = identifier + P;
      break;
    case 38: f.Set(8, {0x40, 0xF9, 0x5F, 0x01}); break;
    case 39:
      f.Set(8, {0x40, 0xFC, 0x5F, 0x01});
      built.identifier = identifier + P;
      break;
    case 42: f.Set(8, {0x40, 0xF7, 0x5F, p}); break;
    case 43:
      f.Set(8, {0x22, 0x05, O, 0x01});
      f.PutWord(4, c.defaultTableRamAddress);
      // Sends the address and the address plus 2: 0x1000 gives bytes 0x00 0x10 0x02 0x10.
      f.PutWord(6, static_cast<std::uint32_t>(c.defaultTableRamAddress) + 2);
      break;
    case 44: f.Set(8, {0x40, c.pdoIndex, 0x18, p}); break;
    case 45:
      f.Set(8, {0x23, c.pdoIndex, 0x18, p});
      f.PutBytes(4, c.pdoSdoData);
      break;
    case 46: f.Set(8, {0x40, c.pdoIndex, 0x1A, p}); break;
    case 47:
      f.Set(8, {0x23, c.pdoIndex, 0x1A, p});
      // Param 0 writes the entry count. Otherwise entry pdoSubIndex-1 is used: the bit length in 7
      // bits plus 0x80 for a RAM cell, so 16 bits in RAM gives 0x90. An out-of-range sub-index
      // leaves bytes 4 to 7 zero.
      if (param == 0) {
        f.Put(4, c.pdoMapCount);
      } else if (c.pdoSubIndex >= 1 && static_cast<std::size_t>(c.pdoSubIndex) <= c.pdoMapping.size()) {
        const PdoMapEntryToWrite& e = c.pdoMapping[static_cast<std::size_t>(c.pdoSubIndex - 1)];
        f.Put(4, static_cast<std::uint8_t>((e.bitLength & 0x7F) + (e.ramCell ? 0x80 : 0)));
        f.Put(5, e.subIndex);
        f.PutWord(6, e.indexOrAddress);
      }
      break;
    case 49:
      // A fixed two-byte frame on identifier 0x080, whatever identifier was passed.
      f.Set(2, {0xFF, 0x00});
      built.identifier = 0x080;
      break;
    case 50:
      // Eight zero bytes on identifier 0x208.
      f.Set(8, {});
      built.identifier = 0x208;
      break;
    case 52: f.Set(8, {0x40, 0x10, 0x31, p}); break;
    case 53: f.Set(8, {0x22, 0x10, 0x31, 0x20, p}); break;
    case 54: f.Set(8, {0x22, 0x10, 0x31, p, 0x01}); break;
    // Byte 6 is 1 for any nonzero param.
    case 55: f.Set(8, {0x22, 0x10, 0x31, 0x25, 0x01, 0x00, static_cast<std::uint8_t>(param != 0 ? 1 : 0)}); break;
    case 56: f.Set(8, {0x40, 0x11, 0x31, p}); break;
    case 57: f.Set(8, {0x22, 0x11, 0x31, 0x08, p, c.idSetpoint, c.speedSetpointByte, c.kpErrorGain}); break;
    case 58:
      if (!par) return false;
      f.Set(8, {0x40, Lo(par->objectIndex), Hi(par->objectIndex), p});
      f.PutWord(4, static_cast<std::uint32_t>(par->tableIndex));
      break;
    case 60: f.Set(8, {0x40, 0x21, O, p}); break;
    case 61:
      f.Set(8, {0x22, 0x10, 0x10, 0x01});
      f.PutText(4, "REST");
      break;
    case 62:
    case 63:
      // Code 62 selects sub-index 0x0E and code 63 selects 0x0F, with param as the word.
      f.Set(8, {0x40, 0x11, 0x31, static_cast<std::uint8_t>(code == 62 ? 0x0E : 0x0F)});
      f.PutWord(4, P);
      break;
    case 64: f.Set(8, {0x40, 0x10, 0x31, p, c.mapColumn, c.mapRow}); break;
    case 65:
      f.Set(8, {0x22, 0x10, 0x31, 0x67});
      f.PutWord(4, P);
      f.PutWord(6, c.cellValue);
      break;
    case 67:
      f.Set(8, {0x22, 0x04, O, 0x01});
      f.PutWord(4, P);
      break;
    case 68:
    case 69:
      // Codes 68 and 69 build the same frame.
      if (c.sdo20)
        f.Set(8, {0x40, 0x11, 0x32, p});
      else
        f.Set(8, {0x40, 0x23, 0x60, p});
      break;
    case 70: f.Set(8, {0x40, 0x00, 0x33, 0x01}); break;
    case 71:
      f.Set(8, {0x40, 0x03, 0x33, 0x01});
      built.identifier = identifier + P;
      break;
    case 72: f.Set(4, {0x40, 0xED, 0x5F, p}); break;
    case 73:
      f.Set(8, {0x22, 0x10, 0x31, p});
      f.PutWord(4, c.appliedTorque);
      f.PutWord(6, c.cellSelect);
      break;
    case 75:
      f.Set(8, {0x22, 0x10, 0x31, 0x32});
      f.PutWord(4, c.pidKp);
      f.PutWord(6, c.pidKi);
      break;
    case 76: f.Set(8, {0x22, 0x10, 0x31, 0x69, p}); break;
    case 77:
      f.Set(8, {0x22, 0x10, 0x31, 0x11});
      f.PutWord(4, c.speedcoKp);
      f.PutWord(6, c.speedcoKi);
      break;
    default: return false;
  }
  frame = built;
  return true;
}

// An installed builder handles every step. Without one, only step 0 yields a frame, a fixed
// eight-byte one, and later steps return false so nothing is sent. The identifier is left as the
// caller set it.
bool RMenuBuildSdoRequest(CanFrame& frame, unsigned step) {
  if (RMenuRequestBuilder builder = g_rmenuBuilder.load()) return builder(frame, step);
  if (step != 0) return false;
  const std::uint8_t probe[8] = {0x43, 0xE0, 0x5F, 0x04, 0, 0, 0, 0};
  frame.length = 8;
  for (std::size_t i = 0; i < 8; ++i) frame.data[i] = probe[i];
  return true;
}

void SetRMenuRequestBuilder(RMenuRequestBuilder builder) { g_rmenuBuilder.store(builder); }

void PrepareTelegram(std::uint32_t identifier, unsigned code, std::int32_t param) {
  // A request clears the last reply's verdict even when it builds no frame;
  // the bus-level frames (SYNC, scan) are no requests of the engine.
  if (!IsUntrackedRequest(code)) {
    ReplyNegative.store(0, std::memory_order_relaxed);
    AbortSeen.store(0, std::memory_order_relaxed);
  }
  CanFrame frame;
  // A resend is tracked, so it clears the verdict and stores the same frame again.
  if (code == 51) {
    frame = LastRequest();
  } else if (code == 59) {
    frame.identifier = identifier;
    if (!RMenuBuildSdoRequest(frame, static_cast<unsigned>(param))) return;
  } else if (!BuildRequest(SnapshotContext(code), identifier, code, param, frame)) {
    return;
  }
  if (IsUntrackedRequest(code)) {
    SendFrame(1, frame);
    return;
  }
  {
    std::lock_guard lock(g_lastRequestMutex);
    g_lastRequest = frame;
  }
  SendFrame(0, frame);
}

// Trims spaces only, accepts one leading '+', and the rest must be a complete decimal int32. "
// +12 " gives 12 and "-5" gives -5; "12a", "++5", a blank string and values beyond int32 give
// nullopt.
std::optional<std::int32_t> CaptionNumber(const std::string& caption) {
  std::size_t begin = 0, end = caption.size();
  while (begin < end && caption[begin] == ' ') ++begin;
  while (end > begin && caption[end - 1] == ' ') --end;
  if (begin == end) return std::nullopt;
  const char* first = caption.data() + begin;
  if (*first == '+') ++first;
  std::int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(first, caption.data() + end, value);
  if (ec != std::errc() || ptr != caption.data() + end) return std::nullopt;
  return value;
}

// If either gain fails to parse, nothing is sent and a message is posted to the user-interface
// thread. Otherwise both gains are truncated to 16 bits (-1 becomes 0xFFFF, 70000 becomes 4464)
// and stored in RequestExtras, where code 75 reads them through SnapshotContext.
bool PreparePidChangeTelegram(std::uint32_t identifier, const std::string& kpCaption, const std::string& kiCaption) {
  const auto kp = CaptionNumber(kpCaption);
  const auto ki = CaptionNumber(kiCaption);
  if (!kp || !ki) {
    ui::PostToUi([] { ui::ShowInMessageWindow("PID gains not sent: a gain is not a whole number"); });
    return false;
  }
  RequestExtras().pidKp = static_cast<std::uint16_t>(*kp);
  RequestExtras().pidKi = static_cast<std::uint16_t>(*ki);
  PrepareTelegram(identifier, 75, 0);
  return true;
}

// Returns a default CanFrame until the first tracked request is sent.
CanFrame LastRequest() {
  std::lock_guard lock(g_lastRequestMutex);
  return g_lastRequest;
}

void SendRequestFrame(std::uint8_t keepReplyFlag, const CanFrame& frame) { SendFrame(keepReplyFlag, frame); }

// Created on first use; window code fills its fields before PrepareTelegram, and SnapshotContext
// copies them for codes not sent by the reply processor.
RequestContext& RequestExtras() {
  static RequestContext extras;
  return extras;
}

// Passing null makes SendFrame fall back to CanFrontEnd::Transmit.
void SetRequestTransmitter(RequestTransmitter transmitter) {
  std::lock_guard lock(g_transmitterMutex);
  g_transmitter = std::move(transmitter);
}

// Clears the last request, both installable hooks and the extras, as at program start.
void ResetRequestBuilderForTesting() {
  {
    std::lock_guard lock(g_lastRequestMutex);
    g_lastRequest = CanFrame{};
  }
  SetRequestTransmitter(nullptr);
  SetRMenuRequestBuilder(nullptr);
  RequestExtras() = RequestContext{};
}
