#include "core/engine/connection_engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/can/result_text.h"
#include "core/engine/customer_protocol.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/engine_steps.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_view.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/request_secrets.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_transport.h"
#include "core/engine/main_globals.h"
#include "foundation/language_texts.h"
#include "foundation/name_tables.h"
#include "foundation/value_format.h"
#include "foundation/default_table_model.h"
#include "platform/os/ticks.h"

EngineView& EngineViewHooks() {
  static EngineView view;
  return view;
}

namespace engine {

std::string ControllerName;
std::int32_t TimedOutState = 0;
std::uint64_t TicksSinceStart = 0;

namespace {

// Set for the rest of a tick once it has routed refusals and no reply was
// there, or once it has sent a request: a refusal from the receive thread
// then waits for the next tick's routing.
bool g_tickRunning = false;
bool g_holdLateRefusals = false;

// A tick can run inside another one (a message box's loop), so each gives
// back what the enclosing tick had.
class TickScope {
 public:
  TickScope() : running_(g_tickRunning), holding_(g_holdLateRefusals) { g_tickRunning = true; }
  ~TickScope() {
    g_tickRunning = running_;
    g_holdLateRefusals = holding_;
  }
  TickScope(const TickScope&) = delete;
  TickScope& operator=(const TickScope&) = delete;

