// The reply processor on frame sequences: what each reply writes, which
// follow-up frames it sends and when ReplyReceived comes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access/access_rules.h"
#include "core/engine/customer_protocol.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/node_scan.h"
#include "core/engine/pdo_model.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/remote/remote_frames.h"

namespace {

// Copies at most eight bytes into data, while length is set to the vector's size.
CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> bytes) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(bytes.size());
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) f.data[i] = bytes[i];
  return f;
}

// The hook is a plain function pointer that can capture nothing, so it records into this global;
// SetUp empties it for each test.
std::vector<SdoReplyRecord> g_hookRecords;
bool RecordingHook(const SdoReplyRecord& r) {
  g_hookRecords.push_back(r);
  return true;
}

class ReplyProcessorTest : public testing::Test {
 protected:
  // Every engine, records, reply-processor, request-builder, remote-frame and scan global is reset
  // so each test starts from the same state. The request and response identifiers are then set to
  // the node-5 pair 0x605 and 0x585.
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetRemoteFrames();
    NodeScan::Reset();
    SetEngineRunningProbe([] { return true; });
    // Every follow-up frame the processor sends lands in sent, and a send with keep 0 clears
    // ReplyReceived. The tests can therefore tell a reply that asks for more from one that ends
    // the exchange.
    SetRequestTransmitter([this](std::uint8_t keep, const CanFrame& f) {
      sent.push_back(f);
      if (keep == 0) ReplyReceived.store(0);
    });
    SdoRequestId.store(0x605);
    SdoResponseId.store(0x585);
    ConnectionState.store(kStateIdle);
    // Sdo20Protocol 1 selects the dialect in which the 0x60xx family objects are ignored (see
    // FamilyObjectsOnlyInTheirDialect).
    Sdo20Protocol.store(1);
    g_hookRecords.clear();
  }
  // The customer-protocol object, its detected flag and the access state are cleared too, because
  // CustomerProtocolValuesOnlyWhenDetected and HandshakeAnswerVectors change them.
  void TearDown() override {
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
    ResetRemoteFrames();
    NodeScan::Reset();
    {
      auto lock = CustProtLock();
      CustProt.reset();
    }
    CustProtDetected.store(0);
    Access.Reset();
  }
  // Replies arrive on 0x585, the response identifier set in SetUp.
  void Reply(std::vector<std::uint8_t> bytes) { ProcessFrame(Frame(0x585, std::move(bytes))); }
  bool Received() const { return ReplyReceived.load() != 0; }

  std::vector<CanFrame> sent;
};

// A one-byte 0x60 frame on the request identifier is the segment request that the processor sends
// after each upload reply still owed bytes.
bool IsSegmentRequest(const CanFrame& f) { return f.identifier == 0x605 && f.length == 1 && f.data[0] == 0x60; }

TEST_F(ReplyProcessorTest, SegmentedUploadOfTwentyBytes) {
  MotorAcqHookOn.store(1);
  SetReplyHook(ReplyHook::MotorAcq, &RecordingHook);
  // The initiate reply announces 20 bytes for index 0x3201 sub 0. At 7 bytes per segment that
  // takes 7 + 7 + 6, so three segment requests go out: one after the initiate and one after each
  // of the first two segments.
  Reply({0x41, 0x01, 0x32, 0x00, 20, 0, 0, 0});
  const char* text = "ABCDEFGHIJKLMNOPQRST";
  for (int segment = 0; segment < 3; ++segment) {
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(segment + 1));
    EXPECT_TRUE(IsSegmentRequest(sent.back()));
    EXPECT_FALSE(Received());
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(segment ? 0x10 : 0x00)};
    // Bytes past the twentieth are padded with 0; the announced size, not the padding, decides
    // where the text ends.
    for (int i = 0; i < 7; ++i) bytes.push_back(static_cast<std::uint8_t>(segment * 7 + i < 20 ? text[segment * 7 + i] : 0));
    Reply(bytes);
  }
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_TRUE(Received());
  EXPECT_EQ(ReplyText().text, text);
  // With MotorAcqHookOn set, the hook gets a single record that holds the whole 20-byte upload
  // rather than one per segment.
  ASSERT_EQ(g_hookRecords.size(), 1u);
  EXPECT_EQ(g_hookRecords[0].length, 20);
  EXPECT_EQ(g_hookRecords[0].index, 0x3201);
  EXPECT_EQ(g_hookRecords[0].data[19], 'T');
}

