#pragma once
// The sensor teaching window's model, Qt-free: the call steps (release
// controls, the two downloads, the poll cycle, the command), the decoding of
// every reply, the teaching phases and the BEMF data text.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/request_builder.h"
#include "tuning/tuning_link.h"

namespace tuning {

class SensorTeachingModel {
 public:
  static constexpr int kTraceChannels = 10;  // series of the angle chart
  static constexpr std::size_t kScopeBuffer = 400;

  struct Bar {
    int position = 0, maximum = 100;
  };
  // A sample request sent and not yet answered: its reply is plotted there.
  struct PendingSample {
    std::uint8_t sub = 0;  // 14 angle, 15 BEMF
    int channel = 0;
    int index = 0;
  };

  // Window fields.
  int IdSetpoint = 1, SpeedSetpoint = 1;
  int SpeedSource = 1;  // the speed byte request 57 carries

  // Unit state.
  int ControllerRelease = 0;
  int PollSub = 1;
  bool CommandPending = false, BemfActive = false, TraceActive = false;
  int TracePhase = 0;
  // The channel count of the running trace has been decoded.
  bool ChannelCountKnown = false;
  int TraceChannel = 0;
  std::uint16_t SampleIndex = 0;
  int AngleOffset = 0;
  bool Phase1Seen = false;
  bool ScopeRecording = false, VerifyDone = false;
  int AngleDelayStatus = 0;
  int NominalCurrent = 0;  // the engine's value, for the set-point dead band
  TuningLink link;
  ReplyQueue replies;
  std::deque<PendingSample> pendingSamples;

  // Control states.
  bool EnableActive = false, VerifyActive = false;
  int KpErrorGain = 25, SpeedCl = 50;
  bool UpDownSpeedVisible = true, VerifyVisible = false;
  bool GetGraphEnabled = false, BemfButtonsEnabled = false;
  bool ChartsVisible = false;
  std::array<Bar, 6> Bars;
  std::array<bool, 6> Images{};
  Bar ProgressTot{0, 0};
  Colour LedTerminated = kRed;
  std::string Lv_release, Lv_speed, Lv_id, Lspeed, Langle, Langlesin, Langindex, LAngleHyst, LAngleDelay,
      Langle_phase_dis, Ltau_phase_dis, Ltau_phase_dis_2, Lampli, LResolution, LNoLinear, Lshiftangle, LAngleError,
      LspeedError, Lgain_red = "25%", Lspeedcl_val = "50Hz";
  double vrAmplitude = 0, vrResolution = 0, vrNoLinear = 0, vrShiftAngle = 0, vrAngleError = 0, vrSpeedError = 0;
  std::deque<int> ScopeSetpoint, ScopeMeasured;
  // Values the scope took and times it was cleared, for a view that follows.
  std::uint64_t ScopeAdded = 0, ScopeClears = 0;
  std::array<std::vector<std::pair<int, int>>, kTraceChannels> AngleSeries;
  std::vector<std::pair<int, int>> BemfSeries;
  char DecimalSeparator = '.';

  void FormShow();
  std::vector<TuningRequest> Trasmission(std::uint8_t negative, std::uint8_t blinkPhase, const std::string& mainAlarm);
  void NoComunication() { link.NoComunication(); }
  bool ReceiveSensAcq(const SdoReplyRecord& record, int currentOperation);
  void DrainReplies();
  void Decode(const TuningReply& reply);
  // The request fields of code 57.
  void FillRequestFields(RequestContext& context) const;

  void UpDownIDClick(bool up);
  void UpDownSPEEDClick(bool up);
  // The power buttons toggled themselves or a track bar moved.
  void B_enableClick();
  void BGetGraphClick();
  void BGetBEMFClick();
  void ApplyOffsetChange(int value) { AngleOffset = value; }
  std::vector<TuningRequest> FormClose();
  // BemfDataFile, CR LF lines.
  std::string BemfText() const;

 private:
  void ReleaseControls();
  void AdvancePollSub();
  void Phase(const TuningReply& reply);
  void AddScope(std::deque<int>& channel, int value);
  void TotalMaximum();
};

}  // namespace tuning
