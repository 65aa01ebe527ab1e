// The tuning windows' shared frame: claim rules, the reply queue, the link
// check and pacing, number texts, and every request frame from model fields.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tuning/tuning_test_support.h"
#include "tuning/motor_tuning_model.h"
#include "tuning/sensor_teaching_model.h"
#include "tuning/torque_map_model.h"

namespace {

using namespace tuning;
using tuning_test::Bytes;
using tuning_test::Frame;
using tuning_test::Record;

// Each case runs one record, always of sub-index 30, through all three models' claim functions
// under the same operation number. Only a four-byte reply of a model's own object during its own
// operation is claimed: 0x3110 goes to the motor model at 31 and the torque model at 34, and
// 0x3111 goes to the sensor model at 32. Two data bytes, a download answer, a three-byte record or
// operation 0 are claimed by none.
TEST(TuningHooks, ClaimRulesByOperationObjectAndCommand) {
  struct Case {
    const char* what;
    std::uint8_t command;
    std::uint16_t object;
    std::uint8_t length;
    int operation;
    bool motor, sensor, torque;
  };
  const Case cases[] = {
      {"0x3110 during 31", 0x43, 0x3110, 4, 31, true, false, false},
      {"0x3110 during 34", 0x43, 0x3110, 4, 34, false, false, true},
      {"0x3111 during 32", 0x42, 0x3111, 4, 32, false, true, false},
      {"0x3111 during 31", 0x43, 0x3111, 4, 31, false, false, false},
      {"two data bytes", 0x4B, 0x3110, 2, 31, false, false, false},
      {"two data bytes, torque", 0x4B, 0x3110, 2, 34, false, false, false},
      {"download answer", 0x60, 0x3110, 0, 31, false, false, false},
      {"short record", 0x43, 0x3110, 3, 31, false, false, false},
      {"no operation", 0x43, 0x3110, 4, 0, false, false, false},
  };
  for (const Case& c : cases) {
    MotorTuningModel motor;
    SensorTeachingModel sensor;
    TorqueMapModel torque;
    const SdoReplyRecord r = Record(c.command, c.object, 30, c.length);
    EXPECT_EQ(motor.ReceiveMotorAcq(r, c.operation), c.motor) << c.what;
    EXPECT_EQ(sensor.ReceiveSensAcq(r, c.operation), c.sensor) << c.what;
    EXPECT_EQ(torque.Receive(r, c.operation), c.torque) << c.what;
  }
}

// The torque model's link marks do not depend on claiming: a record of 0x3110 raises LinkCounter
// to 5 and sets ReplySeen even when Receive returns false.
TEST(TuningHooks, TorqueLinkMarksFollowAnyNonAbortRecordOfItsObject) {
  TorqueMapModel torque;
  torque.LinkCounter = 1;
  // A two-byte reply is not claimed but still proves the link.
  EXPECT_FALSE(torque.Receive(Record(0x4B, 0x3110, 31, 2), 34));
  EXPECT_EQ(torque.LinkCounter.load(), 5);
  EXPECT_EQ(torque.ReplySeen.load(), 1);
  // Both marks are reset first so that any change would show; the 0x80 record, an abort, leaves
  // both as they were.
  torque.LinkCounter = 1;
  torque.ReplySeen = 0;
  EXPECT_FALSE(torque.Receive(Record(0x80, 0x3110, 31, 4), 34));
  EXPECT_EQ(torque.LinkCounter.load(), 1);
  EXPECT_EQ(torque.ReplySeen.load(), 0);
}

// Push appends and TakeAll returns everything in push order, then leaves the queue empty, as the
// second TakeAll shows.
TEST(ReplyQueue, KeepsEveryReplyOfABurstInOrderAndDropsOnlyPastItsCapacity) {
  ReplyQueue q;
  for (std::uint8_t sub = 1; sub <= 3; ++sub) q.Push(tuning_test::Reply(0x3111, sub, 0, 0));
  auto got = q.TakeAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].subIndex, 1);
  EXPECT_EQ(got[2].subIndex, 3);
  EXPECT_TRUE(q.TakeAll().empty());

  // A slow user-interface turn: a burst of replies, none lost.
  for (std::uint8_t sub = 1; sub <= 40; ++sub) q.Push(tuning_test::Reply(0x3111, sub, 0, 0));
  got = q.TakeAll();
  ASSERT_EQ(got.size(), 40u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].subIndex, i + 1);
  EXPECT_EQ(q.Dropped(), 0u);

  // Only past its capacity the oldest make room.
  const std::size_t n = ReplyQueue::kCapacity + 2;
  for (std::size_t i = 0; i < n; ++i) q.Push(tuning_test::Reply(0x3111, static_cast<std::uint8_t>(i), 0, 0));
  got = q.TakeAll();
  ASSERT_EQ(got.size(), ReplyQueue::kCapacity);
  EXPECT_EQ(got.front().subIndex, 2);
  EXPECT_EQ(got.back().subIndex, static_cast<std::uint8_t>(n - 1));
  EXPECT_EQ(q.Dropped(), 2u);
}