TEST_F(ReplyProcessorTest, AnnouncedSizesAreBoundToOneByte) {
  // 0x012C is 300, but only its low byte counts: 0x2C = 44. Seven segments bring 49 bytes, and the
  // text is cut at 44.
  Reply({0x41, 0x01, 0x32, 0x00, 0x2C, 0x01, 0, 0});  // 300: its low byte, 44
  EXPECT_EQ(SegmentBytesLeft.load(), 44);
  for (int i = 0; i < 7; ++i) Reply({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
  EXPECT_EQ(ReplyText().text.size(), 44u);
  EXPECT_TRUE(Received());

  ReplyReceived.store(0);
  // An announced size of 0 still waits for a segment, and that segment completes the reply as
  // negative.
  Reply({0x41, 0x01, 0x32, 0x00, 0, 0, 0, 0});  // 0 bytes announced
  EXPECT_FALSE(Received());
  Reply({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
  EXPECT_TRUE(Received());
  EXPECT_EQ(ReplyNegative.load(), 1);
}

TEST_F(ReplyProcessorTest, AbortDuringUploadIsTheUploadsAbort) {
  // The abort arrives after the initiate reply, so it ends the upload. The pending byte count
  // drops to 0, and the location reported is the abort's own index and sub.
  Reply({0x41, 0x01, 0x32, 0x00, 20, 0, 0, 0});
  Reply({0x80, 0x01, 0x32, 0x00, 0x00, 0x00, 0x04, 0x05});  // 0x05040000 time-out
  EXPECT_TRUE(Received());
  EXPECT_EQ(AbortSeen.load(), 1);
  EXPECT_EQ(AbortLocation(), "Index: 0x3201 Subindex: 0x00");
  EXPECT_EQ(SegmentBytesLeft.load(), 0);
}

TEST_F(ReplyProcessorTest, RatingsAskForTheSecondSubIndexFirst) {
  // Sub 1 of 0x3202 carries 0x0030 = 48 and 0x00C8 = 200. The processor then sends a 4-byte
  // request for sub 2 of the same object before it reports the reply received.
  Reply({0x43, 0x02, 0x32, 0x01, 0x30, 0x00, 0xC8, 0x00});
  EXPECT_EQ(NominalVoltage.load(), 48);
  EXPECT_EQ(NominalCurrent.load(), 200);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].length, 4);
  EXPECT_EQ(sent[0].data[1], 0x02);
  EXPECT_EQ(sent[0].data[3], 2);
  EXPECT_FALSE(Received());
  // Sub 2 carries the hour meter 0x3039 = 12345 in its low two bytes, and then the two scale
  // bytes.
  Reply({0x43, 0x02, 0x32, 0x02, 0x39, 0x30, 0x80, 0x81});
  EXPECT_TRUE(Received());
  EXPECT_EQ(HourMeter.load(), 12345);
  EXPECT_EQ(VoltageScale.load(), 0x80);
  EXPECT_EQ(CurrentScale.load(), 0x81);
}

TEST_F(ReplyProcessorTest, AlarmCodesFromOneHundredAskForTheirText) {
  struct Case {
    std::uint8_t low, high;
    std::uint16_t capability;
    std::int32_t code;
    bool textAsked;
  } cases[] = {{120, 0, 0, 120, true}, {12, 0, 0, 12, false}, {0x04, 0x01, 0x100, 260, true}, {12, 5, 0, 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sent.clear();
    ReplyReceived.store(0);
    CapabilityWord.store(c.capability);
    Reply({0x43, 0x03, 0x10, 0x01, 0, 0, c.low, c.high});
    EXPECT_EQ(CurrentAlarmCode.load(), c.code);
    EXPECT_EQ(Received(), !c.textAsked);
    ASSERT_EQ(sent.size(), c.textAsked ? 1u : 0u);
    if (c.textAsked) {
      EXPECT_EQ(sent[0].data[1], 0x03);
    }
  }
}

TEST_F(ReplyProcessorTest, AbortsAreLocatedAndLookedUp) {
  // 0x06090030 maps to text index 20, and the location comes from bytes 1 to 3. The unlisted code
  // 0x12345678 below maps to 90.
  Reply({0x80, 0x20, 0x32, 0x01, 0x30, 0x00, 0x09, 0x06});
  EXPECT_EQ(AbortLocation(), "Index: 0x3220 Subindex: 0x01");
  EXPECT_EQ(AbortTextIndex.load(), 20);
  EXPECT_EQ(ReplyNegative.load(), 1);
  EXPECT_EQ(AbortSeen.load(), 1);
  EXPECT_EQ(LastReplyAbort.load(), 1);
  EXPECT_TRUE(Received());
  EXPECT_EQ(static_cast<std::uint32_t>(ReplyText().word), 0x06090030u);
  Reply({0x80, 0x20, 0x32, 0x01, 0x78, 0x56, 0x34, 0x12});
  EXPECT_EQ(AbortTextIndex.load(), 90);
}

TEST_F(ReplyProcessorTest, ProbesAnswerWithTheirCodeOnly) {
  struct Case {
    std::vector<std::uint8_t> reply;
    std::uint16_t code;
    std::uint8_t abort;
  } cases[] = {
      {{0x43, 0x10, 0x31, 0x00, 1, 0, 0, 0}, 52, 0},
      {{0x80, 0x10, 0x31, 0x00, 0, 0, 2, 6}, 52, 1},
      {{0x43, 0x11, 0x31, 0x00, 1, 0, 0, 0}, 56, 0},
      {{0x43, 0x10, 0x31, 0x66, 1, 0, 0, 0}, 64, 0},
      {{0x80, 0xE0, 0x5F, 0x04, 0, 0, 2, 6}, 59, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ReplyReceived.store(0);
    ProbeReplyCode.store(0);
    // ConnectionState -9 makes each reply set only ProbeReplyCode and LastReplyAbort. The code
    // depends on the object and the sub: 0x3110 sub 0 gives 52, whether it is answered or aborted;
    // sub 0x66 gives 64; 0x3111 gives 56; an abort of 0x5FE0 sub 4 gives 59.
    ConnectionState.store(-9);
    Reply(c.reply);
    EXPECT_EQ(ProbeReplyCode.load(), c.code);
    EXPECT_EQ(LastReplyAbort.load(), c.abort);
    EXPECT_FALSE(Received());
  }
}

TEST_F(ReplyProcessorTest, WhileConnectingOnlyTheConnectionObjectsCount) {
  // In state 1, a reply for 0x2200 sub 6 is dropped without touching LogbookEntryCount, while
  // 0x3200 completes the reply.
  ConnectionState.store(1);
  Reply({0x43, 0x00, 0x22, 0x06, 9, 0, 0, 0});
  EXPECT_FALSE(Received());
  EXPECT_EQ(LogbookEntryCount.load(), 0);
  Reply({0x43, 0x00, 0x32, 0x00, 0x34, 0x12, 0x78, 0x56});
  EXPECT_TRUE(Received());
}

TEST_F(ReplyProcessorTest, BareUploadCommandIsNegative) {
  // An upload reply with no size given is negative but not an abort. An unknown command byte such
  // as 0xA0 counts as both.
  Reply({0x40, 0x20, 0x32, 0x00, 0, 0, 0, 0});
  EXPECT_EQ(ReplyNegative.load(), 1);
  EXPECT_EQ(AbortSeen.load(), 0);
  EXPECT_TRUE(Received());
  ReplyReceived.store(0);
  ReplyNegative.store(0);
  Reply({0xA0, 0x20, 0x32, 0x00, 0, 0, 0, 0});  // unknown command byte
  EXPECT_EQ(ReplyNegative.load(), 1);
  EXPECT_EQ(AbortSeen.load(), 1);
}

TEST_F(ReplyProcessorTest, DefaultTableDownloadTakesTheRamPair) {
  std::vector<std::uint16_t> words;
  // While the default table downloads, 0x3205 sub 2's word goes to DefaultTableWords as its low
  // half, then its high half, and RAM cell 0 keeps 7. Otherwise the two halves fill RAM cells 0
  // and 1.
  ReplyProcessorSeams().DefaultTableDownloading = [] { return true; };
  ReplyProcessorSeams().DefaultTableWords = [&](std::uint16_t a, std::uint16_t b) {
    words.push_back(a);
    words.push_back(b);
  };
  RamCellValue[0].store(7);
  Reply({0x43, 0x05, 0x32, 0x02, 0x34, 0x12, 0x78, 0x56});
  EXPECT_EQ(words, (std::vector<std::uint16_t>{0x1234, 0x5678}));
  EXPECT_EQ(RamCellValue[0].load(), 7u);
  ReplyProcessorSeams().DefaultTableDownloading = [] { return false; };
  Reply({0x43, 0x05, 0x32, 0x02, 0x34, 0x12, 0x78, 0x56});
  EXPECT_EQ(RamCellValue[0].load(), 0x1234u);
  EXPECT_EQ(RamCellValue[1].load(), 0x5678u);
}

TEST_F(ReplyProcessorTest, FamilyObjectsOnlyInTheirDialect) {
  // In the Sdo20 dialect, the 0x6002 reply completes without writing the hour meter; with
  // Sdo20Protocol 0 it writes 0x3039 = 12345.
  Reply({0x43, 0x02, 0x60, 0x02, 0x39, 0x30, 0, 0});
  EXPECT_EQ(HourMeter.load(), 0);
  EXPECT_TRUE(Received());
  Sdo20Protocol.store(0);
  Reply({0x43, 0x02, 0x60, 0x02, 0x39, 0x30, 0, 0});
  EXPECT_EQ(HourMeter.load(), 12345);
  Reply({0x43, 0x23, 0x32, 0x00, 17, 0, 0, 0});  // 0x3223 in either dialect
  EXPECT_EQ(TesterCountReply.load(), 17);
}

// Hand-worked: key 0x1021, challenge low byte 0x01 → 0x0001, 0x0100, then
// the seventh shift of the third byte reaches 0x8000 (^ key = 0x9021) and
// the eighth gives 0x2042. Low byte 0x80 gives 0x65A4 the same way.
TEST_F(ReplyProcessorTest, HandshakeAnswerVectors) {
  EXPECT_EQ(HandshakeAnswerOf(0x0001, 0x1021), 0x2042);
  EXPECT_EQ(HandshakeAnswerOf(0xAB80, 0x1021), 0x65A4);  // only the low byte counts
  EXPECT_EQ(HandshakeCrcStepWithKey(0, 0x00, 0x1021), 0);
  // Every level's key is 0x1021, so the answers do not depend on which level is chosen. The
  // challenge's halves 0x0001 and 0xAB80 yield the two answers, and access is withdrawn until sub
  // 1 of 0x3200 is confirmed.
  for (auto& key : Access.HandshakeKeys) key.store(0x1021);
  Access.TopKeyLevel.store(5);
  Access.AccessLevel.store(2);
  AccessGranted.store(1);
  Reply({0x43, 0x00, 0x32, 0x00, 0x01, 0x00, 0x80, 0xAB});
  EXPECT_EQ(HandshakeAnswer[0].load(), 0x2042);
  EXPECT_EQ(HandshakeAnswer[1].load(), 0x65A4);
  EXPECT_EQ(AccessGranted.load(), 0);
  Reply({0x60, 0x00, 0x32, 0x01, 0, 0, 0, 0});
  EXPECT_EQ(AccessGranted.load(), 1);
}

TEST_F(ReplyProcessorTest, IdentifierMoveTakesOnlySoundIdentifiers) {
  struct Case {
    std::uint16_t request, response;
    std::uint32_t expectRequest, expectResponse;
  } cases[] = {{0x611, 0x591, 0x611, 0x591}, {0x000, 0x080, 0x605, 0x585}, {0x1234, 0x7FF, 0x605, 0x7FF}};
  for (const Case& c : cases) {
    SdoRequestId.store(0x605);
    SdoResponseId.store(0x585);
    sent.clear();
    // The sub-1 reply of 0x127F holds the new request identifier and sends the sub-2 request on
    // the old one. After sub 2, each identifier is checked on its own: 0x611/0x591 are both taken,
    // 0x000 and 0x080 are both refused, and 0x1234 is refused while 0x7FF is taken.
    Reply({0x43, 0x7F, 0x12, 0x01, static_cast<std::uint8_t>(c.request & 0xFF),
           static_cast<std::uint8_t>(c.request >> 8), 0, 0});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].identifier, 0x605u);  // sub 2 asked on the old identifier
    EXPECT_EQ(sent[0].data[3], 2);
    EXPECT_FALSE(Received());
    Reply({0x43, 0x7F, 0x12, 0x02, static_cast<std::uint8_t>(c.response & 0xFF),
           static_cast<std::uint8_t>(c.response >> 8), 0, 0});
    EXPECT_EQ(SdoRequestId.load(), c.expectRequest);
    EXPECT_EQ(SdoResponseId.load(), c.expectResponse);
  }
}

TEST_F(ReplyProcessorTest, TransmitPdosSetTheirFlagOnly) {
  {
    auto lock = PdoLock();
    DevicePdoList[1].CobId = 0x185;
    // TPDO 1 listens on 0x185 with one 16-bit entry.
    DevicePdoList[1].Mapping = {PdoMap{1, 0x3201, 3, -1, 0, 16}};
  }
  ProcessFrame(Frame(0x185, {1, 2, 3, 4}));
  EXPECT_EQ(DevicePdoSnapshot()[1].Mapping[0].Value, 0u);  // decoding is off until the first TPDO reply of sub 0
  Reply({0x4F, 0x00, 0x18, 0x00, 5, 0, 0, 0});
  EXPECT_EQ(PdoDecodeArmed.load(), 1);
  ReplyReceived.store(0);
  // Once a reply of 0x1800 sub 0 has armed decoding, bytes 1, 2 decode as 0x0201. PdoRxFlags gets
  // bit 1, the TPDO's position, giving 2, and ReplyReceived stays clear because a PDO frame is not
  // an SDO reply.
  ProcessFrame(Frame(0x185, {1, 2, 3, 4}));
  EXPECT_EQ(DevicePdoSnapshot()[1].Mapping[0].Value, 0x0201u);
  EXPECT_EQ(PdoRxFlags.load(), 2u);
  EXPECT_FALSE(Received());
}

TEST_F(ReplyProcessorTest, DeviceStateRefusalOfATpdoIsRetriedNineTimes) {
  for (int i = 1; i <= 9; ++i) {
    // The due time is cleared before each refusal as if the repetition had been sent. Each of the
    // first nine refusals then sets a new due time and withholds ReplyReceived, and the engine
    // tick, not the receive path, sends the repetition.
    TpdoRetryDueTicks.store(0);
    Reply({0x80, 0x00, 0x1A, 0x01, 0x22, 0x00, 0x00, 0x08});
    EXPECT_FALSE(Received()) << i;
    EXPECT_GT(TpdoRetryDueTicks.load(), 0.0);
    EXPECT_TRUE(sent.empty());  // nothing sent on the receive path
  }
  TpdoRetryDueTicks.store(0);
  // The tenth refusal is taken as a plain abort and the due time is cleared.
  Reply({0x80, 0x00, 0x1A, 0x01, 0x22, 0x00, 0x00, 0x08});
  EXPECT_TRUE(Received());
  EXPECT_EQ(AbortSeen.load(), 1);
  EXPECT_EQ(TpdoRetryDueTicks.load(), 0.0);
}

TEST_F(ReplyProcessorTest, ParameterRecordDecodeStaysInsideItsTable) {
  {
    auto lock = RecordsLock();
    // Parameter 1 is a 3-slot table whose current slot is 2, so the reply below fills
    // TableValues[2] and sizes TableValues to 3.
    ParameterList = InitParametro(2);
    ParameterListAllocated = 1;
    ParameterList[1].ObjectIndex = 0x3456;
    ParameterList[1].Kind = ParamKind::Table;
    ParameterList[1].TableLength = 3;
    ParameterList[1].TableIndex = 2;
    CurrentParameter.store(1);
  }
  Reply({0x4B, 0x56, 0x34, 0x01, 0x34, 0x12, 0, 0});
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[1].Value, 0x1234u);
    EXPECT_EQ(ParameterList[1].DataBytes, 2);
    ASSERT_EQ(ParameterList[1].TableValues.size(), 3u);
    EXPECT_EQ(ParameterList[1].TableValues[2], 0x1234);
    ParameterList[1].TableIndex = 3;  // outside the table
  }
  // With TableIndex 3 past the table's end, Value still takes 0x1235, but TableValues is neither
  // grown nor written.
  Reply({0x4B, 0x56, 0x34, 0x01, 0x35, 0x12, 0, 0});
  auto lock = RecordsLock();
  EXPECT_EQ(ParameterList[1].TableValues.size(), 3u);
  EXPECT_EQ(ParameterList[1].Value, 0x1235u);
}

