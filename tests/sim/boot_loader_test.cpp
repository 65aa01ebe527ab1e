// The simulated boot loader byte for byte: strict on lengths and bytes, the
// block CRC checked, programming by AND, unknown code never answered, the
// boot ROM at its own bit rate.

#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <utility>

#include "sim/controller_config.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/work_dir.h"

namespace {

using simtest::Bytes;

// A node 1 CANopen config with commands on 0x601 and replies on 0x581. Flash is programmable from
// 0x4000 to 0x40FF in 16-byte pages. A Write routine is registered at 0x9000 with bytes C1 EA 12;
// WriteByAndAndUnknownCode loads exactly those bytes there, and a routine is only run once its
// bytes match.
sim::ControllerConfig BootNode(int level, bool bootRom = false) {
  sim::ControllerConfig c;
  c.node = 1;
  c.addressing = sim::Addressing::CanOpen;
  sim::BootLoaderConfig b;
  b.level = level;
  b.node = 1;
  b.commandRequestId = 0x601;
  b.commandReplyId = 0x581;
  b.signature = {1, 2, 3, 4, 5, 6};
  b.ranges = {{0x4000, 0x40FF}};
  b.pageSize = 16;
  b.pageBufferAddress = 0x8000;
  b.pageParameterAddress = 0x8100;
  b.flashSizeKB = 64;
  b.swapPageAddress = false;
  b.routines = {{sim::BootRoutineImage::Write, 0x9000, {0xC1, 0xEA, 0x12}}};
  b.bootRom = bootRom;
  b.startInBootLoader = true;  // spoken to directly, without a connect
  c.bootLoader = b;
  return c;
}

// The block CRC of 01 02 03 and two zero steps, worked outside the code: 0x14E3.
constexpr std::uint8_t kCrc123Low = 0xE3, kCrc123High = 0x14;

// 0xC6 opens a block download of 3 bytes to 0x1F50 sub 0x60; the reply grants blocks of 127. 0x81
// is the last segment, sequence 1. The end frame 0xC1 + 4 × 4 = 0xD1 says 4 of its 7 bytes are
// unused (7 − 3) and carries the CRC. A CRC one off ends in abort 0x80 instead of 0xA1.
TEST(BootLoaderSim, BlockDownloadCrcIsChecked) {
  for (bool good : {true, false}) {
    simtest::SimBench bench({BootNode(2)});
    EXPECT_EQ(bench.Ask({0xC6, 0x50, 0x1F, 0x60, 3, 0, 0, 0}), (Bytes{0xA4, 0x50, 0x1F, 0x60, 127, 0, 0, 0}));
    EXPECT_EQ(bench.Ask({0x81, 1, 2, 3}), (Bytes{0xA2, 1, 127, 0, 0, 0, 0, 0}));
    const std::uint8_t low = good ? kCrc123Low : static_cast<std::uint8_t>(kCrc123Low + 1);
    const auto end = bench.Ask({0xC1 + 4 * 4, low, kCrc123High, 0, 0, 0, 0, 0});
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)[0], good ? 0xA1 : 0x80);
  }
}

