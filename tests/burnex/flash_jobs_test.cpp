// Flash routines and the write, read and verify jobs against a scripted
// link: frame sequences written by hand, page-address forms, byte counts.

#include "burnex/flash_jobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "burnex/flash_routines.h"
#include "burnex/results.h"
#include "tests/burnex/scripted_link.h"

namespace {

using burnex::FlashConfig;
using burnex::JobContext;
using burnex::Transfers;
using burnex_test::F;
using burnex_test::ScriptedLink;
using burnex_test::Texts;

// Each test gets fresh images, a default FlashConfig, a JobStatus, a mutex and a ScriptedLink that
// records every frame sent. Tests set the config and the responder first and call Context last,
// because the JobContext it returns holds references to these members.
class Jobs : public ::testing::Test {
 protected:
  // The firmware is filled with 0xFF so that unloaded bytes read as that value. imageMin starts
  // above any address and imageMax at 0, so the first Load's min and max take its own bounds:
  // Load(0x4000, 0x401F) gives 0x4000 and 0x401F.
  Jobs() : images(burnex::NewImages()) {
    std::memset(images->firmware, 0xFF, burnex::kImageBytes);
    images->firmwareFill = 0xFF;
    images->imageMin = 0x800000;
    images->imageMax = 0;
  }
  // Both ends are inclusive. Each byte holds the low eight bits of its address, so 0x4010 holds
  // 0x10, which lets the tests predict every data byte of a frame from the page address alone.
  void Load(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t a = from; a <= to; ++a) {
      images->firmware[a] = static_cast<std::uint8_t>(a);
      images->used[a] = 1;
      images->imageMin = std::min(images->imageMin, a);
      images->imageMax = std::max(images->imageMax, a);
    }
  }
  // The example controller of the command dialect.
  void CommandExample() {
    // One range of 32 bytes, which is two pages of 16. The buffer, parameter and routine addresses
    // reappear in the frames as little-endian bytes, so 0x8100 is sent as 00 81 00 00.
    config.pageSize = 16;
    config.pageBufferAddress = 0x8000;
    config.pageParameterAddress = 0x8100;
    config.routineAddress = 0x8200;
    config.flashSizeKB = 64;
    config.rangeStart[0] = 0x4000;
    config.rangeEnd[0] = 0x401F;
  }
  // Three kinds of request are answered. A first byte of 0x40 with 0x62 in the fourth byte gets
  // `sum`, low byte then high. A first byte of 0x53 gets a reply carrying 1. Any other request is
  // acknowledged with its fourth byte echoed. All replies go on 0x581. Passing ImageWordSum lets
  // the closing sum check pass, and passing one more makes it fail.
  void AckEverything(std::uint16_t sum = 0) {
    link.responder = [sum](const FlashFrame& request, FlashFrame& reply) {
      if (request.data[0] == 0x40 && request.data[3] == 0x62)
        reply = F({0x43, 0x50, 0x1F, 0x62, static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)}, 0x581);
      else if (request.data[0] == 0x53)
        reply = F({0x43, 0x50, 0x1F, 0x22, 1}, 0x581);
      else
        reply = F({0x60, 0x50, 0x1F, request.data[3]}, 0x581);
      return true;
    };
  }
  // Each call builds a new Transfers on the link for the given id. The wait delay goes straight
  // into the context, which WaitDelayAfterEverySegmentOfAPage relies on.
  JobContext Context(std::uint16_t id = 0x601, std::uint8_t waitDelayMs = 0) {
    transfers = std::make_unique<Transfers>(link, id);
    return JobContext{*transfers, config, *images, job, lock, waitDelayMs};
  }
  // The SDO dialect at level P01 (no block transfers) or P02.
  void Sdo(bool block) {
    config.useSdoDialect = 1;
    config.blockTransfer = block;
    config.pageBufferAddress = 0x8000;
    config.pageParameterAddress = 0x8100;
    config.routineAddress = 0x8200;
    config.flashSizeKB = 128;
  }

  FlashConfig config;
  burnex::ImagesPtr images;
  burnex::JobStatus job;
  std::mutex lock;
  ScriptedLink link;
  std::unique_ptr<Transfers> transfers;
};

