// Log-in, identification, the idle poll, the dispatch and the identity
// operations of the remote protocol, reply by reply.

#include <gtest/gtest.h>

#include <array>

#include "core/remote/remote_hex.h"
#include "foundation/name_tables.h"
#include "tests/core/remote/remote_fixture.h"

namespace {

using test::Framed;

// Adds nothing to test::RemoteByHand; it only gives these tests their own suite name.
class RemoteSession : public test::RemoteByHand {};

// "AB C" packed (see the hex tests), then groups of four blanks: code 1 is
// 00 00 01, so the third byte of each group carries 01 in its top bits.
const std::string kRemotePackedName = std::string("\xA3\x01\xA4") + "\x01\x01\x41\x01\x01\x41\x01\x01\x41";

// The reply opens with FF, then hex 30 (48) and 012C (300) appear as the nominal voltage and
// current, and 01 and 02 as the two scales; the session then asks for the name with "1".
TEST_F(RemoteSession, AcceptedLoginShowsTheRatingsAndAsksTheName) {
  RemoteState = remote::kRemoteLogin;
  ReplyData("FF30012C0102");
  EXPECT_EQ(ControllerConnected.load(), 1);
  EXPECT_EQ(conLabel, std::string(BuiltInLanguageText(TxtConnected)) + " REMOTE PROTOCOL");
  EXPECT_EQ(lamp, Lamp::Green);
  EXPECT_EQ(NominalVoltage.load(), 48);
  EXPECT_EQ(NominalCurrent.load(), 300);
  EXPECT_EQ(VoltageScale.load(), 1);
  EXPECT_EQ(CurrentScale.load(), 2);
  EXPECT_EQ(batLabel, "48 V");
  EXPECT_EQ(iLabel, "300 A");
  EXPECT_EQ(nodeLabel, "5 . 2");
  EXPECT_EQ(PendingPayload(), "1");
  EXPECT_EQ(RemoteState, remote::kRemoteName);
}

// Each case lacks the leading FF or is short: "FF30012C01" stops one byte before the six of an
// accepted login. Every one leaves the controller unconnected, sets RemoteTimeoutCount to 7 and
// turns outOn on.
TEST_F(RemoteSession, ShortOrRefusedLoginIsAnotherProtocol) {
  for (const std::string data : {"00", "FF", "FF30012C01", "0030012C0102", ""}) {
    RemoteState = remote::kRemoteLogin;
    RemoteTimeoutCount = 0;
    outOn = false;
    ReplyData(data);
    EXPECT_EQ(RemoteTimeoutCount, 7) << data;
    EXPECT_TRUE(outOn) << data;
    EXPECT_EQ(ControllerConnected.load(), 0) << data;
  }
}

// In the key-off wait an FF reply drops the connection, shows the waiting text and sends LOGIN
// again without leaving the key-off state.
TEST_F(RemoteSession, KeyOffWaitLogsInAgain) {
  RemoteState = remote::kRemoteKeyOff;
  ControllerConnected.store(1);
  ReplyData("FF");
  EXPECT_EQ(ControllerConnected.load(), 0);
  EXPECT_EQ(conLabel, std::string(BuiltInLanguageText(TxtWaitingKeyOff)));
  EXPECT_EQ(PendingPayload(), "LOGIN");
  EXPECT_EQ(RemoteState, remote::kRemoteKeyOff);
}

// The first R1 reply brings a name the session does not hold yet, so the lists are dropped; the
// second repeats the same name and must touch nothing. The packed name shows as its four letters
// padded with blanks to 18 characters.
TEST_F(RemoteSession, AnotherNameDropsTheListsAndTheSameNameNothing) {
  std::string trouble;
  // The hook keeps the last name it was given; an empty string after the second reply shows it was
  // not called.
  RemoteViewHooks().SelectTroubleFile = [&](const std::string& name) { trouble = name; };
  ParametersLoaded.store(1);
  RemoteState = remote::kRemoteName;
  Reply(Framed("R1" + kRemotePackedName));
  EXPECT_EQ(nameLabel, "AB C" + std::string(14, ' '));
  EXPECT_EQ(trouble, "AB C" + std::string(14, ' '));
  EXPECT_EQ(ParametersLoaded.load(), 0);
  EXPECT_EQ(alarmLogCleared, 1);
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);

