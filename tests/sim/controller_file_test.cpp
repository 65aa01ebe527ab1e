// Controller description files: what they hold, and faults named with file
// and line. The files are written by hand in the test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sim/controller_config.h"
#include "tests/sim/controller_file_fixture.h"

namespace {

// ControllerFileTest adds nothing of its own: each test gets the fixture's work directory and its
// Write helper, which stores the text byte for byte.
class ControllerFileTest : public test::ControllerFileFixture {};

TEST_F(ControllerFileTest, EveryServiceSection) {
  // The first block ends its rows with CRLF and the rest with LF, and the file opens with a ';'
  // comment row, so this load must accept both line ends and comment rows.
  const auto path = Write(
      "; a pump controller\r\n"
      "[controller]\r\n"
      "name = \" PUMP 24V \"\r\n"
      "node = 7\r\n"
      "addressing = canopen\r\n"
      "bit_rate = 250000\r\n"
      "profile = BENCH\r\n"
      "\r\n"
      "[identification]\n"
      "release = 101\n"
      "capabilities = 0x00A0\n"
      "voltage = 24\n"
      "current = 150\n"
      "hour_meter = 65535\n"
      "alarm = 300\n"
      "[alarm_texts]\n"
      "300 = PUMP STALL\n"
      "[handshake]\n"
      "access_required = no\n"
      "challenge = 0x1234, 0xABCD\n"
      "[probes]\n"
      "motor_tuning = abort\n"
      "torque_map = silent\n"
      "[scan]\n"
      "answer = alternate_silent\n"
      "[customer_protocol]\n"
      "version = 3\n"
      "signature = SIG 7\n"
      "[address_move]\n"
      "request_id = 0x640\n"
      "reply_id = 0x5C0\n"
      "[objects]\n"
      "0x5FF9.1 = u32 0x12345678\n"
      "0x2000.3 = u16 500 rw open\n"
      "0x3221.1 = text \"FORWARD\"\n"
      "[faults]\n"
      "late = 0x3201:200\n"
      "late = 50\n"
      "abort = 0x3202.2:0x08000022\n");
  sim::ControllerConfig c;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(path, c, &error)) << error;
  // The quotes are stripped, but the spaces inside them are kept as part of the name.
  EXPECT_EQ(c.name, " PUMP 24V ");
  EXPECT_EQ(c.node, 7);
  EXPECT_EQ(c.addressing, sim::Addressing::CanOpen);
  EXPECT_EQ(c.bitRate, 250000u);
  EXPECT_EQ(c.profile, "BENCH");
  EXPECT_EQ(c.release, 101);
  EXPECT_EQ(c.capabilities, 0x00A0);
  EXPECT_EQ(c.hourMeter, 65535);
  EXPECT_EQ(c.alarm, 300);
  EXPECT_EQ(c.alarmTexts.at(300), "PUMP STALL");
  EXPECT_FALSE(c.accessRequired);
  EXPECT_EQ(c.challenge, (std::array<std::uint16_t, 2>{0x1234, 0xABCD}));
  EXPECT_EQ(c.motorTuning, sim::ProbeAnswer::Abort);
  // The [probes] section names no sensor teaching, so this is the answer the loader leaves for a
  // probe the file does not mention.
  EXPECT_EQ(c.sensorTeaching, sim::ProbeAnswer::Value);
  EXPECT_EQ(c.torqueMap, sim::ProbeAnswer::Silent);
  EXPECT_EQ(c.scan, sim::ScanAnswer::AlternateSilent);
  ASSERT_TRUE(c.customerProtocol);
  EXPECT_EQ(c.customerProtocol->signature, "SIG 7");
  ASSERT_TRUE(c.addressMove);
  EXPECT_EQ(c.addressMove->requestId, 0x640);
  // Objects keep file order: index 1 is the 0x2000.3 row, whose u16 type gives size 2 and whose
  // "rw open" flags set writable and open.
  ASSERT_EQ(c.objects.size(), 3u);
  EXPECT_EQ(c.objects[1].index, 0x2000);
  EXPECT_EQ(c.objects[1].sub, 3);
  EXPECT_EQ(c.objects[1].size, 2);
  EXPECT_TRUE(c.objects[1].writable && c.objects[1].open);
  EXPECT_TRUE(c.objects[2].text);
  EXPECT_EQ(c.objects[2].textValue, "FORWARD");
  // Both "late" rows are kept, so a fault key may repeat, unlike the keys of [controller] (see
  // "key twice" below).
  EXPECT_EQ(c.faults.late.size(), 2u);
  ASSERT_EQ(c.faults.aborts.size(), 1u);
  // The abort code is the part after the colon in 0x3202.2:0x08000022.
  EXPECT_EQ(c.faults.aborts[0].code, 0x08000022u);
}