TEST_F(Jobs, CommandDialectWriteFrameByFrame) {
  CommandExample();
  Load(0x4000, 0x401F);
  job.flashErased = 1;
  job.totalBytes = burnex::CountBytesToWrite(config, *images);
  EXPECT_EQ(job.totalBytes, 32u);
  AckEverything();
  // Frames go out on 0x7E0, which Hex prints in decimal as 2016.
  JobContext x = Context(0x7E0);
  burnex::RunWriteJob(x);
  // One page is sent as its 16 bytes in 0x11 frames of 7, 7 and 2 bytes, then the parameter
  // pointer 0x8100, then the page address in the 64 KB form (high byte, low byte, 0, 0), then the
  // routine frame with 0x8200, then the pointer back to the buffer 0x8000.
  auto page = [](std::uint8_t hi, std::uint8_t lo) {
    const auto b = [&](int k) { return static_cast<std::uint8_t>(lo + k); };
    return std::vector<FlashFrame>{
        F({0x11, b(0), b(1), b(2), b(3), b(4), b(5), b(6)}, 0x7E0),
        F({0x11, b(7), b(8), b(9), b(10), b(11), b(12), b(13)}, 0x7E0), F({0x11, b(14), b(15)}, 0x7E0),
        F({0x10, 0x00, 0x81, 0x00, 0x00}, 0x7E0), F({0x11, hi, lo, 0x00, 0x00}, 0x7E0),
        F({0x13, 0x00, 0x82, 0x00, 0x00}, 0x7E0), F({0x10, 0x00, 0x80, 0x00, 0x00}, 0x7E0)};
  };
  // The buffer pointer is set once before the first page, and each page ends by setting it again.
  std::vector<std::string> expected = Texts({F({0x10, 0x00, 0x80, 0x00, 0x00}, 0x7E0)});
  for (const auto& frames : {page(0x40, 0x00), page(0x40, 0x10)})
    for (const FlashFrame& f : frames) expected.push_back(burnex_test::Hex(f));
  EXPECT_EQ(link.SentText(), expected);
  EXPECT_EQ(job.state.load(), 0);
  EXPECT_EQ(job.done.load(), 1);
  EXPECT_EQ(job.percent.load(), 100);
  EXPECT_EQ(job.progressHR.load(), 10000);
  EXPECT_EQ(job.flashErased, 0) << "the next write needs a new erase";

  // flashErased is now 0, so the job stops with state 70 before any frame is sent.
  link.sent.clear();
  burnex::RunWriteJob(x);
  EXPECT_EQ(job.state.load(), 70);
  EXPECT_TRUE(link.sent.empty());
}

// Pages without a loaded byte are neither sent nor written, before the first
// used page and between used pages alike.
TEST_F(Jobs, EmptyPagesAreSkipped) {
  CommandExample();
  // The first range holds sixteen pages and the second another sixteen; only three of them hold
  // data.
  config.rangeEnd[0] = 0x40FF;
  config.rangeStart[1] = 0x4100;
  config.rangeEnd[1] = 0x41FF;
  Load(0x4020, 0x402F);
  Load(0x4080, 0x408F);
  Load(0x4140, 0x414F);  // behind four empty pages at the start of its range
  job.flashErased = 1;
  job.totalBytes = 48;
  AckEverything();
  JobContext x = Context(0x7E0);
  burnex::RunWriteJob(x);
  EXPECT_EQ(job.done.load(), 1);
  std::vector<std::string> pageAddresses;
  std::size_t dataBytes = 0;
  // A 0x11 frame right after the parameter pointer frame carries a page address. Every other 0x11
  // frame carries data in all its bytes but the leading one.
  for (std::size_t i = 0; i < link.sent.size(); ++i) {
    const FlashFrame& f = link.sent[i].frame;
    if (f.data[0] != 0x11) continue;
    if (i > 0 && burnex_test::Hex(link.sent[i - 1].frame) == "2016: 10 00 81 00 00")
      pageAddresses.push_back(burnex_test::Hex(f));
    else
      dataBytes += f.length - 1u;
  }
  EXPECT_EQ(pageAddresses, Texts({F({0x11, 0x40, 0x20, 0, 0}, 0x7E0), F({0x11, 0x40, 0x80, 0, 0}, 0x7E0),
                                  F({0x11, 0x41, 0x40, 0, 0}, 0x7E0)}));
  // Three pages of 16 bytes make 48, so no byte of an empty page went out.
  EXPECT_EQ(dataBytes, 48u);
}

