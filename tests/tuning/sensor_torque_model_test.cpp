// The sensor teaching and torque map models: poll cycles, downloads, the
// sample positions, set-points, the torque priorities, walk, edits and hold-off.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/engine/request_builder.h"
#include "tests/tuning/tuning_test_support.h"
#include "tuning/sensor_teaching_model.h"
#include "tuning/torque_map_model.h"

namespace {

using namespace tuning;
using tuning_test::Reply;

void LiveSensor(SensorTeachingModel& m, int release) {
  m.FormShow();
  m.Decode(Reply(0x3111, 7, 0, static_cast<std::uint16_t>(release)));
}

std::vector<TuningRequest> Calls(SensorTeachingModel& m, int n) {
  std::vector<TuningRequest> all;
  for (int i = 0; i < n; ++i)
    for (const TuningRequest& r : m.Trasmission(0, 0, "")) all.push_back(r);
  return all;
}

TEST(SensorPolls, CycleByRelease) {
  struct Case {
    int release;
    std::vector<int> subs;
  };
  const std::vector<Case> cases = {{32, {2, 3, 4, 5, 6, 7, 8, 9, 1}},
                                   {40, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 1}},
                                   {45, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18, 1}}};
  for (const Case& c : cases) {
    SensorTeachingModel m;
    LiveSensor(m, c.release);
    std::vector<int> got;
    for (const TuningRequest& r : Calls(m, static_cast<int>(c.subs.size()))) got.push_back(r.param);
    EXPECT_EQ(got, c.subs) << c.release;
  }
}

TEST(SensorCommand, SentThenPollingRestartsAtTwo) {
  SensorTeachingModel m;
  LiveSensor(m, 45);
  m.EnableActive = true;
  m.VerifyActive = true;
  m.UpDownIDClick(true);
  const auto r = Calls(m, 2);
  EXPECT_EQ(r[0], (TuningRequest{57, 3}));
  EXPECT_EQ(r[1], (TuningRequest{56, 2}));
  m.IdSetpoint = 250;
  m.UpDownIDClick(true);
  EXPECT_EQ(m.IdSetpoint, 250);
  m.SpeedSetpoint = 1;
  m.UpDownSPEEDClick(false);
  EXPECT_EQ(m.SpeedSetpoint, 1);
}

TEST(SensorCommand, SpeedByteIsTheSetpointBelowRelease41AndTheVerifySpeedFromIt) {
  struct Case {
    int release;
    int speedSetpoint;
    int speedCl;
    std::uint8_t byte;
  } cases[] = {
      {40, 137, 80, 137},  // the arrows' set-point
      {40, 1, 200, 1},
      {41, 137, 80, 80},  // the verify run's track bar
      {45, 3, 200, 200},
      {45, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    SensorTeachingModel m;
    LiveSensor(m, c.release);
    m.SpeedSetpoint = c.speedSetpoint;
    m.SpeedCl = c.speedCl;
    m.IdSetpoint = 0x21;
    m.KpErrorGain = 0x31;
    m.EnableActive = true;
    m.CommandPending = true;
    ASSERT_EQ(Calls(m, 1).front(), (TuningRequest{57, 1}));
    RequestContext context;
    m.FillRequestFields(context);
    CanFrame frame;
    ASSERT_TRUE(BuildRequest(context, 0x605, 57, 1, frame));
    const std::vector<std::uint8_t> data(frame.data, frame.data + frame.length);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x22, 0x11, 0x31, 0x08, 1, 0x21, c.byte, 0x31}));
  }
}

TEST(SensorSetpoints, DeadBandKeepsTheTechniciansCurrent) {
  SensorTeachingModel m;
  m.NominalCurrent = 300;  // band 4
  m.IdSetpoint = 100;
  m.Lv_id = "100";
  m.Decode(Reply(0x3111, 8, 103 << 8, 150));
  EXPECT_EQ(m.IdSetpoint, 100);
  EXPECT_EQ(m.Lv_id, "100");
  EXPECT_EQ(m.Lv_speed, "150");
  m.Decode(Reply(0x3111, 8, 110 << 8, 150));
  EXPECT_EQ(m.IdSetpoint, 110);
  m.ScopeRecording = true;
  m.Decode(Reply(0x3111, 7, 0xFFF6, 45));
  EXPECT_EQ(m.ScopeSetpoint.back(), 1500);
  EXPECT_EQ(m.ScopeMeasured.back(), -10);
  EXPECT_EQ(m.Lspeed, "-1 Hz");
}

