// The simulated controller's SDO server, driven by frames written by hand as
// the PC sends them, answers checked byte for byte.

#include <gtest/gtest.h>

#include "tests/sim/sim_bench.h"

namespace {

using simtest::Abort;
using simtest::Bytes;
using simtest::SimBench;

TEST(SimHandshake, AnswerWordsWorkedByHand) {
  // Key 0x1021, challenge low byte 0x01: the byte shifts up unchanged until
  // bit 15 (0x8000 ^ 0x1021 = 0x9021), one more shift gives 0x2042.
  EXPECT_EQ(sim::HandshakeAnswerWord(0xAB01, 0x1021), 0x2042);
  // Low byte 0x80: 0x9021 after the second step, then 0x2042, 0x4084,
  // 0x8108^0x1021 = 0x9129, 0x2252, 0x44A4, 0x8948^0x1021 = 0x9969, 0x32D2, 0x65A4.
  EXPECT_EQ(sim::HandshakeAnswerWord(0xCD80, 0x1021), 0x65A4);
  // Only the challenge's low byte and the key's low 16 bits count.
  EXPECT_EQ(sim::HandshakeAnswerWord(0x0001, 0xFFFF1021), 0x2042);
  // No key: the byte is shifted out.
  EXPECT_EQ(sim::HandshakeAnswerWord(0x12FF, 0), 0x0000);
  EXPECT_EQ(sim::HandshakeCrcStep(0, 0x81, 0x1021), 0x0081);
}

TEST(SimHandshake, GrantsTheLevelWhoseKeyMatches) {
  SimBench bench;
  // Before any handshake no level is granted, which shows as -1.
  EXPECT_EQ(bench.Sim().State(0).grantedLevel, -1);
  bench.Grant();
  EXPECT_EQ(bench.Sim().State(0).grantedLevel, 1);

  // Level 3's key (0xFFFF8005, of which 0x8005 counts), by the routine checked above.
  const std::uint16_t a = sim::HandshakeAnswerWord(0xAB01, 0x8005);
  const std::uint16_t b = sim::HandshakeAnswerWord(0xCD80, 0x8005);
  // The challenge read of 0x3200 sub 0 is answered with 0x43, four data bytes. The challenge holds
  // 0xAB01 then 0xCD80, low byte first, as the reads in OlderFamilyRefusesTheNewerObjects show;
  // hence the two words a and b.
  ASSERT_EQ(bench.Ask({0x40, 0x00, 0x32, 0x00})->at(0), 0x43);
  // The answer goes as an expedited write (0x22) to sub 1, each word low byte first, and 0x60
  // acknowledges it.
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x32, 0x01, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
                       static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8)}),
            (Bytes{0x60, 0x00, 0x32, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Sim().State(0).grantedLevel, 3);
}

TEST(SimHandshake, NoKeyAnswerGrantsLevelZero) {
  SimBench bench;
  ASSERT_EQ(bench.Ask({0x40, 0x00, 0x32, 0x00})->at(0), 0x43);
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x32, 0x01, 0, 0, 0, 0}), (Bytes{0x60, 0x00, 0x32, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Sim().State(0).grantedLevel, 0);
}

TEST(SimHandshake, WrongAnswerIsRefusedAndEndsTheGrant) {
  SimBench bench;
  bench.Grant();
  ASSERT_EQ(bench.Ask({0x40, 0x00, 0x32, 0x00})->at(0), 0x43);
  // The right first word, a wrong second one.
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x32, 0x01, 0x42, 0x20, 0xA5, 0x65}), Abort(0x3200, 1, 0x08000020));
  // A refused answer also takes away the level that Grant gave.
  EXPECT_EQ(bench.Sim().State(0).grantedLevel, -1);
  EXPECT_EQ(bench.Sim().State(0).handshakesRefused, 1u);
  // An answer without a challenge before it is refused too.
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x32, 0x01, 0x42, 0x20, 0xA4, 0x65}), Abort(0x3200, 1, 0x08000020));
  // Nothing but the open objects without a grant.
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x32, 0x00}), Abort(0x3201, 0, 0x08000021));
}