// The pause after each unacknowledged block segment of a page is the one the
// host set.
TEST_F(Jobs, WaitDelayAfterEverySegmentOfAPage) {
  // A 32-byte page splits into segments of 7, 7, 7, 7 and 4 bytes. Only the four before the last
  // are followed by a pause, each as long as the delay given to Context.
  for (const std::uint8_t delay : {0, 7}) {
    Sdo(true);
    config.pageSize = 32;
    config.rangeStart[0] = 0x4000;
    config.rangeEnd[0] = 0x401F;
    Load(0x4000, 0x401F);
    job.flashErased = 1;
    // Only the pauses are cleared per pass; the rest of the fixture carries over, and Load
    // rewrites the same bytes.
    link.pauses.clear();
    AckEverything(burnex::ImageWordSum(*images));
    JobContext x = Context(0x601, delay);
    burnex::RunWriteJob(x);
    EXPECT_EQ(job.done.load(), 1);
    EXPECT_EQ(link.pauses, std::vector<unsigned>(4, delay)) << "five segments, the last acknowledged";
  }
}

// Level P01: the write starts with sub 0x21 and ends with the status request
// and the closing frame; a read asks for its chunk size at the start of each
// range, and each chunk of 63 bytes takes a read address, an initiation and
// nine segment requests.
TEST_F(Jobs, LevelP01OpensAndClosesItsTransfers) {
  Sdo(false);
  config.pageSize = 16;
  config.rangeStart[0] = 0x4000;
  config.rangeEnd[0] = 0x400F;
  Load(0x4000, 0x400F);
  job.flashErased = 1;
  AckEverything();
  JobContext x = Context();
  burnex::RunWriteJob(x);
  EXPECT_EQ(job.done.load(), 1);
  ASSERT_GE(link.sent.size(), 3u);
  // 1537 is the default id 0x601 printed in decimal.
  EXPECT_EQ(burnex_test::Hex(link.sent.front().frame), "1537: 27 50 1F 21 00 00 00");
  const std::vector<std::string> sent = link.SentText();
  const std::vector<std::string> tail(sent.end() - 2, sent.end());
  EXPECT_EQ(tail, Texts({F({0x53, 0x50, 0x1F, 0x22}), F({0x80, 0, 0, 0})}));

  link.sent.clear();
  config.rangeStart[0] = 0x1000;
  config.rangeEnd[0] = 0x103E;  // one chunk of 63
  config.rangeStart[1] = 0x2000;
  config.rangeEnd[1] = 0x2006;  // one segment
  // Segment requests, which start with 0x60, each get seven data bytes; every other request is
  // acknowledged.
  link.responder = [](const FlashFrame& request, FlashFrame& reply) {
    reply = request.data[0] == 0x60 ? F({0x00, 1, 2, 3, 4, 5, 6, 7}, 0x581)
                                    : F({0x60, 0x50, 0x1F, request.data[3]}, 0x581);
    return true;
  };
  // 63 bytes plus 7 bytes make 70.
  job.totalBytes = burnex::RangeBytes(config);
  burnex::RunReadJob(x);
  EXPECT_EQ(job.done.load(), 1);
  const FlashFrame chunkSize = F({0x27, 0x50, 0x1F, 0x15, 63, 0, 0});
  const FlashFrame initiate = F({0x40, 0x50, 0x1F, 0x14});
  const FlashFrame segment = F({0x60, 0x50, 0x1F, 0x12});
  // The first range takes the chunk size 63, the read address 0x1000, an initiation, and nine
  // segment requests of seven bytes, 63 bytes in all.
  std::vector<std::string> expected = Texts({chunkSize, burnex::SdoWord(0x601, 0x12, 0x1000), initiate});
  for (int k = 0; k < 9; ++k) expected.push_back(burnex_test::Hex(segment));
  // The 7-byte second range asks again for a chunk size of 63 but needs only one segment. The
  // closing frame comes once, after the last range.
  for (const auto& text : Texts({chunkSize, burnex::SdoWord(0x601, 0x12, 0x2000), initiate, segment,
                                 burnex::ClosingFrame(0x601)}))
    expected.push_back(text);
  EXPECT_EQ(link.SentText(), expected);
}