  // The markers are reset so that any change made by the repeated name would show.
  ParametersLoaded.store(1);
  trouble.clear();
  RemoteState = remote::kRemoteName;
  Reply(Framed("R1" + kRemotePackedName));
  EXPECT_EQ(ParametersLoaded.load(), 1);
  EXPECT_EQ(alarmLogCleared, 1);
  EXPECT_TRUE(trouble.empty());
}

// The first byte is the alarm code and the next two the hours: 04D2 is 1234, hence "1234 h". Codes
// below 100 show their table name and poll with "5". Codes 100 to 159 leave the label alone and
// send nothing. From 160 on, the session asks for the text with "6".
TEST_F(RemoteSession, StatusRepliesShowTheAlarmByItsCode) {
  // One status reply with the label, next payload and state the test expects after it.
  struct Case {
    const char* data;
    std::string label;  // "-" = unchanged
    const char* next;
    std::int8_t state;
  } cases[] = {
      {"0004D2", "", "5", remote::kRemoteIdle},
      {"2A04D2", TogliVuoti(AlarmNameTable[42]), "5", remote::kRemoteIdle},
      {"6304D2", TogliVuoti(AlarmNameTable[99]), "5", remote::kRemoteIdle},
      {"6404D2", "-", "", remote::kRemoteIdle},  // 100: the first code without a name
      {"8204D2", "-", "", remote::kRemoteIdle},
      {"9F04D2", "-", "", remote::kRemoteIdle},
      {"A004D2", "-", "6", remote::kRemoteAlarmText},  // 160: the first with a text of its own
      {"C804D2", "-", "6", remote::kRemoteAlarmText},
  };
  for (const Case& c : cases) {
    RemoteState = remote::kRemoteIdle;
    RemoteIdleCount = 0;
    // Preset so a label the reply does not touch is seen as "-".
    alarmText = "-";
    ReplyData(c.data);
    EXPECT_EQ(hLabel, "1234 h") << c.data;
    EXPECT_EQ(alarmText, c.label) << c.data;
    EXPECT_EQ(PendingPayload(), c.next) << c.data;
    EXPECT_EQ(RemoteState, c.state) << c.data;
  }
  // Pins the exact text of entry 42, trailing blank included, so a change to the table shows up
  // here.
  EXPECT_EQ(TogliVuoti(AlarmNameTable[42]), "DIR CONT. OPEN ");
  // Code 200: its text comes packed.
  Reply(Framed("R6" + kRemotePackedName));
  // The last case was C8 (200); its R6 reply fills alarmText, sets the current code to 200 and
  // returns to idle.
  EXPECT_EQ(alarmText, "AB C" + std::string(14, ' '));
  EXPECT_EQ(CurrentAlarmCode.load(), 200);
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
}

// The help hook answers true only for code 42, so the replies for 2A, 2B and 00 must make the
// button visible, hidden and hidden, in that order.
TEST_F(RemoteSession, TroubleshootingButtonFollowsTheAlarmsHelp) {
  std::vector<bool> visible;
  RemoteViewHooks().TrbButtonVisible = [&](bool v) { visible.push_back(v); };
  RemoteViewHooks().FindAlarmHelp = [](std::int32_t code) { return code == 42; };
  for (const char* data : {"2A0000", "2B0000", "000000"}) {
    RemoteState = remote::kRemoteIdle;
    ReplyData(data);
  }
  EXPECT_EQ(visible, (std::vector<bool>{true, false, false}));
}