TEST_F(ReplyProcessorTest, CustomerProtocolValuesOnlyWhenDetected) {
  {
    auto lock = CustProtLock();
    CustProt = std::make_unique<TCustProt3>();
    CustProt->SetProtocolVersion(3);
  }
  // The location reply is ignored until a version reply of 0x5FED sub 3 has been taken. After
  // that, subs 1, 0x0B and 0x0C fill the location, the EEPROM version and the filter index.
  Reply({0x43, 0xED, 0x5F, 0x01, 0x44, 0x33, 0x22, 0x11});
  {
    auto lock = CustProtLock();
    EXPECT_EQ(CustProt->GetLocation(), 0);
  }
  Reply({0x43, 0xED, 0x5F, 0x03, 0x03, 0, 0, 0});
  EXPECT_EQ(CustProtVersion.load(), 3u);
  Reply({0x43, 0xED, 0x5F, 0x01, 0x44, 0x33, 0x22, 0x11});
  Reply({0x43, 0xED, 0x5F, 0x0B, 0x07, 0, 0, 0});
  Reply({0x4B, 0xED, 0x5F, 0x0C, 0x10, 0x32, 0, 0});
  ReplyNegative.store(0);
  // A sub-5 value of 0 is marked negative.
  Reply({0x43, 0xED, 0x5F, 0x05, 0, 0, 0, 0});
  EXPECT_EQ(ReplyNegative.load(), 1);
  auto lock = CustProtLock();
  EXPECT_EQ(CustProt->GetLocation(), 0x11223344);
  EXPECT_EQ(CustProt->GetEepromVersion(), 7);
  EXPECT_EQ(CustProt->GetFilterIndex(), 0x3210);
}