 private:
  bool running_;
  bool holding_;
};

}  // namespace

namespace steps {

bool RefusalHeldForNextTick() {
  return g_holdLateRefusals && ReplyNegative.load() != 0 && AbortEnabled.load() != 0 && ConnectionState.load() > 0;
}

void HoldLateRefusals() {
  if (g_tickRunning) g_holdLateRefusals = true;
}

}  // namespace steps

namespace {

constexpr std::int32_t kFirstState = -12;
// The engine's timer fires at most every 10 ticks of 0.864 ms: 12 calls in 100 ms.
constexpr std::int32_t kMostCallsPer100ms = 12;
// The last 100 ms window ran the engine from its start to its end.
bool g_windowRan = false;
// The ticks the last DozePeriods allowed (1 = no doze), and whether the
// timer dozed in the current 100 ms window.
std::int32_t g_dozePeriods = 1;
bool g_windowDozed = false;
constexpr std::int32_t kLastState = 255;
std::array<StateHandler, kLastState - kFirstState + 1> g_states{};
std::array<OperationStart, 64> g_operations{};

EngineView& V() { return EngineViewHooks(); }

template <typename Fn, typename... Args>
void Call(const Fn& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}
template <typename Fn>
bool Ask(const Fn& hook) {
  return hook ? hook() : false;
}

using steps::Awaited;
using steps::Go;
using steps::Negative;
using steps::Replied;
using steps::Send;
using steps::SendKeepingTicks;
using steps::State;
using steps::Text;
using steps::TimedOut;
using steps::ToTimeout;

bool Frozen() { return Ask(V().ParameterWindowFrozen); }

// Connection ended by the engine: the lamp and labels of "not connected".
void ShowNotConnected() {
  Call(V().ConLabel, Text(TxtNotConnected));
  Call(V().EnablePdoMapping, false);
  Call(V().SetLamp, Lamp::Red);
  Call(V().ClearCommLabel);
}

void PauseEngine() { Call(V().SetEngineRunning, false); }

// -12 and every state without a handler.
void StateStart() {
  if (!Frozen()) LastControllerName.clear();
  Sdo20Protocol.store(0);
  ScanAltObject.store(0);
  ControllerRelease.store(100);
  CapabilityWord.store(0);
  Call(V().DisableCustomerItem);
  SegmentBytesLeft.store(0);
  Call(V().ConLabel, Text(TxtConnecting));
  Call(V().SetLamp, Lamp::Yellow);
  SdoSession.store(0);
  const bool canOpen = Ask(V().CanOpenMode);
  CanOpenAddressing.store(canOpen ? 1 : 0);
  if (canOpen) {
    NodeCode.store(SelectedNode);
    ControllerAddress.store(SelectedNode);
  } else {
    NodeCode.store(static_cast<std::uint8_t>(SelectedNode * 4 + SelectedSubNode));
    ControllerAddress.store(static_cast<std::uint8_t>(SelectedSubNode * 32 + SelectedNode));
  }
  SdoRequestId.store(0x600u + NodeCode.load());
  SdoResponseId.store(SdoRequestId.load() - 0x80u);
  if (Ask(V().ForceRemoteProt)) {
    // A flag left from an earlier exchange must not read as an answer.
    ReplyReceived.store(0);
    ReplyNegative.store(0);
    TickCount = 0;
    Go(1);
    return;
  }
  Go(-11);
  Send(70, 0);
  AbortEnabled.store(0);
}

void StartProbe(std::int32_t state, unsigned code, std::int32_t param) {
  Go(state);
  TickCount = 0;
  ProbeReplyCode.store(0);
  LastReplyAbort.store(0);
  Send(code, param);
  AbortEnabled.store(0);
}

void State11() {
  if (Replied()) {
    if (Negative()) {
      Go(-10);
      Send(34, 0);
    } else {
      Sdo20Protocol.store((CapabilityWord.load() & 0x10) ? 1 : 0);
      StartProbe(-9, 52, 0);
    }
  } else if (TimedOut()) {
    Go(-10);
    Sdo20Protocol.store(0);
    Send(34, 0);
  } else {
    return;
  }
  AbortEnabled.store(0);
}

void State10() {
  const bool replied = Replied();
  if (!replied && !TimedOut()) return;
  if (!replied || Negative()) {
    ControllerRelease.store(100);
    ReplyNegative.store(0);
  }
  StartProbe(-9, 52, 0);
}

struct Probe {
  std::int32_t state;
  std::uint16_t code;
  ProbeButton button;
  std::int32_t nextState;
  unsigned nextCode;
  std::int32_t nextParam;
};
constexpr Probe kProbes[] = {
    {-9, 52, ProbeButton::MotorAcq, -8, 56, 0},
    {-8, 56, ProbeButton::SensAcq, -7, 64, 102},
    {-7, 64, ProbeButton::FluxMap, -6, 59, 0},
    {-6, 59, ProbeButton::RMenu, -5, 0, 0},
};

void StateProbe() {
  for (const Probe& p : kProbes) {
    if (p.state != State()) continue;
    const bool answered = ProbeReplyCode.load(std::memory_order_acquire) == p.code;
    if (!answered && !TimedOut()) return;
    if (answered) Call(V().EnableProbeButton, p.button, LastReplyAbort.load() == 0);
    if (p.nextCode)
      StartProbe(p.nextState, p.nextCode, p.nextParam);
    else
      Go(p.nextState);
    return;
  }
}

void State4Minus();

void State5Minus() {
  CapabilityWord.store(0);
  AbortEnabled.store(1);
  Go(-4);
  Send(24, 1);
  State4Minus();
}

void State4Minus() {
  if (!Replied() && !TimedOut()) return;
  Go(-3);
  TickCount = 0;
}

void State3Minus() {
  Go(0);
  TickCount = 0;
}

void State0() {
  if (!Replied() && !TimedOut()) return;
  SegmentBytesLeft.store(0);
  Call(V().ConLabel, Text(TxtConnecting));
  Call(V().SetLamp, Lamp::Yellow);
  if (!Frozen()) LastControllerName.clear();
  // A controller without a layout object must not get the last one's table.
  DefaultTableValid.store(0);
  SdoSession.store(0);
  if (Negative()) ReplyReceived.store(0);
  if (Replied()) {
    Send(0, 0);
    TimeoutCount = 0;
  }
  TickCount = 0;
  Go(1);
}

void HandOverToRemoteProtocol() {
  if (SdoSession.load()) Call(V().WarningBox, Text(TxtDifferentProtocol));
  SdoSession.store(0);
  Call(V().RxTimer1, true);
  remote::PrepareLogin();
  if (CanFrontEnd::SetAcceptanceFilter(0, 0, 0, 0, 0) != 0) return;
  // The opening frames go in the protocol's one frame record: its segments
  // keep what these leave in the bytes they do not write.
  CanFrame& opening = RemoteTxCanFrame;
  opening.identifier = V().RemoteRequestId ? V().RemoteRequestId() : 0;
  opening.kind = 0;
  opening.length = 3;
  opening.data[0] = 1;
  opening.data[1] = 0;
  opening.data[2] = ControllerAddress.load();
  // A frame that did not go ends the hand-over here: no reply is awaited.
  if (remote::SendFrame(opening) != 0) return;
  os::BusyWait(16);
  opening.data[0] = 2;
  if (remote::SendFrame(opening) != 0) return;
  remote::StartReplyTimer();
  TimeoutCount = 0;
}

void State1() {
  const bool replied = Replied();
  if (!replied && !TimedOut()) return;
  Go(255);
  PendingRequests.fetch_or(Req::ReadSerialNumber);
  if (replied) {
    SdoSession.store(1);
    Send(1, 0);
    Go(2);
    Call(V().RxTimer1, false);
  } else {
    HandOverToRemoteProtocol();
  }
}

void State255() {
  Go(0);
  CurrentOperation.store(Op::None);
  PauseEngine();
}

void State2() {
  if (AccessGranted.load(std::memory_order_acquire)) {
    Send(70, 0);
    Go(161);
    AbortEnabled.store(0);
  } else if (TimedOut()) {
    Go(161);
  }
}

void State161() {
  if (Replied() && !Negative()) {
    Send(2, 0);
    Go(3);
    AbortEnabled.store(1);
  } else if (Replied() || TimedOut()) {
    Send(34, 0);
    Go(162);
    AbortEnabled.store(0);
  }
}

void State162() {
  if (!Awaited([] { AbortEnabled.store(1); })) return;
  if (Negative()) {
    ControllerRelease.store(100);
    CapabilityWord.store(0);
    ReplyNegative.store(0);
  }
  Send(2, 0);
  Go(3);
  AbortEnabled.store(1);
}

void State3() {
  if (!Awaited()) return;
  ControllerName = ReplyText().text;
  Call(V().NameLabel, ControllerName);
  Call(V().LoadCache, ControllerName);
  if (Ask(V().CanOpenMode))
    Call(V().NodeConLabel, std::to_string(SelectedNode));
  else
    Call(V().NodeConLabel, std::to_string(SelectedNode) + " . " + std::to_string(SelectedSubNode));
  Send(4, 1);
  Go(4);
}

void State4() {
  if (!Awaited()) return;
  Call(V().BatLabel, std::to_string(NominalVoltage.load()) + " V");
  Call(V().ILabel, std::to_string(NominalCurrent.load()) + " A");
  Call(V().HLabel, std::to_string(HourMeter.load()) + " h");
  Call(V().ResetCustProt);
  const std::uint16_t capability = CapabilityWord.load();
  if ((capability & 0x80) && (capability & 0x20)) {
    {
      auto lock = CustProtLock();
      CustProt.reset();
    }
    CustProtDetected.store(0);
    SendKeepingTicks(72, 3);
    Go(251);
  } else {
    Send(6, 0);
    Go(5);
  }
}

// States 244-251: one customer-protocol object per reply.
void StateCustomerProtocol() {
  if (!Awaited()) return;
  const std::uint32_t version = CustProtVersion.load();
  switch (State()) {
    case 251: {
      auto lock = CustProtLock();
      CustProt = version < 3 ? std::make_unique<TCustProt2>() : std::make_unique<TCustProt3>();
      CustProt->SetProtocolVersion(version);
      lock.unlock();
      SendKeepingTicks(72, 1);
      Go(250);
      break;
    }
    case 250:
      Send(72, 2);
      Go(248);
      break;
    case 248: {
      std::uint32_t objectVersion = 0;
      {
        auto lock = CustProtLock();
        if (CustProt) objectVersion = CustProt->GetProtocolVersion();
      }
      Send(72, 9);
      Go(objectVersion < 3 ? 247 : 245);
      break;
    }
    case 245:
      Send(72, 11);
      Go(247);
      break;
    case 247:
      Send(72, 4);
      Go(246);
      break;
    case 246: {
      {
        auto lock = CustProtLock();
        if (CustProt) CustProt->SetSoftwareSignature(ReplyText().text);
      }
      if (version < 4) {
        Send(6, 0);
        Go(5);
      } else {
        Send(72, 12);
        Go(244);
      }
      break;
    }
    case 244:
      Send(6, 0);
      Go(5);
      break;
    default: break;
  }
}

std::string AlarmTextOf(std::int32_t code) {
  if (code > 99) return ReplyText().text;
  if (code >= 1) return TogliVuoti(AlarmNameTable[static_cast<std::size_t>(code)]);
  return {};
}

void State5() {
  if (!Awaited()) return;
  AlarmPollCountdown = 150;
  Call(V().AlarmText, AlarmTextOf(CurrentAlarmCode.load()));
  Call(V().ConLabel, Text(TxtConnected) + (Sdo20Protocol.load() ? " SDO 2.0" : " SDO"));
  Call(V().EnablePdoMapping, true);
  Call(V().SetLamp, Lamp::Green);
  Call(V().HideParamBar);
  if (ControllerName != LastControllerName) {
    LastControllerName = ControllerName;
    ParametersLoaded.store(0);
    if (!Ask(V().ParameterFileLoaded)) Call(V().ClearCommLabel);
    CancellaParametri();
    CancellaTester();
    ports::Alarm().AzzeraTabella();
  }
  if (ParametersLoaded.load()) {
    Call(V().OkPulsanti, true);
    Call(ParameterViewHooks().OkGriglia);
  }
  Call(V().OkPulsanti, false);
  ControllerConnected.store(1);
  Go(kStateIdle);
  TickCount = 0;
}

// The idle state's dispatch order.
struct Dispatch {
  RequestBit bit;
  OperationCode op;
  std::uint16_t capability;  // 0 = none needed
};
constexpr Dispatch kDispatch[] = {
    {Req::ReadParameterList, Op::ReadParameterList, 0},
    {Req::EndParameterEditing, Op::EndParameterEditing, 0},
    {Req::ReadTesterList, Op::ReadTesterList, 0},
    {Req::ReadPdoObjectList, Op::ReadPdoObjectList, 0},
    {Req::ReadTpdoTable, Op::ReadTpdoTable, 0},
    {Req::TesterLiveValues, Op::TesterLiveValues, 0},
    {Req::ReadLogbook, Op::ReadLogbook, 0},
    {Req::AcceleratorRange, Op::AcceleratorRange, 0},
    {Req::MotorData, Op::MotorData, 0},
    {Req::RamCells, Op::RamCells, 0},
    {Req::EepromCell, Op::EepromCell, 0},
    {Req::ClearLogbook, Op::ClearLogbook, 0},
    {Req::VerifyParameterFile, Op::VerifyParameterFile, 0},
    {Req::ReadHourMeter2, Op::ReadHourMeter2, 0},
    {Req::WriteHourMeter2, Op::WriteHourMeter2, 0},
    {Req::ReadParameterChecksum, Op::ReadParameterChecksum, Capability::ParameterChecksum},
    {Req::SendStoredPassword, Op::SendStoredPassword, Capability::Password},
    {Req::ReadSerialNumber, Op::ReadSerialNumber, Capability::SerialNumber},
    {Req::MotorAutotuning, Op::MotorAutotuning, 0},
    {Req::TorqueMap, Op::TorqueMap, 0},
    {Req::SensorTeaching, Op::SensorTeaching, 0},
    {Req::RemoteCalibrationMenu, Op::RemoteCalibrationMenu, 0},
    {Req::SaveEepromRange, Op::SaveEepromRange, 0},
};

// Operations the SDO dialect serves without a sequence: taken like any
// other, then only the alarm poll runs while they are current.
bool WithoutSequence(OperationCode op) {
  return op == Op::MotorData || op == Op::ReadHourMeter2 || op == Op::WriteHourMeter2;
}

// A pending request the idle state acts on: one to take, or one to drop for
// a capability the controller lacks. Requests for operations not built stay
// pending untouched.
bool Actionable(const Dispatch& d) {
  if (!(PendingRequests.load() & d.bit)) return false;
  if (d.capability && !(CapabilityWord.load() & d.capability)) return true;
  return OperationBuilt(d.op) || WithoutSequence(d.op);
}

void TakeRequest() {
  if (CurrentOperation.load() != Op::None) return;
  for (const Dispatch& d : kDispatch) {
    if (!Actionable(d)) continue;
    if (d.capability && !(CapabilityWord.load() & d.capability)) {
      PendingRequests.fetch_and(~d.bit);  // and go on testing the next bit
      continue;
    }
    TakeOperation(d.op);
    return;
  }
}

bool RequestWaiting() {
  for (const Dispatch& d : kDispatch)
    if (Actionable(d)) return true;
  return false;
}

bool PasswordDue() {
  const bool wantsLevel = Access.AccessLevel.load() > 0 || Ask(V().AnyMenuEditable);
  return wantsLevel && (!PasswordSent || Access.LevelChanged);
}

void State6() {
  Call(V().EndFreeze);
  if (PasswordDue()) {
    Access.LevelChanged = 0;
    PendingRequests.fetch_or(Req::SendStoredPassword);
  }
  TakeRequest();
  const OperationCode op = CurrentOperation.load();
  if (op < g_operations.size() && g_operations[op]) g_operations[op]();
  if (State() == kStateIdle && TickCount >= IdlePollTicks / 2) {
    PdoSdoPending.store(0);
    if (!(Ask(V().CanOpenMode) && Ask(V().NodeScanRunning))) {
      Send(6, 0);
      Go(5);
    }
    TickCount = 0;
    TimeoutCount = 0;
  }
}

bool IsValueRefusal(std::uint32_t code) {
  switch (code) {
    case 0x06010002:
    case 0x06070010:
    case 0x06070012:
    case 0x06070013:
    case 0x06090030:
    case 0x06090031:
    case 0x06090032: return true;
    default: return false;
  }
}

std::string AbortMessage(std::int32_t index) {
  const std::string location = AbortLocation();
  if (index == kUnknownAbortText) return "Unkown abort code\r\n" + location;
  if (index < 0 || index >= kSdoAbortCount) return location;
  return SdoAbortTexts()[static_cast<std::size_t>(index)].text + "\r\n" + location;
}

void EndConnectionQuietly() {
  Go(0);
  CurrentOperation.store(Op::None);
  ReplyNegative.store(0);
  AbortSeen.store(0);
  Call(V().StopAcquisitionTimer);
  PauseEngine();
  ShowNotConnected();
  Call(V().Disconnect);
}

// Every tuning window shows that the controller stopped answering.
void TuningWindowsLostController() {
  ports::MotorAcq().NoComunication();
  ports::SensAcq().NoComunication();
  ports::TorqueMap().NoComunication();
}

// A refused or unanswered EEPROM range read ends the save.
bool InRangeSave(std::int32_t state) { return state == 105 || state == 106; }

void State249() {
  if (InRangeSave(SavedState)) EndEepromRangeSave();
  const std::int32_t index = AbortTextIndex.load();
  if (ReplyNegative.load() && CurrentOperation.load() == Op::VerifyParameterFile) {
    ReplyNegative.store(0);
    Call(V().MessageWindow, "DIFFERENT PARAMETER FILE", "Warning");
  } else if (index >= 0 && index < kSdoAbortCount) {
    const std::uint32_t code = SdoAbortTexts()[static_cast<std::size_t>(index)].code;
    if (code == 0x05040000) {
      AbortTextIndex.store(kNoAbortText);
      EndConnectionQuietly();
      return;
    }
    if (IsValueRefusal(code)) {
      Call(V().RestoreEditedParameter);
      ReplyNegative.store(0);
      AbortSeen.store(0);
      const bool readBack = CurrentParameter.load() != kNoRecord;
      if (readBack) {
        Send(9, 1);
        Go(21);
      } else {
        Go(kStateIdle);
      }
      CurrentOperation.store(Op::None);
      TickCount = 0;
      ValueChanged = 0;
      // Without a read-back the write ends here; with one, at its end.
      if (!readBack) Call(ParameterViewHooks().WriteAnswered);
      Call(V().MessageWindow, AbortMessage(index), "SDO Abort");
      AbortTextIndex.store(kNoAbortText);
      return;
    }
  }
  const bool writeEnded = CurrentOperation.load() == Op::WriteParameter;
  CurrentParameter.store(kNoRecord);
  CurrentOperation.store(ResumeOperation);
  ResumeOperation = 0;
  Go(kStateIdle);
  ReplyNegative.store(0);
  AbortSeen.store(0);
  if (writeEnded) Call(ParameterViewHooks().WriteAnswered);
  if (index != kNoAbortText) Call(V().MessageWindow, AbortMessage(index), "SDO Abort");
  AbortTextIndex.store(kNoAbortText);
}

void GiveUp(const char* message) {
  if (InRangeSave(TimedOutState)) EndEepromRangeSave();
  Call(V().StopAcquisitionTimer);
  PauseEngine();
  if (message) Call(V().WarningBox, std::string(message));
  CurrentOperation.store(Op::None);
  ShowNotConnected();
  TuningWindowsLostController();
  Call(V().Disconnect);
  Go(0);
  AbortSeen.store(0);
}

void State254() {
  ++TimeoutCount;
  if (TimeoutCount <= 2) {
    ports::MotorAcq().NoComunication();
    ports::SensAcq().NoComunication();
    Go(TimedOutState);
    // The EEPROM cell's address goes out again before its next read.
    EepAddressSent = 0;
    ReplyNegative.store(0);
    AbortSeen.store(0);
    return;
  }
  if (ReplyNegative.load() && CurrentOperation.load() == Op::VerifyParameterFile) {
    ReplyNegative.store(0);
    Call(V().MessageWindow, "DIFFERENT PARAMETER FILE", "Warning");
    GiveUp(nullptr);
  } else if (ReplyNegative.load() && AbortSeen.load()) {
    GiveUp("SDO ABORT - connection interrupted");
  } else {
    GiveUp("Chopper not responding");
  }
}

// A negative reply while AbortEnabled is set (tick frame, step 4).
void RouteRefusal() {
  const std::int32_t state = State();
  if (state != 249) SavedState = static_cast<std::uint8_t>(state & 0xFF);
  switch (state) {
    case 2:
      TimeoutCount = 200;
      TimedOutState = 2;
      Go(254);
      return;
    case 167:
    case 172:
      Go(state + 1);
      ResumeOperation = 0;
      return;
    case 188:
    case 190:
    case 192:
    case 194:
    case 195:
    case 196:
      ResumeOperation = 0;
      Go(200);
      return;
    case 193:
      Go(202);
      ResumeOperation = 28;
      return;
    default: break;
  }
  if (state >= 244 && state <= 251) {
    // A refused customer-protocol object ends only those reads.
    ReplyNegative.store(0);
    AbortSeen.store(0);
    AbortTextIndex.store(kNoAbortText);
    Send(6, 0);
    Go(5);
    return;
  }
  if (!ControllerConnected.load()) {
    const std::uint16_t alarmText = Sdo20Protocol.load() ? 0x3203 : 0x6003;
    if (state == 5 && LastReplyObject() == alarmText) {
      // A refused alarm text: the code stands for it, as for a code without
      // a name, and the connection goes on (state 5 takes it this tick).
      ReplyNegative.store(0);
      AbortSeen.store(0);
      AbortTextIndex.store(kNoAbortText);
      SetReplyText(std::to_string(CurrentAlarmCode.load()));
      return;
    }
    // Refused during identification: the connection cannot be completed.
    // The abort is shown as the abort state would have shown it.
    if (const std::int32_t index = AbortTextIndex.load(); index != kNoAbortText)
      Call(V().MessageWindow, AbortMessage(index), "SDO Abort");
    TimeoutCount = 200;
    TimedOutState = state;
    AbortTextIndex.store(kNoAbortText);
    Go(254);
    return;
  }
  TimeoutCount = 200;
  Go(249);
}

void InstallBuiltInStates() {
  if (g_states[static_cast<std::size_t>(0 - kFirstState)]) return;
  RegisterState(-12, &StateStart);
  RegisterState(-11, &State11);
  RegisterState(-10, &State10);
  for (std::int32_t s : {-9, -8, -7, -6}) RegisterState(s, &StateProbe);
  RegisterState(-5, &State5Minus);
  RegisterState(-4, &State4Minus);
  RegisterState(-3, &State3Minus);
  RegisterState(0, &State0);
  RegisterState(1, &State1);
  RegisterState(2, &State2);
  RegisterState(3, &State3);
  RegisterState(4, &State4);
  RegisterState(5, &State5);
  RegisterState(6, &State6);
  RegisterState(161, &State161);
  RegisterState(162, &State162);
  for (std::int32_t s = 244; s <= 251; ++s)
    if (s != 249) RegisterState(s, &StateCustomerProtocol);
  RegisterState(249, &State249);
  RegisterState(254, &State254);
  RegisterState(255, &State255);
}

void RunState() {
  InstallBuiltInStates();
  const std::int32_t state = State();
  StateHandler handler = nullptr;
  if (state >= kFirstState && state <= kLastState) handler = g_states[static_cast<std::size_t>(state - kFirstState)];
  if (!handler) handler = &StateStart;
  handler();
}

}  // namespace

void RegisterState(std::int32_t state, StateHandler handler) {
  if (state < kFirstState || state > kLastState) return;
  g_states[static_cast<std::size_t>(state - kFirstState)] = handler;
}

void RegisterOperation(std::uint16_t op, OperationStart start) {
  if (op < g_operations.size()) g_operations[op] = start;
}

bool OperationBuilt(std::uint16_t op) { return op < g_operations.size() && g_operations[op] != nullptr; }

namespace {

// The idle ticks a doze skipped: in each, the idle state only counted.
void CountIdleTicks(std::int32_t ticks) {
  TicksSinceStart += static_cast<std::uint64_t>(ticks);
  AlarmPollCountdown = AlarmPollCountdown > ticks ? static_cast<std::uint8_t>(AlarmPollCountdown - ticks) : 0;
  TickCount = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::int64_t{TickCount} + ticks, std::numeric_limits<std::int32_t>::max()));
}