TEST_F(RemoteSession, TenCharacterNotAvailableReplyAndTheTenthPollIdentifyAgain) {
  RemoteState = remote::kRemoteIdle;
  HourMeter.store(99);
  ReplyData("EE");  // 10 characters with the not-available byte
  EXPECT_EQ(HourMeter.load(), 0);
  EXPECT_EQ(hLabel, "0 h");
  EXPECT_EQ(PendingPayload(), "LOGIN");
  EXPECT_EQ(RemoteState, remote::kRemoteLogin);
  // "EE" with hours is an alarm code like any other.
  RemoteState = remote::kRemoteIdle;
  // EE is 238, at or above 160, so once the hours follow it asks for the alarm text like any such
  // code.
  ReplyData("EE0001");
  EXPECT_EQ(PendingPayload(), "6");

  // From a count of zero, nine idle polls each ask for status with "5"; the tenth sends LOGIN and
  // puts the count back to 0.
  RemoteIdleCount = 0;
  for (int poll = 1; poll <= 9; ++poll) {
    RemoteState = remote::kRemoteIdle;
    ReplyData("000001");
    EXPECT_EQ(PendingPayload(), "5") << poll;
  }
  RemoteState = remote::kRemoteIdle;
  ReplyData("000001");
  EXPECT_EQ(PendingPayload(), "LOGIN");
  EXPECT_EQ(RemoteIdleCount, 0);
}

// Start callback for the dispatch tests. It records the operation being started, then ends it at
// once, so the next idle reply is free to dispatch the next bit.
std::vector<std::uint16_t> g_remoteStarted;
void RecordRemoteStartAndEnd() {
  g_remoteStarted.push_back(CurrentOperation.load());
  remote::EndOperation();
}