class ScanAnswerTest : public ReplyProcessorTest {
 protected:
  void SetUp() override {
    ReplyProcessorTest::SetUp();
    // The scan seam records each answer and then lists it through NodeScan, so a node already
    // listed is refused by AddFoundNode.
    ReplyProcessorSeams().ScanAnswer = [this](std::uint8_t node, std::uint8_t sub, std::uint8_t maker) {
      added.push_back({node, sub, maker});
      NodeScan::AddFoundNode(maker, node, sub);
    };
  }
  std::vector<NodeScan::Entry> added;
};

TEST_F(ScanAnswerTest, CanOpenAnswers) {
  CanOpenAddressing.store(1);
  NodeScan::SetScanRunning(true);
  SdoResponseId.store(0x585);  // even on the connected node's identifier a scan object is only a scan answer
  // The node comes from the response identifier: 0x585 gives 5 and 0x583 gives 3. The maker comes
  // from the four data bytes, 0 for the first text and 1 for the other. The second answer from
  // node 5 never reaches the seam.
  ProcessFrame(Frame(0x585, {0x43, 0x73, 0x1F, 0x01, 'X', 'Y', 'Z', 'W'}));
  ProcessFrame(Frame(0x585, {0x43, 0x73, 0x1F, 0x01, 'K', 'O', 'V', 'O'}));
  ProcessFrame(Frame(0x583, {0x43, 0x73, 0x1F, 0x01, 'K', 'O', 'V', 'O'}));
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].node, 5);
  EXPECT_EQ(added[0].maker, 0);
  EXPECT_EQ(added[1].node, 3);
  EXPECT_EQ(added[1].maker, 1);
  EXPECT_FALSE(Received());
  // An abort of 0x1F73 asks for 0x3303 next; its answer lists the node.
  ProcessFrame(Frame(0x58A, {0x80, 0x73, 0x1F, 0x01, 0, 0, 2, 6}));
  // After the abort, only the 0x3303 answer counts; a late 0x1F73 answer from node 10 is ignored.
  // The 0x3303 answer lists node 10 and clears ScanAltObject.
  EXPECT_EQ(ScanAltObject.load(), 1);
  ProcessFrame(Frame(0x58A, {0x43, 0x73, 0x1F, 0x01, 'K', 'O', 'V', 'O'}));  // not asked now
  EXPECT_EQ(added.size(), 2u);
  ProcessFrame(Frame(0x58A, {0x43, 0x03, 0x33, 0x01, 'K', 'O', 'V', 'O'}));
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[2].node, 10);
  EXPECT_EQ(added[2].maker, 1);
  EXPECT_EQ(ScanAltObject.load(), 0);
}