// For a = 0x12345678: above 64 KB without swap, the low 24 bits go high byte first; with swap, all
// four bytes go low byte first. At 64 KB without swap, the low 16 bits go high byte first. At 64
// KB with swap, the SDO form puts a zero before three low-first bytes and the command form puts it
// after them. The sdo flag changes the result only in that last pair.
TEST_F(Jobs, PageAddressForms) {
  struct Case {
    std::uint16_t kb;
    bool swap;
    bool sdo;
    std::array<std::uint8_t, 4> bytes;
  };
  const std::uint32_t a = 0x12345678;
  for (const Case& c : {Case{65, false, true, {0x34, 0x56, 0x78, 0}}, Case{65, false, false, {0x34, 0x56, 0x78, 0}},
                        Case{65, true, true, {0x78, 0x56, 0x34, 0x12}}, Case{65, true, false, {0x78, 0x56, 0x34, 0x12}},
                        Case{64, false, true, {0x56, 0x78, 0, 0}}, Case{64, false, false, {0x56, 0x78, 0, 0}},
                        Case{64, true, true, {0, 0x78, 0x56, 0x34}}, Case{64, true, false, {0x78, 0x56, 0x34, 0}}}) {
    EXPECT_EQ(burnex::PageAddressBytes(a, c.kb, c.swap, c.sdo), c.bytes) << c.kb << c.swap << c.sdo;
  }
}

// Bytes are counted in whole pages of 16, and the range at 0x1000 holds no loaded byte.
TEST_F(Jobs, CountBytesToWrite) {
  config.pageSize = 16;
  config.rangeStart[0] = 0x100;
  config.rangeEnd[0] = 0x1FF;
  config.rangeStart[1] = 0x200;
  config.rangeEnd[1] = 0x2FF;
  config.rangeStart[2] = 0x1000;
  config.rangeEnd[2] = 0x10FF;
  Load(0x100, 0x10F);
  EXPECT_EQ(burnex::CountBytesToWrite(config, *images), 16u) << "empty pages and ranges add nothing";
  Load(0x100, 0x1FF);
  EXPECT_EQ(burnex::CountBytesToWrite(config, *images), 256u) << "a range the data fill adds its whole size";
  // This one byte makes its whole page count, 16 bytes, even though 0x200 is imageMax.
  Load(0x200, 0x200);  // the last byte at the start of the next range
  EXPECT_EQ(burnex::CountBytesToWrite(config, *images), 256u + 16) << "counted although it equals the highest address";
}

