/*
 * Runs the torque-map operation's request cycle on the model side. Each Trasmission call decodes
 * the replies that Receive queued, runs the periodic link check, and then either waits, asks the
 * same cell again, or lets Choose pick one next request by fixed priority. The priority order is:
 * grid walk, committed cell edit, finish, save, trim buttons, cell select, applied torque, pending
 * point or slip reads, and finally a looping status sequence. Send copies the request fields into
 * fields_, which FillRequestFields hands to the request builder. For a cell read (code 64), Send
 * also opens pendingRead_, which the 102 replies count down. Decode turns each reply into display
 * texts and flags that the window reads.
 */
#include "tuning/torque_map_model.h"

#include <algorithm>
#include <cmath>

namespace tuning {

namespace {
// Sub-index of every cell or point read. kButtonValue holds the code-76 parameter for
// ButtonTag[i], in the same order.
constexpr std::int32_t kCellSub = 0x66;
constexpr int kButtonValue[4] = {2, 4, 8, 16};
}  // namespace

TorqueMapModel::TorqueMapModel() = default;

// Takes a snapshot of the current fields. Column and row keep only their low byte, so -1 is sent
// as 0xFF. A code 64 starts a new pending read that replaces any earlier one: one send, zero
// answers, and lastAt set to this call.
TuningRequest TorqueMapModel::Send(unsigned code, std::int32_t param) {
  fields_.mapColumn = static_cast<std::uint8_t>(MapColumn & 0xFF);
  fields_.mapRow = static_cast<std::uint8_t>(MapRow & 0xFF);
  fields_.cellValue = static_cast<std::uint16_t>(CellValue);
  fields_.appliedTorque = AppliedTorque;
  fields_.cellSelect = static_cast<std::uint16_t>(CellSelect);
  if (code == 64) {
    pendingRead_ = {MapColumn, MapRow, PanelMtpaVisible, 1, 0, calls_};
    readInFlight_ = true;
  }
  RequestOutstanding = 1;
  return {code, param};
}

// Asks again for the cell the pending read was opened for, not the current MapColumn and MapRow,
// and counts one more send.
TuningRequest TorqueMapModel::SendReadAgain() {
  Sent& read = pendingRead_;
  fields_.mapColumn = static_cast<std::uint8_t>(read.column & 0xFF);
  fields_.mapRow = static_cast<std::uint8_t>(read.row & 0xFF);
  ++read.sends;
  read.lastAt = calls_;
  RequestOutstanding = 1;
  return {64, kCellSub};
}

void TorqueMapModel::FillRequestFields(RequestContext& context) const {
  context.mapColumn = fields_.mapColumn;
  context.mapRow = fields_.mapRow;
  context.cellValue = fields_.cellValue;
  context.appliedTorque = fields_.appliedTorque;
  context.cellSelect = fields_.cellSelect;
}

// The axis collapses to 0, so the first point decoded afterwards sets its range anew. The link
// counter restarts at 5, as it does on a reply.
void TorqueMapModel::Reinitialise() {
  AxisMin = AxisMax = 0;
  NoComLatched = 0;
  RequestOutstanding = 0;
  readInFlight_ = false;
  BTorqueAppliedEnabled = true;
  LinkCounter.store(5);
  for (auto& column : Cells)
    for (auto& cell : column) cell.clear();
}

// Latches: only the first call changes the view, until Reinitialise clears the latch.
void TorqueMapModel::NoComunication() {
  if (NoComLatched) return;
  NoComLatched = 1;
  view.ledConnect = kRed;
  view.status = "NO COMUNICATION";
}

// The body runs once every kLinkCheckCalls calls. A reply resets LinkCounter to 5, and each period
// with a keep-alive but no reply lowers it by one. The check after it reaches 0 latches NO
// COMUNICATION. The warning colour alternates between red and black each period.
void TorqueMapModel::LinkCheck(std::uint8_t negative, const std::string& mainAlarm) {
  if (++LinkCheckCount < kLinkCheckCalls) return;
  LinkCheckCount = 0;
  if (negative && !NoComLatched) {
    NoComLatched = 1;
    view.ledConnect = kRed;
    view.status = "NO SUPPORTED";
  } else if (LinkCounter.load() == 0 && !NoComLatched) {
    NoComunication();
  }
  if (LinkCounter.load() > 0 && KeepAliveSeen.load()) LinkCounter.fetch_sub(1);
  KeepAliveSeen.store(0);
  view.warningColour = view.warningColour == kRed ? kBlack : kRed;
  view.alarm = mainAlarm;
}

// True when the pending read has been answered at least once but still expects answers to further
// sends.
bool TorqueMapModel::AwaitingOtherAnswers() const { return readInFlight_ && pendingRead_.answers > 0; }

TorqueMapModel::ReadStep TorqueMapModel::StepRead() {
  const Sent& read = pendingRead_;
  // Only an answer of this read or the window's time-out ends the wait;
  // another reply may be a late one of an earlier request. At the time-out
  // (the link counter at 2) the read is asked again at every call, as any
  // request is there, but the same read, not the next one: an answer to an
  // earlier send that comes now still fills its own cell.
  if (read.answers == 0) return LinkCounter.load() == 2 ? ReadStep::AskAgain : ReadStep::Wait;
  // Answered, with sends still unanswered (each answer settles the read
  // when it is the last one due): their answers would fill the same cell, so
  // the window waits a while for them before it asks anything else.
  if (calls_ - read.lastAt < static_cast<std::uint64_t>(kQuietCalls)) return ReadStep::Wait;
  return ReadStep::Settled;
}

std::vector<TuningRequest> TorqueMapModel::Trasmission(std::uint8_t negative, const std::string& mainAlarm) {
  ++calls_;
  // Replies already claimed are decoded before the walk moves on.
  DrainReplies();
  // exchange reads and clears the request in one step, so a request raised concurrently is not
  // lost.
  if (ReinitRequest.exchange(0)) Reinitialise();
  // HoldOff counts calls down after a trim press, which delays the repeats of a held button.
  if (HoldOff) --HoldOff;
  LinkCheck(negative, mainAlarm);
  if (NoComLatched) return {};
  bool askAgain = false;
  if (readInFlight_) {
    switch (StepRead()) {
      case ReadStep::Wait: return {};
      case ReadStep::AskAgain: askAgain = true; break;
      case ReadStep::Settled: readInFlight_ = false; break;
    }
  } else if (RequestOutstanding && !ReplySeen.load() && LinkCounter.load() != 2) {
    return {};
  }
  RequestOutstanding = 0;
  ReplySeen.store(0);
  view.ledConnect = kGreen;
  BupdateEnabled = !WalkActive;
  if (askAgain) return {SendReadAgain()};
  return Choose();
}

// The first branch that applies wins. Each call returns one request, except sequence state 200,
// which returns two.
std::vector<TuningRequest> TorqueMapModel::Choose() {
  if (WalkActive) {
    if (CellReplySeen) {
      // The walk reads columns 0 to 9 along a row, then moves to the next row. After (9, 9) it
      // stops and returns to row 0. It advances only once a cell reply has been seen.
      if (MapColumn < 9) {
        ++MapColumn;
      } else {
        MapColumn = 0;
        if (MapRow < 9) {
          ++MapRow;
        } else {
          WalkActive = false;
          MapRow = 0;
        }
      }
    }
    return {Send(64, kCellSub)};
  }
  // A committed edit always restarts the walk, even when it sends nothing because the cell is
  // empty or invalid.
  if (EditState == 2) {
    EditState = 0;
    WalkActive = true;
    const std::string& text = Cells[static_cast<std::size_t>(EditCol)][static_cast<std::size_t>(EditRow)];
    if (text.empty()) return {};
    const auto number = ParseUserNumber(text);
    // The value is sent in tenths and must fit a signed 16-bit number, so the limit is 3276.7;
    // 12.5 is sent as 125. The parameter is the cell index: column 4, row 3 gives 23, which
    // DecodeCell turns back into the same cell.
    if (!number || std::fabs(*number) * 10 > 32767) {
      Message = "\"" + text + "\" is not a valid torque value";
      return {};
    }
    CellValue = static_cast<int>(*number * 10);
    return {Send(65, (EditRow - 1) * 10 + EditCol - 1)};
  }
  if (FinishFlag) {
    FinishFlag = false;
    return {Send(54, 0x24)};
  }
  if (SaveFlag) {
    SaveFlag = false;
    BsaveEnabled = true;
    return {Send(54, 0x69)};
  }
  for (int i = 0; i < 4; ++i) {
    int& tag = ButtonTag[static_cast<std::size_t>(i)];
    // Tag bits: 1 means sent and awaiting its read, 2 means a fresh press, and 4 means held. A
    // fresh press is sent at once; a held button is sent again only after HoldOff reaches 0 and
    // the previous send has been answered. For example, a press sets 6, the send makes it 5, the
    // release makes it 1, and the decoded answer clears it to 0.
    if (tag != 0 && !(tag & 1) && ((tag & 2) || HoldOff == 0)) {
      tag = (tag | 1) & ~2;
      return {Send(76, kButtonValue[i])};
    }
  }
  if (CellSelect != 0) {
    // The request is built before CellSelect is cleared because Send copies CellSelect into the
    // fields.
    const TuningRequest r = Send(73, 0x6A);
    CellSelect = 0;
    return {r};
  }
  if (TorqueAppliedFlag) {
    TorqueAppliedFlag = false;
    // On the torque page, a sent torque also empties the field, asks for focus, and restarts the
    // walk.
    const TuningRequest r = Send(73, 0x6A);
    if (!PanelMtpaVisible) {
      TorqueAppliedText.clear();
      TorqueAppliedFocus = true;
      WalkActive = true;
    }
    return {r};
  }
  // Exactly one of + and - is awaiting its answer, so the current point is read (column
  // CurrentPoint, row 0). The next two lines do the same for the slip-gain pair with sub 0x65.
  if (((ButtonTag[Plus] & 1) != 0) != ((ButtonTag[Minus] & 1) != 0)) {
    MapColumn = CurrentPoint;
    MapRow = 0;
    return {Send(64, kCellSub)};
  }
  if (((ButtonTag[PlusKslip] & 1) != 0) != ((ButtonTag[MinusKslip] & 1) != 0)) return {Send(52, 0x65)};

  // The loop runs 30, 31, 32, 200, 35, 100, 101, 102 and back to 30. Any state not listed, such as
  // 30, sends its own number as the sub-index and then moves to 31.
  switch (SequenceState) {
    case 31:
      SequenceState = 32;
      return {Send(52, 31)};
    case 32:
      SequenceState = 200;
      // Asks for 17 on the MTPA page and 9 on the torque page.
      return {Send(53, PanelMtpaVisible ? 17 : 9)};
    case 200:
      SequenceState = 35;
      return {Send(52, 0x20), Send(52, 0x21)};
    case 33:
      SequenceState = 35;
      return {Send(52, 33)};
    case 35:
      SequenceState = 100;
      return {Send(52, 35)};
    case 100:
      SequenceState = 101;
      return {Send(52, 100)};
    case 101:
      SequenceState = 102;
      return {Send(52, 101)};
    case 102:
      if (PanelMtpaVisible) {
        // On the MTPA page, each pass reads the next point in turn, from 0 to 4 and wrapping back
        // to 0.
        MapColumn = MapColumn >= 4 ? 0 : MapColumn + 1;
        MapRow = 0;
      }
      SequenceState = 30;
      return {Send(64, kCellSub)};
    default: {
      const int state = SequenceState;
      SequenceState = 31;
      return {Send(52, state)};
    }
  }
}

bool TorqueMapModel::Receive(const SdoReplyRecord& record, int currentOperation) {
  // Only operation 34 and the motor object are handled here. A 0x80 command does not count as a
  // reply for the link.
  if (currentOperation != 34 || record.index != kMotorObject) return false;
  if (record.command != 0x80) {
    ReplySeen.store(1);
    LinkCounter.store(5);
  }
  const auto reply = ClaimableReply(record, kMotorObject);
  if (!reply) return false;
  replies.Push(*reply);
  return true;
}

void TorqueMapModel::DrainReplies() {
  for (const TuningReply& r : replies.TakeAll()) Decode(r);
}

void TorqueMapModel::Decode(const TuningReply& reply) {
  const std::uint16_t A = reply.A(), B = reply.B();
  switch (reply.subIndex) {
    case 30:
      TuningState = A;
      LMotorTemperature = std::to_string(reply.SignedB()) + "\xB0" "C";
      break;
    case 31: Lv_error = Hex4(A); break;
    case 32: LMotorCurrent = std::to_string(B) + "Arms"; break;
    case 33:
      ControllerRelease = A & 0xFF;
      Lv_release = std::to_string(ControllerRelease);
      // The limit byte is in tens of amps: 30 shows as "300Arms".
      Limax_amps = std::to_string((B & 0xFF) * 10) + "Arms";
      break;
    case 35:
      // Bits of the status word: low byte 8 hides the image, bit 8 means ready, bit 9 terminated,
      // bit 10 current set, and bit 13 slip gain. Terminated takes precedence over the other
      // cases. For example, A = 0x0100 with TuningState 0 gives a red LED and a disabled field.
      if ((A & 0xFF) == 8) ImageVisible = false;
      ReadyForTorque = (A & 0x100) != 0;
      TuningTerminated = (A & 0x200) != 0;
      CurrentSet = (A & 0x400) != 0;
      SlipGainVisible = (A & 0x2000) != 0;
      LidNOTreadyEnabled = !CurrentSet;
      if (TuningTerminated) {
        LedTerminated = kGreen;
        view.status = "TERMINATED";
        ImageVisible = true;
        TorqueAppliedEnabled = false;
      } else if (ReadyForTorque && TuningState != 0) {
        LedTerminated = kAqua;
        TorqueAppliedEnabled = true;
      } else if (ReadyForTorque || TuningState == 0) {
        TorqueAppliedEnabled = false;
        LedTerminated = kRed;
      } else {
        LedTerminated = kYellow;
        view.status = "WORKING...";
        TorqueAppliedEnabled = false;
      }
      break;
    case 100:
      // Each byte carries one percentage: A = 0x3250 gives 80 for the id set-point and 50 for the
      // id feed.
      CIDset = A & 0xFF;
      CIDfeed = A >> 8;
      CIQset = B & 0xFF;
      CIQfeed = B >> 8;
      Lid_perc = std::to_string(CIDset);
      Lid_perc_feed = std::to_string(CIDfeed);
      Liq_perc = std::to_string(CIQset);
      Liq_perc_feed = std::to_string(CIQfeed);
      break;
    case 101:
      CTimer = A & 0xFF;
      // OK is enabled again only when the timer reaches 100.
      BTorqueAppliedEnabled = CTimer == 100;
      Eslipgain = Hundredths(reply.SignedB(), DecimalSeparator);
      // A 101 reply answers the slip-gain read, so both slip buttons stop waiting.
      ButtonTag[PlusKslip] &= ~1;
      ButtonTag[MinusKslip] &= ~1;
      break;
    case 102: {
      // While a read is in flight every answer is its own (nothing else is
      // sent); it settles with the answer of its last send. A reply no read
      // accounts for names no cell or point: only what it says of the
      // controller itself is taken.
      const Sent* read = nullptr;
      if (readInFlight_) {
        read = &pendingRead_;
        ++pendingRead_.answers;
        pendingRead_.lastAt = calls_;
        if (pendingRead_.answers >= pendingRead_.sends) readInFlight_ = false;
      }
      // The page is taken from the moment the read was sent, so switching pages mid-read does not
      // misfile the answer.
      if (read ? read->mtpaPage : PanelMtpaVisible)
        DecodePoint(reply, read);
      else
        DecodeCell(reply, read);
      break;
    }
    default: break;
  }
}

void TorqueMapModel::DecodePoint(const TuningReply& reply, const Sent* read) {
  // The current point is the low nibble, capped at 4, so 0xF gives 4.
  CurrentPoint = std::min(reply.A() & 0xF, 4);
  RedPoint = CurrentPoint;
  Egamma = Lgamma[static_cast<std::size_t>(CurrentPoint)];
  if (read == nullptr) return;
  // The column is taken as a signed byte and clamped, so 0xFF becomes -1 and then 0.
  const int p = std::clamp<int>(static_cast<std::int8_t>(read->column & 0xFF), 0, 4);
  const double y = reply.SignedB() / 10.0;
  Lgamma[static_cast<std::size_t>(p)] = Tenths(reply.SignedB(), DecimalSeparator);
  // Point p is plotted at x = p × 25: point 2 lands at 50.
  Series1[static_cast<std::size_t>(p)] = {p * 25.0, y};
  // The axis grows with a margin of 10, on one side per reply. From 0 and 0, y = 30 leaves the
  // minimum and sets the maximum to 40.
  if (y - 10 < AxisMin)
    AxisMin = y - 10;
  else if (y + 10 > AxisMax)
    AxisMax = y + 10;
  ButtonTag[Plus] &= ~1;
  ButtonTag[Minus] &= ~1;
}

void TorqueMapModel::DecodeCell(const TuningReply& reply, const Sent* read) {
  // The cell indices are offset by one to skip the header row and column.
  if (read != nullptr && read->column >= 0 && read->column < 10 && read->row >= 0 && read->row < 10)
    Cells[static_cast<std::size_t>(read->column + 1)][static_cast<std::size_t>(read->row + 1)] =
        Tenths(reply.SignedA(), DecimalSeparator);
  const int B = reply.B();
  // A cell index past the map marks no cell.
  if (B <= 99) {
    // A value of 23 marks row 3, column 4.
    TestCellRow = B / 10 + 1;
    TestCellCol = B % 10 + 1;
  } else {
    TestCellRow = TestCellCol = 0;
  }
  // The repaint flag rises only when the test cell changes.
  if (B != LastTestCell) {
    RepaintGrid = true;
    LastTestCell = B;
  }
  CellReplySeen = true;
}

void TorqueMapModel::BplusminusMouseDown(Button b) {
  int& tag = ButtonTag[b];
  // A second press while the button is held is ignored. Otherwise the press sets the fresh and
  // held bits and starts the hold-off.
  if (tag & 4) return;
  tag |= 6;
  HoldOff = kHoldOffCalls;
}

void TorqueMapModel::BplusminusMouseUp(Button b) {
  // Releasing the button leaves the fresh bit, so a press not yet sent still goes out.
  ButtonTag[b] &= ~4;
  HoldOff = 0;
}

void TorqueMapModel::BTorqueAppliedClick() {
  const auto number = ParseUserNumber(TorqueAppliedText);
  // The value is sent in tenths as an unsigned 16-bit number, so magnitudes up to 6553.5 pass. A
  // negative value passes through a signed conversion first: -1.5 becomes 65521.
  if (!number || std::fabs(*number) * 10 > 65535) {
    Message = "\"" + TorqueAppliedText + "\" is not a valid torque value";
    return;
  }
  AppliedTorque = static_cast<std::uint16_t>(static_cast<std::int32_t>(*number * 10));
  BTorqueAppliedEnabled = false;
  TorqueAppliedFlag = true;
}

// Accepts digits, backspace and either separator.
bool TorqueMapModel::TorqueAppliedKeyPress(char key) {
  return (key >= '0' && key <= '9') || key == '\b' || key == ',' || key == '.';
}

// APPLY sends code 73 with zero torque, through the same path as OK.
void TorqueMapModel::BApplyMtpaClick() {
  AppliedTorque = 0;
  TorqueAppliedFlag = true;
}

void TorqueMapModel::TorqueGridSetEditText(int col, int row, const std::string& text) {
  // Edits on the header row or column are ignored.
  if (col < 1 || col >= kGridSize || row < 1 || row >= kGridSize) return;
  Cells[static_cast<std::size_t>(col)][static_cast<std::size_t>(row)] = text;
  EditState = 1;
  EditCol = col;
  EditRow = row;
}

std::vector<TuningRequest> TorqueMapModel::FormClose() {
  if (NoComLatched) return {};
  // The fields are cleared, so the closing code 53 carries no leftover cell or torque values.
  fields_ = {};
  return {{53, 0}};
}

}  // namespace tuning