// Segments whose data bytes read like a scan object (0x1F73, 0x3303) belong
// to the upload, with or without a scan running; and without a scan an
// upload reply of 0x1F73 on the reply identifier is an ordinary reply.
TEST_F(ScanAnswerTest, SegmentsCarryingScanObjectBytesBelongToTheUpload) {
  CanOpenAddressing.store(1);
  for (const bool scanning : {false, true}) {
    SCOPED_TRACE(scanning);
    NodeScan::SetScanRunning(scanning);
    ReplyReceived.store(0);
    // 14 bytes announced take two 7-byte segments. Their first data bytes, 0x73 0x1F and 0x03
    // 0x33, stay text and never reach the scan seam.
    Reply({0x41, 0x01, 0x32, 0x00, 14, 0, 0, 0});
    Reply({0x00, 0x73, 0x1F, 'a', 'b', 'c', 'd', 'e'});
    EXPECT_FALSE(Received());
    Reply({0x10, 0x03, 0x33, 'f', 'g', 'h', 'i', 'j'});
    EXPECT_TRUE(Received());
    EXPECT_EQ(ReplyText().text, "\x73\x1F" "abcde" "\x03\x33" "fghij");
    EXPECT_TRUE(added.empty());
  }
  NodeScan::SetScanRunning(false);
  ReplyReceived.store(0);
  // With no scan running, an expedited 0x1F73 reply on 0x585 completes like any other reply.
  Reply({0x43, 0x73, 0x1F, 0x01, 'K', 'O', 'V', 'O'});
  EXPECT_TRUE(Received());
  EXPECT_TRUE(added.empty());
}