// Frame sends one request and then waits for a reply. At each blink phase change ReplySeen is
// checked: the first change passes because Show set it, and the second finds nothing decoded, so
// the link latches. It then shows NO COMUNICATION with a red LED and the alarm text passed in.
// Once latched, Frame sends nothing more.
TEST(TuningLink, SilentControllerLatchesWithinTwoBlinkPeriods) {
  TuningLink link;
  link.Show();
  std::uint8_t phase = 0;
  int sent = 0;
  // Calls within the first period: one request, then nothing until a reply.
  for (int i = 0; i < 5; ++i) sent += link.Frame(0, phase, "") ? 1 : 0;
  EXPECT_EQ(sent, 1);
  phase ^= 1;  // first change: ReplySeen was set by Show
  link.Frame(0, phase, "");
  EXPECT_EQ(link.NoComLatched, 0);
  phase ^= 1;  // second change with nothing decoded
  EXPECT_FALSE(link.Frame(0, phase, "A1 ALARM"));
  EXPECT_EQ(link.NoComLatched, 1);
  EXPECT_EQ(link.view.status, "NO COMUNICATION");
  EXPECT_EQ(link.view.ledConnect, kRed);
  EXPECT_EQ(link.view.alarm, "A1 ALARM");
  phase ^= 1;
  EXPECT_FALSE(link.Frame(0, phase, ""));
}

// The negative flag counts only at a phase change: at phase 0 the call still sends, and at phase 1
// it latches NO SUPPORTED. A later Show changes the warning colour again.
TEST(TuningLink, NegativeAtTheCheckLatchesNoSupported) {
  TuningLink link;
  link.Show();
  EXPECT_TRUE(link.Frame(1, 0, ""));  // no phase change yet: no check
  EXPECT_FALSE(link.Frame(1, 1, ""));
  EXPECT_EQ(link.view.status, "NO SUPPORTED");
  const Colour before = link.view.warningColour;
  link.Show();
  link.Frame(0, 0, "");
  EXPECT_NE(link.view.warningColour, before);
}

// Before the first decoded reply, a second call sends nothing. Once ReplyDecoded has run, every
// call sends.
TEST(TuningLink, AfterTheFirstReplyEveryCallSends) {
  TuningLink link;
  link.Show();
  EXPECT_TRUE(link.Frame(0, 0, ""));
  EXPECT_FALSE(link.Frame(0, 0, ""));
  link.ReplyDecoded();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(link.Frame(0, 0, "")) << i;
}

// Tenths renders a raw count of tenths: 125 gives 12.5, a whole value drops its fraction (120
// gives 12, 0 gives 0), and -3 keeps a leading zero as -0.3. The int16 minimum -32768 gives
// -3276.8.
TEST(TuningText, TenthsInBothSeparators) {
  struct Case {
    int raw;
    const char* dot;
    const char* comma;
  };
  const Case cases[] = {{125, "12.5", "12,5"}, {-3, "-0.3", "-0,3"}, {0, "0", "0"},
                        {120, "12", "12"},      {-32768, "-3276.8", "-3276,8"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Tenths(c.raw, '.'), c.dot);
    EXPECT_EQ(Tenths(c.raw, ','), c.comma);
  }
}

// One separator of either kind is accepted. An empty text, a lone sign or separator, two
// separators, an exponent and trailing letters all give an empty result.
TEST(TuningText, UserNumbersReadEitherSeparator) {
  EXPECT_DOUBLE_EQ(*ParseUserNumber("12,5"), 12.5);
  EXPECT_DOUBLE_EQ(*ParseUserNumber("12.5"), 12.5);
  EXPECT_DOUBLE_EQ(*ParseUserNumber("-3"), -3);
  for (const char* bad : {"", "abc", "1,2,3", "-", ",", "1e5", "12a"}) EXPECT_FALSE(ParseUserNumber(bad)) << bad;
}