// What a boot loader refuses of the library's transfers, with an abort
// naming the sub-index (the first byte is all the library tests).
TEST(BootLoaderSim, RefusesTransfersOutOfOrder) {
  // chunkSize writes 63 to sub 0x15 in a 3-byte expedited download (0x27). initiate opens an
  // upload of sub 0x14, segment asks for the next upload segment, and closing is the abort-shaped
  // frame that ends a transfer.
  const Bytes chunkSize = {0x27, 0x50, 0x1F, 0x15, 63, 0, 0};
  const Bytes initiate = {0x40, 0x50, 0x1F, 0x14};
  const Bytes segment = {0x60, 0x50, 0x1F, 0x12};
  const Bytes closing = {0x80, 0, 0, 0};
  // The first reply byte, or -1 when nothing or an empty frame came, so a missing reply fails the
  // comparison instead of being read out of range.
  const auto first = [](const std::optional<Bytes>& reply) { return reply && !reply->empty() ? (*reply)[0] : -1; };
  {
    simtest::SimBench bench({BootNode(1)});
    EXPECT_EQ(first(bench.Ask(initiate)), 0x80) << "a segmented upload needs the chunk size first";
    EXPECT_EQ(first(bench.Ask(chunkSize)), 0x60);
    EXPECT_EQ(first(bench.Ask(initiate)), 0x41);
    // 9 segments of 7 bytes make 63, so a tenth request is past the chunk.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(first(bench.Ask(segment)), 0x00) << k;
    EXPECT_EQ(first(bench.Ask(segment)), 0x80) << "past the 63 bytes of the chunk";
    EXPECT_EQ(first(bench.Ask(closing)), 0x60);
    EXPECT_EQ(first(bench.Ask(initiate)), 0x80) << "the closing frame ends the chunk size too";
  }
  {
    simtest::SimBench bench({BootNode(1)});
    EXPECT_EQ(first(bench.Ask({0x27, 0x50, 0x1F, 0x21, 0, 0, 0})), 0x60);
    EXPECT_EQ(first(bench.Ask(chunkSize)), 0x80) << "no upload inside a write that was not closed";
    EXPECT_EQ(first(bench.Ask(closing)), 0x60);
    EXPECT_EQ(first(bench.Ask(chunkSize)), 0x60);
  }
  {
    simtest::SimBench bench({BootNode(1)});
    // 0x21 announces a segmented download of 3 bytes; segment 0x00 says all 7 bytes are used and
    // more follow, which exceeds the announcement.
    EXPECT_EQ(first(bench.Ask({0x21, 0x50, 0x1F, 0x11, 3, 0, 0})), 0x60);
    EXPECT_EQ(first(bench.Ask({0x00, 1, 2, 3, 4, 5, 6, 7})), 0x80) << "seven bytes where three were announced";
    simtest::SimBench block({BootNode(2)});
    EXPECT_EQ(first(block.Ask({0xC6, 0x50, 0x1F, 0x60, 3, 0, 0, 0})), 0xA4);
    EXPECT_EQ(first(block.Ask({0x81, 1, 2, 3, 4})), 0x80) << "four bytes where three were announced";
  }
  // 0x4000 is written to sub 0x12, and a block upload of sub 0x61 with blocks of 2 is opened. 0xA3
  // starts it: segment 1 answers the Ask, and segment 2, marked last (0x82), follows on 0x581.
  // Acknowledging 2 received segments ends the upload with 0xC1; acknowledging 1 gets an abort.
  for (const bool good : {true, false}) {
    simtest::SimBench bench({BootNode(2)});
    EXPECT_EQ(first(bench.Ask({0x23, 0x50, 0x1F, 0x12, 0x00, 0x40, 0, 0})), 0x60);
    EXPECT_EQ(first(bench.Ask({0xA4, 0x50, 0x1F, 0x61, 2, 0, 0, 0})), 0xC4);
    EXPECT_EQ(first(bench.Ask({0xA3, 0, 0, 0, 0, 0, 0, 0})), 0x01);
    EXPECT_EQ(first(bench.Next(0x581)), 0x82);
    const std::uint8_t received = good ? 2 : 1;
    EXPECT_EQ(first(bench.Ask({0xC2, received, 2, 0, 0, 0, 0, 0})), good ? 0xC1 : 0x80)
        << "the acknowledgement names the segments received and the block size";
  }
}