TEST_F(ScanAnswerTest, MakerAddressingListensToStatusFrames) {
  // A status frame 0x280 + node × 4 + sub, here 0x296, lists node 5 sub 2 with maker 1. The repeat
  // is not listed again, and 0x300 lists nothing.
  ProcessFrame(Frame(0x280 + 5 * 4 + 2, {1, 2, 3}));
  ProcessFrame(Frame(0x280 + 5 * 4 + 2, {1, 2, 3}));
  ProcessFrame(Frame(0x300, {1}));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].node, 5);
  EXPECT_EQ(added[0].subNode, 2);
  EXPECT_EQ(added[0].maker, 1);
}

TEST(NodeScanList, HoldsAtMost127Entries) {
  NodeScan::Reset();
  // Nodes 0 to 126 fill the list, so the 128th add, node 127, is dropped. At with a position past
  // the end gives an entry whose node is 0.
  for (int n = 0; n < 128; ++n) NodeScan::AddFoundNode(0, static_cast<std::uint8_t>(n), 0);
  EXPECT_EQ(NodeScan::Count(), 127);
  EXPECT_FALSE(NodeScan::IsListed(127, 0));
  EXPECT_FALSE(NodeScan::AddFoundNode(1, 127, 0));
  EXPECT_FALSE(NodeScan::AddFoundNode(1, 3, 0));  // listed already
  EXPECT_EQ(NodeScan::At(200).node, 0);
  NodeScan::Reset();
  EXPECT_EQ(NodeScan::Count(), 0);
  EXPECT_FALSE(NodeScan::IsListed(3, 0));
}

