/*
 * Keeps the motor autotuning state without Qt: a table built once maps each controller tuning
 * state to a padded name, a short status and a progress phase. Trasmission first decodes the
 * replies queued by ReceiveMotorAcq on the receive thread, lets the link frame the call, and then
 * returns at most one request. A pending next, retry, PID-gain or speed-loop-gain request goes out
 * before the read that SendStep picks from the step sequence. Decode writes each reply's two words
 * into Grid and Grid2 through kGridReplies, then handles the labels, flags, trace samples and
 * gains of particular sub-indices. The release reply (sub 33) also relabels the grids and enables
 * speed-loop tuning through UpdateRelease_30h.
 */
#include "tuning/motor_tuning_model.h"

#include <algorithm>

namespace tuning {

namespace {

// Only names shorter than 18 characters are padded, so the status texts line up. For example,
// "ACQ_PAR_RS" (10 characters) gets 8 blanks, and a longer name is returned unchanged.
std::string Padded(std::string name) {
  if (name.size() < 18) name.resize(18, ' ');
  return name;
}

// Status and phase come from range rules for every state 0..62; names come afterwards from the
// sparse list. A state missing from the list, such as 7, keeps an all-blank name, a ten-blank
// status and phase 0.
std::array<TuningStateRecord, kTuningStateCount> BuildStateTable() {
  const std::pair<int, const char*> names[] = {
      {0, "ACQ_PAR_DISABLE"},      {1, "ACQ_PAR_INIT"},          {2, "ACQ_PAR_RS"},
      {3, "ACQ_PAR_RS_1"},         {4, "ACQ_PAR_RS_REVERSE"},    {5, "ACQ_PAR_RS_END"},
      {10, "ACQ_PAR_IDMAX"},       {11, "ACQ_PAR_IDMAX_1"},      {12, "ACQ_PAR_IDMAX_2"},
      {13, "ACQ_PAR_IDMAX_END"},   {14, "ACQ_PAR_TR"},           {15, "ACQ_PAR_TR_0"},
      {16, "ACQ_PAR_TR_1"},        {17, "ACQ_PAR_TR_END"},       {24, "ACQ_PAR_L"},
      {25, "ACQ_PAR_L1"},          {26, "ACQ_PAR_L2"},           {27, "ACQ_PAR_LD_END"},
      {32, "ACQ_CURRENT_GAIN_0"},  {33, "ACQ_CURRENT_GAIN_1"},   {34, "ACQ_CURRENT_GAIN_2"},
      {35, "ACQ_CURRENT_GAIN_END"}, {36, "ACQ_PAR_GO_DISABLE"},  {37, "ACQ_PAR_ID_GAIN_0"},
      {38, "ACQ_PAR_ID_GAIN_1"},   {39, "ACQ_SAVE_PAR"},         {40, "ACQ_PAR_IQPROF"},
      {41, "ACQ_PAR_IQPROF1"},     {42, "ACQ_PAR_IQPROF2"},      {43, "ACQ_PAR_IQPROF_RETRY"},
      {44, "ACQ_PAR_STOP_DISABLE"}, {45, "ACQ_PAR_L1_ALIGNED"},  {46, "ACQ_PAR_MAXFLUX_BL"},
      {47, "ACQ_PAR_MAXFLUX_BL_1"}, {48, "ACQ_PAR_MAXFLUX_BL_END"}, {49, "ACQ_PAR_TR_0_END"},
      {50, "ACQ_PAR_LD_DIN"},      {51, "ACQ_PAR_LD_DIN_1"},     {52, "ACQ_PAR_LD_DIN_END"},
      {53, "ACQ_PAR_LQ_DIN"},      {54, "ACQ_PAR_LQ_DIN_1"},     {55, "ACQ_PAR_LQ_DIN_END"},
      {59, "ACQ_PAR_SPEEDCO"},     {60, "ACQ_PAR_SPEEDCO_1"},    {61, "ACQ_PAR_SPEEDCO_2"},
      {62, "ACQ_PAR_SPEEDCO_END"}};
  // True when s lies inside any of the closed ranges [a, b].
  auto in = [](int s, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto [a, b] : ranges)
      if (s >= a && s <= b) return true;
    return false;
  };
  std::array<TuningStateRecord, kTuningStateCount> table;
  for (int s = 0; s < static_cast<int>(kTuningStateCount); ++s) {
    TuningStateRecord& r = table[static_cast<std::size_t>(s)];
    // This blank default survives only for states absent from the names list, because the loop at
    // the end overwrites the listed ones.
    r.name = Padded("");
    // The first matching test wins. The "WORKING.. " set alternates with "WORKING.  " between
    // neighbouring states: state 2 gets one dot and state 3 gets two, so the text changes as the
    // controller steps.
    if (s == 0 || s == 1 || s == 44)
      r.status = "DISABLE   ";
    else if (s == 36)
      r.status = "TERMINATED";
    else if (s == 39)
      r.status = "SAVING...";
    else if (in(s, {{6, 9}, {18, 23}}))
      r.status = "          ";
    else if (in(s, {{3, 3}, {5, 5}, {11, 11}, {13, 13}, {15, 15}, {25, 25}, {27, 31}, {33, 33}, {35, 35}, {38, 38},
                    {41, 41}, {47, 47}, {49, 49}, {51, 51}, {53, 53}, {55, 55}, {56, 62}}))
      r.status = "WORKING.. ";
    else
      r.status = "WORKING.  ";
    // Phase 255 tells Decode to leave the progress bar alone. Otherwise the first matching range
    // decides: state 38 gives 5, 39 gives 7, and 59-62 match nothing and get 8.
    if (s == 0 || s == 36 || s == 44)
      r.phase = 255;
    else if (in(s, {{1, 1}, {6, 9}, {18, 23}, {28, 31}, {56, 58}}))
      r.phase = 0;
    else if (in(s, {{2, 5}}))
      r.phase = 1;
    else if (in(s, {{24, 27}, {45, 45}}))
      r.phase = 2;
    else if (in(s, {{10, 13}, {46, 48}}))
      r.phase = 3;
    else if (in(s, {{14, 16}, {49, 52}}))
      r.phase = 4;
    else if (in(s, {{17, 17}, {37, 38}, {53, 55}}))
      r.phase = 5;
    else if (in(s, {{40, 43}}))
      r.phase = 6;
    else if (in(s, {{32, 35}, {39, 39}}))
      r.phase = 7;
    else
      r.phase = 8;
  }
  // Every index in the names list is below kTuningStateCount, so the writes stay inside the table.
  for (auto [s, name] : names) table[static_cast<std::size_t>(s)].name = Padded(name);
  return table;
}

// Caption and unit of one grid row. The name48 and unit48 fields replace them once the release
// reply reports a release above 47.
struct GridText {
  const char* name;
  const char* unit;
  const char* name48;  // nullptr: unchanged from release 48
  const char* unit48;
};

// Rows 1-29 of Grid and 1-17 of Grid2.
const GridText kGrid[] = {
    {"Rs*_25deg", "moHm", nullptr, nullptr},      {"Rd*", "moHm", nullptr, nullptr},
    {"Ld*", "uH", nullptr, nullptr},              {"Rq*", "moHm", nullptr, nullptr},
    {"Lq*", "uH", nullptr, nullptr},              {"MAX FLUX", "mWb", nullptr, nullptr},
    {"IDRMS MAX", "Arms", nullptr, "%"},          {"Lm*", "uH", nullptr, nullptr},
    {"TR_MSEC_25deg", "ms", "SLIPGAIN_25deg", "Hz/100"},
    {"IDGAIN", "", nullptr, nullptr},             {"IDOFFSET", "", nullptr, nullptr},
    {"KP_VD_GAIN", "", nullptr, nullptr},         {"KI_VD_GAIN", "", nullptr, nullptr},
    {"KP_VQ_GAIN", "", nullptr, nullptr},         {"KI_VQ_GAIN", "", nullptr, nullptr},
    {"FREQ_FOR_IMAX", "Hz", "P0 FREQ.MOT", nullptr}, {"IQ1MAX", "A", "P1 IMAX MOT", "%"},
    {"FREQ1 FOR IQ1", "Hz", "P1 FREQ.MOT", nullptr}, {"IQ2MAX", "A", "P2 IMAX MOT", "%"},
    {"FREQ2 FOR IQ2", "Hz", "P2 FREQ.MOT", nullptr}, {"IQ3MAX", "A", "P3 IMAX MOT", "%"},
    {"FREQ3 FOR IQ3", "Hz", "P3 FREQ.MOT", nullptr}, {"IQ1MAX EFF", "A", "P1 IMAX MOT EFF", "%"},
    {"IQ2MAX EFF", "A", "P2 IMAX MOT EFF", "%"},   {"IQ3MAX EFF", "A", "P3 IMAX MOT EFF", "%"},
    {"KP_V_WEAK", "", nullptr, nullptr},          {"KI_V_WEAK", "", nullptr, nullptr},
    {"KP_SPEEDCO", "", nullptr, nullptr},         {"KI_SPEEDCO", "", nullptr, nullptr}};
// Rows 1-17 of Grid2. Reply 44 later appends current values to the four LD* and four LQ* captions.
const GridText kGrid2[] = {
    {"IDRMS MIN", "Arms", nullptr, "%"}, {"IDRMS MIN DEF", "Arms", nullptr, "%"},
    {"LD*", "uH", nullptr, nullptr},     {"LD*", "uH", nullptr, nullptr},
    {"LD*", "uH", nullptr, nullptr},     {"LD*", "uH", nullptr, nullptr},
    {"LQ*", "uH", nullptr, nullptr},     {"LQ*", "uH", nullptr, nullptr},
    {"LQ*", "uH", nullptr, nullptr},     {"LQ*", "uH", nullptr, nullptr},
    {"CUR.ANGLE 0%", "\xB0", nullptr, nullptr},   {"CUR.ANGLE 25%", "\xB0", nullptr, nullptr},
    {"CUR.ANGLE 50%", "\xB0", nullptr, nullptr},  {"CUR.ANGLE 75%", "\xB0", nullptr, nullptr},
    {"CUR.ANGLE 100%", "\xB0", nullptr, nullptr}, {"CUR.ANGLE I REF", "Arms", nullptr, nullptr},
    {"MAX TORQUE", "Nm", nullptr, nullptr}};

// How a value of a grid reply is written.
enum class Kind { None, Unsigned, Signed, SignedTenths };
// Target cell for one reply word. Grid 1 means Grid and grid 2 means Grid2. Grid 0 is skipped by
// the g.b.grid test in Decode and would be rejected by SetGrid.
struct GridSlot {
  int grid = 0, row = 0;  // grid 0: none
  Kind kind = Kind::None;
};
// A reply sub-index together with the cells that receive its A and B words.
struct GridReply {
  int sub;
  GridSlot a, b;
};
// For example, sub 4 writes A as signed tenths into Grid row 1 and B unsigned into row 8. Sub 7
// fills only row 9. Decode scans the whole table, so a sub-index listed twice would fill both
// entries.
const GridReply kGridReplies[] = {
    {1, {1, 12, Kind::Unsigned}, {1, 13, Kind::Unsigned}},
    {2, {1, 14, Kind::Unsigned}, {1, 15, Kind::Unsigned}},
    {3, {1, 6, Kind::Unsigned}, {1, 7, Kind::Unsigned}},
    {4, {1, 1, Kind::SignedTenths}, {1, 8, Kind::Unsigned}},
    {5, {1, 2, Kind::SignedTenths}, {1, 3, Kind::SignedTenths}},
    {6, {1, 4, Kind::SignedTenths}, {1, 5, Kind::SignedTenths}},
    {7, {1, 9, Kind::Unsigned}, {}},
    {8, {1, 10, Kind::Signed}, {1, 11, Kind::Signed}},
    {9, {1, 16, Kind::Unsigned}, {1, 18, Kind::Unsigned}},
    {10, {1, 20, Kind::Unsigned}, {1, 22, Kind::Unsigned}},
    {11, {1, 17, Kind::Unsigned}, {1, 19, Kind::Unsigned}},
    {12, {1, 21, Kind::Unsigned}, {}},
    {13, {1, 23, Kind::Unsigned}, {1, 24, Kind::Unsigned}},
    {14, {1, 25, Kind::Unsigned}, {}},
    {17, {1, 28, Kind::Unsigned}, {1, 29, Kind::Unsigned}},
    {38, {1, 26, Kind::Unsigned}, {1, 27, Kind::Unsigned}},
    {39, {2, 1, Kind::Unsigned}, {2, 2, Kind::Unsigned}},
    {40, {2, 3, Kind::Unsigned}, {2, 7, Kind::Unsigned}},
    {41, {2, 4, Kind::Unsigned}, {2, 8, Kind::Unsigned}},
    {42, {2, 5, Kind::Unsigned}, {2, 9, Kind::Unsigned}},
    {43, {2, 6, Kind::Unsigned}, {2, 10, Kind::Unsigned}},
    {45, {2, 11, Kind::Unsigned}, {2, 12, Kind::Unsigned}},
    {46, {2, 13, Kind::Unsigned}, {2, 14, Kind::Unsigned}},
    {47, {2, 15, Kind::Unsigned}, {2, 16, Kind::Unsigned}}};

}  // namespace

