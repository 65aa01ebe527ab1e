#pragma once
// The torque map window's model, Qt-free: request priorities, the read
// sequence, the cell walk, the edit commit, the hold-off of the + / -
// buttons, the counter-based link check and the decoding of every reply.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/request_builder.h"
#include "tuning/tuning_link.h"

namespace tuning {

class TorqueMapModel {
 public:
  static constexpr int kGridSize = 11;  // one fixed row and column
  static constexpr int kHoldOffCalls = 60;
  static constexpr int kLinkCheckCalls = 62;
  // A cell or point read asked again at the window's time-out and answered
  // since: the calls the window still waits for the answers of its other
  // sends, which fill the same cell, before it asks anything else.
  static constexpr int kQuietCalls = 2 * kLinkCheckCalls;
  enum Button { Plus, Minus, PlusKslip, MinusKslip };

  // Out of line: clang 14 crashes on the implicit one where a model is
  // declared (it tries to evaluate it as a constant).
  TorqueMapModel();

  // Window fields read by the request builder.
  int MapColumn = 0, MapRow = 0;
  int CellValue = 0;
  std::uint16_t AppliedTorque = 0;
  int CellSelect = 0;
  // Written by the engine.
  std::atomic<std::uint8_t> KeepAliveSeen{0};
  std::atomic<std::uint8_t> ReinitRequest{0};

  // Unit state.
  int SequenceState = 30;
  bool WalkActive = false, CellReplySeen = false;
  int EditState = 0, EditCol = 0, EditRow = 0;
  int SelCol = 0, SelRow = 0;
  int CurrentPoint = 0;
  int TestCellRow = 0, TestCellCol = 0, LastTestCell = -1;
  bool RepaintGrid = false;
  int HoldOff = 0;
  int TuningState = 0, ControllerRelease = 0;
  bool ReadyForTorque = false, TuningTerminated = false, CurrentSet = false;
  std::atomic<int> LinkCounter{5};
  int LinkCheckCount = 0;
  std::uint8_t NoComLatched = 0;
  std::atomic<std::uint8_t> ReplySeen{0};
  std::uint8_t RequestOutstanding = 0;
  std::array<int, 4> ButtonTag{};  // bit 0 waiting, bit 1 first press unsent, bit 2 held
  bool TorqueAppliedFlag = false, FinishFlag = false, SaveFlag = false;
  ReplyQueue replies;

  // Control states.
  bool PanelMtpaVisible = true;
  std::array<std::array<std::string, kGridSize>, kGridSize> Cells{};  // [column][row]
  std::string TorqueAppliedText = "0";
  bool TorqueAppliedFocus = false;
  bool TorqueAppliedEnabled = false, BTorqueAppliedEnabled = true, BsaveEnabled = true, BupdateEnabled = true;
  bool LidNOTreadyEnabled = true, SlipGainVisible = false, ImageVisible = false;
  LinkView view;
  Colour LedTerminated = kRed;
  std::string Lv_release, Lv_error, Limax_amps, LMotorTemperature = "N/A \xB0" "C", LMotorCurrent = "N/A Arms";
  int CIDset = 0, CIDfeed = 0, CIQset = 0, CIQfeed = 0, CTimer = 0;
  std::string Lid_perc = "0", Lid_perc_feed = "0", Liq_perc = "0", Liq_perc_feed = "0", Eslipgain, Egamma = "0";
  std::array<std::string, 5> Lgamma{};
  int RedPoint = 0;  // the point whose labels are red
  struct Point {
    double x = 0, y = 0;
  };
  std::array<Point, 5> Series1{{{0, 0}, {25, 0}, {50, 0}, {75, 0}, {100, 0}}};
  double AxisMin = -70, AxisMax = 70;
  // A message for the user (a refused text); the window shows and clears it.
  std::string Message;
  char DecimalSeparator = '.';

  std::vector<TuningRequest> Trasmission(std::uint8_t negative, const std::string& mainAlarm);
  void NoComunication();
  // Receive thread: the link marks and the claim; decoding is queued.
  bool Receive(const SdoReplyRecord& record, int currentOperation);
  void DrainReplies();
  void Decode(const TuningReply& reply);
  // The fields as they stood when the last request was chosen.
  void FillRequestFields(RequestContext& context) const;
  // A cell or point read is out and not yet settled.
  bool ReadInFlight() const { return readInFlight_; }
  // A cell or point read asked more than once has an answer and waits out
  // the quiet span for the answers of its other sends.
  bool AwaitingOtherAnswers() const;

  void BplusminusMouseDown(Button b);
  void BplusminusMouseUp(Button b);
  void BTorqueAppliedClick();
  static bool TorqueAppliedKeyPress(char key);
  void BApplyMtpaClick();
  void BFinishMtpaClick() { FinishFlag = true; }
  void BsaveClick() {
    SaveFlag = true;
    BsaveEnabled = false;
  }
  void BupdateClick() { WalkActive = true; }
  void MapClick(int item) { PanelMtpaVisible = item == 0; }
  void TorqueGridSelectCell(int col, int row) {
    SelCol = col - 1;
    SelRow = row - 1;
  }
  void TorqueGridDblClick() { CellSelect = (SelRow * 10 + SelCol) * 256 + 1; }
  void TorqueGridSetEditText(int col, int row, const std::string& text);
  void TorqueGridExit() {
    if (EditState == 1) EditState = 2;
  }
  std::vector<TuningRequest> FormClose();

 private:
  // A cell or point read: its answer says neither which cell nor which point.
  struct Sent {
    int column = 0, row = 0;
    bool mtpaPage = true;
    int sends = 0, answers = 0;
    std::uint64_t lastAt = 0;  // the call of its last send or answer
  };
  enum class ReadStep { Wait, AskAgain, Settled };
  TuningRequest Send(unsigned code, std::int32_t param);
  TuningRequest SendReadAgain();
  void Reinitialise();
  void LinkCheck(std::uint8_t negative, const std::string& mainAlarm);
  ReadStep StepRead();
  std::vector<TuningRequest> Choose();
  // `read` is the read the reply answers, none when no read accounts for it.
  void DecodePoint(const TuningReply& reply, const Sent* read);
  void DecodeCell(const TuningReply& reply, const Sent* read);

  struct Fields {
    std::uint8_t mapColumn = 0, mapRow = 0;
    std::uint16_t cellValue = 0, appliedTorque = 0, cellSelect = 0;
  } fields_;
  // The one cell or point read in flight, while `readInFlight_`. Nothing
  // but this read is sent until it settles: once each of its sends has an
  // answer, or a quiet span after its last send or answer once one has
  // come. So an answer that comes before then is this read's and fills its
  // cell only. The controller's answer does not name the cell, so one that
  // comes later still (held back past the time-out and the quiet span) is
  // taken for the read out then and fills that read's cell; each later read
  // of the walk then takes the answer of the read before it.
  Sent pendingRead_;
  bool readInFlight_ = false;
  std::uint64_t calls_ = 0;
};

}  // namespace tuning