TEST(NodeScanSteps, RefusedNodeIsAskedTheSecondObjectThenListed) {
  NodeScan::Reset();
  ScanAltObject.store(0);
  NodeScan::Scanner s;
  // The CANopen scan (true) first asks node 1 with request code 37. After a refusal (ScanAltObject
  // 1) it asks code 71. A step with no answer then lists node 1 as silent and moves to node 2.
  auto r = NodeScan::Step(s, true);
  EXPECT_EQ(r.requestCode, 37u);
  EXPECT_EQ(r.requestNode, 1);
  ScanAltObject.store(1);  // node 1 refused 0x1F73
  r = NodeScan::Step(s, true);
  EXPECT_EQ(r.requestCode, 71u);
  EXPECT_EQ(r.requestNode, 1);
  r = NodeScan::Step(s, true);  // no answer to 0x3303: listed, and the scan goes on
  EXPECT_TRUE(r.addedSilentNode);
  EXPECT_TRUE(NodeScan::IsNodeFound(1, 0));
  EXPECT_EQ(r.requestNode, 2);
  EXPECT_EQ(r.requestCode, 37u);
  while (s.position < NodeScan::kScanEnd) r = NodeScan::Step(s, true);
  EXPECT_EQ(r.requestCode, 0u);
  NodeScan::Scanner maker;
  EXPECT_EQ(NodeScan::Step(maker, false).requestCode, 0u);
  NodeScan::Reset();
}