// The function-local static is built on the first call; C++ makes that initialisation happen once
// even across threads.
const std::array<TuningStateRecord, kTuningStateCount>& TuningStateTable() {
  static const auto table = BuildStateTable();
  return table;
}

// The order of tests sets precedence. By the third test, a true nextRetryAllowed can only occur
// with state 0. So (false, true, 0) gives red, (false, true, 5) gives aqua, and (false, false, 5)
// gives yellow.
Colour MotorLedTerminatedColour(bool terminated, bool nextRetryAllowed, int tuningState) {
  if (terminated) return kGreen;
  if (nextRetryAllowed && tuningState != 0) return kAqua;
  if (tuningState == 0 || nextRetryAllowed) return kRed;
  return kYellow;
}

// Row 0 of both grids holds the headers. Grid rows 26-29 start as "N/A" and the rest start empty;
// every Grid2 value starts as "N/A". kGrid and kGrid2 supply rows 1..kGridRows-1 and
// 1..kGrid2Rows-1.
MotorTuningModel::MotorTuningModel() {
  Grid[0] = {"Constant", "Actual Value", ""};
  Grid2[0] = {"Constant", "Actual Value", ""};
  for (int r = 1; r < kGridRows; ++r) {
    const GridText& t = kGrid[r - 1];
    Grid[static_cast<std::size_t>(r)] = {t.name, r >= 26 ? "N/A" : "", t.unit};
  }
  for (int r = 1; r < kGrid2Rows; ++r) {
    const GridText& t = kGrid2[r - 1];
    Grid2[static_cast<std::size_t>(r)] = {t.name, "N/A", t.unit};
  }
}