// The text is appended to the prefix as it stands, apart from path bytes. Traced: "../etc/x"
// becomes "_._etc_x", and NUL and newline become '_' while spaces stay.
TEST(TuningText, ScreenshotNameNeutralisesPathBytes) {
  EXPECT_EQ(ScreenshotName("MotorAcq", "ACE2 48V"), "MotorAcqACE2 48V");
  EXPECT_EQ(ScreenshotName("MotorAcq", "../etc/x"), "MotorAcq_._etc_x");
  EXPECT_EQ(ScreenshotName("TorqueMap", std::string("a\0b\nc", 5)), "TorqueMapa_b_c");
}

// All three models fill one shared context, and each case checks the eight bytes of the frame
// built for a code and param. Byte 0 is the command (0x40 read, 0x22 write), bytes 1-2 hold the
// object little-endian, and byte 3 holds the sub-index. For example, code 63 with param 511 gives
// 0xFF 0x01. Code 62 splits 179 * 256 + 3 into channel 3 and sample 179. Code 73 carries
// AppliedTorque 0x1234 as 0x34 0x12, then CellSelect as 0x01 and 99.
TEST(TuningRequests, EveryFrameFromTheModelFields) {
  MotorTuningModel motor;
  motor.KpChange = 0x12;
  motor.KiChange = 0x134;
  motor.SpeedcoKp = 200;
  motor.SpeedcoKi = 7;
  SensorTeachingModel sensor;
  sensor.IdSetpoint = 120;
  sensor.SpeedSource = 150;
  sensor.KpErrorGain = 25;
  TorqueMapModel torque;
  torque.MapColumn = 3;
  torque.MapRow = 7;
  torque.CellValue = 125;
  torque.AppliedTorque = 0x1234;
  torque.CellSelect = 99 * 256 + 1;
  torque.PanelMtpaVisible = false;
  torque.SequenceState = 102;
  // The Trasmission call latches MapColumn 3 and MapRow 7, which the code 64 frame then carries in
  // bytes 4 and 5.
  torque.Trasmission(0, "");  // a request 64: the fields are taken with it

  RequestContext c;
  motor.FillRequestFields(c);
  sensor.FillRequestFields(c);
  torque.FillRequestFields(c);

  struct Case {
    unsigned code;
    std::int32_t param;
    Bytes bytes;
  };
  const Case cases[] = {
      {52, 30, {0x40, 0x10, 0x31, 0x1E, 0, 0, 0, 0}},
      {53, 17, {0x22, 0x10, 0x31, 0x20, 17, 0, 0, 0}},
      {54, 0x23, {0x22, 0x10, 0x31, 0x23, 1, 0, 0, 0}},
      {55, 1, {0x22, 0x10, 0x31, 0x25, 1, 0, 1, 0}},
      {55, 0, {0x22, 0x10, 0x31, 0x25, 1, 0, 0, 0}},
      {56, 13, {0x40, 0x11, 0x31, 13, 0, 0, 0, 0}},
      {57, 3, {0x22, 0x11, 0x31, 0x08, 3, 120, 150, 25}},
      {62, 179 * 256 + 3, {0x40, 0x11, 0x31, 0x0E, 3, 179, 0, 0}},
      {63, 511, {0x40, 0x11, 0x31, 0x0F, 0xFF, 0x01, 0, 0}},
      {64, 0x66, {0x40, 0x10, 0x31, 0x66, 3, 7, 0, 0}},
      {65, 24, {0x22, 0x10, 0x31, 0x67, 24, 0, 125, 0}},
      {73, 0x6A, {0x22, 0x10, 0x31, 0x6A, 0x34, 0x12, 0x01, 99}},
      {75, 0, {0x22, 0x10, 0x31, 0x32, 0x12, 0, 0x34, 0x01}},
      {76, 16, {0x22, 0x10, 0x31, 0x69, 16, 0, 0, 0}},
      {77, 0, {0x22, 0x10, 0x31, 0x11, 200, 0, 7, 0}},
  };
  for (const Case& k : cases) EXPECT_EQ(Frame(c, k.code, k.param), k.bytes) << "code " << k.code;
}

}  // namespace
