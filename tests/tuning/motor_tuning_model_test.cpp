// The motor autotuning model: state table, grids by release, steps by
// release, decoding, LED colours, PID test and export.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tuning/tuning_test_support.h"
#include "tuning/motor_tuning_model.h"

namespace {

using namespace tuning;
using tuning_test::Reply;

// Builds a reply with the fixed first argument every test here uses; the second data word defaults
// to zero so most calls pass only the sub and one word.
TuningReply M(std::uint8_t sub, std::uint16_t a, std::uint16_t b = 0) { return Reply(0x3110, sub, a, b); }

// A model whose every call may send (a reply has been seen).
void Live(MotorTuningModel& m, int release, bool advanced = false) {
  // Order matters: AdvancedMode and FormShow come first, then the sub-33 reply carrying the
  // release in its first word, which is the seen reply the comment above refers to.
  m.AdvancedMode = advanced;
  m.FormShow();
  m.Decode(M(33, static_cast<std::uint16_t>(release), 0));
}

// Sets the step, then calls Trasmission `calls` times and flattens every request returned, so a
// case lists reads and other requests together in send order.
std::vector<int> StepReads(MotorTuningModel& m, int from, int calls) {
  m.TuningStep = from;
  std::vector<int> subs;
  for (int i = 0; i < calls; ++i)
    for (const TuningRequest& r : m.Trasmission(0, 0, "")) subs.push_back(r.code == 52 ? r.param : -static_cast<int>(r.code));
  return subs;
}

TEST(TuningStateTable, RecordsAsListed) {
  const auto& t = TuningStateTable();
  struct Case {
    int state;
    const char* name;
    const char* status;
    int phase;
  };
  // Most names are padded with trailing spaces to 18 characters, longer ones are not, and unnamed
  // states are all blanks; the checks are exact, so padding is checked too.
  const Case cases[] = {
      {0, "ACQ_PAR_DISABLE   ", "DISABLE   ", 255}, {1, "ACQ_PAR_INIT      ", "DISABLE   ", 0},
      {3, "ACQ_PAR_RS_1      ", "WORKING.. ", 1},   {7, "                  ", "          ", 0},
      {12, "ACQ_PAR_IDMAX_2   ", "WORKING.  ", 3},  {29, "                  ", "WORKING.. ", 0},
      {36, "ACQ_PAR_GO_DISABLE", "TERMINATED", 255}, {39, "ACQ_SAVE_PAR      ", "SAVING...", 7},
      {44, "ACQ_PAR_STOP_DISABLE", "DISABLE   ", 255}, {45, "ACQ_PAR_L1_ALIGNED", "WORKING.  ", 2},
      {48, "ACQ_PAR_MAXFLUX_BL_END", "WORKING.  ", 3}, {57, "                  ", "WORKING.. ", 0},
      {62, "ACQ_PAR_SPEEDCO_END", "WORKING.. ", 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t[static_cast<std::size_t>(c.state)].name, c.name) << c.state;
    EXPECT_EQ(t[static_cast<std::size_t>(c.state)].status, c.status) << c.state;
    EXPECT_EQ(t[static_cast<std::size_t>(c.state)].phase, c.phase) << c.state;
  }
}

TEST(MotorGrids, TextsFromRelease48) {
  // Releases 47 and 48 sit either side of the change in captions, so each row is checked on both.
  MotorTuningModel before; Live(before, 47);
  MotorTuningModel after; Live(after, 48);
  struct Case {
    int row;
    const char* name47;
    const char* unit47;
    const char* name48;
    const char* unit48;
  };
  // Row 28 is the case that does not change; row 7 keeps its name but changes its unit.
  const Case cases[] = {{7, "IDRMS MAX", "Arms", "IDRMS MAX", "%"},
                        {9, "TR_MSEC_25deg", "ms", "SLIPGAIN_25deg", "Hz/100"},
                        {16, "FREQ_FOR_IMAX", "Hz", "P0 FREQ.MOT", "Hz"},
                        {25, "IQ3MAX EFF", "A", "P3 IMAX MOT EFF", "%"},
                        {28, "KP_SPEEDCO", "", "KP_SPEEDCO", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(before.Grid[static_cast<std::size_t>(c.row)].name, c.name47);
    EXPECT_EQ(before.Grid[static_cast<std::size_t>(c.row)].unit, c.unit47);
    EXPECT_EQ(after.Grid[static_cast<std::size_t>(c.row)].name, c.name48);
    EXPECT_EQ(after.Grid[static_cast<std::size_t>(c.row)].unit, c.unit48);
  }
  EXPECT_EQ(after.Grid2[1].unit, "%");
  // With release 48 these value cells read N/A before any reply fills them.
  EXPECT_EQ(after.Grid[28].value, "N/A");
  EXPECT_EQ(after.Grid2[17].value, "N/A");
}

TEST(MotorSteps, ShortenedByRelease) {
  struct Case {
    int release, from;
    std::vector<int> reads;  // negative: another request code
  };
  // Each case lists what consecutive calls send from a start step; e.g. release 15 from step 13
  // reads 13 and 14, jumps to 30 and 31, sends code 53, reads 0x21 and 0x23, sends 55 then 54 and
  // ends with read 1, whereas release 25 from 15 goes 15, 16, 30.
  const std::vector<Case> cases = {
      {15, 13, {13, 14, 30, 31, -53, 0x21, 0x23, -55, -54, 1}},
      {25, 15, {15, 16, 30}},
      {70, 16, {16, 17, 30}},
      {25, 0x26, {0x26, 1}},
      {27, 0x25, {-55, -54, 1}},
      {28, 0x25, {-55, -54, 0x26, 1}},
      {33, 0x2B, {0x2B, 0x2C, 1}},
      {51, 0x2C, {0x2C, 0x2D, 0x2E, 0x2F, 0x30, 1}},
      {52, 0x30, {0x30, 1}},  // no trace announced
      {64, 0x30, {0x30, 0x32, 1}},
  };
  // A fresh model per case, so no step or flag carries over between releases.
  for (const Case& c : cases) {
    MotorTuningModel m; Live(m, c.release);
    EXPECT_EQ(StepReads(m, c.from, static_cast<int>(c.reads.size())), c.reads) << "release " << c.release;
  }
}

TEST(MotorSteps, OptimisationChoiceOutsideAndInsideAdvancedMode) {
  MotorTuningModel m; Live(m, 20);
  // Outside advanced mode, after VButtonEFFClick, step 0x25 sends code 55 with param 1 on the
  // first call and code 54 with 0x23 on the next.
  m.VButtonEFFClick();
  m.TuningStep = 0x25;
  EXPECT_EQ(m.Trasmission(0, 0, ""), (std::vector<TuningRequest>{{55, 1}}));
  EXPECT_EQ(m.Trasmission(0, 0, ""), (std::vector<TuningRequest>{{54, 0x23}}));

  // In advanced mode with SaveEepActive cleared, the same step sends nothing and leaves
  // NextRequested false.
  MotorTuningModel a; Live(a, 20, true);
  a.SaveEepActive = false;
  a.TuningStep = 0x25;
  EXPECT_TRUE(a.Trasmission(0, 0, "").empty());
  EXPECT_FALSE(a.NextRequested);
}

TEST(MotorSteps, ButtonsComeBeforeTheStep) {
  MotorTuningModel m; Live(m, 70);
  m.TuningStep = 5;
  m.BretryClick();
  m.BnextClick();
  m.SpeedcoPending = true;
  // Retry, Next and the pending speed write each go out on their own call ahead of the step's own
  // read: 54/0x23, 54/0x24, 77/0, then 52 with step 5.
  EXPECT_EQ(m.Trasmission(0, 0, "")[0], (TuningRequest{54, 0x23}));
  EXPECT_EQ(m.Trasmission(0, 0, "")[0], (TuningRequest{54, 0x24}));
  EXPECT_EQ(m.Trasmission(0, 0, "")[0], (TuningRequest{77, 0}));
  EXPECT_EQ(m.Trasmission(0, 0, "")[0], (TuningRequest{52, 5}));
}

TEST(MotorDecoding, SignednessAndTenthsPerSub) {
  struct Case {
    std::uint8_t sub;
    std::uint16_t a, b;
    int grid, row;
    const char* dot;
    const char* comma;
  };
  // The sub decides how words are read: 0xFFFF under sub 1 shows 65535, 0x8000 under sub 5 is
  // -32768 shown in tenths as -3276.8, and sub 16 joins its words into 0x000186A0 = 100000, shown
  // as 10000.
  const Case cases[] = {
      {4, 0xFFF6, 0, 1, 1, "-1", "-1"},          {4, 125, 300, 1, 8, "300", "300"},
      {5, 0x8000, 0, 1, 2, "-3276.8", "-3276,8"}, {8, 0xFFFF, 0xFFFE, 1, 11, "-2", "-2"},
      {1, 0xFFFF, 0, 1, 12, "65535", "65535"},   {15, 0xFFFF, 0xFFFF, 1, 3, "-0.1", "-0,1"},
      {16, 0x86A0, 0x0001, 1, 5, "10000", "10000"}, {39, 12, 34, 2, 2, "34", "34"},
      {47, 5, 77, 2, 16, "77", "77"},
  };
  for (const Case& c : cases) {
    // Each case runs on a fresh model with both separators; only texts with a fraction differ.
    for (char sep : {'.', ','}) {
      MotorTuningModel m; Live(m, 25);
      m.DecimalSeparator = sep;
      m.Decode(M(c.sub, c.a, c.b));
      const auto& grid = c.grid == 1 ? m.Grid[static_cast<std::size_t>(c.row)].value
                                     : m.Grid2[static_cast<std::size_t>(c.row)].value;
      EXPECT_EQ(grid, sep == '.' ? c.dot : c.comma) << "sub " << int(c.sub);
    }
  }
}

TEST(MotorDecoding, SubFiveWritesInductanceOnlyBelowRelease20) {
  MotorTuningModel old, now;
  Live(old, 19);
  Live(now, 20);
  old.Decode(M(5, 10, 55));
  now.Decode(M(5, 10, 55));
  // Release 19 shows sub 5's second word 55 as 5.5 in row 3; from release 20 the row stays empty.
  EXPECT_EQ(old.Grid[3].value, "5.5");
  EXPECT_EQ(now.Grid[3].value, "");
}

TEST(MotorDecoding, LedTerminatedColours) {
  struct Case {
    int state;
    std::uint16_t status;
    Colour led;
  };
  // With bit 0x100 alone state 12 gives aqua, with neither bit yellow, with 0x300 green; state 0
  // gives red in both listed cases.
  const Case cases[] = {{0, 0x000, kRed}, {12, 0x100, kAqua}, {0, 0x100, kRed}, {12, 0x000, kYellow}, {12, 0x300, kGreen}};
  for (const Case& c : cases) {
    MotorTuningModel m; Live(m, 70);
    m.Decode(M(30, static_cast<std::uint16_t>(c.state)));
    // The sub-35 reply's second word 30 also sets the caption to 300Arms.
    m.Decode(M(35, c.status, 30));
    EXPECT_EQ(m.LedTerminated, c.led) << c.state << " " << c.status;
    // Next and Retry are enabled exactly when bit 0x100 is set.
    EXPECT_EQ(m.NextRetryEnabled, (c.status & 0x100) != 0);
    EXPECT_EQ(m.Lv_nominal_imaxamps, "300Arms");
  }
}

TEST(MotorDecoding, StateTextsAndProgress) {
  MotorTuningModel m; Live(m, 70);
  m.Decode(M(30, 12));
  EXPECT_EQ(m.link.view.status, "WORKING.  ");
  EXPECT_EQ(m.ProgressPosition, 3);
  // State 63 leaves the status and progress as state 12 set them.
  m.Decode(M(30, 63));
  EXPECT_EQ(m.link.view.status, "WORKING.  ");
  EXPECT_EQ(m.ProgressPosition, 3);
  // After status 0x200, state 36 shows TERMINATED, moves progress to 8 although the table's phase
  // for 36 is 255, and shows the image.
  m.Decode(M(35, 0x200));
  m.Decode(M(30, 36));
  EXPECT_EQ(m.link.view.status, "TERMINATED");
  EXPECT_EQ(m.ProgressPosition, 8);
  EXPECT_TRUE(m.ImageVisible);

  // In advanced mode the status shows the state's name instead of its status text.
  MotorTuningModel a; Live(a, 70, true);
  a.Decode(M(30, 12));
  EXPECT_EQ(a.link.view.status, "ACQ_PAR_IDMAX_2   ");
}

TEST(MotorDecoding, ControllerDataBySub) {
  MotorTuningModel m;
  // Low byte 0x0A gives release 10, high byte 0x30 gives 48 V; in the second word low byte 0x30 =
  // 48 gives 480 Arms and high byte 5 the bandwidth factor.
  m.Decode(M(33, 0x300A, 0x0530));  // release 10, 48 V, 480 Arms, 5 x 100 Hz
  EXPECT_EQ(m.Lv_release, "10");
  EXPECT_EQ(m.Lv_nominalcap, "48V");
  EXPECT_EQ(m.Lv_imaxamps, "480Arms");
  EXPECT_EQ(m.Lv_bandwidth_k, "500Hz");
  // From release 33 (0x21) the same factor 5 counts tens of hertz, so 500Hz becomes 50Hz.
  m.Decode(M(33, 0x0021, 0x0530));  // release 33: x 10 Hz
  EXPECT_EQ(m.Lv_bandwidth_k, "50Hz");
  // Sub 31 shows its first word as four upper-case hex digits and takes the voltage from its
  // second word.
  m.Decode(M(31, 0xab1, 80));
  EXPECT_EQ(m.Lv_error, "0AB1");
  EXPECT_EQ(m.Lv_nominalcap, "80V");
}

TEST(MotorDecoding, Sub44NamesTheStepCurrents) {
  MotorTuningModel m; Live(m, 70);
  m.Decode(M(33, 70, 30));  // 300 Arms
  m.Decode(M(44, 200, 1));
  // With a 300 Arms maximum and 200 from sub 44, LQ captions are a quarter, half, three quarters
  // and all of 300, while LD captions take the same steps capped at 200.
  const char* ld[] = {"LD* 75Arms", "LD* 150Arms", "LD* 200Arms", "LD* 200Arms"};
  const char* lq[] = {"LQ* 75Arms", "LQ* 150Arms", "LQ* 225Arms", "LQ* 300Arms"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(m.Grid2[static_cast<std::size_t>(3 + k)].name, ld[k]);
    EXPECT_EQ(m.Grid2[static_cast<std::size_t>(7 + k)].name, lq[k]);
  }
}

TEST(MotorPid, KpKiLimitsAndConfirmation) {
  MotorTuningModel m; Live(m, 70, true);
  m.KpKiUpDownClick(true, true);
  EXPECT_EQ(m.KpChange, 255);  // nothing before the test shows
  m.Decode(M(48, 10, 3));
  m.Decode(M(49, 1, 1));
  m.Decode(M(50, 255, 0));
  EXPECT_EQ(m.KpChange, 255);
  // After the sub-48, 49 and 50 replies a Kp up click still leaves KpChange at 255, while the Ki
  // down click below sets KiChange to 0 and the state to 3.
  m.KpKiUpDownClick(true, true);
  EXPECT_EQ(m.KpChange, 255);
  m.KpKiUpDownClick(false, false);
  EXPECT_EQ(m.KiChange, 0);
  EXPECT_EQ(m.PidChangeState, 3);
  // The next call sends code 75 and moves the state to 2.
  EXPECT_EQ(m.Trasmission(0, 0, "")[0], (TuningRequest{75, 0}));
  EXPECT_EQ(m.PidChangeState, 2);
  // Only a sub-50 reply of 255/0 returns PidChangeState to 0.
  m.Decode(M(50, 200, 9));  // not yet the sent values: the change captions stay
  EXPECT_EQ(m.KpChange, 255);
  m.Decode(M(50, 255, 0));
  EXPECT_EQ(m.PidChangeState, 0);
}

TEST(MotorPid, TraceLongerThanTheDrawingIsCutAt1000) {
  MotorTuningModel m; Live(m, 70, true);
  // A requested length of 65535 is capped at 1000 samples.
  m.Decode(M(48, 0, 65535));
  EXPECT_EQ(m.GaugeMax, 1000);
  // The count stops at 1000 and each extra sample overwrites place 999, so it ends holding sample
  // 1199.
  for (int i = 0; i < 1200; ++i) m.Decode(M(49, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(-i)));
  EXPECT_EQ(m.DataGraphCount, 1000);
  EXPECT_EQ(m.TraceA[999], 1199);  // later samples overwrite the last place
  // Step 0x31 draws the stored trace and advances to 0x32: 1000 points, bottom axis up to 1000.
  m.TuningStep = 0x31;
  m.Trasmission(0, 0, "");
  EXPECT_EQ(m.TuningStep, 0x32);
  EXPECT_EQ(m.Chart.a.size(), 1000u);
  EXPECT_EQ(m.Chart.bottomMax, 1000);
}

TEST(MotorPid, DrawingWidensTheLeftAxisByATenth) {
  MotorTuningModel m; Live(m, 70, true);
  m.Decode(M(48, 0, 3));
  // Samples -20, 80, 30 span 100; a tenth of that, 10, widens the left axis to -30..90.
  for (int v : {-20, 80, 30}) m.Decode(M(49, static_cast<std::uint16_t>(v), 0));
  m.InsertDataGraph();
  EXPECT_EQ(m.Chart.leftMin, -30);
  EXPECT_EQ(m.Chart.leftMax, 90);
  EXPECT_EQ(m.Chart.b.size(), 3u);
}

TEST(MotorSpeedGains, GridClickAndValue) {
  MotorTuningModel m; Live(m, 64);
  // At release 64 cell (1, 29) takes a typed value, stored truncated (17.9 becomes 17); at release
  // 63 it does not.
  m.GridSelectCell(1, 29);
  ASSERT_TRUE(m.GridClickWantsValue());
  m.InsertValue(17.9);
  EXPECT_EQ(m.SpeedcoKi, 17);
  m.Decode(M(17, 1, 2));  // a pending write is not overwritten by the poll
  EXPECT_EQ(m.SpeedcoKi, 17);
  // Cell (1, 27) asks for no value even at release 64.
  m.GridSelectCell(1, 27);
  EXPECT_FALSE(m.GridClickWantsValue());
  MotorTuningModel older;
  Live(older, 63);
  older.GridSelectCell(1, 29);
  EXPECT_FALSE(older.GridClickWantsValue());
}

TEST(MotorExport, LinesWithCrLf) {
  MotorTuningModel m;
  const std::string text = m.ExportText();
  // A model with no replies exports release 000, blank controller values and N/A for unset
  // constants, every line ending CR LF.
  EXPECT_EQ(text.rfind("Release ;000\r\nVoltage ;\r\n", 0), 0u);
  EXPECT_NE(text.find("Bandwith ;\r\nConstant;Actual Value;;\r\nRs*_25deg;;moHm;\r\n"), std::string::npos);
  EXPECT_NE(text.find("KI_SPEEDCO;N/A;;\r\nIDRMS MIN;N/A;Arms;\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 20), "MAX TORQUE;N/A;Nm;\r\n");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  // Counting CR LF pairs gives 52 lines, 5 + 30 + 17, the last ending the MAX TORQUE row.
  EXPECT_EQ(lines, 5u + 30u + 17u);
}

TEST(MotorClose, SwitchOffUnlessLatched) {
  MotorTuningModel m; Live(m, 70);
  // Closing a live model sends code 53 with 0; after NoComunication the close sends nothing.
  EXPECT_EQ(m.FormClose(), (std::vector<TuningRequest>{{53, 0}}));
  m.NoComunication();
  EXPECT_TRUE(m.FormClose().empty());
}

}  // namespace