// Advanced mode assigns PanelPidTag = 1, which drops any release bit set earlier until the next
// release reply sets it again.
void MotorTuningModel::FormShow() {
  link.Show();
  ImageVisible = false;
  ProgressPosition = 0;
  link.view.status = "DISABLE";
  if (AdvancedMode) {
    AdvancedControlsVisible = true;
    PanelPidTag = 1;
    WindowWidth = 1280;
  }
}

// Queued replies are decoded before the request is chosen, so the choice sees the latest state.
// When link.Frame refuses, nothing is sent and pending flags wait. Only one flag is served per
// call, in fixed priority, and each is cleared as it is sent. Clearing bit 0 turns PidChangeState
// 3 (edited) into 2 (sent).
std::vector<TuningRequest> MotorTuningModel::Trasmission(std::uint8_t negative, std::uint8_t blinkPhase,
                                                        const std::string& mainAlarm) {
  DrainReplies();
  if (!link.Frame(negative, blinkPhase, mainAlarm)) return {};
  if (NextRequested) {
    NextRequested = false;
    return {{54, 0x23}};
  }
  if (RetryRequested) {
    RetryRequested = false;
    return {{54, 0x24}};
  }
  if (PidGainRequested) {
    PidGainRequested = false;
    PidChangeState &= ~1;
    return {{75, 0}};
  }
  if (SpeedcoPending) {
    SpeedcoPending = false;
    return {{77, 0}};
  }
  return SendStep();
}