TEST_F(Jobs, LastByteAtTheStartOfARangeIsWritten) {
  CommandExample();
  config.rangeEnd[0] = 0x400F;
  // The second range holds a single loaded byte, at 0x4010.
  config.rangeStart[1] = 0x4010;
  config.rangeEnd[1] = 0x401F;
  Load(0x4000, 0x4010);
  job.flashErased = 1;
  AckEverything();
  JobContext x = Context(0x7E0);
  burnex::RunWriteJob(x);
  EXPECT_EQ(job.done.load(), 1);
  // A page ends with its address frame, the routine frame and the buffer pointer frame, so the
  // address frame is third from the end.
  EXPECT_EQ(burnex_test::Hex(link.sent[link.sent.size() - 3].frame), "2016: 11 40 10 00 00")
      << "page 0x4010 is written";
}

TEST_F(Jobs, SdoPageEndingInsideARangeIsSentWholeAndWritten) {
  config.useSdoDialect = 1;
  config.blockTransfer = 1;
  config.pageSize = 16;
  config.pageBufferAddress = 0x8000;
  config.pageParameterAddress = 0x8100;
  config.routineAddress = 0x8200;
  config.flashSizeKB = 128;
  config.rangeStart[0] = 0x4000;
  config.rangeEnd[0] = 0x4009;  // ends inside the page
  Load(0x4000, 0x4009);
  job.flashErased = 1;
  job.totalBytes = 16;
  AckEverything(burnex::ImageWordSum(*images));
  JobContext x = Context();
  burnex::RunWriteJob(x);
  EXPECT_EQ(job.state.load(), 0);
  EXPECT_EQ(job.done.load(), 1);
  // The page goes out as three segments of 7, 7 and 2 bytes, and bytes 0x400A to 0x400F are the
  // fixture's 0xFF.
  const std::vector<std::string> expected = Texts(
      {F({0x23, 0x50, 0x1F, 0x10, 0x00, 0x80, 0x00, 0x00}), F({0xC6, 0x50, 0x1F, 0x60, 16, 0, 0, 0}),
       F({0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), F({0x02, 0x07, 0x08, 0x09, 0xFF, 0xFF, 0xFF, 0xFF}),
       F({0x83, 0xFF, 0xFF}), F({0xC5, 0, 0, 0, 0, 0, 0, 0}),  // CRC checked below
       F({0x23, 0x50, 0x1F, 0x10, 0x00, 0x81, 0x00, 0x00}), F({0x23, 0x50, 0x1F, 0x11, 0x00, 0x40, 0x00, 0x00}),
       F({0x23, 0x50, 0x1F, 0x13, 0x00, 0x82, 0x00, 0x00}), F({0x40, 0x50, 0x1F, 0x62, 0, 0, 0, 0})},
      {true, true, false, false, true, true, true, true, true, true});
  auto sent = link.SentText();
  ASSERT_EQ(sent.size(), expected.size());
  // Frame 5 carries the block CRC. It is copied from expected here and checked on its own against
  // BlockCrcOf over the same 16 bytes, low byte first.
  sent[5] = expected[5];
  EXPECT_EQ(sent, expected);
  const std::uint8_t page[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::uint16_t crc = burnex::BlockCrcOf(page, 16);
  EXPECT_EQ(link.sent[5].frame.data[1], crc & 0xFF);
  EXPECT_EQ(link.sent[5].frame.data[2], crc >> 8);
}

// A page that reaches past the 8 MB image: its bytes beyond the image go out
// as the fill value; nothing is read past the image.
TEST_F(Jobs, PageBytesPastTheImageAreTheFillValue) {
  config.useSdoDialect = 1;
  config.blockTransfer = 1;
  config.pageSize = 32;
  config.pageBufferAddress = 0x8000;
  config.pageParameterAddress = 0x8100;
  config.routineAddress = 0x8200;
  // 0x2000 KB is 8192 KB.
  config.flashSizeKB = 0x2000;
  config.fillByteSet = 1;
  config.fillByte = 0x5A;
  config.rangeStart[0] = 0x7FFFF0;
  config.rangeEnd[0] = 0x7FFFFF;
  // The page starts at 0x7FFFF0 and, being 32 bytes, reaches 0x80000F, 16 bytes beyond the image.
  Load(0x7FFFF0, 0x7FFFFF);
  job.flashErased = 1;
  job.totalBytes = 16;
  AckEverything(burnex::ImageWordSum(*images));
  JobContext x = Context();
  burnex::RunWriteJob(x);
  EXPECT_EQ(job.state.load(), 0);
  std::vector<std::uint8_t> data;
  // From the third frame on, the bytes after each frame's first byte are collected until there are
  // 32.
  for (std::size_t i = 2; i < link.sent.size() && data.size() < 32; ++i)
    for (int k = 1; k < link.sent[i].frame.length; ++k) data.push_back(link.sent[i].frame.data[k]);
  ASSERT_EQ(data.size(), 32u);
  for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(data[k], static_cast<std::uint8_t>(0x7FFFF0 + k)) << k;
  // The fixture fills the image with 0xFF, so 0x5A can only come from config.fillByte.
  for (std::uint32_t k = 16; k < 32; ++k) EXPECT_EQ(data[k], 0x5A) << k;
}

TEST_F(Jobs, WriteClosingChecks) {
  config.useSdoDialect = 1;
  config.blockTransfer = 1;
  config.pageSize = 16;
  config.rangeStart[0] = 0x4000;
  config.rangeEnd[0] = 0x400F;
  Load(0x4000, 0x400F);
  const std::uint16_t sum = burnex::ImageWordSum(*images);
  job.flashErased = 1;
  AckEverything(static_cast<std::uint16_t>(sum + 1));
  JobContext x = Context();
  burnex::RunWriteJob(x);
  EXPECT_EQ(job.state.load(), 69) << "word sum off by one";
  EXPECT_EQ(job.done.load(), 0);
  // A failed check keeps the erase flag set, unlike the successful write above.
  EXPECT_EQ(job.flashErased, 1);
}

TEST_F(Jobs, RoutineOfEightHundredNinetyBytesInTwoRuns) {
  config.useSdoDialect = 1;
  config.blockTransfer = 1;
  config.routineAddress = 0x2000;
  images->routineByteCount = 890;
  AckEverything();
  Transfers t(link, 0x601);
  ASSERT_EQ(burnex::FlashRoutines(t, config, *images).DownloadRoutine(), 0);
  std::vector<std::string> heads;
  for (const auto& s : link.sent)
    if (s.waited && (s.frame.data[0] == 0x23 || s.frame.data[0] == 0xC6)) heads.push_back(burnex_test::Hex(s.frame));
  // Both runs announce 0x037A, which is 890 bytes. The second run starts at 0x2379, 889 bytes
  // above 0x2000.
  EXPECT_EQ(heads, Texts({F({0x23, 0x50, 0x1F, 0x10, 0x00, 0x20, 0x00, 0x00}), F({0xC6, 0x50, 0x1F, 0x60, 0x7A, 0x03, 0, 0}),
                          F({0x23, 0x50, 0x1F, 0x10, 0x79, 0x23, 0x00, 0x00}),
                          F({0xC6, 0x50, 0x1F, 0x60, 0x7A, 0x03, 0, 0})}));
  // Two heads, 127 segments of seven bytes (889), one further frame, then two heads, one segment
  // and one further frame: 134 frames in all.
  EXPECT_EQ(link.sent.size(), 2u + 127 + 1 + 2 + 1 + 1);

  ScriptedLink none;
  // With a byte count of 0, the SDO dialect sends nothing, while the command dialect still sends
  // one frame, which Acks(1) answers.
  images->routineByteCount = 0;
  Transfers t0(none, 0x601);
  EXPECT_EQ(burnex::FlashRoutines(t0, config, *images).DownloadRoutine(), 0);
  EXPECT_TRUE(none.sent.empty());
  config.useSdoDialect = 0;
  none.Acks(1);
  EXPECT_EQ(burnex::FlashRoutines(t0, config, *images).DownloadRoutine(), 0);
  EXPECT_EQ(none.sent.size(), 1u) << "the command dialect still sets the pointer";
}

TEST_F(Jobs, ExecuteTimeOuts) {
  config.useSdoDialect = 1;
  config.clearRoutineAddress = 0x3000;
  Transfers t(link, 0x601);
  burnex::FlashRoutines routines(t, config, *images);
  // No reply is scripted, so every call gives 58.
  EXPECT_EQ(routines.ExecuteClearRoutine(), 58);
  EXPECT_EQ(routines.ExecuteRoutine(), 58);
  EXPECT_EQ(routines.ResidentErase(), 58);
  // The link records the timeouts passed to it, in call order, and holds 2 afterwards.
  EXPECT_EQ(link.timeouts, (std::vector<std::uint16_t>{11, 6, 11}));
  EXPECT_EQ(link.timeout, 2);
  // A reply of 0x85 turns the result into 68.
  link.Reply({0x85});
  EXPECT_EQ(routines.ExecuteRoutine(), 68);
}

TEST_F(Jobs, ReadSixteenBytesAtP02) {
  config.useSdoDialect = 1;
  config.blockTransfer = 1;
  config.rangeStart[0] = 0x4000;
  config.rangeEnd[0] = 0x400F;
  job.totalBytes = burnex::RangeBytes(config);
  // The replies come in order: two acknowledgements, three segments of 7, 7 and 2 bytes (the 0xEE
  // bytes pad the last one and are not taken), a final block frame, and the acknowledgement of the
  // closing frame.
  link.Acks(2);
  link.Reply({0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16});
  link.Reply({0x02, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D});
  link.Reply({0x83, 0x1E, 0x1F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  link.Reply({0xC9, 0xCA, 0x56, 0, 0, 0, 0, 0});
  link.Acks(1);  // the closing frame
  JobContext x = Context();
  burnex::RunReadJob(x);
  EXPECT_EQ(job.state.load(), 0);
  EXPECT_EQ(job.done.load(), 1);
  EXPECT_EQ(job.percent.load(), 100);
  // The map follows the read image in the same buffer. Sixteen entries marked 1 means the range's
  // bytes were read and nothing else was.
  const std::uint8_t* map = images->readImageAndMap + burnex::kImageBytes;
  EXPECT_EQ(std::count(map, map + burnex::kImageBytes, 1), 16);
  EXPECT_EQ(images->readImageAndMap[0x400F], 0x1F);
  EXPECT_EQ(burnex_test::Hex(link.sent.back().frame), "1537: 80 00 00 00");
}

TEST_F(Jobs, VerifyDifferenceInTheThirdByteOfTheSecondSegment) {
  config.useSdoDialect = 1;
  config.blockTransfer = 1;
  config.rangeStart[0] = 0x4000;
  config.rangeEnd[0] = 0x40FF;
  // Only 0x4000 to 0x400F are loaded, although the range reaches 0x40FF.
  Load(0x4000, 0x400F);
  link.Acks(2);
  link.Reply({0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  // Segment two covers 0x4007 to 0x400D, so 0x77 sits at 0x4009, where the image holds 0x09.
  link.Reply({0x02, 0x07, 0x08, 0x77, 0x0A, 0x0B, 0x0C, 0x0D});
  link.Acks(1);  // the closing frame
  JobContext x = Context();
  burnex::RunVerifyJob(x);
  // State 59 together with done 1 means the verify ran to its end and found a difference.
  EXPECT_EQ(job.state.load(), 59);
  EXPECT_EQ(job.done.load(), 1);
  EXPECT_EQ(job.mismatchAddress.load(), 0x4000u + 9);
  EXPECT_EQ(link.SentText().back(), "1537: 80 00 00 00");
  EXPECT_EQ(link.sent.size(), 4u) << "no acknowledgement for that block";
}

TEST_F(Jobs, VerifyComparesALastByteAtTheStartOfARange) {
  config.rangeStart[0] = 0x100;
  config.rangeEnd[0] = 0x106;
  config.rangeStart[1] = 0x107;
  config.rangeEnd[1] = 0x1FF;
  // Loading up to 0x107 leaves the second range with one used byte, at its start.
  Load(0x100, 0x107);
  // In the command dialect, replies come on 0x7E1.
  link.Reply({0x12, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x7E1);
  // The reply holds 0x55 where the image holds 0x07 at 0x107.
  link.Reply({0x12, 0x55}, 0x7E1);  // differs from the image
  JobContext x = Context(0x7E0);
  burnex::RunVerifyJob(x);
  EXPECT_EQ(job.state.load(), 59);
  EXPECT_EQ(job.mismatchAddress.load(), 0x107u);
}

TEST_F(Jobs, ArmingRefusesUnusablePageSizes) {
  // Without block transfers, sizes 1 to 65535 pass and 0 and 65536 fail; with block transfers, 889
  // passes and 890 fails.
  for (auto [size, block, usable] : {std::tuple{0u, false, false}, std::tuple{1u, false, true},
                                     std::tuple{65535u, false, true}, std::tuple{65536u, false, false},
                                     std::tuple{889u, true, true}, std::tuple{890u, true, false}}) {
    config.useSdoDialect = 1;
    config.blockTransfer = block;
    config.pageSize = size;
    EXPECT_EQ(burnex::PageSizeUsable(config), usable) << size << " " << block;
  }
}

TEST_F(Jobs, DisplayPageReadTakesOnlyWhatFits) {
  std::vector<std::uint8_t> page(16);
  link.Reply({0x12, 4, 1, 2, 3, 4, 5, 6}, 0x7E1);
  link.Reply({0x12, 7, 8, 9, 10, 11, 12, 13}, 0x7E1);
  link.Reply({0x12, 14, 15, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 0x7E1);
  Transfers t(link, 0x7E0);
  ASSERT_EQ(burnex::ReadDisplayPage(t, page), 0);
  // Each request carries the next address low byte first: 0x4140, 0x4147 and 0x414E, seven bytes
  // apart.
  EXPECT_EQ(link.SentText(), Texts({F({0x12, 0x40, 0x41, 0, 0}, 0x7E0), F({0x12, 0x47, 0x41, 0, 0}, 0x7E0),
                                    F({0x12, 0x4E, 0x41, 0, 0}, 0x7E0)}));
  EXPECT_EQ(page[15], 15) << "bytes past the page are not taken";

  ScriptedLink empty;
  // A reply with no data bytes stops the read after one request, with result 58.
  empty.Reply({0x12}, 0x7E1);
  Transfers e(empty, 0x7E0);
  EXPECT_EQ(burnex::ReadDisplayPage(e, page), 58) << "a reply without data ends the read";
  EXPECT_EQ(empty.sent.size(), 1u);
}

TEST_F(Jobs, DisplayPageWrittenAsOneCommandPage) {
  CommandExample();
  config.pageSize = 8;
  std::vector<std::uint8_t> page = {2, 1, 2, 3, 4, 5, 6, 7};
  AckEverything();
  Transfers t(link, 0x7E0);
  ASSERT_EQ(burnex::WriteDisplayPage(t, config, page), 0);
  // The frames come in the same order as a command-dialect write: 7 bytes and 1 byte of data, then
  // the page address 0x4140 in the 64 KB form, high byte first.
  EXPECT_EQ(link.SentText(),
            Texts({F({0x10, 0x00, 0x80, 0x00, 0x00}, 0x7E0), F({0x11, 2, 1, 2, 3, 4, 5, 6}, 0x7E0), F({0x11, 7}, 0x7E0),
                   F({0x10, 0x00, 0x81, 0x00, 0x00}, 0x7E0), F({0x11, 0x41, 0x40, 0x00, 0x00}, 0x7E0),
                   F({0x13, 0x00, 0x82, 0x00, 0x00}, 0x7E0), F({0x10, 0x00, 0x80, 0x00, 0x00}, 0x7E0)}));
}

}  // namespace