TEST(BootLoaderSim, StrictOnLengthsAndIndex) {
  simtest::SimBench bench({BootNode(2)});
  // Neither the six-byte frame nor the one for index 0x1F00 is answered, so the 300 ms wait ends
  // empty.
  bench.Send(0x601, {0x23, 0x50, 0x1F, 0x10, 0, 0x40});     // too short
  bench.Send(0x601, {0x23, 0x00, 0x1F, 0x10, 0, 0x40, 0, 0});  // another object
  EXPECT_FALSE(bench.Next(0x581, std::chrono::milliseconds(300))) << "no answer";
  EXPECT_EQ(bench.Ask({0x80, 0, 0, 0}), (Bytes{0x60, 0, 0, 0})) << "the closing frame is always answered";
}

// Level 0 speaks the command dialect. 0x10 sets an address, 0x11 writes bytes from there onward,
// 0x12 reads seven bytes, and 0x13 runs the routine at an address.
TEST(BootLoaderSim, WriteByAndAndUnknownCode) {
  simtest::SimBench bench({BootNode(0)});
  // Four writes of 4 bytes fill the 16-byte page buffer at 0x8000. The page parameter at 0x8100
  // names page 0x4010, and running the routine at 0x9000 programs that page.
  auto write = [&](std::uint8_t value) {
    EXPECT_EQ(bench.Ask({0x10, 0x00, 0x80, 0x00, 0x00}), (Bytes{0x10}));
    for (int k = 0; k < 16; k += 4) EXPECT_EQ(bench.Ask({0x11, value, value, value, value}), (Bytes{0x11}));
    EXPECT_EQ(bench.Ask({0x10, 0x00, 0x81, 0x00, 0x00}), (Bytes{0x10}));
    EXPECT_EQ(bench.Ask({0x11, 0x40, 0x10, 0x00, 0x00}), (Bytes{0x11}));  // page 0x4010, short form
    EXPECT_EQ(bench.Ask({0x13, 0x00, 0x90, 0x00, 0x00}), (Bytes{0x13}));
  };
  // Before its bytes are loaded, running 0x9000 gets no answer.
  bench.Send(0x601, {0x13, 0x00, 0x90, 0x00, 0x00});
  EXPECT_FALSE(bench.Next(0x581, std::chrono::milliseconds(300))) << "RAM holds no known routine";
  EXPECT_EQ(bench.Ask({0x10, 0x00, 0x90, 0x00, 0x00}), (Bytes{0x10}));
  EXPECT_EQ(bench.Ask({0x11, 0xC1, 0xEA, 0x12}), (Bytes{0x11}));
  write(0xF0);
  // Programming ANDs into flash: 0xF0 & 0x3C = 0x30, as read back at 0x4010, while 0x4000 stays
  // erased.
  write(0x3C);  // no erase between: bits only clear
  EXPECT_EQ(bench.Ask({0x12, 0x10, 0x40, 0x00, 0x00}), (Bytes{0x12, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30}));
  EXPECT_EQ(bench.Ask({0x12, 0x00, 0x40, 0x00, 0x00}), (Bytes{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Sectors are made at their first write; an erase reaches exactly its range,
// across sector edges, whole sectors and parts of them.
TEST(BootLoaderSim, FlashErasesExactlyItsRange) {
  // A flash of three 4096-byte sectors that reads the erase value 0xFF where nothing was written,
  // and past its end too.
  sim::SparseFlash flash(3 * 4096, 0xFF);
  EXPECT_EQ(flash.Read(5), 0xFF);
  EXPECT_EQ(flash.Read(3 * 4096), 0xFF) << "past the end";
  for (std::uint32_t a : {0u, 4095u, 4096u, 8191u, 8192u, 3u * 4096 - 1}) flash.Program(a, 0x5A);
  flash.Program(4096, 0x0F);
  // 0x5A & 0x0F = 0x0A.
  EXPECT_EQ(flash.Read(4096), 0x0A) << "programming clears bits only";
  flash.Program(3 * 4096, 0);  // past the end: ignored
  // Both ends are inclusive: 4095 and 8192 are erased, while 0 and 3 × 4096 − 1 keep 0x5A.
  flash.Erase(4095, 8192);
  const std::pair<std::uint32_t, std::uint8_t> want[] = {
      {0, 0x5A}, {4094, 0xFF}, {4095, 0xFF}, {4096, 0xFF}, {8191, 0xFF}, {8192, 0xFF}, {3 * 4096 - 1, 0x5A}};
  for (const auto& [address, value] : want) EXPECT_EQ(flash.Read(address), value) << address;
  flash.Erase(3 * 4096 - 1, 0xFFFFFFFF);  // clipped to the flash
  EXPECT_EQ(flash.Read(3 * 4096 - 1), 0xFF);
  // A start above the end erases nothing.
  flash.Erase(10, 9);  // an empty range
  EXPECT_EQ(flash.Read(0), 0x5A);
}

// The word sum over erased sectors, made sectors, an odd last byte (a low
// byte alone) and programmed bytes in low and high places; sums worked by hand.
TEST(BootLoaderSim, FlashWordSum) {
  // 3 × 4096 bytes are 6144 16-bit words, each 0xFFFF when erased. Byte 1 is the high byte of word
  // 0, so programming 0x0F there takes 0xF000 off the sum. Byte 4096 is the low byte of word 2048,
  // so 0x00 there takes 0xFF off.
  sim::SparseFlash flash(3 * 4096, 0xFF);
  EXPECT_EQ(flash.WordSum(), 6144u * 0xFFFF) << "all erased";
  flash.Program(1, 0x0F);  // word 0 becomes 0x0FFF
  EXPECT_EQ(flash.WordSum(), 6144u * 0xFFFF - 0xF000);
  flash.Program(4096, 0x00);  // word 2048 becomes 0xFF00
  EXPECT_EQ(flash.WordSum(), 6144u * 0xFFFF - 0xF000 - 0xFF);
  flash.Erase(0, 3 * 4096 - 1);
  EXPECT_EQ(flash.WordSum(), 6144u * 0xFFFF) << "erased again";

  // Five bytes make two words, 0xA5A5 each, and a last byte summed alone as a low byte;
  // programming it with 0x0F leaves 0xA5 & 0x0F = 0x05.
  sim::SparseFlash odd(5, 0xA5);
  EXPECT_EQ(odd.WordSum(), 0xA5A5u + 0xA5A5 + 0xA5);
  odd.Program(4, 0x0F);
  EXPECT_EQ(odd.WordSum(), 0xA5A5u + 0xA5A5 + 0x05);
}

// The boot loader's word sum of its whole flash, with the byte that reads
// back inverted summed as it reads: 4,194,304 words of 0xFFFF sum to 0.
TEST(BootLoaderSim, WordSumCountsACorruptedByteAsItReads) {
  // The sum comes back from an upload of 0x1F50 sub 0x62, low byte first, in bytes 4 and 5 of the
  // 0x43 reply. An erased byte read inverted reads 0x00. At 0x4000 it is a low byte, so the sum
  // drops by 0xFF to 0 − 0xFF = 0xFF01, giving low 0x01, high 0xFF. At 0x4001 it is a high byte,
  // so the sum drops by 0xFF00 to 0x0100.
  struct Case {
    int corrupt;
    std::uint8_t low, high;
  };
  for (const Case& c : {Case{-1, 0x00, 0x00}, Case{0x4000, 0x01, 0xFF}, Case{0x4001, 0x00, 0x01}}) {
    sim::ControllerConfig node = BootNode(2);
    node.bootLoader->faults.corruptAddress = c.corrupt;
    simtest::SimBench bench({node});
    EXPECT_EQ(bench.Ask({0x40, 0x50, 0x1F, 0x62, 0, 0, 0, 0}), (Bytes{0x43, 0x50, 0x1F, 0x62, c.low, c.high, 0, 0}))
        << c.corrupt;
  }
}

// The same request to 0x555 gets 0x01 on 0x556 only on a bench run at 50000 bit/s; the default
// bench runs at 500 kbit/s.
TEST(BootLoaderSim, BootRomAnswersOnlyAtFiftyKilobits) {
  simtest::SimBench fast({BootNode(2, true)});
  fast.Send(0x555, {0xC4, 0x23, 0x56, 0x05, 2});
  EXPECT_FALSE(fast.Next(0x556, std::chrono::milliseconds(300))) << "a 500 kbit/s endpoint does not hear it";
  simtest::SimBench slow({BootNode(2, true)}, 50000);
  slow.Send(0x555, {0xC4, 0x23, 0x56, 0x05, 2});
  EXPECT_EQ(slow.Next(0x556), (Bytes{0x01}));
}

// Until it is entered the node's application answers: an upload of 0x1F50 is
// refused. An SDO connect enters the boot loader, which then also takes the
// command dialect's read; an NMT reset leaves it.
TEST(BootLoaderSim, EnteredByTheConnectAndLeftByAnNmtReset) {
  // The node starts in its application. A one-byte write of 1 to 0x1F50 sub 0x20 (0x2F) is the
  // connect, after which the version read answers 'B100'. An NMT reset of node 1 (0x81) brings the
  // refusal back.
  sim::ControllerConfig node = BootNode(2);
  node.bootLoader->startInBootLoader = false;
  simtest::SimBench bench({node});
  const simtest::Bytes version = {0x40, 0x50, 0x1F, 0x40, 0};
  auto first = [&](const simtest::Bytes& request) {
    const auto reply = bench.Ask(request);
    return reply && !reply->empty() ? (*reply)[0] : -1;
  };
  EXPECT_EQ(first(version), 0x80) << "the application has no 0x1F50";
  EXPECT_EQ(bench.Ask({0x2F, 0x50, 0x1F, 0x20, 1}), (simtest::Bytes{0x60, 0x50, 0x1F, 0x20, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Ask(version), (simtest::Bytes{0x43, 0x50, 0x1F, 0x40, 'B', '1', '0', '0'}));
  EXPECT_EQ(bench.Ask({0x12, 0x00, 0x40, 0x00, 0x00}),
            (simtest::Bytes{0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
      << "the command dialect at an SDO level";
  bench.Send(0x000, {0x81, 1});
  EXPECT_EQ(first(version), 0x80) << "left on the reset";
}

// "password = default": the BootPassword of the profile data the simulator
// is given; a password of its own wins.
TEST(BootLoaderSim, PasswordFromTheProfileDataUnlessItsOwn) {
  // Password writes go to 0x1F50 sub 0x50. In the command dialect 0x50 is answered with 1 for a
  // match and 0 otherwise. An own password makes the profile data's one fail.
  const Bytes ack = {0x60, 0x50, 0x1F, 0x50, 0, 0, 0, 0};
  struct Case {
    const char* what;
    int level;
    std::string own;
    Bytes request;
    Bytes reply;
  };
  const std::vector<Case> cases = {
      {"command, profile data's", 0, "", {0x50, 'T', 'b', '7', 'q', 0, 0, 0}, {0x50, 1}},
      {"command, other", 0, "", {0x50, 'T', 'b', '7', 'x', 0, 0, 0}, {0x50, 0}},
      {"command, own", 0, "Own1", {0x50, 'T', 'b', '7', 'q', 0, 0, 0}, {0x50, 0}},
      {"SDO, profile data's", 2, "", {0x23, 0x50, 0x1F, 0x50, 'T', 'b', '7', 'q'}, ack},
      {"SDO, own", 2, "Own1", {0x23, 0x50, 0x1F, 0x50, 'O', 'w', 'n', '1'}, ack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ControllerConfig node = BootNode(c.level);
    node.bootLoader->password = c.own;
    simtest::SimBench bench({node});
    EXPECT_EQ(bench.Ask(c.request), c.reply);
  }
  // The SDO refusal is an abort, so only its first byte is compared, outside the table of exact
  // replies.
  sim::ControllerConfig node = BootNode(2);
  simtest::SimBench bench({node});
  const auto refused = bench.Ask({0x23, 0x50, 0x1F, 0x50, 'T', 'b', '7', 'x'});
  ASSERT_TRUE(refused && !refused->empty());
  EXPECT_EQ((*refused)[0], 0x80) << "SDO, other: an abort";
}

// Until a frame on 0x123 that begins with B0 07 arrives, the command dialect does not answer; that
// frame has a third byte and still enters the boot loader.
TEST(BootLoaderSim, EnteredByThePreMessage) {
  sim::ControllerConfig node = BootNode(0);
  node.bootLoader->startInBootLoader = false;
  node.bootLoader->hasPreMessage = true;
  node.bootLoader->preMessageId = 0x123;
  node.bootLoader->preMessageData = {0xB0, 0x07};
  simtest::SimBench bench({node});
  bench.Send(0x601, {0x40});
  EXPECT_FALSE(bench.Next(0x581, std::chrono::milliseconds(300))) << "the command dialect is not there yet";
  bench.Send(0x123, {0xB0, 0x07, 0x55});
  EXPECT_EQ(bench.Ask({0x40}), (simtest::Bytes{0x40, 'B', '1', '0', '0'}));
}

// A [boot_loader] section with routine files in Intel HEX beside it.
class BootLoaderSection : public ::testing::Test {
 protected:
  // Files are written in binary mode so that the \r\n line ends in clear.hex reach the parser as
  // written.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  bool Load(const std::string& section, std::string* error) {
    Write("controller.ini", "[controller]\nnode = 5\naddressing = canopen\n[boot_loader]\n" + section);
    return sim::LoadControllerFile(dir_ / "controller.ini", config_, error);
  }
  test::WorkDir dir_{false};
  sim::ControllerConfig config_;
};

// In clear.hex the type 04 record sets the upper address 0x0001, and the data record at 0xC000
// then lands at 0x1C000. "password = default" leaves password empty, which means the profile
// data's.
TEST_F(BootLoaderSection, EveryKey) {
  // CLEAR at 0x1C000: an extended linear address record, then three bytes.
  Write("clear.hex", ":020000040001F9\r\n:03C00000C1EA1280\r\n:00000001FF\r\n");
  Write("boot.hex", ":0400000001020304F2\n:00000001FF\n");
  std::string error;
  ASSERT_TRUE(Load("level = P04\n"
                   "node = 5\n"
                   "command_request_id = 0x7E5\n"
                   "command_reply_id = 0x7E6\n"
                   "signature = 4B 56 31 32 33 00\n"
                   "boot_version = B200\n"
                   "extended_text = \"TRACTION 48V\"\n"
                   "password = default\n"
                   "alive_status = 0x0E\n"
                   "alive_extra = 0x37\n"
                   "range = 0x8000-0xFFFF\n"
                   "range = 0x18000 - 0x1FFFF\n"
                   "erase_value = 0x00\n"
                   "page_size = 512\n"
                   "page_buffer = 0x1E000\n"
                   "page_parameter = 0x1F000\n"
                   "flash_size_kb = 64\n"
                   "page_address_swap = no\n"
                   "routine = clear clear.hex\n"
                   "boot_code = boot.hex\n"
                   "boot_code_word_swap = yes\n"
                   "boot_rom_start_ms = 1500\n"
                   "pre_message = 0x123 B0 07\n"
                   "reply_delay_ms = 20\n"
                   "fault = late=0x13:3000\n"
                   "fault = power_on_delay=2000\n"
                   "fault = stray_duplicate\n"
                   "fault = ignored_boot_headers=2\n",
                   &error))
      << error;
  ASSERT_TRUE(config_.bootLoader);
  const sim::BootLoaderConfig& b = *config_.bootLoader;
  EXPECT_EQ(b.level, 4);
  EXPECT_EQ(b.node, 5);
  EXPECT_EQ(b.commandRequestId, 0x7E5);
  EXPECT_EQ(b.commandReplyId, 0x7E6);
  EXPECT_EQ(b.signature, (std::array<std::uint8_t, 6>{0x4B, 0x56, 0x31, 0x32, 0x33, 0x00}));
  EXPECT_EQ(b.bootVersion, "B200");
  EXPECT_EQ(b.extendedText, "TRACTION 48V");
  EXPECT_EQ(b.password, "") << "the profile data's";
  EXPECT_EQ(b.aliveStatus, 0x0E);
  EXPECT_EQ(b.aliveExtra, 0x37);
  ASSERT_EQ(b.ranges.size(), 2u);
  EXPECT_EQ(b.ranges[1], (std::array<std::uint32_t, 2>{0x18000, 0x1FFFF}));
  EXPECT_EQ(b.eraseValue, 0);
  EXPECT_EQ(b.pageSize, 512u);
  EXPECT_EQ(b.pageBufferAddress, 0x1E000u);
  EXPECT_EQ(b.pageParameterAddress, 0x1F000u);
  EXPECT_EQ(b.flashSizeKB, 64);
  EXPECT_FALSE(b.swapPageAddress);
  ASSERT_EQ(b.routines.size(), 1u);
  EXPECT_EQ(b.routines[0].kind, sim::BootRoutineImage::Clear);
  EXPECT_EQ(b.routines[0].address, 0x1C000u);
  EXPECT_EQ(b.routines[0].bytes, (std::vector<std::uint8_t>{0xC1, 0xEA, 0x12}));
  EXPECT_TRUE(b.bootRom);
  EXPECT_EQ(b.bootCode, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(b.bootCodeWordSwap);
  EXPECT_EQ(b.bootRomStartMs, 1500);
  EXPECT_TRUE(b.hasPreMessage);
  EXPECT_EQ(b.preMessageId, 0x123);
  EXPECT_EQ(b.preMessageData, (std::vector<std::uint8_t>{0xB0, 0x07}));
  EXPECT_EQ(b.replyDelayMs, 20);
  EXPECT_EQ(b.faults.lateSub, 0x13);
  EXPECT_EQ(b.faults.lateMs, 3000);
  EXPECT_EQ(b.faults.powerOnDelayMs, 2000);
  EXPECT_TRUE(b.faults.strayDuplicate);
  EXPECT_EQ(b.faults.ignoredBootHeaders, 2);
}

TEST_F(BootLoaderSection, FaultsNamedWithTheirLine) {
  Write("bad.hex", ":03C00000C1EA1200\n");
  Write("clear.hex", ":03C00000C1EA1280\n:00000001FF\n");
  std::string manyRoutines = "node = 5\nrange = 0x8000-0xFFFF\n";
  for (int i = 0; i < 17; ++i) manyRoutines += "routine = clear clear.hex\n";
  struct Case {
    const char* section;
    const char* message;
  };
  for (const Case& c : {
           Case{"node = 5\nrange = 0x8000-0x7000\n", "controller.ini:6: expected FROM-TO"},
           Case{"node = 5\nlevel = P05\n", "controller.ini:6: expected command, P01, P02, P03 or P04"},
           Case{"node = 5\nfault = upside_down\n", "controller.ini:6: unknown fault \"upside_down\""},
           Case{"node = 5\nrange = 0x8000-0xFFFF\nroutine = write bad.hex\n", "controller.ini:7: bad.hex line 1"},
           Case{"node = 5\nnode = 6\n", "controller.ini:6: key \"node\" appears twice"},
           Case{"range = 0x8000-0xFFFF\n", "controller.ini:4: [boot_loader] needs node"},
           Case{"node = 5\ncolour = red\n", "controller.ini:6: unknown key \"colour\""},
           Case{manyRoutines.c_str(), "controller.ini:23: more than 16 routines"},
       }) {
    std::string error;
    EXPECT_FALSE(Load(c.section, &error)) << c.section;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