// Each call sends a read (code 52) whose sub-index is the step just completed, then advances. For
// example, at release 20 the steps run 1..16, jump to 30, then to 0x20, which sends switch-on code
// 53 instead of a read. From there the steps go 0x21, 0x23, 0x25, and then depend on release until
// they return to 1.
std::vector<TuningRequest> MotorTuningModel::SendStep() {
  const int s = TuningStep;
  const int release = ControllerRelease;
  const TuningRequest read{52, s};
  switch (s) {
    case 0x20:
      TuningStep = 0x21;
      return {{53, EnableActive ? 1 : 0}};
    case 0x21:
      TuningStep = 0x23;
      return {read};
    case 0x23:
      TuningStep = 0x25;
      return {read};
    case 0x25: {
      std::vector<TuningRequest> out;
      // Outside advanced mode Next is requested automatically, and the efficiency choice (code 55)
      // is sent. In advanced mode with SaveEep off, this call sends nothing.
      if (!AdvancedMode) NextRequested = true;
      if (SaveEepActive || !AdvancedMode) out.push_back({55, EfficiencyActive ? 1 : 0});
      TuningStep = release >= 28 ? 0x26 : 1;
      return out;
    }
    case 0x26:
      // PanelPidTag is 3 only when advanced mode (bit 0) and release 52 or later (bit 1) are both
      // set.
      PanelPidVisible = PanelPidTag == 3;
      TuningStep = release >= 33 ? 0x27 : 1;
      return {read};
    case 0x2C:
      TuningStep = release >= 51 ? 0x2D : 1;
      return {read};
    // The trace is gathered only from release 52 and only after sub 48 announced a nonzero length.
    case 0x30:
      if (release >= 52 && DataGraphLength > 0)
        TuningStep = 0x31;
      else
        TuningStep = SpeedLoopTuning ? 0x32 : 1;
      return {read};
    case 0x31: {
      // The drawing holds at most kMaxSamples; a longer announced trace ends there.
      const int length = std::min(DataGraphLength, kMaxSamples);
      // The read is repeated while sub 49 replies fill the trace. Once the count reaches the
      // capped length, or no length was announced, the trace is drawn and the sequence moves on.
      if (!(length > 0 && DataGraphCount < length)) {
        InsertDataGraph();
        TuningStep = SpeedLoopTuning ? 0x32 : 1;
      }
      return {read};
    }
    case 0x32:
      TuningStep = 1;
      return {read};
    default:
      // Steps 0x27-0x2B and 0x2D-0x2F simply advance. Step 14 below release 20, step 16 below
      // release 64, and step 17 always jump to 30. At release 64 or later, 16 therefore goes to
      // 17, so the speed-loop gains (sub 17) are read.
      if ((s >= 0x27 && s <= 0x2B) || (s >= 0x2D && s <= 0x2F))
        TuningStep = s + 1;
      else if ((s == 14 && release < 20) || (s == 16 && release < 64) || s == 17)
        TuningStep = 30;
      else
        TuningStep = s + 1;
      return {read};
  }
}