// The ticks until the next one that does more than count.
std::int32_t TicksUntilWork() {
  if (!CanFrontEnd::AdapterOpen.load() || !EngineIsRunning()) return 1;
  if (State() != kStateIdle || CurrentOperation.load() != Op::None) return 1;
  // The tick frame's own work: a refusal to route, PDO values to show, a
  // repetition due; and the idle state's: the parameter window's freeze to
  // end, the password to send, a request to take.
  if (Replied() && Negative() && AbortEnabled.load()) return 1;
  if (ports::PdoMap().Visible() || TpdoRetryDueTicks.load() != 0.0) return 1;
  if (Frozen() || RequestWaiting()) return 1;
  // The access command's request is dropped in the same tick when the
  // controller has no such command, and waits while its operation is not built.
  if (PasswordDue() && (CapabilityWord.load() & Capability::Password) && OperationBuilt(Op::SendStoredPassword))
    return 1;
  // The alarm poll goes out at the tick that brings TickCount to its mark.
  const std::int32_t left = IdlePollTicks / 2 - TickCount;
  return left > 1 ? left : 1;
}

}  // namespace

std::int32_t DozePeriods() {
  g_dozePeriods = TicksUntilWork();
  if (g_dozePeriods > 1) g_windowDozed = true;
  return g_dozePeriods;
}

