// The engine's operations for the PDO mapping window: the object list (26),
// the TPDO table (28), writing a TPDO's mapping (29) or its communication
// parameters (30), and the two ways a refused TPDO transfer ends (200 undo,
// 202 reload). In the TPDO states a reply counts only once the reply
// processor has cleared PdoSdoPending; every request there sets it first.

#include <algorithm>
#include <string>

#include "core/engine/engine_records.h"
#include "core/engine/engine_steps.h"
#include "core/engine/item_list_steps.h"
#include "core/engine/reply_processor.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "foundation/name_tables.h"

namespace engine {

namespace {

using namespace steps;

// A PDO request's reply: the reply processor clears PdoSdoPending when the
// answer is the PDO object's. A refusal is routed at the start of a tick; one
// that comes later in the tick (also to a repetition sent in it) waits for the
// next tick's routing.
void EndPdoRequest() { PdoSdoPending.store(0); }
bool PdoAnswered() { return Replied() && PdoSdoPending.load() == 0; }
bool PdoReplied() { return Awaited(PdoAnswered(), ReplyTimeoutTicks, &EndPdoRequest); }

// PdoSdoData for request 45 from PdoToWrite (the window's BuildPdoSdoData).
void BuildPdoSdoData(int kind) { RequestExtras().pdoSdoData = PdoSdoBytes(PdoToWrite, kind); }

void SendPdo(unsigned code, std::int32_t sub) {
  RequestContext& extras = RequestExtras();
  extras.pdoIndex = static_cast<std::uint8_t>(PdoIndex & 0x03);
  extras.pdoSubIndex = PdoSubIndex;
  extras.pdoMapCount = PdoToWrite.MapCountToWrite;
  extras.pdoMapping.clear();
  for (const PdoMap& m : PdoToWrite.Mapping)
    extras.pdoMapping.push_back({m.Length, m.Kind == 0, m.SubIndex, m.Index});
  PdoSdoPending.store(1);
  Send(code, sub);
}

// ---- Object list (26) -------------------------------------------------------

void StartObjectList() {
  // A refusal goes to the abort handling, whatever a tuning cycle left.
  AbortEnabled.store(1);
  ports::Tester().RecLabel({}, true);
  ports::Tester().ProgressRecTest(0, TesterCountReply.load(), true);
  TesterCountReply.store(0);
  Send(16, 0);
  Go(180);
}

void FinishObjectList() {
  CurrentOperation.store(Op::None);
  PdoListRead.store(1);
  items::MarkItemList();
  ports::PdoMap().ShowObjectList();
  Go(kStateIdle);
  SequenceIndex = 0;
}


void State180() {
  if (!Awaited()) return;
  const std::int32_t count = std::clamp(TesterCountReply.load(), 0, 0xFFFF);
  ports::PdoMap().ProgressPdo(0, count);
  items::AllocateItemList(count);
  if (count == 0) {
    FinishObjectList();
    return;
  }
  Send(17, 1);
  Go(181);
}

void State181() {
  if (!Awaited()) return;
  if (items::NextItem()) {
    Send(17, SequenceIndex + 1);
    return;
  }
  items::AskItemName(182, 183);
}

void State182() {
  if (!Awaited()) return;
  items::AskSecondText(183);
}

void State183() {
  if (!Awaited()) return;
  ports::PdoMap().ProgressPdo(std::min<int>(SequenceIndex + 1, TesterItemCount), TesterItemCount);
  items::StoreItemName();
  if (items::NextItem()) {
    items::AskItemName(182, 183);
    return;
  }
  FinishObjectList();
}

// ---- TPDO table (28) --------------------------------------------------------

// A re-read starts each TPDO's mapping list afresh.
void ReadMappingOf(int pdo) {
  {
    auto lock = PdoLock();
    DevicePdoList[static_cast<std::size_t>(pdo)].Mapping.clear();
  }
  PdoSubIndex = 0;
  SendPdo(46, 0);
}

void StartTpdoTable() {
  CurrentOperation.store(Op::None);
  PdoIndex = 0;
  PdoSubIndex = 0;
  // A refusal must reach the undo state, whatever an earlier operation left.
  AbortEnabled.store(1);
  SendPdo(44, 0);
  Go(188);
}

void State188() {
  if (!PdoReplied()) return;
  ++PdoSubIndex;
  if (PdoSubIndex == 4) PdoSubIndex = 5;
  std::uint8_t highest = 0;
  {
    auto lock = PdoLock();
    highest = DevicePdoList[static_cast<std::size_t>(PdoIndex)].HighestSubIndex;
  }
  if (PdoSubIndex <= highest && PdoSubIndex < 7) {
    SendPdo(44, PdoSubIndex);
  } else if (PdoIndex < 3) {
    ++PdoIndex;
    PdoSubIndex = 0;
    SendPdo(44, 0);
  } else {
    PdoIndex = 0;
    ReadMappingOf(0);
    Go(190);
  }
}

void State190() {
  if (!PdoReplied()) return;
  std::uint8_t count = 0;
  {
    auto lock = PdoLock();
    count = DevicePdoList[static_cast<std::size_t>(PdoIndex)].MappedCount;
  }
  if (PdoSubIndex == 0 && count > kMaxMappedEntries) {
    Message("TPDO " + std::to_string(PdoIndex + 1) + ": " + std::to_string(count) +
                " mapped objects announced, at most 64 can be read",
            "Error");
    Go(200);
    return;
  }
  ++PdoSubIndex;
  if (PdoSubIndex <= count) {
    SendPdo(46, PdoSubIndex);
  } else if (PdoIndex < 3) {
    ++PdoIndex;
    ReadMappingOf(PdoIndex);
  } else {
    PdoIndex = 0;
    PdoSubIndex = 0;
    ports::PdoMap().RefreshDevicePdos();
    Go(kStateIdle);
    PdoListRead.store(1);
  }
}

// ---- Writing a TPDO (29, 30) ------------------------------------------------

void StartWrite(std::int32_t next) {
  CurrentOperation.store(Op::None);
  PdoSubIndex = 1;
  AbortEnabled.store(1);
  // The COB-ID goes out invalid first: CiA 301 changes nothing of a valid PDO.
  PdoToWrite.SetInvalidBit(1);
  BuildPdoSdoData(0);
  SendPdo(45, 1);
  Go(next);
}

void StartMappingWrite() { StartWrite(192); }

void StartConfigWrite() {
  StartWrite(196);
  PdoSubIndex = 2;
}

void State192() {
  if (!PdoReplied()) return;
  PdoSubIndex = 0;
  PdoToWrite.MapCountToWrite = 0;
  SendPdo(47, 0);
  PdoSubIndex = 1;
  Go(193);
}

void State193() {
  if (!PdoReplied()) return;
  if (PdoSubIndex < PdoToWrite.MappedCount + 1) {
    SendPdo(47, PdoSubIndex);
    ++PdoSubIndex;
    return;
  }
  PdoToWrite.MapCountToWrite = PdoToWrite.MappedCount;
  PdoSubIndex = 0;
  SendPdo(47, 0);
  Go(194);
}

void State194() {
  if (!PdoReplied()) return;
  PdoToWrite.SetInvalidBit(0);
  BuildPdoSdoData(0);
  Go(195);
  PdoSubIndex = 1;
  ReplyReceived.store(0);
  SendPdo(45, 1);
}

void State195() {
  // The reply wait is not restarted: a reply seen after the time-out is too late.
  if (!Awaited(!TimedOut() && PdoAnswered(), ReplyTimeoutTicks, &EndPdoRequest)) return;
  StoreDevicePdo(PdoIndex, PdoToWrite);
  Go(kStateIdle);
  ports::PdoMap().CommitWrittenPdo(PdoIndex);
}

void State196() {
  if (!PdoReplied()) return;
  switch (PdoSubIndex) {
    case 2:
      BuildPdoSdoData(1);
      SendPdo(45, 2);
      PdoSubIndex = 3;
      break;
    case 3:
      BuildPdoSdoData(2);
      SendPdo(45, 3);
      PdoSubIndex = 5;
      break;
    case 5:
      BuildPdoSdoData(3);
      SendPdo(45, 5);
      PdoSubIndex = 0;
      Go(194);
      break;
    default: break;
  }
}

// ---- Refusals ---------------------------------------------------------------

void State200() {
  PdoSdoPending.store(0);
  ports::PdoMap().cmdUndoClick(true);
  Go(kStateIdle);
}

void State202() {
  PdoSdoPending.store(0);
  ports::PdoMap().ReloadPdos();
  Go(kStateIdle);
}

}  // namespace

void InstallPdoOperations() {
  RegisterOperation(Op::ReadPdoObjectList, &StartObjectList);
  RegisterOperation(Op::ReadTpdoTable, &StartTpdoTable);
  RegisterOperation(Op::WriteTpdoMapping, &StartMappingWrite);
  RegisterOperation(Op::WriteTpdoConfig, &StartConfigWrite);
  RegisterState(180, &State180);
  RegisterState(181, &State181);
  RegisterState(182, &State182);
  RegisterState(183, &State183);
  RegisterState(188, &State188);
  RegisterState(190, &State190);
  RegisterState(192, &State192);
  RegisterState(193, &State193);
  RegisterState(194, &State194);
  RegisterState(195, &State195);
  RegisterState(196, &State196);
  RegisterState(200, &State200);
  RegisterState(202, &State202);
}

}  // namespace engine