bool MotorTuningModel::ReceiveMotorAcq(const SdoReplyRecord& record, int currentOperation) {
  // Outside operation 31 the reply is left unclaimed and nothing is queued.
  if (currentOperation != 31) return false;
  const auto reply = ClaimableReply(record, kMotorObject);
  if (!reply) return false;
  replies.Push(*reply);
  return true;
}

void MotorTuningModel::DrainReplies() {
  // TakeAll empties the queue, so each reply is decoded exactly once on the user-interface thread.
  for (const TuningReply& r : replies.TakeAll()) Decode(r);
}

void MotorTuningModel::FillRequestFields(RequestContext& context) const {
  // The casts keep the values within 16 bits. The user-edited gains are clamped to 0..255 where
  // they are set.
  context.pidKp = static_cast<std::uint16_t>(KpChange);
  context.pidKi = static_cast<std::uint16_t>(KiChange);
  context.speedcoKp = static_cast<std::uint16_t>(SpeedcoKp);
  context.speedcoKi = static_cast<std::uint16_t>(SpeedcoKi);
}

void MotorTuningModel::SetGrid(int grid, int row, std::string value) {
  // Rows out of range, row 0 with its headers, and grid 0 are all ignored.
  if (grid == 1 && row > 0 && row < kGridRows) Grid[static_cast<std::size_t>(row)].value = std::move(value);
  if (grid == 2 && row > 0 && row < kGrid2Rows) Grid2[static_cast<std::size_t>(row)].value = std::move(value);
}