TEST(SimSdoServer, IdentificationAsThePcAsksForIt) {
  SimBench bench;
  struct Case {
    const char* what;
    Bytes request;
    Bytes answer;
  };
  // These objects are answered without a grant. In the first two replies, byte 6 is the low byte
  // of the configured capabilities: 0x17 here, 0x07 for the older family below.
  const std::vector<Case> open = {
      {"release and capabilities", {0x40, 0x00, 0x33, 0x01, 0, 0, 0, 0}, {0x43, 0x00, 0x33, 0x01, 104, 0, 0x17, 0}},
      {"older object too", {0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0}, {0x43, 0x70, 0x1F, 0x01, 104, 0, 0x17, 0}},
      {"motor tuning probe", {0x40, 0x10, 0x31, 0x00, 0, 0, 0, 0}, {0x43, 0x10, 0x31, 0x00, 0, 0, 0, 0}},
      {"calibration probe (0x43 upload)", {0x43, 0xE0, 0x5F, 0x04, 0, 0, 0, 0}, {0x43, 0xE0, 0x5F, 0x04, 0, 0, 0, 0}},
      {"scan", {0x40, 0x73, 0x1F, 0x01, 0, 0, 0, 0}, {0x43, 0x73, 0x1F, 0x01, 'K', 'O', 'V', 'O'}},
  };
  for (const Case& c : open) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bench.Ask(c.request), c.answer);
  }
  bench.Grant();
  // Both 4-byte and 8-byte requests are accepted. Ratings 48 and 300 come low byte first (300 =
  // 0x012C), then hour meter 1234 as 0xD2 0x04, then scales 2 and 3. An alarm code of 300 goes in
  // bytes 4-5 with sub-index 0.
  const std::vector<Case> granted = {
      {"ratings, 4-byte request", {0x40, 0x02, 0x32, 0x01}, {0x43, 0x02, 0x32, 0x01, 48, 0, 0x2C, 0x01}},
      {"hour meter and scales", {0x40, 0x02, 0x32, 0x02}, {0x43, 0x02, 0x32, 0x02, 0xD2, 0x04, 2, 3}},
      {"current alarm", {0x40, 0x03, 0x10, 0x01, 0, 0, 0, 0}, {0x43, 0x03, 0x10, 0x01, 0, 0, 120, 0}},
      {"alarm text, 8-bit code", {0x40, 0x03, 0x32, 120}, {0x41, 0x03, 0x32, 120, 10, 0, 0, 0}},
      {"alarm text, 16-bit code", {0x40, 0x03, 0x32, 0x00, 0x2C, 0x01}, {0x41, 0x03, 0x32, 0x00, 10, 0, 0, 0}},
      {"alarm without text", {0x40, 0x03, 0x32, 121}, Abort(0x3203, 121, 0x08000024)},
      {"access word", {0x22, 0x02, 0x33, 0x01, 'T', 'S', 'T', 'W'}, {0x60, 0x02, 0x33, 0x01, 0, 0, 0, 0}},
      {"wrong access word", {0x22, 0x02, 0x33, 0x01, 'T', 'S', 'T', 'X'}, Abort(0x3302, 1, 0x08000020)},
      {"no such object", {0x40, 0x44, 0x55, 0x01, 0, 0, 0, 0}, Abort(0x5544, 1, 0x06020000)},
      {"no such sub-index", {0x40, 0x02, 0x32, 0x07}, Abort(0x3202, 7, 0x06090011)},
      {"write to a read-only object", {0x23, 0x02, 0x32, 0x01, 1, 2, 3, 4}, Abort(0x3202, 1, 0x06010002)},
      {"segment without an upload", {0x60}, Abort(0, 0, 0x05040001)},
      {"unknown command", {0xE0, 0x02, 0x32, 0x01, 0, 0, 0, 0}, Abort(0x3202, 1, 0x05040001)},
  };
  for (const Case& c : granted) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bench.Ask(c.request), c.answer);
  }
}