TEST(SensorDownloads, BemfSendsSamples0To511ThenPollsInTheSameCall) {
  SensorTeachingModel m;
  LiveSensor(m, 45);
  m.BGetBEMFClick();
  int samples = 0;
  for (int i = 0; i < 511; ++i) {
    const auto r = m.Trasmission(0, 0, "");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (TuningRequest{63, i}));
    ++samples;
    m.Decode(Reply(0x3111, 15, 1, 2));
  }
  const auto last = m.Trasmission(0, 0, "");
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], (TuningRequest{63, 511}));
  EXPECT_EQ(last[1].code, 56u);
  EXPECT_FALSE(m.BemfActive);
  // The last sample's reply lands at its own place, not at 0.
  m.replies.Push(Reply(0x3111, 15, 5, 0xFFFB));
  m.DrainReplies();
  ASSERT_EQ(m.BemfSeries.size(), 1024u);
  EXPECT_EQ(m.BemfSeries[1022], (std::pair<int, int>{1022, 5}));
  const std::string text = m.BemfText();
  EXPECT_EQ(text.substr(text.size() - 13), "2;\r\n5;\r\n-5;\r\n");
}

TEST(SensorDownloads, AngleTraceOfThreeChannelsPlotsEachSampleWhereAsked) {
  SensorTeachingModel m;
  LiveSensor(m, 45);
  m.BGetGraphClick();
  EXPECT_EQ(m.Trasmission(0, 0, ""), (std::vector<TuningRequest>{{56, 13}}));
  m.Decode(Reply(0x3111, 13, 3, 0));
  std::vector<TuningRequest> sent;
  for (int i = 0; i < 540; ++i) {
    const auto r = m.Trasmission(0, 0, "");
    sent.push_back(r[0]);
    // Reply to the sample request: a quarter turn everywhere.
    m.Decode(Reply(0x3111, 14, 16384, 16384));
  }
  EXPECT_EQ(sent[0], (TuningRequest{62, 3}));
  EXPECT_EQ(sent[179], (TuningRequest{62, 179 * 256 + 3}));
  EXPECT_EQ(sent[180], (TuningRequest{62, 2}));
  EXPECT_EQ(sent[539], (TuningRequest{62, 179 * 256 + 1}));
  EXPECT_FALSE(m.TraceActive);
  for (int ch = 0; ch < 3; ++ch) {
    const auto& s = m.AngleSeries[static_cast<std::size_t>(ch)];
    ASSERT_EQ(s.size(), 360u) << ch;
    EXPECT_EQ(s.front(), (std::pair<int, int>{0, 90}));
    EXPECT_EQ(s.back(), (std::pair<int, int>{359, 90}));
  }
}

TEST(SensorDecoding, ChannelCountClampedAndNotAvailableValues) {
  SensorTeachingModel m;
  m.Decode(Reply(0x3111, 13, 200, 0));
  EXPECT_EQ(m.TraceChannel, 10);
  m.Decode(Reply(0x3111, 1, 12, 0x8000));
  EXPECT_EQ(m.Langlesin, "N/A");
  m.DecimalSeparator = ',';
  m.Decode(Reply(0x3111, 2, 0xFFFB, 0));
  EXPECT_EQ(m.Langindex, "-0,5 \xB0");
  // Whole and fraction of the angle offset take the same separator as the rest.
  m.ControllerRelease = 70;
  m.Decode(Reply(0x3111, 1, 123, 45));
  EXPECT_EQ(m.Langlesin, "123,45 \xB0");
  m.DecimalSeparator = '.';
  m.Decode(Reply(0x3111, 1, 123, 45));
  EXPECT_EQ(m.Langlesin, "123.45 \xB0");
}