void MotorTuningModel::Decode(const TuningReply& reply) {
  link.ReplyDecoded();
  const int sub = reply.subIndex;
  const std::uint16_t A = reply.A(), B = reply.B();
  const auto text = [&](Kind kind, std::uint16_t v) -> std::string {
    switch (kind) {
      case Kind::Unsigned: return std::to_string(v);
      // The word is reinterpreted as int16, so 0xFFFF shows as -1.
      case Kind::Signed: return std::to_string(static_cast<std::int16_t>(v));
      case Kind::SignedTenths: return Tenths(static_cast<std::int16_t>(v), DecimalSeparator);
      case Kind::None: break;
    }
    return {};
  };
  for (const GridReply& g : kGridReplies) {
    if (g.sub != sub) continue;
    SetGrid(g.a.grid, g.a.row, text(g.a.kind, A));
    // From release 20 on, the B words of subs 5 and 6 are not written. Rows 3 and 5 instead come
    // from subs 15 and 16 as 32-bit values.
    if (g.b.grid && (!(sub == 5 || sub == 6) || ControllerRelease < 20)) SetGrid(g.b.grid, g.b.row, text(g.b.kind, B));
  }
  switch (sub) {
    case 1:
      if (!SpeedLoopTuning) {
        // During speed-loop tuning sub 1 changes no gains. Once the PID test trace is shown, the
        // edited gains are kept.
        KpNow = A;
        KiNow = B;
        if (!PidTestShown) {
          KpChange = A;
          KiChange = B;
        }
      }
      break;
    case 15:
    case 16: {
      // B is the high word and A the low word, for example A=0x0010, B=0x0001 gives 65552, then
      // shown in tenths.
      const auto wide = static_cast<std::int32_t>((static_cast<std::uint32_t>(B) << 16) | A);
      SetGrid(1, sub == 15 ? 3 : 5, Tenths(wide, DecimalSeparator));
      break;
    }
    case 17:
      // A speed-loop gain typed by the user and not yet sent is not overwritten by the
      // controller's echo.
      if (!SpeedcoPending) {
        SpeedcoKp = A;
        SpeedcoKi = B;
      }
      break;
    case 30: {
      TuningState = A;
      const bool known = A < kTuningStateCount;
      if (known) {
        const TuningStateRecord& r = TuningStateTable()[A];
        // Advanced mode shows the padded state name. Otherwise the text is TERMINATED when the
        // terminated bit from sub 35 is set, or else the short status. A state of 63 or more
        // leaves the status as it was.
        link.view.status = AdvancedMode ? r.name : TuningTerminated ? std::string("TERMINATED") : r.status;
      }
      // Termination clears the PID test and fills the bar. Among the phase-255 states, only state
      // 0 is at most 6, so only it resets PidTestShown.
      if (TuningTerminated) {
        PidChangeState = 0;
        PidTestShown = false;
        ImageVisible = true;
        ProgressPosition = ProgressMax;
      } else if (!known) {
        ImageVisible = false;
      } else if (TuningStateTable()[A].phase == 255) {
        if (A <= 6) PidTestShown = false;
      } else {
        ImageVisible = false;
        ProgressPosition = TuningStateTable()[A].phase;
      }
      break;
    }
    case 31:
      Lv_error = Hex4(A);
      // From release 12 the voltage comes from B here. Older releases carry it in the high byte of
      // sub 33.
      if (ControllerRelease >= 12) Lv_nominalcap = std::to_string(B) + "V";
      break;
    case 33:
      ControllerRelease = static_cast<std::uint8_t>(A & 0xFF);
      Lv_release = std::to_string(ControllerRelease);
      if (ControllerRelease < 12) Lv_nominalcap = std::to_string(A >> 8) + "V";
      if (ControllerRelease > 47) UpdateRelease_30h();
      // The low byte of B is the current in 10 A steps. The high byte is the bandwidth in 10 Hz
      // steps from release 33, 100 Hz before. For example, B=0x0512 at release 40 gives 180 Arms
      // and 50 Hz.
      MaxCurrentArms = (B & 0xFF) * 10;
      Lv_imaxamps = std::to_string(MaxCurrentArms) + "Arms";
      Lv_bandwidth_k = std::to_string((B >> 8) * (ControllerRelease >= 33 ? 10 : 100)) + "Hz";
      break;
    case 35:
      ++StatusReplies;
      // Bit 8 of A is the next/retry permission and bit 9 is the terminated flag. The LED also
      // uses the state from the latest sub 30.
      NextRetryAllowed = (A & 0x100) != 0;
      TuningTerminated = (A & 0x200) != 0;
      NextRetryEnabled = NextRetryAllowed;
      LedTerminated = MotorLedTerminatedColour(TuningTerminated, NextRetryAllowed, TuningState);
      Lv_nominal_imaxamps = std::to_string((B & 0xFF) * 10) + "Arms";
      break;
    case 44:
      for (int k = 0; k < 4; ++k) {
        // The captions get quarter steps of MaxCurrentArms, and LD is capped at A. With 200 Arms
        // and A=120, LD shows 50, 100, 120, 120 and LQ shows 50, 100, 150, 200. A zero word leaves
        // its captions unchanged.
        const int c = (k + 1) * MaxCurrentArms / 4;
        if (A != 0) Grid2[static_cast<std::size_t>(3 + k)].name = "LD* " + std::to_string(std::min<int>(c, A)) + "Arms";
        if (B != 0) Grid2[static_cast<std::size_t>(7 + k)].name = "LQ* " + std::to_string(c) + "Arms";
      }
      break;
    case 48:
      SetGrid(2, 17, std::to_string(A));
      // B announces the trace length and the sample count restarts, so a new trace overwrites the
      // old one from index 0.
      DataGraphLength = B;
      // The gauge and the drawing hold at most kMaxSamples.
      GaugeMax = std::min<int>(B, kMaxSamples);
      DataGraphCount = 0;
      break;
    case 49: {
      PidTestShown = true;
      GaugePosition = std::min(DataGraphCount, kMaxSamples);
      // Once the buffer is full, the last slot is reused and the count stays at kMaxSamples. A
      // count of 1000 writes index 999 and stays 1000.
      const int at = std::min(DataGraphCount, kMaxSamples - 1);
      TraceA[static_cast<std::size_t>(at)] = reply.SignedA();
      TraceB[static_cast<std::size_t>(at)] = reply.SignedB();
      DataGraphCount = at + 1;
      break;
    }
    case 50:
      KpNow = A;
      KiNow = B;
      // A sent change (state 2) returns to 0 once the echo matches it. Only state 0 copies the
      // echo into the editable gains, so an edit in progress (state 3) survives.
      if (PidChangeState == 2 && KpNow == KpChange && KiNow == KiChange) PidChangeState = 0;
      if (PidChangeState == 0) {
        KpChange = A;
        KiChange = B;
      }
      break;
    default: break;
  }
}