TEST(SimSdoServer, TextsComeSegmentedOnUntoggledRequests) {
  SimBench bench;
  bench.Grant();
  // 15 characters: size in bytes 4-7, then 7 + 7 + 1; the last segment says
  // 6 bytes unused and "last" (6 << 1 | 1).
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x32, 0x00}), (Bytes{0x41, 0x01, 0x32, 0x00, 15, 0, 0, 0}));
  // Every segment request is 0x60 with the toggle bit clear, and each answer's header keeps it
  // clear as well.
  EXPECT_EQ(bench.Ask({0x60}), (Bytes{0x00, 'K', 'V', ' ', 'T', 'R', 'A', 'C'}));
  EXPECT_EQ(bench.Ask({0x60}), (Bytes{0x00, 'T', 'I', 'O', 'N', ' ', '4', '8'}));
  EXPECT_EQ(bench.Ask({0x60}), (Bytes{0x0D, 'V', 0, 0, 0, 0, 0, 0}));
  // A short text is segmented as well.
  EXPECT_EQ(bench.Ask({0x40, 0x03, 0x32, 0x00, 0x2C, 0x01}), (Bytes{0x41, 0x03, 0x32, 0x00, 10, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x60}), (Bytes{0x00, 'P', 'U', 'M', 'P', ' ', 'S', 'T'}));
  // 10 characters split as 7, then 3 with 4 bytes unused, so the header is 4 << 1 | 1 = 0x09.
  EXPECT_EQ(bench.Ask({0x60}), (Bytes{0x09, 'A', 'L', 'L', 0, 0, 0, 0}));
}

TEST(SimSdoServer, OlderFamilyRefusesTheNewerObjects) {
  sim::ControllerConfig c = simtest::TestController();
  c.capabilities = 0x0007;
  SimBench bench({c});
  // With capabilities 0x0007, object 0x3300 is refused, while 0x1F70 still answers with 0x07 in
  // byte 6.
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x33, 0x01, 0, 0, 0, 0}), Abort(0x3300, 1, 0x06020000));
  EXPECT_EQ(bench.Ask({0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0}), (Bytes{0x43, 0x70, 0x1F, 0x01, 104, 0, 0x07, 0}));
  // Handshake and name on 0x6000 and 0x6001.
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x60, 0x00}), (Bytes{0x43, 0x00, 0x60, 0x00, 0x01, 0xAB, 0x80, 0xCD}));
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x60, 0x01, 0x42, 0x20, 0xA4, 0x65}), (Bytes{0x60, 0x00, 0x60, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x60, 0x00}), (Bytes{0x41, 0x01, 0x60, 0x00, 15, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x22, 0x72, 0x1F, 0x01, 'T', 'S', 'T', 'W'}), (Bytes{0x60, 0x72, 0x1F, 0x01, 0, 0, 0, 0}));
}

TEST(SimSdoServer, CustomerProtocol) {
  sim::ControllerConfig c = simtest::TestController();
  c.capabilities = 0x00B7;
  c.customerProtocol = sim::CustomerProtocol{4, 0x8000, 0x400, "SIG-1", 7, 9, 0x3210};
  SimBench bench({c});
  bench.Grant();
  // Read here: the first value on sub 3, the second on sub 1, the text on sub 4, the sixth on sub
  // 11, and the seventh, 0x3210, as two bytes (0x4B) on sub 12.
  EXPECT_EQ(bench.Ask({0x40, 0xED, 0x5F, 3}), (Bytes{0x43, 0xED, 0x5F, 3, 4, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0xED, 0x5F, 1}), (Bytes{0x43, 0xED, 0x5F, 1, 0x00, 0x80, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0xED, 0x5F, 11}), (Bytes{0x43, 0xED, 0x5F, 11, 9, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0xED, 0x5F, 12}), (Bytes{0x4B, 0xED, 0x5F, 12, 0x10, 0x32, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0xED, 0x5F, 4}), (Bytes{0x41, 0xED, 0x5F, 4, 5, 0, 0, 0}));
  // 5 characters in one segment leave 2 bytes unused, so the header is 2 << 1 | 1 = 0x05.
  EXPECT_EQ(bench.Ask({0x60}), (Bytes{0x05, 'S', 'I', 'G', '-', '1', 0, 0}));
  // A sub-index the protocol does not hold: a bare 0x40.
  EXPECT_EQ(bench.Ask({0x40, 0xED, 0x5F, 5}), (Bytes{0x40, 0xED, 0x5F, 5, 0, 0, 0, 0}));
}

