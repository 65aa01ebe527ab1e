/*
 * Handles each CAN frame given to ProcessFrame once InstallReplyProcessor has registered it: raw
 * frame hooks run first, then the padded frame, when the engine runs and it arrives on the SDO
 * response identifier, is decoded into the shared atomics, the current parameter or tester record,
 * the TPDO model and the reply text. After that the same frame is tried as a TPDO, a node-scan
 * answer and a remote-protocol acknowledgement. The engine learns of a reply on its tick through
 * ReplyReceived, ReplyNegative, AbortSeen and PdoSdoPending, while follow-up requests go out
 * through PrepareTelegram. A segmented upload spans several calls, carried by SegmentBytesLeft and
 * g_uploadHeader; only its last segment publishes the reply.
 */
#include "core/engine/reply_processor.h"

#include <mutex>

#include "core/access/access_rules.h"
#include "core/can/frame_log.h"
#include "core/can/result_text.h"
#include "core/engine/customer_protocol.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/node_scan.h"
#include "core/engine/pdo_model.h"
#include "core/engine/request_builder.h"
#include "core/remote/remote_frames.h"
#include "core/engine/main_globals.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"

// Values decoded from replies on the frame thread and read by the engine and windows on the
// user-interface thread, hence atomic.
std::atomic<std::int32_t> NominalVoltage{0}, NominalCurrent{0}, HourMeter{0}, VoltageScale{0}, CurrentScale{0};
std::atomic<std::int32_t> CurrentAlarmCode{0};
std::atomic<std::uint8_t> LogbookEntryCount{0}, LogbookSelected{0}, LogbookTemperature{0};
std::atomic<std::uint16_t> LogbookAlarmCode{0};
std::atomic<std::int32_t> LogbookRepetitions{0}, LogbookHour{0};
std::atomic<std::int32_t> VaccStatusValue{0};
std::atomic<std::uint8_t> VaccState{0}, VaccStep{0};
std::array<std::atomic<std::int32_t>, 4> AcceleratorLimits{};
std::atomic<std::int32_t> ParamChecksum{0}, DeviceSerialNumber{0};
std::atomic<std::uint32_t> CustProtVersion{0};
std::atomic<std::uint16_t> MenuNameCountReply{0};
std::atomic<std::int32_t> ValueTextCountReply{0};
// Counts announced by sub-index 0 of the parameter and tester list objects.
std::atomic<std::int32_t> ParameterCountReply{0};
std::atomic<std::int32_t> TesterCountReply{0};
std::atomic<std::uint8_t> AccessGranted{0};
// Set to 1 by each TPDO request and cleared by its reply or abort; the PDO states take a reply
// only once it reads 0.
std::atomic<std::uint8_t> PdoSdoPending{0};
// Bit n is set when a frame for TPDO n was decoded; this file only ever sets bits.
std::atomic<std::uint32_t> PdoRxFlags{0};
std::atomic<std::uint8_t> LastReplyAbort{0};
std::atomic<std::uint16_t> ProbeReplyCode{0};
std::atomic<std::uint8_t> ScanAltObject{0};
// Bytes still expected of a segmented upload, 0 when none runs; loaded from byte 4 alone, so at
// most 255.
std::atomic<std::uint8_t> SegmentBytesLeft{0};
std::atomic<std::uint8_t> CanOpenAddressing{0};
// Tick at which SendDueTpdoRetry repeats a refused TPDO request; 0.0 means none is due.
std::atomic<double> TpdoRetryDueTicks{0.0};