// Called for each release reply above 47, and applying it again gives the same result. Release 52
// sets bit 1 of PanelPidTag. Release 64 enables speed-loop tuning and its extra progress phase, so
// the bar maximum becomes 8.
void MotorTuningModel::UpdateRelease_30h() {
  for (int r = 1; r < kGridRows; ++r) {
    const GridText& t = kGrid[r - 1];
    if (t.name48) Grid[static_cast<std::size_t>(r)].name = t.name48;
    if (t.unit48) Grid[static_cast<std::size_t>(r)].unit = t.unit48;
  }
  for (int r = 1; r < kGrid2Rows; ++r) {
    const GridText& t = kGrid2[r - 1];
    if (t.name48) Grid2[static_cast<std::size_t>(r)].name = t.name48;
    if (t.unit48) Grid2[static_cast<std::size_t>(r)].unit = t.unit48;
  }
  if (ControllerRelease >= 52)
    PanelPidTag |= 2;
  else
    PanelPidTag &= ~2;
  SpeedLoopTuning = ControllerRelease >= 64;
  ProgressMax = SpeedLoopTuning ? 8 : 7;
}

void MotorTuningModel::KpKiUpDownClick(bool kpButton, bool up) {
  // Gains can be edited only after a trace sample arrived. The change is kept within 0..255 and
  // sent by the next Trasmission as code 75 with the values from FillRequestFields.
  if (!PidTestShown) return;
  PidChangeState = 3;
  int& value = kpButton ? KpChange : KiChange;
  value = std::clamp(value + (up ? 1 : -1), 0, 255);
  PidGainRequested = true;
}