TEST(SensorPhases, RunThroughOneToSix) {
  SensorTeachingModel m;
  m.Decode(Reply(0x3111, 5, 50, 60));
  m.Decode(Reply(0x3111, 6, 70, 80));
  m.Decode(Reply(0x3111, 9, 90, 100));
  m.Decode(Reply(0x3111, 4, 1, 20));
  EXPECT_EQ(m.link.view.status, "WORKING...");
  EXPECT_TRUE(m.ScopeRecording);
  m.Decode(Reply(0x3111, 4, 1, 10));  // bars only grow
  EXPECT_EQ(m.Bars[0].position, 20);
  m.Decode(Reply(0x3111, 4, 2, 60));
  m.Decode(Reply(0x3111, 4, 3 | (45 << 8), 0));
  EXPECT_EQ(m.Bars[2].position, 45);
  EXPECT_TRUE(m.Images[1]);
  m.Decode(Reply(0x3111, 4, 6, 0));
  EXPECT_EQ(m.link.view.status, "TERMINATED");
  EXPECT_EQ(m.LedTerminated, kGreen);
  EXPECT_FALSE(m.ScopeRecording);
  EXPECT_EQ(m.ProgressTot.position, 125);
}

void LiveTorque(TorqueMapModel& t) {
  t.ReinitRequest = 1;
  t.ReplySeen = 1;
}

TuningRequest Next(TorqueMapModel& t) {
  t.ReplySeen = 1;
  const auto r = t.Trasmission(0, "");
  return r.empty() ? TuningRequest{} : r[0];
}

TEST(TorqueSequence, StateTwoHundredReadsTwoAndPageSetsTheMode) {
  TorqueMapModel t;
  LiveTorque(t);
  t.SequenceState = 32;
  EXPECT_EQ(t.Trasmission(0, ""), (std::vector<TuningRequest>{{53, 17}}));
  t.ReplySeen = 1;
  EXPECT_EQ(t.Trasmission(0, ""), (std::vector<TuningRequest>{{52, 0x20}, {52, 0x21}}));
  EXPECT_EQ(t.SequenceState, 35);
  t.MapClick(1);
  t.SequenceState = 32;
  EXPECT_EQ(Next(t), (TuningRequest{53, 9}));
}

TEST(TorqueEdit, CommaTextSendsTheCellThenWalks) {
  TorqueMapModel t;
  LiveTorque(t);
  t.MapClick(1);
  Next(t);  // the re-initialisation empties the grid
  t.TorqueGridSetEditText(5, 3, "12,5");
  t.TorqueGridExit();
  EXPECT_EQ(Next(t), (TuningRequest{65, 24}));
  EXPECT_EQ(t.CellValue, 125);
  EXPECT_EQ(Next(t), (TuningRequest{64, 0x66}));
  t.replies.Push(Reply(0x3110, 102, 0, 0));

  t.WalkActive = false;  // the walk would come first
  t.TorqueGridSetEditText(2, 2, "1x");
  t.TorqueGridExit();
  EXPECT_EQ(Next(t), TuningRequest{});
  EXPECT_FALSE(t.Message.empty());
}

TEST(TorqueEdit, TorqueAppliedTextThatIsNoNumberIsRefused) {
  TorqueMapModel t;
  t.TorqueAppliedText = "abc";
  t.BTorqueAppliedClick();
  EXPECT_FALSE(t.TorqueAppliedFlag);
  EXPECT_FALSE(t.Message.empty());
  t.TorqueAppliedText = "4.5";
  t.BTorqueAppliedClick();
  EXPECT_EQ(t.AppliedTorque, 45);
  EXPECT_TRUE(TorqueMapModel::TorqueAppliedKeyPress(','));
  EXPECT_FALSE(TorqueMapModel::TorqueAppliedKeyPress('e'));
}

TEST(TorqueCells, DoubleClickSelectsTheCellForTheJump) {
  struct Case {
    int col, row, select;
  };
  for (const Case& c : {Case{1, 1, 0x0001}, Case{10, 10, 0x6301}}) {
    TorqueMapModel t;
    LiveTorque(t);
    t.TorqueGridSelectCell(c.col, c.row);
    t.TorqueGridDblClick();
    EXPECT_EQ(Next(t), (TuningRequest{73, 0x6A}));
    RequestContext ctx;
    t.FillRequestFields(ctx);
    EXPECT_EQ(ctx.cellSelect, c.select);
    EXPECT_EQ(t.CellSelect, 0);
  }
}

TEST(TorqueWalk, HundredCellsThenZeroOnceMore) {
  TorqueMapModel t;
  LiveTorque(t);
  t.MapClick(1);
  t.BupdateClick();
  int reads = 0;
  while (t.WalkActive && reads < 200) {
    ASSERT_EQ(Next(t), (TuningRequest{64, 0x66}));
    ++reads;
    t.replies.Push(Reply(0x3110, 102, static_cast<std::uint16_t>(t.MapRow * 10 + t.MapColumn), 150));
  }
  EXPECT_EQ(reads, 101);
  t.DrainReplies();
  EXPECT_EQ(t.Cells[10][10], "9.9");
  EXPECT_EQ(t.Cells[1][1], "0");
  EXPECT_EQ(t.TestCellCol, 0);  // 150 marks no cell
}