namespace {

// A TPDO transfer refused with kDeviceStateRefusal is repeated kTpdoRetryTicks after each refusal;
// the tenth refusal in a row goes through as an ordinary abort.
constexpr std::uint32_t kDeviceStateRefusal = 0x08000022;
constexpr int kTpdoRetries = 10;
constexpr std::int32_t kTpdoRetryTicks = 100;

// Command, index and sub-index of the reply that opened the current transfer; later segments carry
// data in bytes 1-3, so they are decoded against this.
struct UploadHeaderValue {
  std::uint8_t command = 0;
  std::uint16_t index = 0;
  std::uint8_t sub = 0;
};

// State of the frame path; one thread delivers frames at a time, a reset
// comes from the user-interface thread while frames are held.
std::mutex g_textMutex;
ReplyTextValue g_replyText;
std::string g_abortLocation;
std::atomic<std::uint16_t> g_lastReplyObject{0};

UploadHeaderValue g_uploadHeader;
// Set by the segment that brings SegmentBytesLeft to 0, cleared when that completion publishes
// ReplyReceived.
bool g_segmentJustCompleted = false;
// Consecutive device-state refusals of TPDO objects; any upload or download response resets it.
std::uint8_t g_abortRetryCount = 0;

// Plain function pointers in atomics so a hook can be installed while frames arrive; null means
// none.
std::array<std::atomic<FrameHookFn>, static_cast<std::size_t>(FrameHook::Count)> g_frameHooks{};
std::array<std::atomic<ReplyHookFn>, static_cast<std::size_t>(ReplyHook::Count)> g_replyHooks{};

// Little-endian 16-bit read at byte `at`: bytes 0x34, 0x12 give 0x1234.
std::uint16_t Word(const CanFrame& f, std::size_t at) {
  return static_cast<std::uint16_t>(f.data[at] | (f.data[at + 1] << 8));
}
std::uint32_t Dword(const CanFrame& f, std::size_t at) {
  return static_cast<std::uint32_t>(Word(f, at)) | (static_cast<std::uint32_t>(Word(f, at + 2)) << 16);
}

// Bytes past the frame's length read as 0, so a short frame never shows
// stale data.
CanFrame Padded(const CanFrame& frame) {
  CanFrame f = frame;
  // A length above 8 counts as 8; the caller's frame is left unchanged.
  const std::size_t length = f.length > 8 ? 8 : f.length;
  for (std::size_t i = length; i < 8; ++i) f.data[i] = 0;
  return f;
}

// Release store, so a reader that acquires the flag also sees every value written before it.
void Publish(std::atomic<std::uint8_t>& flag) { flag.store(1, std::memory_order_release); }

void SetText(std::string text) {
  std::lock_guard lock(g_textMutex);
  g_replyText.text = std::move(text);
}

void AppendText(char c) {
  std::lock_guard lock(g_textMutex);
  g_replyText.text += c;
}

// Tests may install a probe; without one the engine counts as running while MainTimerThread exists
// and reports Running.
std::atomic<EngineRunningProbe> g_runningProbe{nullptr};

bool EngineRunning() {
  if (EngineRunningProbe probe = g_runningProbe.load()) return probe();
  return MainTimerThread && MainTimerThread->Running.load() != 0;
}

void WakeEngine() {
  WakeMainTimer();
}

template <typename Fn, typename... Args>
void Call(const Fn& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

// Objects whose replies are processed while ConnectionState is at or below 1; replies to any other
// object are dropped then.
bool IsHandledWhileConnecting(std::uint16_t index) {
  switch (index) {
    case 0x127F:
    case 0x6000:
    case 0x1F70:
    case 0x3200:
    case 0x3300:
    case 0x3110:
    case 0x3111:
    case 0x5FE0: return true;
    default: return false;
  }
}

// The four TPDO communication objects 0x1800-0x1803 and their mapping objects 0x1A00-0x1A03.
bool IsTpdoObject(std::uint16_t index) {
  return (index >= 0x1800 && index <= 0x1803) || (index >= 0x1A00 && index <= 0x1A03);
}

// Identifiers the controller may move its SDO channel to: 11-bit, never the
// NMT or SYNC identifier.
bool IsAcceptableSdoIdentifier(std::uint32_t id) { return id <= 0x7FF && id != 0x000 && id != 0x080; }

// Builds the record offered to the reply hooks. An expedited header (bit 1) takes 4 - n frame
// bytes, n being bits 2-3: command 0x4B gives n = 2, so two bytes. Otherwise the data are the
// first bytes of the reply text gathered from segments, as many as r.data holds.
SdoReplyRecord RecordOf(const UploadHeaderValue& h, const CanFrame& f) {
  SdoReplyRecord r;
  r.command = h.command;
  r.index = h.index;
  r.subIndex = h.sub;
  if (h.command & 0x02) {
    r.length = static_cast<std::uint8_t>(4 - ((h.command >> 2) & 3));
    for (std::size_t i = 0; i < r.length; ++i) r.data[i] = f.data[4 + i];
  } else {
    std::lock_guard lock(g_textMutex);
    const std::size_t n = g_replyText.text.size() < r.data.size() ? g_replyText.text.size() : r.data.size();
    r.length = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) r.data[i] = static_cast<std::uint8_t>(g_replyText.text[i]);
  }
  return r;
}

// Each hook whose switch is on is offered the record in array order, stopping at the first that
// returns true; the four switches pair with g_replyHooks by position.
void OfferToReplyHooks(const SdoReplyRecord& record) {
  const std::atomic<std::uint8_t>* switches[] = {&MotorAcqHookOn, &SensAcqHookOn, &TorqueMapHookOn, &RMenuHookOn};
  for (std::size_t i = 0; i < g_replyHooks.size(); ++i) {
    if (!switches[i]->load()) continue;
    if (ReplyHookFn hook = g_replyHooks[i].load(); hook && hook(record)) return;
  }
}

// Element `at` of a table parameter, only inside its announced length.
void PutTableElement(std::vector<std::int32_t>& table, const ParameterRecord& r, std::int32_t value) {
  // The length is capped at 0x10000, the table grows to it on first need, and a negative index or
  // one at or past the length is dropped: TableLength 10, TableIndex 3 resizes an empty table to
  // 10 and sets element 3.
  constexpr std::uint32_t kMaxTableLength = 0x10000;
  if (r.TableIndex < 0) return;
  const auto at = static_cast<std::uint32_t>(r.TableIndex);
  const std::uint32_t length = r.TableLength < kMaxTableLength ? r.TableLength : kMaxTableLength;
  if (at >= length) return;
  if (table.size() < length) table.resize(length);
  table[at] = value;
}

// Fills the current parameter record by sub-index: 1 the value, 2 the raw bytes, 11-12 menu, kind,
// limits, class, unit and scale, 13 four text bytes, 14 a 16-bit minimum, 15 the default, 16 the
// configuration word. Kind, set by 11, steers 1, 2 and 14, so their result depends on 11 having
// been read for this record.
void DecodeParameterRecord(ParameterRecord& r, const CanFrame& f, std::uint8_t sub) {
  const std::uint8_t command = f.data[0];
  switch (sub) {
    case 1:
      if (command & 0x01) r.DataBytes = static_cast<std::uint8_t>(4 - ((command >> 2) & 3));
      r.Value = Word(f, 4);
      if (r.Kind == ParamKind::Table) PutTableElement(r.TableValues, r, static_cast<std::int32_t>(r.Value));
      // Before release 104, byte 7 with both top bits set marks the value not saved.
      if (ControllerRelease.load() < 104) r.NotSaved = (f.data[7] & 0xC0) == 0xC0 ? 1 : 0;
      break;
    case 2:
      for (std::size_t i = 0; i < 4; ++i) r.Raw[i] = f.data[4 + i];
      if (r.Kind == ParamKind::Table) PutTableElement(r.TableRaw, r, f.data[4] + f.data[5] * 256);
      break;
    case 11:
      r.MenuCode = f.data[4];
      r.Kind = f.data[5];
      // A 16-bit number takes a word maximum from bytes 6-7 and its minimum from sub-index 14;
      // other kinds take one-byte maximum and minimum here.
      if (r.Kind == ParamKind::Number16) {
        r.Max = Word(f, 6);
      } else {
        r.Max = f.data[6];
        r.Min = f.data[7];
      }
      break;
    case 12:
      r.Class = f.data[4];
      r.Unit = f.data[5];
      r.Scale = Word(f, 6);
      break;
    // Exactly four bytes, replacing the reply text.
    case 13: SetText(std::string(reinterpret_cast<const char*>(&f.data[4]), 4)); break;
    case 14:
      if (r.Kind == ParamKind::Number16) r.Min = Word(f, 6);
      break;
    case 15:
      r.Default = static_cast<std::int16_t>(Word(f, 4));
      r.DefaultRaw = Word(f, 6);
      break;
    case 16: r.Configuration = static_cast<std::int32_t>(Dword(f, 4)); break;
    default: break;
  }
}

void DecodeTesterRecord(ParameterRecord& r, const CanFrame& f, std::uint8_t sub) {
  // The raw value comes from sub-index 3 when Sdo20Protocol is set and 0 otherwise; 1 gives class,
  // unit and scale, 6 the configuration.
  const std::uint8_t rawSub = Sdo20Protocol.load() ? 3 : 0;
  if (sub == rawSub) {
    for (std::size_t i = 0; i < 4; ++i) r.Raw[i] = f.data[4 + i];
  } else if (sub == 1) {
    r.Class = f.data[4];
    r.Unit = f.data[5];
    r.Scale = Word(f, 6);
  } else if (sub == 6) {
    r.Configuration = static_cast<std::int32_t>(Dword(f, 4));
  }
}

// Under the records lock the reply goes to the current parameter record if its ObjectIndex
// matches, else to the current tester record if that matches; otherwise no record changes.
void DecodeRecords(const CanFrame& f, std::uint16_t index, std::uint8_t sub) {
  auto lock = RecordsLock();
  if (ParameterRecord* p = CurrentParameterRecord(); p && p->ObjectIndex == index) {
    DecodeParameterRecord(*p, f, sub);
  } else if (ParameterRecord* t = CurrentTesterRecord(); t && t->ObjectIndex == index) {
    DecodeTesterRecord(*t, f, sub);
  }
}

// The family objects 0x32nn / 0x60nn are read only in their own dialect;
// returns the low byte, or -1 for an object of the other dialect.
int FamilyObject(std::uint16_t index, bool sdo20) {
  // 0x3223 is taken in both dialects; 0x3210 gives 0x10 only with sdo20 set, 0x6010 only without.
  const int hi = index >> 8;
  if (index == 0x3223) return 0x23;
  if (hi == 0x32) return sdo20 ? (index & 0xFF) : -1;
  if (hi == 0x60) return sdo20 ? -1 : (index & 0xFF);
  return -1;
}

// Object decode of an expedited upload response; false when the reply is
// answered by a follow-up request instead of ReplyReceived.
bool DecodeObject(const CanFrame& f, std::uint16_t index, std::uint8_t sub) {
  const bool sdo20 = Sdo20Protocol.load() != 0;
  const std::uint16_t capability = CapabilityWord.load();
  ReplySeams& seams = ReplyProcessorSeams();

  // Alarm code from byte 6, plus byte 7 as high byte with capability bit 0x100; a code of 100 or
  // more is answered by a follow-up request instead of ReplyReceived.
  if (index == 0x1003) {
    SetText({});
    std::int32_t code = f.data[6];
    if (capability & 0x100) code += f.data[7] * 256;
    CurrentAlarmCode.store(code);
    if (code >= 100) {
      PrepareTelegram(SdoRequestId.load(), 5, code);
      return false;
    }
    return true;
  }
  // Sub-index 1 moves the request identifier: the follow-up is prepared on the old identifier,
  // read before the store, and only an acceptable new one is kept; sub-index 2 moves the response
  // identifier.
  if (index == 0x127F) {
    const std::uint32_t moved = Word(f, 4);
    if (sub == 1) {
      PrepareTelegram(SdoRequestId.load(), 24, 2);
      if (IsAcceptableSdoIdentifier(moved)) SdoRequestId.store(moved);
      return false;
    }
    if (sub == 2 && IsAcceptableSdoIdentifier(moved)) SdoResponseId.store(moved);
    return true;
  }
  // The TPDO the reply names (always the one the engine asked).
  if (index >= 0x1800 && index <= 0x1803) {
    // The model is updated before PdoSdoPending is cleared, so a PDO state that sees 0 finds the
    // new values.
    ApplyTpdoCommunicationReply(index & 0x03, sub, f.data);
    PdoSdoPending.store(0);
    return true;
  }
  if (index >= 0x1A00 && index <= 0x1A03) {
    ApplyTpdoMappingReply(index & 0x03, sub, f.data);
    PdoSdoPending.store(0);
    return true;
  }
  // Release and capability word from sub-index 1; any other sub-index falls back to release 100
  // with no capabilities.
  if (index == 0x1F70 || index == 0x3300) {
    if (sub == 1) {
      ControllerRelease.store(Word(f, 4));
      CapabilityWord.store(Word(f, 6));
    } else {
      ControllerRelease.store(100);
      CapabilityWord.store(0);
    }
    return true;
  }
  // The entry count comes from sub-index 6 with Sdo20Protocol and 0 otherwise; the alarm code uses
  // byte 7 only with capability bit 0x100, as for 0x1003.
  if (index == 0x2200) {
    if (sub == (sdo20 ? 6 : 0)) {
      LogbookEntryCount.store(f.data[4]);
    } else if (sub == 1) {
      LogbookSelected.store(f.data[4]);
    } else if (sub == 2) {
      LogbookAlarmCode.store(static_cast<std::uint16_t>(f.data[6] + ((capability & 0x100) ? f.data[7] * 256 : 0)));
    } else if (sub == 3) {
      LogbookRepetitions.store(Word(f, 4));
    } else if (sub == 4) {
      LogbookTemperature.store(f.data[4]);
    } else if (sub == 5) {
      LogbookHour.store(Word(f, 4));
    }
    return true;
  }
  // Sub-indices 1, 2, 9 and 11 are stored only while CustProtDetected is set (sub-index 3 sets it)
  // and an object exists, 11 only from protocol version 3; an unknown sub-index counts as
  // negative.
  if (index == 0x5FED) {
    switch (sub) {
      case 1:
      case 2:
      case 9:
      case 11: {
        if (!CustProtDetected.load()) break;
        auto lock = CustProtLock();
        if (!CustProt) break;
        const auto v = static_cast<std::int32_t>(Dword(f, 4));
        if (sub == 1) CustProt->SetLocation(v);
        if (sub == 2) CustProt->SetSize(v);
        if (sub == 9) CustProt->SetParamVersion(v);
        if (sub == 11 && CustProt->GetProtocolVersion() >= 3) CustProt->SetEepromVersion(v);
        break;
      }
      case 3:
        CustProtVersion.store(Dword(f, 4));
        CustProtDetected.store(1);
        break;
      case 12: {
        auto lock = CustProtLock();
        if (CustProt) CustProt->SetFilterIndex(Word(f, 4));
        break;
      }
      default: ReplyNegative.store(1); break;
    }
    return true;
  }
  if (index == 0x5FF7) {
    Call(seams.SetTableItem, sub, static_cast<std::int32_t>(Word(f, 4)));
    return true;
  }
  // Only sub-index 1 carries the 32-bit checksum or serial number; any other counts as negative.
  if (index == 0x5FF9 || index == 0x5FFC) {
    if (sub == 1)
      (index == 0x5FF9 ? ParamChecksum : DeviceSerialNumber).store(static_cast<std::int32_t>(Dword(f, 4)));
    else
      ReplyNegative.store(1);
    return true;
  }

  // The remaining objects are chosen by low byte within the current dialect's family; an unknown
  // one still publishes the reply.
  switch (FamilyObject(index, sdo20)) {
    // Both challenge words are answered with the low 16 bits of the access key, and access stays
    // withdrawn until a download to a non-zero sub-index of the handshake object is confirmed.
    case 0x00: {
      const std::uint16_t key = static_cast<std::uint16_t>(GetPGL(Access) & 0xFFFF);
      HandshakeAnswer[0].store(HandshakeAnswerOf(Word(f, 4), key));
      HandshakeAnswer[1].store(HandshakeAnswerOf(Word(f, 6), key));
      AccessGranted.store(0);
      return true;
    }
    // Sub-index 1 gives nominal voltage and current and is followed by a further request; any
    // other gives hour meter and scales.
    case 0x02:
      if (sub == 1) {
        NominalVoltage.store(Word(f, 4));
        NominalCurrent.store(Word(f, 6));
        PrepareTelegram(SdoRequestId.load(), 4, 2);
        return false;
      }
      HourMeter.store(Word(f, 4));
      VoltageScale.store(f.data[6]);
      CurrentScale.store(f.data[7]);
      return true;
    case 0x04:
      if (sub == 2) EepCellValue.store(Word(f, 4));
      return true;
    // While a default table downloads, the two words go to that download instead of the RAM cell
    // values.
    case 0x05:
      if (sub == 2) {
        if (seams.DefaultTableDownloading && seams.DefaultTableDownloading()) {
          Call(seams.DefaultTableWords, Word(f, 4), Word(f, 6));
        } else {
          RamCellValue[0].store(Word(f, 4));
          RamCellValue[1].store(Word(f, 6));
        }
      }
      return true;
    // Parameter lists (plain 0x10, extended 0x22): sub-index 0 is the count and the bar maximum;
    // others fill the current record. In the extended list byte 6 is flags: bit 0 clear hides, bit
    // 1 marks not saved, bit 2 sets NoFileWithSdo20 only with Sdo20Protocol; 0x05 gives visible,
    // saved, and NoFileWithSdo20 set with it.
    case 0x10:
    case 0x22:
      if (sub == 0) {
        ParameterCountReply.store(Word(f, 4));
        Call(seams.ParameterBarMaximum, static_cast<std::int32_t>(Word(f, 4)));
      } else {
        auto lock = RecordsLock();
        if (ParameterRecord* p = CurrentParameterRecord()) {
          p->ObjectIndex = Word(f, 4);
          if ((index & 0xFF) == 0x22) {
            p->Hidden = (f.data[6] & 0x01) ? 0 : 1;
            p->NotSaved = (f.data[6] >> 1) & 1;
            p->NoFileWithSdo20 = ((f.data[6] >> 2) & 1) && sdo20 ? 1 : 0;
            p->Code = kExtendedParameterCode;
          } else {
            p->Code = f.data[6];
          }
          p->AcquireKind = f.data[7];
        }
      }
      return true;
    // Tester lists likewise, with a one-byte count; an extended item is visible only with bit 0 of
    // byte 6 set.
    case 0x11:
    case 0x23:
      if (sub == 0) {
        TesterCountReply.store(f.data[4]);
        Call(seams.TesterBarMaximum, static_cast<std::int32_t>(f.data[4]));
      } else {
        auto lock = RecordsLock();
        if (ParameterRecord* t = CurrentTesterRecord()) {
          t->ObjectIndex = Word(f, 4);
          if ((index & 0xFF) == 0x23) {
            t->Code = kExtendedTesterCode;
            t->Hidden = (f.data[6] & 0x01) ? 0 : 1;
            t->NoFileWithSdo20 = 0;
          } else {
            t->Code = f.data[6];
          }
        }
      }
      return true;
    // Sub-index 2 stores state 6 as 5 and 3 as 10; sub-index 3 gives four one-byte accelerator
    // limits.
    case 0x12:
      if (sub == 2) {
        VaccStatusValue.store(Word(f, 4));
        std::uint8_t state = f.data[6];
        if (state == 6) state = 5;
        else if (state == 3) state = 10;
        VaccState.store(state);
        VaccStep.store(f.data[7]);
      } else if (sub == 3) {
        for (std::size_t i = 0; i < 4; ++i) AcceleratorLimits[i].store(f.data[4 + i]);
      }
      return true;
    case 0x20:
      if (sub == 0) MenuNameCountReply.store(f.data[4]);
      return true;
    case 0x21:
      if (sub == 0) ValueTextCountReply.store(f.data[4]);
      return true;
    default: return true;
  }
}

// Step 12: an abort; false when it is answered by repeating the request.
bool HandleAbort(const CanFrame& f, std::uint16_t index, std::uint8_t sub) {
  // The abort code is kept as the reply text's word for the engine.
  const std::uint32_t code = Dword(f, 4);
  {
    std::lock_guard lock(g_textMutex);
    g_replyText.word = static_cast<std::int32_t>(code);
  }
  // An abort on a table element stores 0 for it and publishes the reply as positive; only an abort
  // on sub-index 0 is negative.
  if (index == 0x5FF7) {
    if (sub != 0)
      Call(ReplyProcessorSeams().SetTableItem, sub, 0);
    else
      ReplyNegative.store(1);
    return true;
  }
  // The pending flag drops either way; a device-state refusal schedules a repeat instead of a
  // reply until the count reaches kTpdoRetries, then the count restarts and the abort goes
  // through.
  if (IsTpdoObject(index)) {
    PdoSdoPending.store(0);
    if (code == kDeviceStateRefusal) {
      ++g_abortRetryCount;
      if (g_abortRetryCount < kTpdoRetries) {
        TpdoRetryDueTicks.store(os::NowTicks() + kTpdoRetryTicks);
        return false;
      }
      g_abortRetryCount = 0;
    }
  }
  // Any other abort is negative and leaves its location text, e.g. index 0x1A01 sub 2 as Index:
  // 0x1A01 Subindex: 0x02, and its text's index for the engine.
  ReplyNegative.store(1);
  AbortSeen.store(1);
  {
    static const char* kHex = "0123456789ABCDEF";
    std::string location = "Index: 0x";
    for (int shift = 12; shift >= 0; shift -= 4) location += kHex[(index >> shift) & 0xF];
    location += " Subindex: 0x";
    location += kHex[(sub >> 4) & 0xF];
    location += kHex[sub & 0xF];
    std::lock_guard lock(g_textMutex);
    g_abortLocation = std::move(location);
  }
  AbortTextIndex.store(SdoAbortIndex(code));
  return true;
}

// Steps 2-13 for a frame on the controller's reply identifier.
void ProcessSdoReply(const CanFrame& f) {
  const std::uint8_t command = f.data[0];
  const std::uint16_t index = Word(f, 1);
  const std::uint8_t sub = f.data[3];
  bool setReply = true;

  if (ConnectionState.load() <= 1 && !IsHandledWhileConnecting(index)) return;

  // A new header is taken only when no segmented upload runs; during one the opening reply's
  // header is kept.
  if (SegmentBytesLeft.load() == 0) g_uploadHeader = {command, index, sub};

  // An abort ends the transfer; a segment appends bytes 1 to length-1 until the announced count is
  // used, dropping any padding. With 10 bytes announced, a full segment leaves 3 and asks for the
  // next, the following one completes. Other frames, and unfinished transfers, return here.
  if (SegmentBytesLeft.load() > 0) {
    if ((command & 0xE0) == 0x80) {
      SegmentBytesLeft.store(0);
    } else if ((command & 0xE0) == 0x00) {
      const std::size_t length = f.length > 8 ? 8 : f.length;
      for (std::size_t i = 1; i < length && SegmentBytesLeft.load() > 0; ++i) {
        AppendText(static_cast<char>(f.data[i]));
        SegmentBytesLeft.store(static_cast<std::uint8_t>(SegmentBytesLeft.load() - 1));
      }
      if (SegmentBytesLeft.load() == 0)
        g_segmentJustCompleted = true;
      else
        PrepareTelegram(SdoRequestId.load(), 3, 0);
    }
    if (!g_segmentJustCompleted && SegmentBytesLeft.load() > 0) return;
  }

  // From here the header in force is the opening one, so a final segment is seen under the
  // upload's index.
  const UploadHeaderValue header = g_uploadHeader;
  g_lastReplyObject.store(header.index);
  const SdoReplyRecord record = RecordOf(header, f);
  // Hooks are offered expedited upload responses, completed segmented uploads, and download
  // responses only when RecordOf found reply text to copy.
  const std::uint8_t headerKind = header.command & 0xE0;
  if ((headerKind == 0x40 && ((header.command & 0x02) || g_segmentJustCompleted)) ||
      (headerKind == 0x60 && record.length != 0))
    OfferToReplyHooks(record);
  // A completed segmented upload publishes the reply at once, without the decoding below; its
  // bytes are read through ReplyText.
  if (g_segmentJustCompleted) {
    g_segmentJustCompleted = false;
    Publish(ReplyReceived);
    return;
  }

  LastReplyAbort.store((header.command & 0x80) ? 1 : 0);

  // A probe object is answered through ProbeReplyCode alone, with no ReplyReceived; any other
  // reply sets the code back to 0.
  std::uint16_t probe = 0;
  if (header.index == 0x3110 && header.sub == 0) probe = 52;
  if (header.index == 0x3111 && header.sub == 0) probe = 56;
  if (header.index == 0x3110 && header.sub == 0x66) probe = 64;
  if (header.index == 0x5FE0 && header.sub == 4) probe = 59;
  ProbeReplyCode.store(probe, std::memory_order_release);
  if (probe) return;

  // A stale segment count is dropped before the new reply is decoded.
  SegmentBytesLeft.store(0);
  // An upload response with neither the expedited nor the size bit counts as negative.
  if (command == 0x40) {
    ReplyNegative.store(1);
  } else if ((command & 0xE0) == 0x40) {
    g_abortRetryCount = 0;
    // An upload response without the expedited bit opens a segmented upload: byte 4 gives the byte
    // count, the text is emptied and the first segment requested; the last segment publishes the
    // reply.
    if (!(command & 0x02)) {
      g_uploadHeader = {command, index, sub};
      SetText({});
      SegmentBytesLeft.store(f.data[4]);
      PrepareTelegram(SdoRequestId.load(), 3, 0);
      return;
    }
    DecodeRecords(f, index, sub);
    setReply = DecodeObject(f, index, sub);
  } else if ((command & 0xE0) == 0x60) {
    g_abortRetryCount = 0;
    if (IsTpdoObject(index)) PdoSdoPending.store(0);
    const std::uint16_t handshake = Sdo20Protocol.load() ? 0x3200 : 0x6000;
    if (index == handshake && sub != 0) AccessGranted.store(1);
  } else if ((command & 0xE0) == 0x80) {
    setReply = HandleAbort(f, index, sub);
  } else {
    ReplyNegative.store(1);
    AbortSeen.store(1);
  }

  if (setReply) Publish(ReplyReceived);
}

// A TPDO frame only sets its flag: it is never an answer to a request.
void DecodePdo(const CanFrame& f) {
  const int pdo = DecodeReceivedPdo(f.identifier, f.data, f.length);
  if (pdo < 0) return;
  // A match of TPDO index 2 sets bit 0x4.
  PdoRxFlags.fetch_or(1u << pdo, std::memory_order_release);
}

// A CANopen scan answer: only while a scan runs, and only an upload reply
// or an abort (a segment may carry the same bytes as data).
bool CouldBeScanReply(const CanFrame& f) {
  const std::uint16_t index = Word(f, 1);
  if (index != 0x1F73 && index != 0x3303) return false;
  const std::uint8_t command = f.data[0];
  return CanOpenAddressing.load() != 0 && NodeScan::ScanRunning() && ((command & 0xE0) == 0x40 || command == 0x80);
}

// Step 15; true when the frame was a scan answer.
bool TakeScanAnswer(const CanFrame& f) {
  // With CANopen addressing the answer must come in the 0x580 identifier block for the object
  // asked, the node being the low 7 bits; otherwise any identifier in the 0x280 block counts, node
  // from bits 2-6 and sub-node from bits 0-1, so 0x28D gives node 3, sub-node 1.
  const std::uint32_t s = f.identifier & 0x780;
  const bool canOpen = CanOpenAddressing.load() != 0;
  const std::uint16_t asked = ScanAltObject.load() ? 0x3303 : 0x1F73;
  if (f.identifier > 0x7FF) return false;
  if (!(canOpen ? (s == 0x580 && Word(f, 1) == asked && CouldBeScanReply(f)) : s == 0x280)) return false;
  std::uint8_t node, subNode;
  if (canOpen) {
    node = static_cast<std::uint8_t>(f.identifier & 0x7F);
    subNode = 0;
  } else {
    node = static_cast<std::uint8_t>((f.identifier & 0x7C) >> 2);
    subNode = static_cast<std::uint8_t>(f.identifier & 3);
  }
  // A node already listed is consumed without a second report.
  if (NodeScan::IsListed(node, subNode)) return true;
  // Maker 1 without CANopen addressing or for a positive sub-index 1 answer whose bytes 4-7 match
  // the four letters checked; a first abort switches to the alternative object and waits for its
  // answer; anything else reports maker 0.
  std::uint8_t maker = 1;
  if (canOpen) {
    const bool kovo = f.data[4] == 'K' && f.data[5] == 'O' && f.data[6] == 'V' && f.data[7] == 'O';
    if (f.data[0] != 0x80 && f.data[3] == 1 && kovo) {
      maker = 1;
    } else if (f.data[0] == 0x80 && !ScanAltObject.load()) {
      ScanAltObject.store(1);
      return true;
    } else {
      maker = 0;
    }
  }
  ScanAltObject.store(0);
  Call(ReplyProcessorSeams().ScanAnswer, node, subNode, maker);
  return true;
}

}  // namespace