bool MotorTuningModel::GridClickWantsValue() const {
  // Only the value column of rows 28 and 29 (KP_SPEEDCO and KI_SPEEDCO) accepts input, and only
  // with speed-loop tuning.
  return SelectedCol == 1 && (SelectedRow == 28 || SelectedRow == 29) && SpeedLoopTuning;
}

void MotorTuningModel::InsertValue(double value) {
  // The value is truncated toward zero and then clamped: 12.7 gives 12, -3 gives 0 and 300 gives
  // 255. Any row other than 28 sets Ki.
  const int v = std::clamp(static_cast<int>(value), 0, 255);
  (SelectedRow == 28 ? SpeedcoKp : SpeedcoKi) = v;
  SpeedcoPending = true;
}

void MotorTuningModel::InsertDataGraph() {
  // Only channel A sets the vertical range, with a 10% margin by integer division. lo=-50 and
  // hi=150 give a margin of 20 and a range of -70..170. With length 0 the range is 0..0. The
  // drawings count lets the window notice a new drawing.
  const int length = std::clamp(DataGraphLength, 0, kMaxSamples);
  Chart.a.clear();
  Chart.b.clear();
  Chart.bottomMax = length;
  int lo = 0, hi = 0;
  for (int i = 0; i < length; ++i) {
    const int a = TraceA[static_cast<std::size_t>(i)], b = TraceB[static_cast<std::size_t>(i)];
    Chart.a.emplace_back(i, a);
    Chart.b.emplace_back(i, b);
    if (i == 0 || a < lo) lo = a;
    if (i == 0 || a > hi) hi = a;
  }
  const int margin = (hi - lo) / 10;
  Chart.leftMin = lo - margin;
  Chart.leftMax = hi + margin;
  ++Chart.drawings;
}

std::vector<TuningRequest> MotorTuningModel::FormClose() {
  // After the link latched a lost connection nothing is sent. Otherwise code 53 with 0 switches
  // the procedure off.
  if (link.NoComLatched) return {};
  return {{53, 0}};
}

std::string MotorTuningModel::ExportText() const {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\r\n"; };
  line("Release ;" + Lv_release);
  line("Voltage ;" + Lv_nominalcap);
  line("Current ;" + Lv_imaxamps);
  line("Nominal Current ;" + Lv_nominal_imaxamps);
  line("Bandwith ;" + Lv_bandwidth_k);
  // Grid is written with its header row. Grid2 starts at row 1, so its header is not repeated.
  for (const GridRow& r : Grid) line(r.name + ";" + r.value + ";" + r.unit + ";");
  for (int r = 1; r < kGrid2Rows; ++r) {
    const GridRow& g = Grid2[static_cast<std::size_t>(r)];
    line(g.name + ";" + g.value + ";" + g.unit + ";");
  }
  return out;
}

}  // namespace tuning