// A reply as the receive thread hands it over: the link marks, then the
// decoding at the next call.
void Answer(TorqueMapModel& t, const TuningReply& reply) {
  SdoReplyRecord record = tuning_test::Record(reply.command, reply.index, reply.subIndex, 8);
  for (std::size_t i = 0; i < 4; ++i) record.data[i] = reply.data[i];
  t.Receive(record, 34);
}

// The cell the last request asked for, as column and row.
std::pair<int, int> AskedCell(const TorqueMapModel& t) {
  RequestContext fields;
  t.FillRequestFields(fields);
  return {fields.mapColumn, fields.mapRow};
}

// A read whose answer has not come is not asked again before the window's
// time-out, whatever other replies arrive meanwhile; its answer fills its
// own cell.
TEST(TorqueWalk, AReadIsNotAskedAgainBeforeItsAnswer) {
  TorqueMapModel t;
  LiveTorque(t);
  t.MapClick(1);
  t.BupdateClick();
  ASSERT_EQ(Next(t), (TuningRequest{64, 0x66}));  // cell (0, 0)
  EXPECT_EQ(Next(t), TuningRequest{}) << "another reply came, not this read's";
  t.replies.Push(Reply(0x3110, 102, 11, 150));     // the answer
  ASSERT_EQ(Next(t), (TuningRequest{64, 0x66}));  // on to (1, 0)
  EXPECT_EQ(t.Cells[1][1], "1.1");
  t.replies.Push(Reply(0x3110, 102, 22, 150));
  Next(t);
  t.DrainReplies();
  EXPECT_EQ(t.Cells[1][1], "1.1");
  EXPECT_EQ(t.Cells[2][1], "2.2");
  EXPECT_EQ(t.Cells[3][1], "") << "no answer for (2, 0) yet";
}

// Without the window's time-out (no keep-alive counts the link down) a read
// waits for its answer however long it takes. At the time-out (the link
// counter at 2) the same cell is asked again, at every call until an answer
// comes. The window then waits the quiet span for the answers of the other
// sends, which fill the same cell. An answer later than that cannot be told
// from the next read's: it fills the cell being read then.
TEST(TorqueWalk, AtTheTimeOutTheSameCellIsAskedAgainAndItsOtherAnswersAwaited) {
  TorqueMapModel t;
  LiveTorque(t);
  t.MapClick(1);
  t.BupdateClick();
  ASSERT_EQ(Next(t), (TuningRequest{64, 0x66}));  // cell (0, 0)
  for (int call = 0; call < 2000; ++call) {
    t.ReplySeen = 0;
    ASSERT_TRUE(t.Trasmission(0, "").empty()) << "waits for the answer";
  }
  Answer(t, Reply(0x3110, 30, 1, 20));  // another sub-index does not end the wait
  ASSERT_TRUE(t.Trasmission(0, "").empty());
  Answer(t, Reply(0x3110, 102, 11, 150));  // the answer, very late
  ASSERT_EQ(t.Trasmission(0, ""), (std::vector<TuningRequest>{{64, 0x66}}));
  EXPECT_EQ(AskedCell(t), std::make_pair(1, 0));
  EXPECT_EQ(t.Cells[1][1], "1.1");

  t.LinkCounter = 2;  // the time-out of the read of (1, 0)
  for (int send = 2; send <= 3; ++send) {
    ASSERT_EQ(t.Trasmission(0, ""), (std::vector<TuningRequest>{{64, 0x66}})) << "send " << send;
    EXPECT_EQ(AskedCell(t), std::make_pair(1, 0)) << "send " << send;
  }
  Answer(t, Reply(0x3110, 102, 35, 150));  // one of the three sends' answers
  EXPECT_TRUE(t.Trasmission(0, "").empty());
  EXPECT_EQ(t.Cells[2][1], "3.5");
  EXPECT_TRUE(t.AwaitingOtherAnswers());
  for (int call = 0; call < 10; ++call) ASSERT_TRUE(t.Trasmission(0, "").empty());
  Answer(t, Reply(0x3110, 102, 36, 150));  // another send's, in the quiet span
  int calls = 0;
  std::vector<TuningRequest> r;
  do {
    r = t.Trasmission(0, "");
    ++calls;
  } while (r.empty() && calls < 1000);
  EXPECT_EQ(r, (std::vector<TuningRequest>{{64, 0x66}})) << "the walk goes on";
  EXPECT_EQ(calls, TorqueMapModel::kQuietCalls + 1) << "the span runs from the last answer";
  EXPECT_EQ(AskedCell(t), std::make_pair(2, 0));
  EXPECT_EQ(t.Cells[2][1], "3.6") << "the same cell";
  EXPECT_EQ(t.Cells[3][1], "");

  // The third send's answer, after the span: taken for the read of (2, 0).
  Answer(t, Reply(0x3110, 102, 37, 150));
  t.DrainReplies();
  EXPECT_EQ(t.Cells[3][1], "3.7");
  EXPECT_FALSE(t.ReadInFlight());
}