// A copy taken under the lock, so the frame thread can keep appending.
ReplyTextValue ReplyText() {
  std::lock_guard lock(g_textMutex);
  return g_replyText;
}

void SetReplyText(const std::string& text) { SetText(text); }

std::string AbortLocation() {
  std::lock_guard lock(g_textMutex);
  return g_abortLocation;
}

std::uint16_t LastReplyObject() { return g_lastReplyObject.load(); }

// Shifts the byte in, most significant bit first, XOR-ing the key whenever bit 15 is set after a
// shift; from register 0, byte 0x80 gives 0x0080 whatever the key.
std::uint16_t HandshakeCrcStepWithKey(std::uint16_t reg, std::uint8_t byte, std::uint16_t key) {
  for (int bit = 7; bit >= 0; --bit) {
    reg = static_cast<std::uint16_t>((reg << 1) | ((byte >> bit) & 1));
    if (reg & 0x8000) reg ^= key;
  }
  return reg;
}

std::uint16_t HandshakeCrcStep(std::uint16_t reg, std::uint8_t byte) {
  return HandshakeCrcStepWithKey(reg, byte, static_cast<std::uint16_t>(GetPGL(Access) & 0xFFFF));
}

// Starts from 0 and feeds the challenge's low byte, then two zero bytes.
std::uint16_t HandshakeAnswerOf(std::uint16_t challenge, std::uint16_t key) {
  std::uint16_t r = HandshakeCrcStepWithKey(0, static_cast<std::uint8_t>(challenge & 0xFF), key);
  r = HandshakeCrcStepWithKey(r, 0, key);
  return HandshakeCrcStepWithKey(r, 0, key);
}