TEST(SimSdoServer, IdentifierMoveNeedsTheMarkerAndEndsWithGoodbye) {
  sim::ControllerConfig c = simtest::TestController();
  c.addressMove = sim::ControllerConfig::AddressMove{0x640, 0x5C0};
  SimBench bench({c});
  // Without the marker: no answer; the release read after it is the first answer.
  bench.Send(0x601, {0x40, 0x7F, 0x12, 0x01, 0x11, 0x22, 0x33, 0x45});
  // The read's bytes 4-7 must be 11 22 33 44, and here the last one is 45.
  EXPECT_EQ(bench.Ask({0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0})->at(1), 0x70);

  // Sub 1 gives the new request identifier 0x640, low byte first, in a two-byte answer (0x4B).
  EXPECT_EQ(bench.Ask({0x40, 0x7F, 0x12, 0x01, 0x11, 0x22, 0x33, 0x44}), (Bytes{0x4B, 0x7F, 0x12, 0x01, 0x40, 0x06, 0, 0}));
  // Sub 2 still goes to and comes from the old identifiers.
  EXPECT_EQ(bench.Ask({0x40, 0x7F, 0x12, 0x02, 0x11, 0x22, 0x33, 0x44}), (Bytes{0x4B, 0x7F, 0x12, 0x02, 0xC0, 0x05, 0, 0}));
  EXPECT_EQ(bench.Sim().State(0).requestId, 0x640);
  EXPECT_EQ(bench.Sim().State(0).replyId, 0x5C0);
  bench.Send(0x601, {0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0});  // the old identifier is deaf now
  // From the move on, the node listens on 0x640 and answers on 0x5C0. The handshake there grants
  // level 1 with the 0x2042, 0x65A4 answer.
  EXPECT_EQ(bench.Ask({0x40, 0x00, 0x32, 0x00}, 0x640, 0x5C0), (Bytes{0x43, 0x00, 0x32, 0x00, 0x01, 0xAB, 0x80, 0xCD}));
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x32, 0x01, 0x42, 0x20, 0xA4, 0x65}, 0x640, 0x5C0),
            (Bytes{0x60, 0x00, 0x32, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Sim().State(0).grantedLevel, 1);

  // Goodbye for another controller address changes nothing; for this one the session ends.
  bench.Send(simtest::kGoodbyeId, {0x01, 0x00, 0x02});
  bench.Send(0x7B0, {0x01, 0x00, 0x01});
  // Neither the goodbye for address 2 nor the frame on 0x7B0 ends the session, since the node
  // still answers on 0x640.
  EXPECT_EQ(bench.Ask({0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0}, 0x640, 0x5C0)->at(0), 0x43);
  EXPECT_EQ(bench.Sim().State(0).sessionsEnded, 0u);
  bench.Send(simtest::kGoodbyeId, {0x01, 0x00, 0x01});
  // After the goodbye for this node, the grant is gone and the identifiers are back at 0x601 and
  // 0x581, so a name read there is refused as one without a grant.
  EXPECT_EQ(bench.Ask({0x40, 0x01, 0x32, 0x00}), Abort(0x3201, 0, 0x08000021));
  const sim::NodeState state = bench.Sim().State(0);
  EXPECT_EQ(state.sessionsEnded, 1u);
  EXPECT_EQ(state.grantedLevel, -1);
  EXPECT_EQ(state.requestId, 0x601);
  EXPECT_EQ(state.replyId, 0x581);
}

TEST(SimSdoServer, WithoutAMoveTheObjectReportsTheIdentifiersInUse) {
  SimBench bench;
  // With no move, sub 1 and sub 2 report 0x601 and 0x581, the identifiers in use, even though the
  // marker is given.
  EXPECT_EQ(bench.Ask({0x40, 0x7F, 0x12, 0x01, 0x11, 0x22, 0x33, 0x44}), (Bytes{0x4B, 0x7F, 0x12, 0x01, 0x01, 0x06, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x7F, 0x12, 0x02, 0x11, 0x22, 0x33, 0x44}), (Bytes{0x4B, 0x7F, 0x12, 0x02, 0x81, 0x05, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0})->at(0), 0x43);
}