// Seven idle replies serve the pending bits one at a time. The test expects RemoteIdleCount to be
// 10 after each of the five replies that start an operation, and 1 after the two that follow, when
// only the unserved MotorData bit is left.
TEST_F(RemoteSession, DispatchTakesOneBitPerIdleReplyInItsOrder) {
  g_remoteStarted.clear();
  for (std::uint16_t op : {Op::ReceiveParExt, Op::ReceiveAllExt, Op::ReadParameterList, Op::ReadLogbook})
    remote::RegisterOperation(op, &RecordRemoteStartAndEnd);
  // The third argument runs before the start callback, as the 1000 recorded ahead of
  // ReadTesterList shows.
  remote::RegisterOperation(Op::ReadTesterList, &RecordRemoteStartAndEnd, [] { g_remoteStarted.push_back(1000); });
  // Registered with no start callback, so its bit is never cleared from PendingRequests.
  remote::RegisterOperation(Op::MotorData, nullptr);  // an operation this program does not serve
  PendingRequests.store(Req::ReadLogbook | Req::ReadParameterList | Req::ReceiveAllExt | Req::ReceiveParExt |
                        Req::ReadTesterList | Req::SendStoredPassword | Req::MotorData);
  for (int reply = 0; reply < 7; ++reply) {
    RemoteState = remote::kRemoteIdle;
    ReplyData("000000");
    EXPECT_EQ(RemoteIdleCount, reply < 5 ? 10 : 1) << reply;
    RemoteIdleCount = 0;
  }
  EXPECT_EQ(g_remoteStarted, (std::vector<std::uint16_t>{Op::ReceiveParExt, Op::ReceiveAllExt, Op::ReadParameterList, 1000,
                                                   Op::ReadTesterList, Op::ReadLogbook}));
  // 0x1000 is dropped; the bit of an operation not served stays asked for.
  EXPECT_EQ(PendingRequests.load(), Req::MotorData);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

// Every bit the remote protocol serves, all pending at once.
TEST_F(RemoteSession, DispatchOrderOfEveryServedBit) {
  // Each request bit with the operation it starts, listed in the order the dispatch is expected to
  // take them.
  const struct {
    RequestBit bit;
    OperationCode op;
  } order[] = {
      {Req::ReceiveParExt, Op::ReceiveParExt},   {Req::ReceiveAllExt, Op::ReceiveAllExt},
      {Req::ReadParameterList, Op::ReadParameterList}, {Req::EndParameterEditing, Op::EndParameterEditing},
      {Req::ReadTesterList, Op::ReadTesterList}, {Req::TesterLiveValues, Op::TesterLiveValues},
      {Req::ReadLogbook, Op::ReadLogbook},       {Req::AcceleratorRange, Op::AcceleratorRange},
      {Req::MotorData, Op::MotorData},           {Req::RamCells, Op::RamCells},
      {Req::ClearLogbook, Op::ClearLogbook},     {Req::EepromCell, Op::EepromCell},
      {Req::ReadHourMeter2, Op::ReadHourMeter2}, {Req::WriteHourMeter2, Op::WriteHourMeter2},
      {Req::ReadParameterChecksum, Op::ReadParameterChecksum}, {Req::ReadSerialNumber, Op::ReadSerialNumber},
  };
  g_remoteStarted.clear();
  // SendStoredPassword is pending too; it starts nothing, so it never shows up in the expected
  // list.
  std::uint32_t all = Req::SendStoredPassword;
  std::vector<std::uint16_t> expected;
  for (const auto& o : order) {
    remote::RegisterOperation(o.op, &RecordRemoteStartAndEnd);
    all |= o.bit;
    expected.push_back(o.op);
  }
  PendingRequests.store(all);
  // One reply more than there are operations, so that the final check can see every bit, the
  // password bit included, cleared.
  for (std::size_t reply = 0; reply <= std::size(order); ++reply) {
    RemoteState = remote::kRemoteIdle;
    ReplyData("000000");
  }
  EXPECT_EQ(g_remoteStarted, expected);
  EXPECT_EQ(PendingRequests.load(), 0u);
}

// An operation with no served state is answered like an idle poll; because the idle count already
// stands at 10, that reply sends LOGIN.
TEST_F(RemoteSession, AnOperationNotServedIsAnsweredAsIdle) {
  CurrentOperation.store(Op::TorqueMap);
  RemoteState = remote::kRemoteIdle;
  ReplyData("000000");
  EXPECT_EQ(PendingPayload(), "LOGIN");  // the count stands at 10: identify again
  // A state no unit serves ends the operation instead of falling silent.
  RemoteState = 7;
  ReplyData("000000");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(PendingPayload(), "5");
}

// SendAfterO sends "O" and parks the request. The next reply, even an empty one, sends the parked
// payload and moves to the state given, 10. An end-editing reply of 00 then ends the operation and
// resumes polling.
TEST_F(RemoteSession, ParkedRequestGoesAfterTheO) {
  remote::SendAfterO("B0102", 10);
  EXPECT_EQ(PendingPayload(), "O");
  EXPECT_EQ(RemoteState, remote::kRemoteParked);
  ReplyData("");
  EXPECT_EQ(PendingPayload(), "B0102");
  EXPECT_EQ(RemoteState, 10);
  RemoteState = remote::kRemoteEndEditing;
  CurrentOperation.store(Op::EndParameterEditing);
  ReplyData("00");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(PendingPayload(), "5");
}

// The four bytes form two words, with the low word first: 00010000 gives 1, 01000000 gives 0x0100
// = 256, and 00000001 puts 1 in the high word, giving 65536. An EE first byte shows "(hidden)",
// which is also shown while the request "\x7C" waits for its reply.
TEST_F(RemoteSession, SerialNumberBytesComeLowWordFirst) {
  struct Case {
    const char* data;
    const char* shown;
  } cases[] = {
      {"00010000", "1"},       {"01000000", "256"},         {"00000001", "65536"},
      {"00000100", "16777216"}, {"FFFFFFFF", "4294967295"}, {"EE000000", "(hidden)"},
  };
  for (const Case& c : cases) {
    PendingRequests.store(Req::ReadSerialNumber);
    RemoteState = remote::kRemoteIdle;
    ReplyData("000000");
    EXPECT_EQ(PendingPayload(), "\x7C");
    EXPECT_EQ(serial, "(hidden)");
    ReplyData(c.data);
    EXPECT_EQ(serial, c.shown) << c.data;
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    EXPECT_EQ(PendingPayload(), "5");
  }
}

// Same low-word-first order: 12340000 is 0x1234, shown as eight hex digits.
TEST_F(RemoteSession, ChecksumIsShownAsEightDigits) {
  PendingRequests.store(Req::ReadParameterChecksum);
  RemoteState = remote::kRemoteIdle;
  ReplyData("000000");
  EXPECT_EQ(PendingPayload(), "\x7E");
  ReplyData("12340000");
  EXPECT_EQ(checksum, "00001234");
  EXPECT_EQ(ParamChecksum.load(), 0x1234);
}

// The read uses "J", and 00003039 is read high first as 12345. With a value of 7, the write
// payload is "K0000000007". hourMeterClosed counts closings: the 00 write reply, the refused 01
// write and the EE read each add one, which brings it to 3. The last two also raise a message box.
TEST_F(RemoteSession, SecondHourMeterIsReadAndWritten) {
  PendingRequests.store(Req::ReadHourMeter2);
  RemoteState = remote::kRemoteIdle;
  ReplyData("000000");
  EXPECT_EQ(PendingPayload(), "J");
  ReplyData("00003039");
  EXPECT_EQ(HourMeter2Value, 12345u);
  EXPECT_EQ(hourMeter2, "12345");
  EXPECT_EQ(hourMeterClosed, 0);

  PendingRequests.store(Req::WriteHourMeter2);
  RemoteState = remote::kRemoteIdle;
  ReplyData("000000");
  EXPECT_EQ(PendingPayload(), "K0102030405");
  ReplyData("00");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(hourMeterClosed, 1);

  HourMeter2Value = 7;
  PendingRequests.store(Req::WriteHourMeter2);
  RemoteState = remote::kRemoteIdle;
  ReplyData("000000");
  EXPECT_EQ(PendingPayload(), "K0000000007");
  ReplyData("01");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::string(BuiltInLanguageText(TxtInhibited)));

  PendingRequests.store(Req::ReadHourMeter2);
  RemoteState = remote::kRemoteIdle;
  ReplyData("000000");
  ReplyData("EE");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], std::string(BuiltInLanguageText(TxtNotSupported)));
  EXPECT_EQ(hourMeterClosed, 3);
  EXPECT_EQ(PendingPayload(), "5");
}