// Frame hooks see the unpadded frame first. An SDO reply still falls through to the PDO, scan and
// remote checks, except when ConnectionState is at or below 1 and the object is not one handled
// then.
void ProcessFrame(const CanFrame& frame) {
  for (auto& hook : g_frameHooks)
    if (FrameHookFn fn = hook.load()) fn(frame);

  const CanFrame f = Padded(frame);
  const std::uint16_t index = Word(f, 1);
  // Frames CouldBeScanReply accepts are left to TakeScanAnswer even on the response identifier.
  if (EngineRunning() && f.identifier == SdoResponseId.load() && f.length > 0 && !CouldBeScanReply(f)) {
    ProcessSdoReply(f);
    // A dozing engine handles the reply at its next tick, as a waking one would.
    WakeEngine();
    if (ConnectionState.load() <= 1 && !IsHandledWhileConnecting(index)) return;
  }
  DecodePdo(f);
  if (TakeScanAnswer(f)) return;
  const std::uint32_t remoteId = RemoteReplyIdentifier.load();
  if (remoteId != 0 && f.identifier == remoteId && RemoteFrameArrived(f))
    Call(ReplyProcessorSeams().RemoteAcknowledged);
}

// Frames reach ProcessFrame only once this hook is set.
void InstallReplyProcessor() { SetElaboraCanHook(&ProcessFrame); }