bool DozeOutdated() { return g_dozePeriods > 1 && TicksUntilWork() != g_dozePeriods; }

void Tick(std::int32_t periods) {
  CallsPer100ms.fetch_add(1);
  g_dozePeriods = 1;
  if (!CanFrontEnd::AdapterOpen.load() || !EngineIsRunning()) return;
  if (periods > 1) {
    g_windowDozed = true;
    CountIdleTicks(periods - 1);
  }
  ++TicksSinceStart;
  const TickScope tick;
  try {
    if (AlarmPollCountdown > 0) --AlarmPollCountdown;
    const bool replyAtRouting = Replied();
    g_holdLateRefusals = !replyAtRouting;
    if (replyAtRouting && Negative() && AbortEnabled.load() && State() > 0) RouteRefusal();
    if (const std::uint32_t flags = PdoRxFlags.load(std::memory_order_acquire); flags && ports::PdoMap().Visible()) {
      for (int n = 0; n < 4; ++n) {
        if (!(flags & (1u << n))) continue;
        PdoRxFlags.fetch_and(~(1u << n));
        ports::PdoMap().ShowPdoValues(n);
      }
    }
    if (SendDueTpdoRetry()) {
      TickCount = 0;
      g_holdLateRefusals = true;  // a request sent in this tick, as by Send
    }
    ++TickCount;
    RunState();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    std::string what = "Connection stopped after an error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what += ": ";
      what += e.what();
    } catch (...) {
    }
    Call(V().MessageWindow, what, "Error");
    PauseEngine();
    ShowNotConnected();
    Call(V().Disconnect);
  }
}