TEST(RemoteFrames, LostSegmentHandsOverWithTheErrorFlag) {
  ResetRemoteFrames();
  OpenRemoteIntake();
  // A segment carries type 4, its number, then four text bytes; a one-byte frame of 2 acknowledges
  // and opens the intake.
  auto seg = [](std::uint8_t n, const char* four) {
    CanFrame f;
    f.length = 8;
    f.data[0] = 4;
    f.data[1] = n;
    for (int i = 0; i < 4; ++i) f.data[2 + i] = static_cast<std::uint8_t>(four[i]);
    return f;
  };
  CanFrame ack;
  ack.length = 1;
  ack.data[0] = 2;
  EXPECT_TRUE(RemoteFrameArrived(ack));
  EXPECT_EQ(RemoteFramePending.load(), 1);
  RemoteFrameArrived(seg(0, "0011"));
  RemoteFrameArrived(seg(1, "2233"));
  EXPECT_EQ(RemoteFrameReceived.load(), 0);
  // Segment 2 never comes. Segment 3 hands over what arrived, without the lost bytes, and sets
  // segmentError.
  RemoteFrameArrived(seg(3, "6677"));
  EXPECT_EQ(RemoteFrameReceived.load(), 1);
  EXPECT_EQ(RemoteRxText().text, "001122336677");
  EXPECT_EQ(RemoteRxText().segmentError, 1);
  RemoteFrameReceived.store(0);
  // After a hand-over, segments are not taken again until a new acknowledgement opens the intake.
  RemoteFrameArrived(seg(4, "8899"));
  EXPECT_EQ(RemoteFrameReceived.load(), 0);

  RemoteFrameArrived(ack);
  RemoteFrameArrived(seg(0, "0011"));
  RemoteFrameArrived(seg(1, "2233"));
  // The text stops at the ';' in segment 2. Segment 3 does not hand it over, segment 4 does, and
  // segmentError stays 0.
  RemoteFrameArrived(seg(2, "4;xx"));
  RemoteFrameArrived(seg(3, "yyyy"));
  EXPECT_EQ(RemoteFrameReceived.load(), 0);
  RemoteFrameArrived(seg(4, "zzzz"));
  EXPECT_EQ(RemoteFrameReceived.load(), 1);
  EXPECT_EQ(RemoteRxText().text, "001122334;");
  EXPECT_EQ(RemoteRxText().segmentError, 0);
  ResetRemoteFrames();
}

}  // namespace
