/*
 * Turns the controller's sensor-teaching data into window state. Each Trasmission call first
 * decodes the replies that ReceiveSensAcq queued during operation 32. It then builds the next
 * requests: one back-EMF sample while that download runs, otherwise an angle-trace sample per
 * channel, otherwise a command or the next step of the polling cycle. Decode and Phase fill
 * labels, meters, progress bars, scope buffers and chart series. The pendingSamples queue ties
 * each sample reply back to the request that asked for it.
 */
#include "tuning/sensor_teaching_model.h"

#include <algorithm>
#include <cstdlib>

namespace tuning {

namespace {
// Sample requests whose replies can be outstanding at once (one per call,
// two in the call that ends a download; a loaded machine may hold replies
// back for many calls). As deep as the reply queue.
constexpr std::size_t kMaxPendingSamples = ReplyQueue::kCapacity;
}  // namespace

// Resets the state of a run each time the window is shown. The quality meters drop to zero until
// fresh replies arrive.
void SensorTeachingModel::FormShow() {
  link.Show();
  LedTerminated = kRed;
  CommandPending = false;
  TraceActive = false;
  GetGraphEnabled = false;
  vrAmplitude = vrShiftAngle = vrResolution = vrNoLinear = 0;
  vrSpeedError = 0;
}

// Runs on every sending frame, using the release decoded from reply 7. For example, release 41
// hides the speed up-down, shows verify, enables both downloads and takes the speed from SpeedCl.
// Because 41 is below 42, the three phase-displacement labels are forced to "N/A".
void SensorTeachingModel::ReleaseControls() {
  const int release = ControllerRelease;
  UpDownSpeedVisible = release < 41;
  GetGraphEnabled = release >= 33;
  BemfButtonsEnabled = release >= 34;
  VerifyVisible = release >= 41;
  SpeedSource = VerifyVisible ? SpeedCl : SpeedSetpoint;
  if (release < 42) Langle_phase_dis = Ltau_phase_dis = Ltau_phase_dis_2 = "N/A";
}

// Picks the next polled sub-index. With release 34 the cycle is 1 to 12, then 16, then back to 1.
// With release 42 or later it is 1 to 12, then 16, 17, 18 and back to 1. Below 33 it is 1 to 9.
// Subs 13 to 15 belong to the downloads, so landing on them restarts at 1.
void SensorTeachingModel::AdvancePollSub() {
  const int s = PollSub;
  const int release = ControllerRelease;
  if (s == 0 || s == 13 || s == 14 || s == 15 || s >= 18)
    PollSub = 1;
  else if (s == 9)
    PollSub = release >= 33 ? 10 : 1;
  else if (s == 12)
    PollSub = release >= 34 ? 16 : 1;
  else if (s == 16)
    PollSub = release >= 42 ? 17 : 1;
  else
    PollSub = s + 1;
}

std::vector<TuningRequest> SensorTeachingModel::Trasmission(std::uint8_t negative, std::uint8_t blinkPhase,
                                                           const std::string& mainAlarm) {
  // Draining comes first so this call already sees replies such as the channel count.
  DrainReplies();
  bool blinkChanged = false;
  const bool send = link.Frame(negative, blinkPhase, mainAlarm, &blinkChanged);
  if (blinkChanged) ChartsVisible = true;
  if (link.NoComLatched) TraceActive = false;
  if (!send) return {};

  std::vector<TuningRequest> out;
  auto remember = [&](std::uint8_t sub, int channel, int index) {
    // The queue stays bounded; when it is full, the oldest request is forgotten.
    if (pendingSamples.size() == kMaxPendingSamples) pendingSamples.pop_front();
    pendingSamples.push_back({sub, channel, index});
  };
  ReleaseControls();
  // The back-EMF download takes 512 requests, indexes 0 to 511, one per call. Only the call
  // carrying index 511 falls through, so it also gets a trace or poll request.
  if (BemfActive) {
    out.push_back({63, SampleIndex});
    remember(15, 0, SampleIndex);
    if (SampleIndex >= 511) {
      SampleIndex = 0;
      BemfActive = false;
    } else {
      ++SampleIndex;
      return out;
    }
  }
  if (TraceActive) {
    // Phase 0 only asks for the channel count (sub 13); samples start once Decode has stored that
    // count.
    if (TracePhase == 0) {
      SampleIndex = 0;
      TracePhase = 1;
      ChannelCountKnown = false;
      out.push_back({56, 13});
      return out;
    }
    // The count's reply may come calls later; deciding on the count before it
    // is decoded would end the trace before its first sample.
    if (!ChannelCountKnown) return out;
    // A channel count of zero ends the trace with nothing plotted.
    if (TraceChannel == 0) {
      TraceActive = false;
    } else {
      // Sample and channel share one value; sample 5 of channel 3 sends 5*256+3 = 1283. Channels
      // run from the highest down to 1, with 180 samples each.
      out.push_back({62, SampleIndex * 256 + TraceChannel});
      remember(14, TraceChannel, SampleIndex);
      if (SampleIndex >= 179) {
        SampleIndex = 0;
        if (TraceChannel == 1) {
          TracePhase = 0;
          TraceActive = false;
        } else {
          --TraceChannel;
        }
      } else {
        ++SampleIndex;
      }
      // After the last sample of channel 1 the trace is over, so the same call goes on to poll.
      if (TraceActive) return out;
    }
  }
  if (!TraceActive) TracePhase = 0;
  AdvancePollSub();
  if (CommandPending) {
    // A pending command replaces the poll. Its value is 1 for enable plus 2 for verify, so both
    // give 3. Polling then restarts from 1.
    out.push_back({57, (EnableActive ? 1 : 0) + (VerifyActive ? 2 : 0)});
    CommandPending = false;
    PollSub = 1;
  } else {
    out.push_back({56, PollSub});
  }
  return out;
}

// Rejects any other operation and any record that ClaimableReply does not return. Accepted replies
// wait in the queue until the next Trasmission drains them.
bool SensorTeachingModel::ReceiveSensAcq(const SdoReplyRecord& record, int currentOperation) {
  if (currentOperation != 32) return false;
  const auto reply = ClaimableReply(record, kSensorObject);
  if (!reply) return false;
  replies.Push(*reply);
  return true;
}

// The dropped array counts lost replies by sub-index. For example, two lost sub-14 replies erase
// the two oldest pending sub-14 entries.
void SensorTeachingModel::DrainReplies() {
  std::array<std::uint32_t, 256> dropped{};
  const std::vector<TuningReply> taken = replies.TakeAll(dropped);
  // A dropped sample reply answered the oldest request of its kind still
  // pending: forget that request, or every later point lands one sample off.
  for (const std::uint8_t sub : {std::uint8_t{14}, std::uint8_t{15}}) {
    for (std::uint32_t n = dropped[sub]; n > 0; --n) {
      const auto it = std::find_if(pendingSamples.begin(), pendingSamples.end(),
                                   [sub](const PendingSample& p) { return p.sub == sub; });
      if (it == pendingSamples.end()) break;
      pendingSamples.erase(it);
    }
  }
  for (const TuningReply& r : taken) Decode(r);
}

// Only the low byte of each set-point goes into the request.
void SensorTeachingModel::FillRequestFields(RequestContext& context) const {
  context.idSetpoint = static_cast<std::uint8_t>(IdSetpoint & 0xFF);
  context.speedSetpointByte = static_cast<std::uint8_t>(SpeedSource & 0xFF);
  context.kpErrorGain = static_cast<std::uint8_t>(KpErrorGain & 0xFF);
}

// The value is clamped to 1..250. A click at either limit still queues a command.
void SensorTeachingModel::UpDownIDClick(bool up) {
  IdSetpoint = std::clamp(IdSetpoint + (up ? 1 : -1), 1, 250);
  CommandPending = true;
}

void SensorTeachingModel::UpDownSPEEDClick(bool up) {
  SpeedSetpoint = std::clamp(SpeedSetpoint + (up ? 1 : -1), 1, 200);
  CommandPending = true;
}

// Copies the gain and closed-loop speed into their labels, then queues a command built from the
// current enable and verify flags.
void SensorTeachingModel::B_enableClick() {
  Lgain_red = std::to_string(KpErrorGain) + "%";
  Lspeedcl_val = std::to_string(SpeedCl) + "Hz";
  CommandPending = true;
}

// TraceChannel stays 0 until the count reply arrives. Trasmission sees TraceActive with phase 0
// and first asks for the count.
void SensorTeachingModel::BGetGraphClick() {
  TraceChannel = 0;
  for (auto& s : AngleSeries) s.clear();
  TraceActive = true;
}

void SensorTeachingModel::BGetBEMFClick() {
  BemfSeries.clear();
  BemfActive = true;
}

// Keeps at most kScopeBuffer points per channel by discarding the oldest.
void SensorTeachingModel::AddScope(std::deque<int>& channel, int value) {
  if (channel.size() == kScopeBuffer) channel.pop_front();
  channel.push_back(value);
}

// The sixth bar only counts toward the total while verify is shown and is either running or
// finished.
void SensorTeachingModel::TotalMaximum() {
  int total = 0;
  for (int i = 0; i < 5; ++i) total += Bars[static_cast<std::size_t>(i)].maximum;
  if (VerifyVisible && (VerifyActive || VerifyDone)) total += Bars[5].maximum;
  ProgressTot.maximum = total;
}

// Each reply carries two 16-bit halves, A and B. For subs 1, 2 and 11, B equal to 0x8000 marks the
// value as unavailable.
void SensorTeachingModel::Decode(const TuningReply& reply) {
  link.ReplyDecoded();
  const std::uint16_t A = reply.A(), B = reply.B();
  const std::int16_t sA = reply.SignedA(), sB = reply.SignedB();
  const char sep = DecimalSeparator;
  const std::string deg = " \xB0";  // " °" (cp1252, as every text of the windows)
  switch (reply.subIndex) {
    case 1:
      if (B == 0x8000)
        Langlesin = "N/A";
      else if (ControllerRelease < 40)
        Langlesin = std::to_string(A) + deg;
      else
        // The window's one decimal separator, as beside every other angle.
        Langlesin = std::to_string(A) + sep + std::to_string(B) + deg;
      break;
    case 2: Langindex = B == 0x8000 ? std::string("N/A") : Tenths(sA, sep) + deg; break;
    case 3:
      Langle = std::to_string(A) + deg;
      // The status byte kept here is what reply 12 reads to format the angle delay.
      AngleDelayStatus = B & 0xFF;
      break;
    case 4: Phase(reply); break;
    case 5:
      Bars[0].maximum = A;
      Bars[1].maximum = B;
      break;
    case 6:
      Bars[3].maximum = A;
      Bars[4].maximum = B;
      // The total is rebuilt only here. Maxima set by reply 9, later in the cycle, only count from
      // the next reply 6.
      TotalMaximum();
      break;
    case 7:
      Lspeed = Tenths(sA, sep) + " Hz";
      if (ScopeRecording) {
        // The set-point is scaled by 10 so both traces share a scale; set-point 50 is plotted as
        // 500, alongside the raw measured value.
        AddScope(ScopeSetpoint, (SpeedSetpoint & 0xFF) * 10);
        AddScope(ScopeMeasured, sA);
        ++ScopeAdded;
      }
      ControllerRelease = B & 0xFF;
      Lv_release = std::to_string(ControllerRelease);
      break;
    case 8: {
      // While a command waits, this reply is ignored so it cannot undo a click that has not been
      // sent yet.
      if (CommandPending) break;
      EnableActive = (A & 1) != 0;
      ScopeRecording = false;
      const int c = A >> 8;
      // The reported current replaces the set-point only outside a tolerance band. With
      // NominalCurrent 450 the band is 5: for set-point 20, a report of 23 is ignored and 26 is
      // adopted. An equal report also refreshes the label.
      const int band = NominalCurrent / 100 + 1;
      if (std::abs(c - IdSetpoint) > band || c == IdSetpoint) {
        IdSetpoint = c;
        Lv_id = std::to_string(c);
      }
      SpeedSetpoint = B & 0xFF;
      Lv_speed = std::to_string(SpeedSetpoint);
      break;
    }
    case 9:
      Bars[2].maximum = A & 0xFF;
      Bars[5].maximum = B;
      break;
    case 10:
      LNoLinear = Tenths(sA, sep) + deg;
      vrNoLinear = sA / 10.0;
      LResolution = Tenths(sB, sep) + deg;
      vrResolution = sB / 10.0;
      break;
    case 11: LAngleHyst = B == 0x8000 ? std::string("N/A") : Tenths(sA, sep) + deg; break;
    case 12:
      Lampli = std::to_string(A & 0xFF) + "%";
      vrAmplitude = A & 0xFF;
      // Any of the low seven bits set means an error code. Otherwise bit 7 means A's high byte
      // holds a valid delay in tenths.
      if (AngleDelayStatus & 0x7F)
        LAngleDelay = "Error " + std::to_string(AngleDelayStatus);
      else if (AngleDelayStatus & 0x80)
        LAngleDelay = Tenths(A >> 8, sep) + deg;
      else
        LAngleDelay = "N/A";
      Lshiftangle = Tenths(sB, sep) + deg;
      vrShiftAngle = sB / 10.0;
      break;
    case 13:
      // The count is capped at kTraceChannels so samples never index past the series.
      TraceChannel = std::min<int>(A & 0xFF, kTraceChannels);
      ChannelCountKnown = true;
      break;
    case 14:
    case 15: {
      // Plotted where its own request asked, not where the request side stands now.
      while (!pendingSamples.empty() && pendingSamples.front().sub != reply.subIndex) pendingSamples.pop_front();
      if (pendingSamples.empty()) break;
      const PendingSample p = pendingSamples.front();
      pendingSamples.pop_front();
      if (reply.subIndex == 15) {
        BemfSeries.emplace_back(p.index * 2, sA);
        BemfSeries.emplace_back(p.index * 2 + 1, sB);
        break;
      }
      if (p.channel < 1 || p.channel > kTraceChannels) break;
      auto wrap = [](int x) { return x < 0 ? x + 360 : x > 360 ? x - 360 : x; };
      // X is twice the sample index, shifted by the offset and wrapped once. Index 10 with offset
      // 30 gives -10, plotted at 350. Y maps the 16-bit value to degrees, so 16384 becomes 90.
      // Zero values are not plotted.
      const int x = wrap(p.index * 2 - AngleOffset);
      auto& series = AngleSeries[static_cast<std::size_t>(p.channel - 1)];
      if (A != 0) series.emplace_back(x, A * 360 / 65536);
      if (B != 0) series.emplace_back(wrap(x + 1), B * 360 / 65536);
      break;
    }
    case 16:
      vrSpeedError = sA;
      LspeedError = Tenths(sA, sep) + " Hz";
      // The angle error is shown only when verify exists (release 41 and later).
      if (VerifyVisible) {
        LAngleError = Tenths(sB, sep) + deg;
        vrAngleError = sB / 10.0;
      } else {
        vrAngleError = 0;
        LAngleError = "N/A";
      }
      break;
    case 17:
      Langle_phase_dis = Tenths(sA, sep) + deg;
      Ltau_phase_dis = std::to_string(sB) + " us";
      break;
    case 18: Ltau_phase_dis_2 = std::to_string(sB) + " us"; break;
    default: break;
  }
}

// The phase number sits in A's low byte and its progress in B, except phase 3, whose progress is
// in A's high byte. The raise lambda only moves a bar forward, capped at its maximum. At position
// 40 with maximum 100, a value of 130 gives 100 and a value of 30 leaves 40.
void SensorTeachingModel::Phase(const TuningReply& reply) {
  const int phase = reply.A() & 0xFF;
  const int B = reply.B();
  auto raise = [](Bar& bar, int value) { bar.position = std::max(bar.position, std::min(value, bar.maximum)); };
  if (phase == 1) {
    // Only the first phase-1 reply of a run clears the scope, images and bars. Any other phase
    // re-arms this reset for the next run.
    if (!Phase1Seen) {
      Phase1Seen = true;
      ScopeSetpoint.clear();
      ScopeMeasured.clear();
      ++ScopeClears;
      ScopeRecording = true;
      Images.fill(false);
      VerifyDone = false;
      for (Bar& b : Bars) b.position = 0;
    }
    link.view.status = "WORKING...";
    LedTerminated = kYellow;
    raise(Bars[0], B);
  } else {
    Phase1Seen = false;
    switch (phase) {
      case 2:
        raise(Bars[1], B);
        Images[0] = true;
        break;
      case 3:
        raise(Bars[2], reply.A() >> 8);
        Images[1] = true;
        break;
      case 4:
        raise(Bars[3], B);
        Images[2] = true;
        break;
      case 5:
        raise(Bars[4], B);
        Images[3] = true;
        break;
      case 6:
        ScopeRecording = false;
        Images[4] = true;
        // The sixth image lights only when a verify phase (7) has completed in this run.
        if (VerifyDone) Images[5] = true;
        LedTerminated = kGreen;
        link.view.status = "TERMINATED";
        break;
      case 7:
        raise(Bars[5], B);
        Images[4] = true;
        VerifyDone = true;
        break;
      default:
        ScopeRecording = false;
        link.view.status = "IDLE";
        LedTerminated = kRed;
        break;
    }
  }
  // The overall bar is the sum of all six positions, unlike TotalMaximum, which may leave out the
  // sixth.
  int total = 0;
  for (const Bar& b : Bars) total += b.position;
  ProgressTot.position = total;
}

// Returns a stop command (57 with 0, neither enable nor verify) for the caller to send. No command
// is returned once the link has latched no-communication.
std::vector<TuningRequest> SensorTeachingModel::FormClose() {
  std::vector<TuningRequest> out;
  if (!link.NoComLatched) out.push_back({57, 0});
  link.view.status = "IDLE";
  LedTerminated = kRed;
  TraceActive = false;
  ChartsVisible = false;
  return out;
}

// Exports only the y values, one per line as "value;" plus CRLF. A full download gives 1024 lines.
std::string SensorTeachingModel::BemfText() const {
  std::string out;
  for (const auto& [x, y] : BemfSeries) out += std::to_string(y) + ";\r\n";
  return out;
}

}  // namespace tuning