void SetFrameHook(FrameHook which, FrameHookFn hook) { g_frameHooks[static_cast<std::size_t>(which)].store(hook); }

void SetReplyHook(ReplyHook which, ReplyHookFn hook) { g_replyHooks[static_cast<std::size_t>(which)].store(hook); }

ReplySeams& ReplyProcessorSeams() {
  static ReplySeams seams;
  return seams;
}

// Once the due tick has passed the time is cleared; only while ConnectionState is still within
// 188-196 is PdoSdoPending set again and the repeat prepared, and true is returned only then.
bool SendDueTpdoRetry() {
  const double due = TpdoRetryDueTicks.load();
  if (due == 0.0 || os::NowTicks() < due) return false;
  TpdoRetryDueTicks.store(0.0);
  // The engine gave up the transfer meanwhile: nothing to repeat.
  const std::int32_t state = ConnectionState.load();
  if (state < 188 || state > 196) return false;
  PdoSdoPending.store(1);
  PrepareTelegram(SdoRequestId.load(), 51, 0);
  return true;
}

void SetEngineRunningProbe(EngineRunningProbe probe) { g_runningProbe.store(probe); }

bool EngineIsRunning() { return EngineRunning(); }

// Returns the frame path, its shared values and the PDO model to program-start state.
void ResetReplyProcessorForTesting() {
  g_runningProbe.store(nullptr);
  {
    std::lock_guard lock(g_textMutex);
    g_replyText = {};
    g_abortLocation.clear();
  }
  g_uploadHeader = {};
  g_lastReplyObject.store(0);
  g_segmentJustCompleted = false;
  g_abortRetryCount = 0;
  for (auto& h : g_frameHooks) h.store(nullptr);
  for (auto& h : g_replyHooks) h.store(nullptr);
  ReplyProcessorSeams() = ReplySeams{};
  for (auto* a : {&NominalVoltage, &NominalCurrent, &HourMeter, &VoltageScale, &CurrentScale, &CurrentAlarmCode,
                  &LogbookRepetitions, &LogbookHour, &VaccStatusValue, &ParamChecksum, &DeviceSerialNumber,
                  &ValueTextCountReply, &ParameterCountReply, &TesterCountReply})
    a->store(0);
  for (auto* a : {&LogbookEntryCount, &LogbookSelected, &LogbookTemperature, &VaccState, &VaccStep, &AccessGranted,
                  &PdoSdoPending, &LastReplyAbort, &ScanAltObject, &SegmentBytesLeft,
                  &CanOpenAddressing})
    a->store(0);
  for (auto& a : AcceleratorLimits) a.store(0);
  LogbookAlarmCode.store(0);
  CustProtVersion.store(0);
  MenuNameCountReply.store(0);
  PdoRxFlags.store(0);
  ProbeReplyCode.store(0);
  TpdoRetryDueTicks.store(0.0);
  ResetPdoModelForTesting();
}