TEST(SimScan, CanOpenScanAnswers) {
  // Each node n takes the SDO identifiers 0x600 + n and 0x580 + n, so node 10 is asked on 0x60A.
  auto node = [](int n, sim::ScanAnswer answer) {
    sim::ControllerConfig c = simtest::TestController();
    c.node = n;
    c.scan = answer;
    return c;
  };
  SimBench bench({node(3, sim::ScanAnswer::Maker), node(10, sim::ScanAnswer::Foreign),
                  node(11, sim::ScanAnswer::Alternate), node(12, sim::ScanAnswer::AlternateSilent),
                  node(13, sim::ScanAnswer::Silent)});
  const Bytes scan = {0x40, 0x73, 0x1F, 0x01, 0, 0, 0, 0};
  const Bytes alternate = {0x40, 0x03, 0x33, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(bench.Ask(scan, 0x603, 0x583), (Bytes{0x43, 0x73, 0x1F, 0x01, 'K', 'O', 'V', 'O'}));
  EXPECT_EQ(bench.Ask(scan, 0x60A, 0x58A), (Bytes{0x43, 0x73, 0x1F, 0x01, 0x91, 0x01, 0, 0}));
  // Alternate and AlternateSilent both refuse the scan object as missing. Alternate answers 0x3303
  // sub 1 with the letters a Maker node gives on 0x1F73.
  EXPECT_EQ(bench.Ask(scan, 0x60B, 0x58B), Abort(0x1F73, 1, 0x06020000));
  EXPECT_EQ(bench.Ask(alternate, 0x60B, 0x58B), (Bytes{0x43, 0x03, 0x33, 0x01, 'K', 'O', 'V', 'O'}));
  EXPECT_EQ(bench.Ask(scan, 0x60C, 0x58C), Abort(0x1F73, 1, 0x06020000));
  // Silent ones: the answer after them is the first one seen.
  bench.Send(0x60C, alternate);
  bench.Send(0x60D, scan);
  EXPECT_EQ(bench.Ask(scan, 0x603, 0x583)->at(4), 'K');
  for (const sim::LoggedFrame& f : bench.Sim().FrameLog())
    if (f.direction == sim::LoggedFrame::Sent) {
      EXPECT_NE(f.frame.identifier, 0x58Du);
    }
}

TEST(SimScan, MakerAddressingSendsStatusFrames) {
  sim::ControllerConfig c = simtest::TestController();
  c.addressing = sim::Addressing::Maker;
  c.node = 2;
  c.subNode = 1;
  SimBench bench({c});
  // 0x280 + 2 x 4 + 1; alarm 120, hour meter 1234.
  const Bytes status = {120, 0, 0xD2, 0x04, 0, 0, 0, 0};
  EXPECT_EQ(bench.Next(0x289), status);
  EXPECT_EQ(bench.Next(0x289), status);
  bench.Sim().SetAlarm(0, 0x0102);
  // SDO on 0x600 + node code 9.
  EXPECT_EQ(bench.Ask({0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0}, 0x609, 0x589)->at(0), 0x43);
  std::optional<Bytes> next;
  // Status frames sent before SetAlarm took effect still carry 120 and are skipped. Alarm 0x0102
  // then comes as 0x02, 0x01.
  do next = bench.Next(0x289);
  while (next && next->at(0) == 120);
  EXPECT_EQ(next, (Bytes{0x02, 0x01, 0xD2, 0x04, 0, 0, 0, 0}));
}

TEST(SimNode, StopJoinsAndFramesAreLogged) {
  SimBench bench;
  // The sequence is taken before the request so that WaitForFrame looks only at frames logged
  // after it.
  const std::uint64_t from = bench.Sim().NextSequence();
  ASSERT_TRUE(bench.Ask({0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0}));
  const auto sent = bench.Sim().WaitForFrame(
      [](const sim::LoggedFrame& f) { return f.direction == sim::LoggedFrame::Sent && f.frame.identifier == 0x581; },
      std::chrono::seconds(10), from);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->node, 0);
  EXPECT_EQ(sent->bitRate, 500000u);
  EXPECT_EQ(sent->frame.data[1], 0x70);
  const auto received = bench.Sim().WaitForFrame(
      [](const sim::LoggedFrame& f) { return f.direction == sim::LoggedFrame::Received; }, std::chrono::seconds(10), from);
  ASSERT_TRUE(received);
  // The request is logged as received before the reply is logged as sent.
  EXPECT_LT(received->sequence, sent->sequence);
  EXPECT_TRUE(bench.Sim().Running());
  bench.Sim().Stop();
  EXPECT_FALSE(bench.Sim().Running());
  // A second Stop on a stopped simulator is called to check that it returns.
  bench.Sim().Stop();
  // A node at another bit rate does not hear the PC.
  SimBench slow({simtest::TestController()}, 250000);
  slow.Send(0x601, {0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0});
  // Nothing is logged within 300 ms: the node neither receives the frame nor sends anything.
  EXPECT_FALSE(slow.Sim().WaitForFrame([](const sim::LoggedFrame&) { return true; }, std::chrono::milliseconds(300)));
}

}  // namespace
