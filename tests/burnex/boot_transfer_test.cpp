// Boot-loader transfers against a scripted link: frame sequences written by
// hand from the protocol, the block CRC, the abort rule and the upload checks.

#include "burnex/boot_transfer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/burnex/scripted_link.h"

namespace {

using burnex::Transfers;
using burnex::UploadSession;
using burnex::UploadTarget;
using burnex_test::F;
using burnex_test::ScriptedLink;
using burnex_test::Texts;

// Tests Transfers, which sends boot-loader requests on a ScriptedLink, together with
// UploadSession, which stores uploaded bytes in an UploadTarget. Downloads go through SdoSet,
// InitiateBlock and SendBlock, or through InitiateSegmented and SendSegmented. Uploads go through
// BlockUploadChunk, SegmentedUploadChunk or CommandRead, each after UploadSession::StartChunk has
// been given the first address, the last address and a byte count. Reply selection is checked
// separately through AnswerTo and the answer:: matchers, and the upload tests rely on those rules
// when stale frames are still queued. Each test queues replies in the order they are used and
// compares the frames sent, which of them waited, and the link's pauses, drains, time-outs and
// block-upload session.
TEST(BlockCrc, KnownVectors) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  const std::uint8_t counting[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(burnex::BlockCrcOf(abc, 3), 0x4A3E);
  EXPECT_EQ(burnex::BlockCrcOf(counting, 10), 0x3896);
  // An empty input gives a CRC of 0.
  EXPECT_EQ(burnex::BlockCrcOf(nullptr, 0), 0);
}

TEST(AbortRule, TopThreeBitsOneZeroZero) {
  for (int b0 = 0; b0 < 256; ++b0) {
    // Only heads 0x80 to 0x9F, whose top three bits are 100, count as refusals; 0xA0 and 0x7F do
    // not.
    EXPECT_EQ(burnex::IsAbort(F({static_cast<std::uint8_t>(b0)})), b0 >= 0x80 && b0 <= 0x9F) << b0;
  }
}

// Ten bytes to 0x1000 at level P02, as a routine download sends them.
TEST(BlockDownload, TenBytesFrameByFrame) {
  ScriptedLink link;
  link.Acks(4);
  Transfers t(link, 0x601);
  const std::uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // SdoSet writes the address to sub-index 0x10 as a four-byte expedited download (0x23), and
  // InitiateBlock announces 10 bytes under sub-index 0x60.
  ASSERT_EQ(t.SdoSet(0x10, 0x1000), 0);
  ASSERT_EQ(t.InitiateBlock(10), 0);
  ASSERT_EQ(t.SendBlock(data, 10, 0), 0);
  // Segment 1 carries seven bytes and segment 2 carries three along with the last flag 0x80. The
  // end frame 0xD1 is 0xC1 with the four unused bytes of the last segment shifted up by two (4 <<
  // 2 = 0x10), followed by the CRC 0x3896 low byte first.
  EXPECT_EQ(link.SentText(), Texts({F({0x23, 0x50, 0x1F, 0x10, 0x00, 0x10, 0x00, 0x00}),
                                    F({0xC6, 0x50, 0x1F, 0x60, 0x0A, 0x00, 0x00, 0x00}),
                                    F({0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}),
                                    F({0x82, 0x08, 0x09, 0x0A}),
                                    F({0xD1, 0x96, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00})},
                                   {true, true, false, true, true}));
  EXPECT_EQ(link.pauses, std::vector<unsigned>{0}) << "a yield after the unacknowledged segment";
}

TEST(BlockDownload, SegmentCountsAndEndFrames) {
  struct Case {
    std::size_t bytes;
    std::uint8_t lastHead;
    std::uint8_t endHead;
    std::size_t frames;  // segments plus the end frame
  };
  // Worked through the end head: one byte leaves six unused, and 0xC1 | 6 << 2 = 0xD9, while 7 and
  // 14 bytes fill their last segment and end with 0xC1. 889 is 127 × 7, so 889 and 890 bytes both
  // stop at 127 segments with last head 0xFF.
  for (const Case& c : {Case{1, 0x81, 0xD9, 2}, Case{7, 0x81, 0xC1, 2}, Case{14, 0x82, 0xC1, 3},
                        Case{889, 0x80 | 127, 0xC1, 128}, Case{890, 0x80 | 127, 0xC1, 128}}) {
    ScriptedLink link;
    link.Acks(2);
    Transfers t(link, 0x601);
    std::vector<std::uint8_t> data(c.bytes, 0x5A);
    ASSERT_EQ(t.SendBlock(data.data(), data.size(), 2), 0) << c.bytes;
    ASSERT_EQ(link.sent.size(), c.frames) << "at most 127 segments a block: " << c.bytes;
    const FlashFrame& last = link.sent[c.frames - 2].frame;
    EXPECT_EQ(last.data[0], c.lastHead) << c.bytes;
    EXPECT_EQ(link.sent[c.frames - 1].frame.data[0], c.endHead) << c.bytes;
    // Every segment but the last goes out without waiting, and the first pause recorded is
    // SendBlock's third argument.
    for (std::size_t i = 0; i + 2 < c.frames; ++i) EXPECT_FALSE(link.sent[i].waited);
    if (c.frames > 2) {
      EXPECT_EQ(link.pauses.front(), 2u) << "the write job's pause";
    }
  }
}

// A refused initiation or segment gives 68 and stops the sending, a refused end frame gives 69,
// and silence gives 58.
TEST(BlockDownload, RefusalsAndTimeOuts) {
  const std::uint8_t data[] = {1, 2, 3};
  {
    ScriptedLink link;
    link.Reply({0x80, 0x50, 0x1F, 0x60});
    EXPECT_EQ(Transfers(link, 0x601).InitiateBlock(3), 68);
  }
  {
    ScriptedLink link;
    link.Reply({0x9F});  // the last segment refused
    EXPECT_EQ(Transfers(link, 0x601).SendBlock(data, 3, 0), 68);
    EXPECT_EQ(link.sent.size(), 1u) << "nothing after the first failure";
  }
  {
    ScriptedLink link;
    link.Acks(1);
    link.Reply({0x80});  // the end frame refused: the CRC
    EXPECT_EQ(Transfers(link, 0x601).SendBlock(data, 3, 0), 69);
  }
  {
    ScriptedLink link;
    link.Reply({0xA0});  // 0xA0 is no refusal
    link.Reply({0x7F});
    EXPECT_EQ(Transfers(link, 0x601).SendBlock(data, 3, 0), 0);
  }
  {
    ScriptedLink link;  // nobody answers
    EXPECT_EQ(Transfers(link, 0x601).SendBlock(data, 3, 0), 58);
  }
}

// 0x21 announces a segmented download of 8 bytes under sub-index 0x11. Segment heads never set
// 0x10: the first is 0x00 with seven bytes, and the last is 0x0D, the last mark 1 with the six
// unused bytes shifted by one (6 << 1 = 0x0C).
TEST(SegmentedDownload, NoToggleAndLastMark) {
  ScriptedLink link;
  link.Acks(4);
  Transfers t(link, 0x601);
  const std::uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(t.InitiateSegmented(8), 0);
  ASSERT_EQ(t.SendSegmented(data, 8), 0);
  EXPECT_EQ(link.SentText(), Texts({F({0x21, 0x50, 0x1F, 0x11, 0x08, 0x00, 0x00}),
                                    F({0x00, 1, 2, 3, 4, 5, 6, 7}), F({0x0D, 8})}));
  ScriptedLink seven;
  seven.Acks(1);
  ASSERT_EQ(Transfers(seven, 0x601).SendSegmented(data, 7), 0);
  EXPECT_EQ(seven.sent[0].frame.data[0], 0x01) << "a full last segment carries only the last mark";
}

// Which frame a transfer takes as the reply to its request: the response of
// the request's kind with its index and sub-index, or a refusal.
TEST(Answers, EchoOfTheRequest) {
  struct Case {
    const char* what;
    burnex::ReplyMatch answer;
    FlashFrame reply;
    bool accepted;
  };
  const FlashFrame pointer = burnex::SdoWord(0x601, 0x10, 0x4000);
  const FlashFrame upload = F({0x40, 0x50, 0x1F, 0x62, 0, 0, 0, 0});
  const FlashFrame blockInit = F({0xC6, 0x50, 0x1F, 0x60, 16, 0, 0, 0});
  const FlashFrame blockUpload = F({0xA4, 0x50, 0x1F, 0x61, 3, 0, 0, 0});
  const FlashFrame segmentRequest = F({0x60, 0x50, 0x1F, 0x12});
  using burnex::AnswerTo;
  namespace answer = burnex::answer;
  // A request to an index needs a reply that echoes index and sub-index: 0x60 for a download, 0x43
  // for an upload, 0xA4 for block download initiation 0xC6, and 0xC4 for block upload initiation
  // 0xA4. A refusal counts only with the same sub-index, and frames shorter than four bytes fail.
  // The fixed matchers take 0x20, 0xA2, and 0xA1 or a refusal; the block upload end takes 0xC9 or
  // 0x80, and a reply to ClosingFrame can be anything.
  for (const Case& c : {
           Case{"download confirmed", AnswerTo(pointer), F({0x60, 0x50, 0x1F, 0x10}), true},
           Case{"another sub-index confirmed", AnswerTo(pointer), F({0x60, 0x50, 0x1F, 0x13}), false},
           Case{"refused with its sub-index", AnswerTo(pointer), F({0x80, 0x50, 0x1F, 0x10, 0, 0, 2, 6}), true},
           Case{"refusal of another sub-index", AnswerTo(pointer), F({0x80, 0x50, 0x1F, 0x12, 0, 0, 2, 6}), false},
           Case{"an upload segment", AnswerTo(pointer), F({0x05, 0x50, 0x1F, 0x10, 1, 2, 3, 4}), false},
           Case{"too short for the index", AnswerTo(pointer), F({0x60, 0x50, 0x1F}), false},
           Case{"upload answered", AnswerTo(upload), F({0x43, 0x50, 0x1F, 0x62, 1, 2}), true},
           Case{"upload answered as a download", AnswerTo(upload), F({0x60, 0x50, 0x1F, 0x62}), false},
           Case{"block download initiated", AnswerTo(blockInit), F({0xA4, 0x50, 0x1F, 0x60, 127}), true},
           Case{"block upload initiated", AnswerTo(blockUpload), F({0xC4, 0x50, 0x1F, 0x61}), true},
           Case{"block upload answered as a download", AnswerTo(blockUpload), F({0x60, 0x50, 0x1F, 0x61}), false},
           Case{"upload segment", AnswerTo(segmentRequest), F({0x00, 1, 2, 3, 4, 5, 6, 7}), true},
           Case{"a confirmation for an upload segment", AnswerTo(segmentRequest), F({0x60, 0x50, 0x1F, 0x12}), false},
           Case{"download segment confirmed", answer::kDownloadSegment, F({0x20, 0, 0, 0, 0, 0, 0, 0}), true},
           Case{"block acknowledged", answer::kBlockAcknowledge, F({0xA2, 3, 127}), true},
           Case{"block acknowledgement repeated as end", answer::kBlockDownloadEnd, F({0xA2, 3, 127}), false},
           Case{"block download ended", answer::kBlockDownloadEnd, F({0xA1}), true},
           Case{"block download end refused", answer::kBlockDownloadEnd, F({0x80, 0x50, 0x1F, 0x60}), true},
           Case{"block upload ended", answer::kBlockUploadEnd, F({0xC9, 0xCA, 0x56}), true},
           Case{"block upload end exactly 0x80", answer::kBlockUploadEnd, F({0x80, 0xCA, 0x56}), true},
           Case{"an upload segment as the end", answer::kBlockUploadEnd, F({0x25, 1, 2, 3, 4, 5, 6, 7}), false},
           Case{"closing frame: anything", AnswerTo(burnex::ClosingFrame(0x601)), F({0x12, 1}), true},
       }) {
    EXPECT_EQ(c.answer.Accepts(c.reply), c.accepted) << c.what;
  }
}

TEST(Frames, RequestTable) {
  // Hex prints the identifier in decimal (1537 is 0x601), then the bytes. Index 0x1F50 goes low
  // byte first, and the 32-bit value follows the sub-index, also low byte first. CommandAddress
  // puts the address low byte first in bytes 1-4 after the command byte.
  EXPECT_EQ(burnex_test::Hex(burnex::SdoWord(0x601, 0x13, 0x12345678)), "1537: 23 50 1F 13 78 56 34 12");
  EXPECT_EQ(burnex_test::Hex(burnex::CommandAddress(0x601, 0x10, 0x8000)), "1537: 10 00 80 00 00");
  EXPECT_EQ(burnex_test::Hex(burnex::ClosingFrame(0x601)), "1537: 80 00 00 00");
}

TEST(Timeouts, AStepWithItsOwnTimeOutSetsTwoAgain) {
  ScriptedLink link;
  link.timeout = 5;  // left by a repeated connect
  Transfers t(link, 0x601);
  // WithTimeout sets the link's time-out to 11 for this one step and afterwards to 2, not to the 5
  // it found; with no reply queued, the step gives 58.
  EXPECT_EQ(t.WithTimeout(11, burnex::SdoWord(0x601, 0x63, 0), true), 58);
  EXPECT_EQ(link.timeouts, std::vector<std::uint16_t>{11});
  EXPECT_EQ(link.timeout, 2) << "back to 2 s, not to what it was";
}

// Upload fixture: a read image with its map, and a firmware image.
struct Images {
  // The map holds 1 at each address an upload stored, and a verify compares against firmware,
  // which is filled with 0xFF. Target hands out the vectors' data pointers, so an Images must
  // outlive every session built on it.
  std::vector<std::uint8_t> read = std::vector<std::uint8_t>(0x10000, 0);
  std::vector<std::uint8_t> map = std::vector<std::uint8_t>(0x10000, 0);
  std::vector<std::uint8_t> firmware = std::vector<std::uint8_t>(0x10000, 0xFF);
  std::mutex lock;
  UploadTarget Target() { return UploadTarget{read.data(), map.data(), firmware.data(), read.size(), &lock}; }
};

// Sixteen bytes at 0x4000 in one block-upload chunk, on both kinds of link.
TEST(BlockUpload, SixteenBytesFrameByFrame) {
  // The same frames and results are required whether or not the link uses its receive path.
  for (bool receivePath : {false, true}) {
    Images images;
    ScriptedLink link;
    link.receivePath = receivePath;
    link.Acks(2);
    link.Reply({0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16});
    link.Reply({0x02, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D});
    link.Reply({0x83, 0x1E, 0x1F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    link.Reply({0xC9, 0xCA, 0x56, 0, 0, 0, 0, 0});  // CRC over all 21 positions: 0x56CA
    UploadSession session(images.Target());
    // The chunk writes the start address to sub-index 0x12, initiates a block upload on 0x61,
    // starts it with 0xA3, acknowledges the three segments with 0xC2 and closes with 0xA1, the
    // only frame sent without waiting. The last segment carries 0x1E and 0x1F; its 0xEE fill lies
    // past the chunk and is not stored.
    session.StartChunk(0x4000, 0x400F, 16);
    ASSERT_EQ(Transfers(link, 0x601).BlockUploadChunk(session), 0) << receivePath;
    EXPECT_EQ(link.SentText(), Texts({F({0x23, 0x50, 0x1F, 0x12, 0x00, 0x40, 0x00, 0x00}),
                                      F({0xA4, 0x50, 0x1F, 0x61, 0x03, 0x00, 0x00, 0x00}),
                                      F({0xA3, 0, 0, 0, 0, 0, 0, 0}), F({0xC2, 0x03, 0x03, 0, 0, 0, 0, 0}),
                                      F({0xA1, 0, 0, 0, 0, 0, 0, 0})},
                                     {true, true, true, true, false}))
        << receivePath;
    // Exactly 0x4000 to 0x400F are marked, and one byte on either side stays unmarked.
    for (std::uint32_t a = 0x3FFF; a <= 0x4010; ++a) {
      const bool inside = a >= 0x4000 && a <= 0x400F;
      EXPECT_EQ(images.map[a], inside ? 1 : 0) << std::hex << a;
      if (inside) {
        EXPECT_EQ(images.read[a], 0x10 + (a - 0x4000));
      }
    }
    // Afterwards the session points past the last byte, at 0x4010, and has counted 16 bytes.
    EXPECT_EQ(session.Address(), 0x4010u);
    EXPECT_EQ(session.ByteCount(), 16u);
  }
}

// What goes wrong in a block upload, and the code it gives.
TEST(BlockUpload, Failures) {
  struct Case {
    const char* what;
    std::vector<FlashFrame> replies;
    CanResult expected;
    bool drained;  // the block ended early: what is left of it is dropped
  };
  const FlashFrame ack = F({0x60}, 0x581);
  const FlashFrame s1 = F({0x01, 1, 2, 3, 4, 5, 6, 7}, 0x581);
  const FlashFrame s2last = F({0x82, 8, 9, 10, 11, 12, 13, 14}, 0x581);
  const std::uint8_t all[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  const std::uint16_t crc = burnex::BlockCrcOf(all, 14);
  // The good end frame holds the CRC of bytes 1 to 14, low byte first.
  const FlashFrame good = F({0xC5, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}, 0x581);
  // A broken segment sequence (head 0x80 first, a skipped or repeated number, an early last mark)
  // gives 68 and drains. A 0x80 end frame is accepted as the reply, as in Answers, but then gives
  // 68. A wrong CRC gives 69 after a complete block, so nothing is left to drain. A refused
  // initiation gives 68 before any segment, and silence gives 58.
  const std::vector<Case> cases = {
      {"good", {ack, ack, s1, s2last, good}, 0, false},
      {"first segment exactly 0x80", {ack, ack, F({0x80, 0, 0, 0, 0, 0, 0, 0}), good}, 68, true},
      {"sequence number skipped", {ack, ack, F({0x02, 1, 2, 3, 4, 5, 6, 7}), s2last, good}, 68, true},
      {"sequence number repeated", {ack, ack, s1, F({0x81, 8, 9, 10, 11, 12, 13, 14}), good}, 68, true},
      {"early last segment", {ack, ack, F({0x81, 1, 2, 3, 4, 5, 6, 7}), good}, 68, true},
      {"end frame 0x80", {ack, ack, s1, s2last, F({0x80, good.data[1], good.data[2]})}, 68, true},
      {"wrong CRC", {ack, ack, s1, s2last, F({0xC5, static_cast<std::uint8_t>(crc + 1), good.data[2]})}, 69, false},
      {"initiation refused", {ack, F({0x90})}, 68, false},
      {"silence after the first segment", {ack, ack, s1}, 58, true},
  };
  for (bool receivePath : {false, true}) {
    for (const Case& c : cases) {
      Images images;
      ScriptedLink link;
      link.receivePath = receivePath;
      for (const FlashFrame& f : c.replies) link.replies.push_back(f);
      UploadSession session(images.Target());
      session.StartChunk(0x100, 0x1FF, 14);
      EXPECT_EQ(Transfers(link, 0x601).BlockUploadChunk(session), c.expected) << c.what << " " << receivePath;
      EXPECT_EQ(link.session, nullptr) << "block-upload mode ends on every way out";
      EXPECT_EQ(link.drains, c.drained ? 1 : 0) << c.what << " " << receivePath;
    }
  }
}

// The adapter lost frames on its receive path in the middle of a block: the
// chunk ends at once with 68, without waiting out the time-out and without an
// acknowledgement.
TEST(BlockUpload, FramesLostOnTheReceivePathEndTheChunk) {
  Images images;
  ScriptedLink link;
  link.receivePath = true;
  // The responder confirms every request. At the start request 0xA3 it feeds one segment straight
  // into the link's block-upload session and marks frames lost, so the chunk stops after three
  // frames.
  link.responder = [&](const FlashFrame& request, FlashFrame& reply) {
    reply = F({0x60, 0x50, 0x1F, 0x00}, 0x581);
    if (request.data[0] == 0xA3) {
      link.session->ConsumeSegment(F({0x01, 1, 2, 3, 4, 5, 6, 7}, 0x581));
      link.session->MarkFramesLost();
    }
    return true;
  };
  link.timeout = 60000;  // a wait for the lost segment would take a minute
  UploadSession session(images.Target());
  session.StartChunk(0x100, 0x1FF, 21);
  EXPECT_EQ(Transfers(link, 0x601).BlockUploadChunk(session), 68);
  EXPECT_EQ(link.sent.size(), 3u) << "no acknowledgement";
  EXPECT_EQ(link.session, nullptr);
  EXPECT_EQ(images.map[0x100], 1) << "what arrived is kept";
}

TEST(BlockUpload, VerifyStopsAtTheFirstDifference) {
  Images images;
  // Firmware holds 1 to 14 at 0x200. The replies differ first at 0x55, which is seven bytes of
  // segment 1 plus index 2 of segment 2, so 0x200 + 9, and again at 0x66; only the first
  // difference is reported, and the chunk still returns 0.
  for (int i = 0; i < 14; ++i) images.firmware[0x200 + i] = static_cast<std::uint8_t>(i + 1);
  ScriptedLink link;
  link.Acks(2);
  link.Reply({0x01, 1, 2, 3, 4, 5, 6, 7});
  link.Reply({0x82, 8, 9, 0x55, 11, 12, 0x66, 14});  // third byte of the second segment differs
  UploadSession session(images.Target());
  session.SetVerifyMode(true);
  session.StartChunk(0x200, 0x2FF, 14);
  ASSERT_EQ(Transfers(link, 0x601).BlockUploadChunk(session), 0);
  EXPECT_TRUE(session.Mismatch());
  EXPECT_EQ(session.MismatchAddress(), 0x200u + 9);
  EXPECT_EQ(link.sent.size(), 3u) << "no acknowledgement for that block";
  EXPECT_EQ(link.drains, 1) << "the rest of the block is not taken for the closing frame's reply";
  EXPECT_EQ(images.map[0x200], 0) << "a verify stores nothing";
}

// A segment lost on the way ends the chunk; the rest of its block still
// arrives. Read again, the chunk takes only the frames that answer its
// requests and stores the right bytes.
TEST(BlockUpload, LateSegmentsOfAFailedChunkAreNotTakenAsReplies) {
  Images images;
  ScriptedLink link;
  link.checkReplies = true;
  const auto seg = [](std::uint8_t head, std::uint8_t base) {
    return F({head, base, static_cast<std::uint8_t>(base + 1), static_cast<std::uint8_t>(base + 2),
              static_cast<std::uint8_t>(base + 3), static_cast<std::uint8_t>(base + 4),
              static_cast<std::uint8_t>(base + 5), static_cast<std::uint8_t>(base + 6)},
             0x581);
  };
  const FlashFrame readAddress = F({0x60, 0x50, 0x1F, 0x12, 0, 0, 0, 0}, 0x581);
  const FlashFrame initiated = F({0xC4, 0x50, 0x1F, 0x61, 0, 0, 0, 0}, 0x581);
  std::uint8_t bytes[21];
  for (std::uint8_t k = 0; k < 21; ++k) bytes[k] = static_cast<std::uint8_t>(0x10 + k);
  // The failed first reading leaves seg(0x84, 0x25) queued. Its head lies in the refusal range,
  // but its bytes 1-3 (0x25, 0x26, 0x27) do not echo index 0x1F50 and sub-index 0x12 of the second
  // reading's address write.
  const std::uint16_t crc = burnex::BlockCrcOf(bytes, 21);
  // First reading, four segments: the second is lost, the third fails the
  // chunk, the fourth is still on its way (and looks like a refusal).
  link.replies = {readAddress, initiated, seg(0x01, 0x10), seg(0x03, 0x1E), seg(0x84, 0x25),
                  // second reading
                  readAddress, initiated, seg(0x01, 0x10), seg(0x02, 0x17), seg(0x83, 0x1E),
                  F({0xC1, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}, 0x581)};
  UploadSession session(images.Target());
  // The first reading asks for 28 bytes, four segments; head 0x03 right after 0x01 skips number 2
  // and fails the chunk with 68.
  session.StartChunk(0x100, 0x1FF, 28);
  EXPECT_EQ(Transfers(link, 0x601).BlockUploadChunk(session), 68);
  EXPECT_EQ(link.drains, 1);
  UploadSession again(images.Target());
  // The second reading takes 21 bytes in three segments of seven, closed by the CRC over those 21
  // bytes.
  again.StartChunk(0x100, 0x1FF, 21);
  ASSERT_EQ(Transfers(link, 0x601).BlockUploadChunk(again), 0);
  for (std::uint32_t k = 0; k < 21; ++k) EXPECT_EQ(images.read[0x100 + k], 0x10 + k) << k;
}

TEST(SegmentedUpload, StopsAtTheRangeEnd) {
  Images images;
  ScriptedLink link;
  link.Acks(2);
  link.Reply({0x00, 1, 2, 3, 4, 5, 6, 7});
  link.Reply({0x00, 8, 9, 10, 11, 12, 13, 14});
  UploadSession session(images.Target());
  // After the address write, the chunk uploads sub-index 0x14, then sends one 0x60 request per
  // segment. Seven bytes come from the first segment and three from the second, after which no
  // further request goes out.
  session.StartChunk(0x300, 0x309, 63);  // ten bytes left in the range
  ASSERT_EQ(Transfers(link, 0x601).SegmentedUploadChunk(session), 0);
  EXPECT_EQ(link.SentText(), Texts({F({0x23, 0x50, 0x1F, 0x12, 0x00, 0x03, 0x00, 0x00}),
                                    F({0x40, 0x50, 0x1F, 0x14}), F({0x60, 0x50, 0x1F, 0x12}),
                                    F({0x60, 0x50, 0x1F, 0x12})}));
  EXPECT_EQ(images.map[0x309], 1);
  EXPECT_EQ(images.map[0x30A], 0) << "bytes past the range end are not stored";
  // ByteCount counts only the ten stored bytes, not the fourteen received.
  EXPECT_EQ(session.ByteCount(), 10u);
}

TEST(SegmentedUpload, AReplyWithoutDataEndsTheChunk) {
  Images images;
  ScriptedLink link;
  link.Acks(2);
  link.Reply({0x00});
  UploadSession session(images.Target());
  session.StartChunk(0x300, 0x3FF, 63);
  // A segment reply with no data bytes gives 68 rather than another request.
  EXPECT_EQ(Transfers(link, 0x601).SegmentedUploadChunk(session), 68) << "instead of asking for ever";
}

TEST(CommandRead, StoresBytesOneToLengthMinusOne) {
  Images images;
  ScriptedLink link;
  link.Reply({0x12, 0xA0, 0xA1, 0xA2}, 0x7E1);
  UploadSession session(images.Target());
  session.StartChunk(0x10, 0x1F, 63);
  // The request is command 0x12 with the address, sent to 0x7E0 (2016). Bytes 1 to length - 1 of
  // the reply are stored from the chunk address: with four reply bytes, 0xA0 to 0xA2 land at 0x10
  // to 0x12, and the address moves on to 0x13.
  ASSERT_EQ(Transfers(link, 0x7E0).CommandRead(session), 0);
  EXPECT_EQ(burnex_test::Hex(link.sent[0].frame), "2016: 12 10 00 00 00");
  EXPECT_EQ(images.read[0x12], 0xA2);
  EXPECT_EQ(images.map[0x13], 0);
  EXPECT_EQ(session.Address(), 0x13u);
}

}  // namespace