bool StartConnection(const std::function<bool()>& chooseNode) {
  if (SelectedNode == 0 && (!chooseNode || !chooseNode() || SelectedNode == 0)) return false;
  PasswordSent = 0;
  SavedForceRemoteProt = Ask(V().ForceRemoteProt) ? 1 : 0;
  RequestSecrets secrets;
  secrets.moveMarker = Profiles.Codes.MoveMarker;
  for (std::size_t i = 0; i < 4 && i < Profiles.Codes.AccessWord.size(); ++i)
    secrets.accessWord[i] = static_cast<std::uint8_t>(Profiles.Codes.AccessWord[i]);
  SetRequestSecrets(secrets);
  TicksSinceStart = 0;
  g_windowRan = false;
  g_dozePeriods = 1;
  // A start from the reconnect prompt ends the exchange the prompt was left by.
  remote::EndExchange();
  ConnectionState.store(kStateStartConnection);
  Call(V().SetEngineRunning, true);
  return true;
}

std::int32_t CalibrateTimeouts(std::int32_t calls, bool longTimeout) {
  // Fewer calls than the engine's timer can make mean lost calls (a busy
  // user-interface thread), not a slower tick: counting them would make every
  // time-out shorter than its length once the ticks come at full rate again.
  const std::int32_t n = calls < kMostCallsPer100ms ? kMostCallsPer100ms : calls;
  const std::int32_t k = longTimeout ? 1 : 0;
  ReplyTimeoutTicks = n * (56 * k + 4);
  IdlePollTicks = (14 * k + 1) * n * 20;
  LongWaitTicks = (14 * k + 1) * n * 80;
  return n;
}

