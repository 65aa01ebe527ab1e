// Framing, segments, intake and time-outs of the remote protocol, tick by tick.

#include <gtest/gtest.h>

#include "tests/core/remote/remote_fixture.h"

namespace {

using test::Framed;

// Fixture that drives the transport directly: MkMsg builds a frame, SendPending and the timer
// ticks move segments out, and Arrive and Reply feed frames in.
class RemoteTransport : public test::RemoteByHand {};

// Segment text sits in data bytes 2 to 5. Byte 0 is 4 and byte 1 is the segment index.
std::string SegmentChars(const CanFrame& f) {
  std::string text;
  for (int i = 2; i < 6; ++i) text += static_cast<char>(f.data[i]);
  return text;
}

// The checksum is 255 minus the low byte of the character sum after ':'. For "015" the sum is
// 0x30+0x31+0x35 = 150, and 255-150 = 105 = "69".
TEST_F(RemoteTransport, PayloadFiveGoesAsFiveSegmentsWithStaleBytes) {
  // The opening frame left 2, 0, address in the record; d6 and d7 hold old bytes.
  RemoteTxCanFrame.data[2] = 0x45;
  RemoteTxCanFrame.data[6] = 0xAA;
  RemoteTxCanFrame.data[7] = 0xBB;
  // Every message goes out as five segments. Each segment rewrites only the characters left to
  // send, so after "9;" the bytes "56" from the previous segment remain.
  MkMsg("5");
  EXPECT_EQ(RemoteTxFrame, ":01569;");
  EXPECT_EQ(RemoteTxLength, 1);
  const auto frames = SendPending();
  ASSERT_EQ(frames.size(), 5u);
  const char* expected[] = {"0156", "9;56", "9;56", "9;56", "9;56"};
  for (std::size_t s = 0; s < 5; ++s) {
    EXPECT_EQ(frames[s].identifier, 0x7E0u);
    EXPECT_EQ(frames[s].length, 8);
    EXPECT_EQ(frames[s].data[0], 4);
    EXPECT_EQ(frames[s].data[1], s);
    EXPECT_EQ(SegmentChars(frames[s]), expected[s]) << s;
    EXPECT_EQ(frames[s].data[6], 0xAA);
    EXPECT_EQ(frames[s].data[7], 0xBB);
  }
  EXPECT_EQ(RemoteFramePending.load(), 0);
  EXPECT_TRUE(outOn);
  EXPECT_TRUE(RemoteTxFrame.empty());
  EXPECT_EQ(RemoteLastTxFrame, ":01569;");
  // Once the five segments are sent, RemoteTxFrame is empty, and a copy stays in RemoteLastTxFrame
  // for retransmission.
  EXPECT_TRUE(SendPending().empty());  // nothing more until the next message
}

TEST_F(RemoteTransport, FifteenCharactersFillTheSegmentsAndSixteenLoseTheEnd) {
  // Fifteen characters fill the twenty segment characters exactly. For "0F" plus A..O the sum is
  // 1198, whose low byte 174 gives 255-174 = 81 = "51".
  MkMsg("ABCDEFGHIJKLMNO");
  EXPECT_EQ(RemoteTxFrame, ":0FABCDEFGHIJKLMNO51;");
  SendPending();
  EXPECT_EQ(LastSentText(), "0FABCDEFGHIJKLMNO51;");
  // Sixteen characters make 21 to send, so the closing ";" never leaves.
  MkMsg("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(RemoteTxFrame, ":10ABCDEFGHIJKLMNOP16;");
  SendPending();
  EXPECT_EQ(LastSentText(), "10ABCDEFGHIJKLMNOP16");
}

TEST_F(RemoteTransport, AFailedSendRepeatsTheSegmentAndANewMessageReplacesTheOld) {
  MkMsg("1");
  MkMsg("5");  // before the first segment: replaces it
  // A failed send leaves RemoteTxSegment at 0, so the next tick sends segment 0 again.
  failSends = 1;
  remote::TxTimerTick();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(RemoteTxSegment, 0);
  SendPending();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(SegmentChars(sent[0]), "0156");
  EXPECT_EQ(sent[4].data[1], 4);
}

// The position is counted from 1 past the last leading ':'. It is set even when the check fails.
// Hex digits are summed as the characters themselves, so lowercase digits in the body change the
// sum, while the checksum digits are read in either case. ":009F;" passes because 255-96 = 0x9F.
TEST_F(RemoteTransport, CheckRemoteFrameTable) {
  struct Case {
    std::string text;
    bool ok;
    std::int32_t position;
  } cases[] = {
      {":08R50004D2D6;", true, 2},
      {":08R50004d2d6;", false, 2},  // the digits count in either case, so the sum differs
      {":08R50004D2d6;", true, 2},
      {"::08R50004D2D6;", true, 3},
      {":::08R50004D2D6;", true, 4},
      {":09R50004D2D6;", false, 2},  // promises more than the text holds
      {":08R50004D2D7;", false, 2},
      {":08R50004D2D", false, 2},
      {":08R50004D2", false, 2},
      {":", false, 2},
      {"::", false, 3},
      {"", false, 2},
      {":0", false, 2},
      {":FFxx;", false, 2},
      {":009F;", true, 2},
      {":00FF;", false, 2},
  };
  // CheckRemoteFrame, RemoteRxPos and CheckedRemoteFramePosition must agree for every case.
  for (const Case& c : cases) {
    RemoteRxFrame = c.text;
    EXPECT_EQ(CheckRemoteFrame(), c.ok) << c.text;
    EXPECT_EQ(RemoteRxPos, c.position) << c.text;
    EXPECT_EQ(CheckedRemoteFramePosition(c.text) != 0, c.ok) << c.text;
  }
  EXPECT_EQ(RemoteFrameText("5"), ":01569;");
  EXPECT_EQ(Framed("R50004D2"), ":08R50004D2D6;");
}

TEST_F(RemoteTransport, AssemblyDropsTextAfterTheEndAndReportsALostSegment) {
  // Text after ";" is dropped.
  Arrive(":02R11A;xyzabc");
  ASSERT_EQ(RemoteFrameReceived.load(), 1);
  EXPECT_EQ(RemoteRxText().text, ":02R11A;");
  RemoteFrameReceived.store(0);
  // Segment 2 lost: an error even though the ";" came in segment 1.
  Arrive(":02R11A;", 2);
  ASSERT_EQ(RemoteFrameReceived.load(), 1);
  EXPECT_EQ(RemoteRxText().segmentError, 1);
  txOn = outOn = true;
  // The receive timer reports 1200 and stops both the send and the reply timers.
  remote::RxTimer1Tick();
  EXPECT_EQ(errors, std::vector<int>{1200});
  EXPECT_FALSE(txOn);
  EXPECT_FALSE(outOn);
  // Further segments are ignored until the next ready frame.
  Arrive(":02R11A;");
  EXPECT_EQ(RemoteFrameReceived.load(), 0);
  // A frame with identifier 0x7E8, length 1 and byte 2 re-arms intake and marks a frame pending.
  CanFrame ready;
  ready.identifier = 0x7E8;
  ready.length = 1;
  ready.data[0] = 2;
  EXPECT_TRUE(RemoteFrameArrived(ready));
  EXPECT_EQ(RemoteFramePending.load(), 1);
  Arrive(":02R11A;");
  EXPECT_EQ(RemoteFrameReceived.load(), 1);
  EXPECT_EQ(RemoteRxText().segmentError, 0);
}

TEST_F(RemoteTransport, ATextWithoutEndIsIgnoredAndTheTimerKeepsRunning) {
  RemoteState = remote::kRemoteIdle;
  outOn = true;
  // A reply with no closing ";" is not handled: the reply timer keeps running and nothing is
  // queued.
  Reply(":08R50004D2D6");
  EXPECT_TRUE(outOn);
  EXPECT_TRUE(RemoteTxFrame.empty());
  Reply("");
  EXPECT_TRUE(outOn);
}

TEST_F(RemoteTransport, FourBadChecksumsAreRetransmittedAndTheFifthOpensThePrompt) {
  RemoteState = remote::kRemoteIdle;
  MkMsg("5");
  SendPending();
  const std::string bad = ":08R50004D2D7;";
  // Each of the first four bad checksums bumps RemoteChecksumRetries and resends the last frame.
  for (int retry = 1; retry <= 4; ++retry) {
    Reply(bad);
    EXPECT_EQ(RemoteChecksumRetries, retry);
    const auto again = SendPending();
    ASSERT_EQ(again.size(), 5u) << retry;
    EXPECT_EQ(LastSentText().substr(0, 6), "01569;");
  }
  // The operation completes on a good reply: the status poll goes on.
  Reply(Framed("R50004D2"));
  // A good reply resets the retry count. Its 0x04D2 is shown as "1234 h".
  EXPECT_EQ(RemoteChecksumRetries, 0);
  EXPECT_EQ(hLabel, "1234 h");
  EXPECT_EQ(PendingPayload(), "5");
  SendPending();
  for (int retry = 1; retry <= 4; ++retry) {
    Reply(bad);
    SendPending();
  }
  Reply(bad);  // the fifth
  EXPECT_TRUE(SendPending().empty());
  EXPECT_TRUE(outOn);
  // The fifth bad checksum sends nothing and sets the timeout count to 4, so the next tick opens
  // the prompt.
  EXPECT_EQ(RemoteTimeoutCount, 4);
  remote::OutTimerTick();
  EXPECT_EQ(prompts, 1);
  EXPECT_FALSE(outOn);
  EXPECT_EQ(RemoteTimeoutCount, 0);
}

// Three silent ticks pass; the fourth opens the prompt. ForceRemoteProt is set back from
// SavedForceRemoteProt, recording stops and CustDef closes, all without an error code.
TEST_F(RemoteTransport, SilenceOpensThePromptAtTheFourthTick) {
  bool forced = true;
  RemoteViewHooks().RestoreForceRemoteProt = [&](bool force) { forced = force; };
  int recordingStopped = 0, custDefClosed = 0;
  RemoteViewHooks().StopTesterRecording = [&] { ++recordingStopped; };
  RemoteViewHooks().CloseCustDef = [&] { ++custDefClosed; };
  SavedForceRemoteProt = 0;
  MkMsg("5");
  SendPending();
  for (int tick = 1; tick <= 3; ++tick) {
    remote::OutTimerTick();
    EXPECT_EQ(prompts, 0) << tick;
  }
  remote::OutTimerTick();
  EXPECT_EQ(prompts, 1);
  EXPECT_FALSE(forced);
  EXPECT_FALSE(outOn);
  EXPECT_EQ(recordingStopped, 1);
  EXPECT_EQ(custDefClosed, 1);
  EXPECT_TRUE(errors.empty());
}

// With an EEPROM clear pending, the second silent tick raises error 1000 and clears the request
// and both loaded flags. No prompt opens.
TEST_F(RemoteTransport, SilenceAfterAnEepromClearDisconnectsAtTheSecondTick) {
  EepClearRequest = 1;
  ParametersLoaded.store(1);
  TesterLoaded.store(1);
  MkMsg("5");
  SendPending();
  remote::OutTimerTick();
  EXPECT_TRUE(errors.empty());
  remote::OutTimerTick();
  EXPECT_EQ(errors, std::vector<int>{1000});
  EXPECT_EQ(EepClearRequest, 0);
  EXPECT_EQ(ParametersLoaded.load(), 0);
  EXPECT_EQ(TesterLoaded.load(), 0);
  EXPECT_FALSE(outOn);
  EXPECT_EQ(prompts, 0);
}

TEST_F(RemoteTransport, ARefusedLoginReportsAnotherProtocolAtTheNextTick) {
  RemoteState = remote::kRemoteLogin;
  // A refused log-in sets the count to 7, so the next tick reaches 8 and reports the
  // other-protocol box.
  ReplyData("00");
  EXPECT_TRUE(outOn);
  EXPECT_EQ(RemoteTimeoutCount, 7);
  EXPECT_TRUE(SendPending().empty());
  remote::OutTimerTick();
  EXPECT_EQ(RemoteTimeoutCount, 8);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::string(BuiltInLanguageText(TxtDifferentProtocol)));
  EXPECT_EQ(conLabel, std::string(BuiltInLanguageText(TxtNotConnected)));
  EXPECT_EQ(lamp, Lamp::Red);
  EXPECT_EQ(errors, std::vector<int>{1000});
  EXPECT_FALSE(outOn);
}

// PrepareLogin queues "LOGIN" without marking it pending and clears received frames.
// StartReplyTimer zeros both counters. With EepClearRequest set, the state becomes kRemoteKeyOff
// instead of kRemoteLogin.
TEST_F(RemoteTransport, TheHandOverCountsTheWaitAfresh) {
  RemoteTimeoutCount = 8;  // left by a refused log-in
  RemoteChecksumRetries = 3;
  EepClearRequest = 0;
  RemoteFrameReceived.store(1);
  remote::PrepareLogin();
  EXPECT_EQ(RemoteTxFrame, Framed("LOGIN"));
  EXPECT_EQ(RemoteFramePending.load(), 0);  // waits for the ready frame
  EXPECT_EQ(RemoteFrameReceived.load(), 0);
  EXPECT_EQ(RemoteState, remote::kRemoteLogin);
  remote::StartReplyTimer();
  EXPECT_TRUE(outOn);
  EXPECT_EQ(RemoteTimeoutCount, 0);
  EXPECT_EQ(RemoteChecksumRetries, 0);
  EepClearRequest = 1;
  remote::PrepareLogin();
  EXPECT_EQ(RemoteState, remote::kRemoteKeyOff);
}

// Reply "01" in state 42 opens a modal box. While the box is open, ticks send nothing, take no
// reply and count no timeout.
TEST_F(RemoteTransport, TimersDoNothingWhileAModalBoxWaits) {
  // Writing the second hour meter is refused: the warning box is modal.
  HourMeter2Value = 12345;
  RemoteState = 42;
  CurrentOperation.store(Op::WriteHourMeter2);
  int framesInsideBox = -1;
  bool replyTakenInsideBox = true;
  insideBox = [&] {
    const std::size_t before = sent.size();
    Arrive(Framed("R50004D2"));
    for (int i = 0; i < 10; ++i) {
      remote::TxTimerTick();
      remote::RxTimer1Tick();
      remote::OutTimerTick();
    }
    framesInsideBox = static_cast<int>(sent.size() - before);
    replyTakenInsideBox = RemoteFrameReceived.load() == 0;
  };
  ReplyData("01");
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(framesInsideBox, 0);
  EXPECT_FALSE(replyTakenInsideBox);
  EXPECT_EQ(RemoteTimeoutCount, 0);
  EXPECT_EQ(SendPending().size(), 5u);  // after the box the "5" goes
}

// GoIdle(true) clears DefaultAskedByUser and returns to the status poll. GoIdle(false) calls the
// DefaultTableValid hook and sets ConnectionState to kStateIdle.
TEST_F(RemoteTransport, GoIdleReturnsToTheStatusPoll) {
  DefaultAskedByUser = 1;
  CurrentOperation.store(Op::DownloadDefaultTable);
  RemoteState = 58;
  remote::GoIdle(true);
  EXPECT_EQ(DefaultAskedByUser, 0);
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(PendingPayload(), "5");

  int valid = 0;
  RemoteViewHooks().DefaultTableValid = [&] { ++valid; };
  CurrentOperation.store(Op::DownloadDefaultTable);
  remote::GoIdle(false);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

}  // namespace