// The model between the engine and a controller written by hand: the
// engine's calls with the keep-alive at every 200th, and a controller that
// answers each read before the next call, except the cell reads a case
// names. Writes are confirmed where no hook sees it, as on the bus.
class TorqueWalkBench {
 public:
  enum class Fate { Lost, HeldIntoTheWait, ThreeCallsLate };

  TorqueWalkBench(std::vector<int> readNumbers, Fate fate) : withheldReads_(std::move(readNumbers)), fate_(fate) {
    LiveTorque(t);
    t.MapClick(1);
  }

  // Column c, row r holds 500 + 10 r + c tenths of a newton-metre.
  static int Tenths(int column, int row) { return 500 + row * 10 + column; }

  // Runs the engine until the walk has ended.
  void Walk() {
    for (int call = 0; call < 20000 && (t.WalkActive || t.EditState != 0) && !t.NoComLatched; ++call) Call();
  }

  // One engine call, and the controller's answers to what it sent.
  void Call() {
    if (++calls_ % 200 == 0) {
      t.KeepAliveSeen = 1;
      return;
    }
    if (held_) {
      ++heldFor_;
      const bool due = fate_ == Fate::ThreeCallsLate ? heldFor_ > 3 : t.AwaitingOtherAnswers();
      if (due) Answer(t, *std::exchange(held_, std::nullopt));
    }
    const std::vector<TuningRequest> requests = t.Trasmission(0, "");
    const auto [column, row] = AskedCell(t);
    for (const TuningRequest& r : requests) {
      const bool sameRead = r == TuningRequest{64, 0x66} && std::make_pair(column, row) == withheldCell_;
      if (withheldCell_ && !sameRead) {
        // The window goes on: the withheld read must have its answer by now.
        if (held_ || !answeredSinceWithheld_) ++movedOnUnanswered;
        withheldCell_.reset();
      }
      if (r.code == 52) Answer(t, Reply(0x3110, static_cast<std::uint8_t>(r.param), 0, 0));
      if (r.code != 64) continue;
      const TuningReply answer = Reply(0x3110, 102, static_cast<std::uint16_t>(Tenths(column, row)), 150);
      const bool withheld =
          std::find(withheldReads_.begin(), withheldReads_.end(), cellReads++) != withheldReads_.end();
      if (!withheld) {
        Answer(t, answer);
        answeredSinceWithheld_ = true;
        continue;
      }
      withheldCell_ = std::make_pair(column, row);
      answeredSinceWithheld_ = false;
      if (fate_ != Fate::Lost) {
        held_ = answer;
        heldFor_ = 0;
      }
    }
  }

  TorqueMapModel t;
  int cellReads = 0;
  // Times the window asked for something other than a withheld read before
  // that read had an answer (its held one, or a resend's when lost).
  int movedOnUnanswered = 0;

 private:
  const std::vector<int> withheldReads_;
  const Fate fate_;
  int calls_ = 0;
  std::optional<std::pair<int, int>> withheldCell_;
  bool answeredSinceWithheld_ = false;
  std::optional<TuningReply> held_;
  int heldFor_ = 0;
};