std::int32_t CalibrateEvery100ms(bool running, bool longTimeout, std::int32_t fullRateCalls) {
  const std::int32_t calls = CallsPer100ms.exchange(0);
  const bool measured = running && g_windowRan;
  g_windowRan = running;
  const bool dozed = g_windowDozed || g_dozePeriods > 1;
  g_windowDozed = false;
  // The first window after a start began before the engine did: it is partial.
  if (!measured) return 0;
  // The ticks a doze skipped are counted at its end, not in their window.
  if (dozed) return fullRateCalls > 0 ? CalibrateTimeouts(fullRateCalls, longTimeout) : 0;
  return CalibrateTimeouts(calls, longTimeout);
}

void Reconnect(std::uint8_t answer, const std::function<void()>& start) {
  if (answer == 1) {
    if (start) start();
    return;
  }
  Call(V().SetLamp, Lamp::Red);
  Call(V().ClearCommLabel);
  CurrentOperation.store(Op::None);
  ConnectionState.store(0);
  AbortSeen.store(0);
  Call(V().EnablePdoMapping, false);
  Call(V().ConLabel, Text(TxtNotConnected));
  ClearPdoWindow();
  Call(V().Disconnect);
}

namespace {
FormatContext EngineFormatContext() {
  FormatContext context;
  context.SdoSession = SdoSession.load() != 0;
  context.NominalVoltage = NominalVoltage.load();
  context.NominalCurrent = NominalCurrent.load();
  context.VoltageScale = VoltageScale.load();
  context.CurrentScale = CurrentScale.load();
  return context;
}
FormatContextSource g_formatContextBefore = nullptr;
}  // namespace

void InstallFormatContext() {
  if (CurrentFormatContext == &EngineFormatContext) return;
  g_formatContextBefore = CurrentFormatContext;
  CurrentFormatContext = &EngineFormatContext;
}

void UninstallFormatContext() {
  if (CurrentFormatContext != &EngineFormatContext) return;
  CurrentFormatContext = g_formatContextBefore;
  g_formatContextBefore = nullptr;
}

void ResetConnectionEngineForTesting() {
  EngineViewHooks() = EngineView{};
  ControllerName.clear();
  TimedOutState = 0;
  TicksSinceStart = 0;
  g_windowRan = false;
  g_dozePeriods = 1;
  g_windowDozed = false;
  g_tickRunning = false;
  g_holdLateRefusals = false;
  g_operations.fill(nullptr);
}

}  // namespace engine