TEST_F(ControllerFileTest, FaultsNameFileAndLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string fault;  // after "FILE:"
  };
  const std::string head = "[controller]\nname = X\n";
  const std::vector<Case> cases = {
      {"unknown section", head + "[turbo]\nboost = 1\n", "3: unknown section [turbo]"},
      {"unknown key", head + "colour = red\n", "3: unknown key \"colour\" in [controller]"},
      {"bad number", head + "node = twelve\n", "3: node: expected a number from 1 to 127"},
      {"number too large", "[identification]\nrelease = 0x10000\n", "2: release: expected a number from 0 to 65535"},
      {"bad choice", head + "addressing = j1939\n", "3: addressing: expected one of maker, canopen"},
      {"key twice", head + "node = 2\nnode = 3\n", "4: key \"node\" appears twice in [controller]"},
      {"section twice", head + "[controller]\n", "3: section [controller] appears twice"},
      {"key before section", "node = 2\n", "1: a key before the first section"},
      {"not a key", head + "just words\n", "3: expected key = value"},
      {"bad section line", "[controller\n", "1: expected a section name such as [controller]"},
      {"alarm text key", "[alarm_texts]\nhot = TOO HOT\n", "2: unknown key \"hot\" in [alarm_texts]"},
      {"object type", "[objects]\n0x2000.1 = u64 5\n", "2: 0x2000.1: expected u8, u16, u32 or text"},
      {"object range", "[objects]\n0x2000.1 = u8 256\n", "2: 0x2000.1: value out of range for u8"},
      {"object flag", "[objects]\n0x2000.1 = u8 1 secret\n", "2: 0x2000.1: unknown flag \"secret\""},
      {"object key", "[objects]\n0x2000 = u8 1\n", "2: unknown key \"0x2000\" in [objects]"},
      {"object twice", "[objects]\n0x2000.1 = u8 1\n0x2000.01 = u8 2\n", "3: 0x2000.01 appears twice in [objects]"},
      {"empty file", "", " holds no section"},
      {"only comments", "; nothing\n\n", "2: holds no section"},
      {"fault", "[faults]\nlate = soon\n", "2: fault \"late\": expected MS or OBJ:MS"},
      {"fault key", "[faults]\nlouder = yes\n", "2: unknown key \"louder\" in [faults]"},
      {"text too long", head + "profile = " + std::string(256, 'P') + "\n", "3: profile: longer than 255 characters"},
      {"row too long", "[controller]\n; " + std::string(2000, 'x') + "\n", "2: row longer than 1999 characters"},
      {"maker node", "[controller]\nnode = 40\n", " node must be 1-31 with maker addressing"},
      {"bit rate", "[controller]\nbit_rate = 300000\n", " bit_rate must be one of"},
      {"move to SYNC", "[address_move]\nrequest_id = 0x080\nreply_id = 0x5C0\n",
       " [address_move] identifiers must be 11-bit, not 0x000 or 0x080"},
      {"move half", "[address_move]\nrequest_id = 0x640\n", "1: [address_move] needs request_id and reply_id"},
  };
  // Each case overwrites the same controller.ini, so no case sees an earlier case's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = Write(c.text);
    sim::ControllerConfig config;
    // The name is set before the load and checked after it: a failed load must leave the config as
    // it was, even when earlier rows such as "name = X" were valid.
    config.name = "UNCHANGED";
    std::string error;
    EXPECT_FALSE(sim::LoadControllerFile(path, config, &error));
    // rfind with position 0 only matches at the start, so this is a prefix test: the error must
    // begin with the path, a colon and the expected fault. That lets "bit_rate must be one of"
    // leave out the list of rates.
    EXPECT_EQ(error.rfind(path.string() + ":" + c.fault, 0), 0u) << error;
    EXPECT_EQ(config.name, "UNCHANGED");
  }
}

TEST_F(ControllerFileTest, MissingAndOversizedFiles) {
  sim::ControllerConfig config;
  std::string error;
  EXPECT_FALSE(sim::LoadControllerFile(dir_ / "none.ini", config, &error));
  // A file that does not exist gives the path and "cannot be opened", with no line number.
  EXPECT_EQ(error, (dir_ / "none.ini").string() + ": cannot be opened");
  // (1 << 20) + 1 is 1048577 bytes, one past 1 MiB, all ';'. As a comment character it cannot be a
  // fault of its own, so only the size can refuse this file.
  const auto path = Write(std::string((1 << 20) + 1, ';'));
  EXPECT_FALSE(sim::LoadControllerFile(path, config, &error));
  EXPECT_EQ(error, path.string() + ": larger than 1 MiB");
  // A pipe in the file's place is refused without waiting for a writer.
  const auto fifo = dir_ / "pipe.ini";
  // mkfifo is POSIX; if the pipe cannot be made, the test stops here instead of loading a missing
  // file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(sim::LoadControllerFile(fifo, config, &error));
  EXPECT_EQ(error, fifo.string() + ": is not a regular file");
}

TEST(ControllerFile, ShippedControllersLoad) {
  // The directory comes from the CORVAN_SOURCE_DIR macro, so this test reads the controllers in
  // the source tree, not copies in the work directory.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(CORVAN_SOURCE_DIR) / "sim/controllers")) {
    // Module files lie beside the controllers that name them.
    if (entry.path().extension() != ".ini") continue;
    SCOPED_TRACE(entry.path().string());
    sim::ControllerConfig config;
    std::string error;
    // Every .ini there must load; on failure, the loader's own error text names the file and line.
    EXPECT_TRUE(sim::LoadControllerFile(entry.path(), config, &error)) << error;
  }
}

}  // namespace