// Unlike the serial number, the bytes run highest first: 0001869F is 99999, and 01000000 is
// 16777216.
TEST_F(RemoteSession, SecondHourMeterTakesAllFourBytesHighFirst) {
  const struct {
    const char* data;
    std::uint32_t value;
  } cases[] = {{"0001869F", 99999}, {"00010000", 65536}, {"01000000", 16777216}, {"12345678", 0x12345678}};
  for (const auto& c : cases) {
    PendingRequests.store(Req::ReadHourMeter2);
    RemoteState = remote::kRemoteIdle;
    ReplyData("000000");
    ASSERT_EQ(PendingPayload(), "J");
    ReplyData(c.data);
    EXPECT_EQ(HourMeter2Value, c.value) << c.data;
    EXPECT_EQ(hourMeter2, std::to_string(c.value)) << c.data;
  }
}

// Every state fed short, empty, non-hex and extreme replies: nothing is read
// or written out of bounds (the sanitizers watch), and at most one message
// goes out per reply, only on the request identifier.
TEST_F(RemoteSession, EveryStateSurvivesBadReplies) {
  // Empty, truncated, non-hex, all-FF and all-zero payloads, plus malformed framing.
  const std::string replies[] = {
      Framed(""),
      Framed("R"),
      Framed("R?"),
      Framed("R?ZZ"),
      Framed("R?FFFFFFFFFFFF"),
      Framed(std::string("R?") + std::string(12, '\xFF')),
      Framed(std::string("R?") + std::string(12, '\0')),
      "::" + Framed("R?00").substr(1),
      ":FF;",
      ";",
  };
  // Every state the tests use, along with 7, -1 and other values that no unit may serve.
  const std::int8_t states[] = {0, 1, 2, 3, 4, 7, 18, 19, 41, 42, 54, 55, 60, -1, 63};
  for (std::int8_t state : states) {
    for (const std::string& reply : replies) {
      // Each reply is tried with nothing pending and with every request bit set.
      for (std::uint32_t pending : {0u, 0xFFFFFFFFu}) {
        PendingRequests.store(pending);
        CurrentOperation.store(Op::None);
        RemoteState = state;
        // A saved message and state are preset, so any state that resends them has something to
        // send.
        RemoteSavedTx = "5";
        RemoteSavedState = 3;
        sent.clear();
        Reply(reply);
        const auto frames = SendPending();
        // The reply's one message may take several frames; the test allows up to five.
        EXPECT_LE(frames.size(), 5u);
        for (const CanFrame& f : frames) EXPECT_EQ(f.identifier, kRequestId);
        // A second call returns nothing, so no other message was queued behind the first.
        EXPECT_TRUE(SendPending().empty());
      }
    }
  }
}

}  // namespace