// Answers lost or held back past the window's time-out, at the walk's first
// cell and in mid-walk, three reads in a row among them: each such read is
// asked again, a held answer let go before the read settles fills its own
// cell, and the walk ends with every cell showing its own value.
TEST(TorqueWalk, LostOrHeldAnswersAreAskedAgainAndFillOnlyTheirOwnCells) {
  using Fate = TorqueWalkBench::Fate;
  struct Case {
    const char* what;
    std::vector<int> reads;  // the cell reads whose answers are withheld, from 0
    Fate fate;
    bool editFirst;  // a cell written first: the walk's first read then goes out at the time-out
    int cellReads;
  };
  const Case cases[] = {
      {"first cell lost", {0}, Fate::Lost, false, 102},
      {"mid-walk lost", {1}, Fate::Lost, false, 102},
      {"three reads in a row lost mid-walk", {1, 3, 5}, Fate::Lost, false, 104},
      {"a read and two of its resends lost", {1, 2, 3}, Fate::Lost, false, 104},
      {"first cell held", {0}, Fate::HeldIntoTheWait, false, 102},
      {"mid-walk held", {1}, Fate::HeldIntoTheWait, false, 102},
      {"first read after a write, slow", {0}, Fate::ThreeCallsLate, true, 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TorqueWalkBench bench(c.reads, c.fate);
    TorqueMapModel& t = bench.t;
    bench.Call();  // the re-initialisation and a first read of the sequence
    if (c.editFirst) {
      t.TorqueGridSetEditText(10, 10, "7");
      t.TorqueGridExit();
    } else {
      t.BupdateClick();
    }
    bench.Walk();
    EXPECT_EQ(t.NoComLatched, 0);
    ASSERT_FALSE(t.WalkActive);
    EXPECT_EQ(bench.movedOnUnanswered, 0) << "only the same read is asked until it is answered";
    EXPECT_EQ(bench.cellReads, c.cellReads);
    for (int row = 0; row < 10; ++row)
      for (int column = 0; column < 10; ++column)
        EXPECT_EQ(t.Cells[static_cast<std::size_t>(column + 1)][static_cast<std::size_t>(row + 1)],
                  Tenths(TorqueWalkBench::Tenths(column, row), '.'))
            << column << ", " << row;
  }
}

TEST(TorqueHold, PlusSendsAtOnceThenAfterHoldOffAndAnswer) {
  TorqueMapModel t;
  LiveTorque(t);
  t.BplusminusMouseDown(TorqueMapModel::Plus);
  EXPECT_EQ(Next(t), (TuningRequest{76, 2}));
  EXPECT_EQ(Next(t), (TuningRequest{64, 0x66}));  // the point's read
  t.Decode(Reply(0x3110, 102, 1, 55));
  EXPECT_EQ(t.Lgamma[0], "5.5");
  int calls = 2;
  TuningRequest r;
  do {
    r = Next(t);
    if (r.code == 64) t.replies.Push(Reply(0x3110, 102, 1, 55));  // the sequence's point read
    ++calls;
  } while (r.code != 76 && calls < 100);
  EXPECT_EQ(calls, 60);
  t.BplusminusMouseUp(TorqueMapModel::Plus);
}

// No reply for five keep-alive periods declares the link lost, also while a
// cell read is out: its resends go at the counter's 2 only, each of the same
// cell, and keep no link that does not answer.
TEST(TorqueLink, LostAfterFiveKeepAlivesWithoutReply) {
  for (const bool walking : {false, true}) {
    SCOPED_TRACE(walking ? "a cell read out" : "a read of the sequence out");
    TorqueMapModel t;
    LiveTorque(t);
    t.MapClick(1);
    if (walking) t.BupdateClick();
    t.Trasmission(0, "");
    int resends = 0;
    for (int period = 0; period < 6 && !t.NoComLatched; ++period) {
      t.KeepAliveSeen = 1;
      for (int i = 0; i < 62; ++i) {
        const std::vector<TuningRequest> sent = t.Trasmission(0, "");
        if (sent.empty()) continue;
        EXPECT_EQ(t.LinkCounter, 2) << "sent without a reply";
        if (!walking) continue;
        ++resends;
        EXPECT_EQ(sent, (std::vector<TuningRequest>{{64, 0x66}}));
        EXPECT_EQ(AskedCell(t), std::make_pair(0, 0));
      }
    }
    EXPECT_EQ(t.NoComLatched, 1);
    EXPECT_EQ(t.view.status, "NO COMUNICATION");
    if (walking) EXPECT_GT(resends, 0);
    EXPECT_TRUE(t.FormClose().empty());
    t.ReinitRequest = 1;
    EXPECT_FALSE(t.Trasmission(0, "").empty());
  }
}

}  // namespace
