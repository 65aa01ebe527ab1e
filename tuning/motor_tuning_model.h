#pragma once
// The motor autotuning window's model, Qt-free: the request steps by the
// controller's release, the decoding of every reply, the LED colours, the
// PID test trace and the export text. The window forwards user actions here
// and shows the state.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/request_builder.h"
#include "tuning/tuning_link.h"

namespace tuning {

struct TuningStateRecord {
  std::string name;    // padded with blanks to at least 18 characters
  std::string status;  // shown outside advanced mode
  std::uint8_t phase;  // progress bar position; 255 = leave it
};
inline constexpr std::size_t kTuningStateCount = 63;
const std::array<TuningStateRecord, kTuningStateCount>& TuningStateTable();

struct GridRow {
  std::string name, value, unit;
};

// The colour of LedTerminated after a status reply.
Colour MotorLedTerminatedColour(bool terminated, bool nextRetryAllowed, int tuningState);

class MotorTuningModel {
 public:
  static constexpr int kGridRows = 30, kGrid2Rows = 18, kMaxSamples = 1000;

  MotorTuningModel();

  // Window fields.
  bool AdvancedMode = false;  // the password dialog's tuning unlock, read when shown
  int SpeedcoKp = 0, SpeedcoKi = 0;
  bool PidTestShown = false;
  int DataGraphLength = 0, DataGraphCount = 0;
  std::array<int, kMaxSamples> TraceA{}, TraceB{};

  // Unit state.
  int TuningStep = 1;
  std::uint8_t ControllerRelease = 0;
  bool SpeedLoopTuning = false;
  int MaxCurrentArms = 0;
  int TuningState = 0;
  bool NextRetryAllowed = false, TuningTerminated = false;
  int StatusReplies = 0;  // status replies (sub 35) decoded: how fresh the two bits are
  bool SpeedcoPending = false;
  int SelectedCol = 0, SelectedRow = 0;
  bool NextRequested = false, RetryRequested = false, PidGainRequested = false;
  int PidChangeState = 0;  // 3 edited, 2 sent, 0 in step
  int PanelPidTag = 0;     // bit 0 advanced mode, bit 1 release >= 52
  TuningLink link;
  ReplyQueue replies;

  // Control states.
  bool EnableActive = true;       // B_enable
  bool EfficiencyActive = false;  // VButtonEFF (VrPowerTOR is the opposite)
  bool SaveEepActive = true;      // BSaveEEP
  bool AdvancedControlsVisible = false;
  bool PanelPidVisible = false;
  bool NextRetryEnabled = false;
  bool ImageVisible = false;
  int ProgressPosition = 0, ProgressMax = 7;
  int WindowWidth = 0;  // 0 = the form's own width
  int KpNow = 255, KiNow = 255, KpChange = 255, KiChange = 255;
  int GaugePosition = 0, GaugeMax = 0;
  Colour LedTerminated = kRed;
  std::string Lv_release = "000", Lv_nominalcap, Lv_bandwidth_k, Lv_nominal_imaxamps, Lv_imaxamps, Lv_error;
  std::array<GridRow, kGridRows> Grid;
  std::array<GridRow, kGrid2Rows> Grid2;
  char DecimalSeparator = '.';

  // The PID test trace as drawn.
  struct Trace {
    std::vector<std::pair<int, int>> a, b;
    int bottomMax = 1000, leftMin = 0, leftMax = 0;
    int drawings = 0;  // how often InsertDataGraph drew it
  } Chart;

  void FormShow();
  // One engine call: the requests to send (at most one).
  std::vector<TuningRequest> Trasmission(std::uint8_t negative, std::uint8_t blinkPhase, const std::string& mainAlarm);
  void NoComunication() { link.NoComunication(); }
  // Receive thread: claims and queues the reply while operation 31 is current.
  bool ReceiveMotorAcq(const SdoReplyRecord& record, int currentOperation);
  // User-interface thread: decodes what the hook queued.
  void DrainReplies();
  void Decode(const TuningReply& reply);
  // The request fields this window fills (codes 75 and 77).
  void FillRequestFields(RequestContext& context) const;

  void BnextClick() { NextRequested = true; }
  void BretryClick() { RetryRequested = true; }
  void VrPowerTORClick() { EfficiencyActive = false; }
  void VButtonEFFClick() { EfficiencyActive = true; }
  void KpKiUpDownClick(bool kpButton, bool up);
  void GridSelectCell(int col, int row) {
    SelectedCol = col;
    SelectedRow = row;
  }
  // Whether a click on the grid asks for a speed-loop gain value.
  bool GridClickWantsValue() const;
  void InsertValue(double value);
  void UpdateRelease_30h();
  void InsertDataGraph();
  // The switch-off request unless the link was latched.
  std::vector<TuningRequest> FormClose();
  // MotorTuningExportFile, CR LF lines.
  std::string ExportText() const;

 private:
  void SetGrid(int grid, int row, std::string value);
  std::vector<TuningRequest> SendStep();
};

}  // namespace tuning
