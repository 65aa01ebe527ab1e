// The simulated controller's remote-protocol side, driven by frames written
// by hand as the PC sends them; replies checked character for character.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "sim/remote_service.h"
#include "sim/simulator.h"
#include "tests/support/private_bus.h"

namespace {

// The PC sends on kRemoteRequest and the node answers on kRemoteReply; RemoteProfiles writes both
// into every profile.
constexpr std::uint32_t kRemoteRequest = 0x7E4;
constexpr std::uint32_t kRemoteReply = 0x7E5;
// 2 * 32 + 5 = 69 (0x45), the byte that Open and the reset frame carry.
constexpr std::uint8_t kAddress = 2 * 32 + 5;  // node 5, sub-node 2

// ":" + two length digits + text + checksum + ";", summed here by hand.
std::string RemoteFramed(const std::string& body) {
  // Worked for "R5": length 2 gives "02". The characters after ":" ("0", "2", "R", "5") sum to
  // 0xE9, and 255 - 0xE9 = 0x16, so the frame is ":02R516;". Two hex digits hold lengths up to
  // 255.
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = ":";
  text += kDigits[(body.size() >> 4) & 0xF];
  text += kDigits[body.size() & 0xF];
  text += body;
  unsigned sum = 0;
  for (std::size_t i = 1; i < text.size(); ++i) sum += static_cast<unsigned char>(text[i]);
  text += kDigits[(255 - (sum & 0xFF)) >> 4];
  text += kDigits[(255 - (sum & 0xFF)) & 0xF];
  return text + ";";
}

// Every entry of the profile table gets the same identifiers, texts and code. LOW1 and THIRD are
// the login texts the tests send, and 0xEE is the code that comes back in replies such as R~EE.
ProfileData RemoteProfiles() {
  ProfileData data;
  for (ClientProfile& p : data.ClientProfileTable) {
    p.ProfileName = "REMOTE";
    p.RemoteRequestId = kRemoteRequest;
    p.RemoteReplyId = kRemoteReply;
    p.AccessTextLow = "LOW1";
    p.AccessText3 = "THIRD";
    p.NotAvailableCode = 0xEE;
  }
  return data;
}

// These values show up in the replies. Alarm 42 and hour meter 1234 give "2A" and "04D2" in
// R52A04D2. Ratings 48 and 300 give "30" and "012C" in the login reply, and scales 2 and 3 give
// its "02" and "03". The serial number comes back low word first, as 56781234.
sim::ControllerConfig RemoteController() {
  sim::ControllerConfig c;
  c.name = "ABC";
  c.node = 5;
  c.subNode = 2;
  c.nominalVoltage = 48;
  c.nominalCurrent = 300;
  c.voltageScale = 2;
  c.currentScale = 3;
  c.hourMeter = 1234;
  c.alarm = 42;
  c.alarmTexts = {{200, "HOT"}};
  sim::ControllerConfig::RemoteProtocol remote;
  remote.only = true;
  remote.serialNumber = 0x12345678;
  remote.hourMeter2 = 77;
  c.remote = remote;
  return c;
}

class SimRemote : public testing::Test {
 protected:
  void SetUp() override { Launch(RemoteController()); }
  void TearDown() override { simulator.Stop(); }

  // Profile data is set before the controller is added. The PC's endpoint is opened on the private
  // bus at the controller's bit rate before the simulator starts on that bus.
  void Launch(const sim::ControllerConfig& config) {
    simulator.SetProfileData(RemoteProfiles());
    std::string error;
    ASSERT_GE(simulator.AddController(config, &error), 0) << error;
    pc_ = bus_.Peer(config.bitRate);
    ASSERT_TRUE(simulator.Start(bus_.Name(), &error)) << error;
  }

  // Sends one frame on the request identifier, holding the given bytes as its data; callers give
  // at most eight.
  void Send(std::initializer_list<std::uint8_t> bytes) {
    canbus::BusFrame frame;
    frame.id = kRemoteRequest;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    std::size_t i = 0;
    for (std::uint8_t b : bytes) frame.data[i++] = b;
    ASSERT_TRUE(pc_->Send(frame));
  }

  // The next frame on the reply identifier (status frames pass by), within 5 s.
  std::optional<canbus::BusFrame> NextReply() {
    // The time left is worked out again on every pass, so frames on other identifiers cannot
    // stretch the wait past the 5 s deadline. An empty result from NextData ends the search at
    // once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
      const auto frame =
          test::PrivateBus::NextData(*pc_, std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
      if (!frame) return std::nullopt;
      if (frame->id == kRemoteReply) return frame;
    }
    return std::nullopt;
  }

  void Open() {
    // The open frame is 2, 0 and the address, and the node answers with a frame whose first byte
    // is 2. The reset frame starts with 1 instead.
    Send({2, 0, kAddress});
    const auto ready = NextReply();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->data[0], 2);
  }

  // The host's five segments of `text` (characters 2-21), skipping one.
  void SendMessage(const std::string& text, int lose = -1) {
    // Each segment frame is 4, the segment number, then four characters. Segment s carries text[1
    // + 4s] to text[4 + 4s], so the leading ":" is not sent and places past the end go as 0. For
    // ":02R516;", segment 0 holds "02R5", segment 1 holds "16;" and a 0, and segments 2-4 hold
    // only zeros.
    for (std::uint8_t s = 0; s < 5; ++s) {
      // lose = -1 matches no segment, so the whole message goes.
      if (s == lose) continue;
      canbus::BusFrame frame;
      frame.id = kRemoteRequest;
      frame.length = 8;
      frame.data[0] = 4;
      frame.data[1] = s;
      for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = 1 + 4 * s + i;
        frame.data[2 + i] = at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0;
      }
      ASSERT_TRUE(pc_->Send(frame));
    }
  }

  // The reply's segments as they came: their numbers and the text.
  struct Reply {
    std::string segments;
    std::string text;
  };
  std::optional<Reply> ReadReply(int segments = 5) {
    Reply reply;
    // Every one of the `segments` frames counts toward the total, but only frames starting with 4
    // are recorded. Unlike the host's segments, the reply text starts at its ":", so the
    // 20-character login reply fills five segments of four characters.
    for (int i = 0; i < segments; ++i) {
      const auto frame = NextReply();
      if (!frame) return std::nullopt;
      if (frame->data[0] != 4) continue;
      reply.segments += static_cast<char>('0' + frame->data[1]);
      for (std::size_t k = 2; k < frame->length; ++k) reply.text += static_cast<char>(frame->data[k]);
    }
    return reply;
  }

  // Sends a message whole and returns once the node has taken its last segment.
  void SendUntilTaken(const std::string& text) {
    // The sequence is taken before sending so that WaitForFrame looks only at frames logged after
    // it. The match is the received segment numbered 4, the last of the five.
    const std::uint64_t from = simulator.NextSequence();
    SendMessage(text);
    ASSERT_TRUE(simulator.WaitForFrame(
        [](const sim::LoggedFrame& f) {
          return f.direction == sim::LoggedFrame::Received && f.frame.identifier == kRemoteRequest &&
                 f.frame.data[0] == 4 && f.frame.data[1] == 4;
        },
        std::chrono::seconds(5), from));
  }

  std::string Ask(const std::string& payload) {
    SendMessage(RemoteFramed(payload));
    const auto reply = ReadReply();
    return reply ? reply->text : "(none)";
  }

  sim::Simulator simulator;
  test::PrivateBus bus_{"simremote"};

 private:
  std::unique_ptr<canbus::Endpoint> pc_;
};

TEST(SimRemotePacking, NamesPackAsThePcUnpacksThem) {
  // "A" code 34 (10 00 10), "B" 35, " " 1, "C" 36; four blanks: 01 01 41.
  EXPECT_EQ(sim::RemoteService::PackName16("AB C"),
            std::string("\xA3\x01\xA4") + "\x01\x01\x41\x01\x01\x41\x01\x01\x41");
  // "Y" and "Z" go as 60 and 61: no byte is ";" or ":".
  const std::string yz = sim::RemoteService::PackName16("ZYZYZYZYZYZYZYZY");
  EXPECT_EQ(yz.size(), 12u);
  EXPECT_EQ(yz.find_first_of(";:"), std::string::npos);
  EXPECT_EQ(sim::RemoteService::FrameText("R5"), RemoteFramed("R5"));
}

TEST_F(SimRemote, LoginIdentificationAndStatusInFiveSegments) {
  Open();
  SendMessage(RemoteFramed("LOW1"));
  const auto login = ReadReply();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->segments, "01234");
  // The login goes through SendMessage and ReadReply directly so the segment numbers can be
  // checked.
  EXPECT_EQ(login->text, RemoteFramed("RLFF30012C0203"));
  EXPECT_EQ(login->text.size(), 20u);
  EXPECT_EQ(Ask("1"), RemoteFramed("R1" + sim::RemoteService::PackName16("ABC")));
  EXPECT_EQ(Ask("5"), RemoteFramed("R52A04D2"));
  // An empty message gets the same reply as "5" and counts as a '5' command. The two '5' commands
  // checked below are this one and the "5" above.
  EXPECT_EQ(Ask(""), RemoteFramed("R52A04D2"));
  simulator.SetAlarm(0, 200);
  // SetAlarm(0, 200) makes 200 the alarm, and its text "HOT" comes from alarmTexts.
  EXPECT_EQ(Ask("6"), RemoteFramed("R6" + sim::RemoteService::PackName16("HOT")));
  EXPECT_EQ(Ask("THIRD").substr(0, 7), ":0ERTFF");  // any level's text logs in
  const sim::NodeState state = simulator.State(0);
  EXPECT_EQ(state.remote.logins, 2u);
  EXPECT_EQ(state.remote.commands.at('5'), 2u);
  EXPECT_EQ(state.remote.commands.at('1'), 1u);
}

TEST_F(SimRemote, IdentityValuesAndTheSecondHourMeter) {
  Open();
  Ask("LOW1");
  EXPECT_EQ(Ask("\x7C"), RemoteFramed("R|56781234"));
  EXPECT_EQ(Ask("\x7E"), RemoteFramed("R~EE"));  // no checksum: not available
  EXPECT_EQ(Ask("J"), RemoteFramed("RJ0000004D"));
  // The ten digits of K give one decimal digit per pair, so 01 02 03 04 05 makes 12345, which J
  // then reads back as 0x3039.
  EXPECT_EQ(Ask("K0102030405"), RemoteFramed("RK00"));
  EXPECT_EQ(Ask("J"), RemoteFramed("RJ00003039"));
  EXPECT_EQ(Ask("K01020A0405"), RemoteFramed("RK01"));  // not a digit
  EXPECT_EQ(Ask("\xE6" "000000"), RemoteFramed("R_EE"));
  EXPECT_EQ(simulator.State(0).remote.hourMeter2, 12345u);
}

TEST_F(SimRemote, RefusedLoginBadMessagesAndTheReset) {
  Open();
  EXPECT_EQ(Ask("5"), RemoteFramed("R500"));  // not logged in
  EXPECT_EQ(Ask("WRONG"), RemoteFramed("RW00"));
  // A message failing its check, or missing a segment, gets no answer: the
  // next good one is answered first.
  std::string bad = RemoteFramed("5");
  // Index 4 is the first checksum digit of ":01" + "5" + checksum + ";", so the flip spoils only
  // the check.
  bad[4] = bad[4] == '0' ? '1' : '0';
  SendMessage(bad);
  // Segment 3 is left out. Both this message and the one with the bad check count in badMessages.
  SendMessage(RemoteFramed("LOW1"), 3);
  EXPECT_EQ(Ask("LOW1").substr(0, 7), ":0ERLFF");
  EXPECT_EQ(simulator.State(0).remote.badMessages, 2u);
  // The two refused logins are the "5" sent before login and the WRONG text.
  EXPECT_EQ(simulator.State(0).remote.refusedLogins, 2u);
  // The reset ends the session: segments are no longer taken until an open.
  Send({1, 0, kAddress});
  SendMessage(RemoteFramed("5"));
  Open();
  EXPECT_EQ(Ask("5"), RemoteFramed("R500"));
}

TEST_F(SimRemote, FaultSwitchesShapeTheReplies) {
  Open();
  Ask("LOW1");
  auto set = [&](const std::string& spec) {
    // Each switch is parsed into the node's current switches and written back, so a switch stays
    // on until it is turned off with =no.
    sim::FaultSwitches f = simulator.Faults(0);
    std::string error;
    ASSERT_TRUE(sim::ParseFault(spec, f, &error)) << error;
    simulator.SetFaults(0, f);
  };
  set("remote_bad_checksum=1");
  std::string wrong = RemoteFramed("R52A04D2");
  // The second-to-last character is the last checksum digit, just before the ";".
  wrong[wrong.size() - 2] = wrong[wrong.size() - 2] == '0' ? '1' : '0';
  EXPECT_EQ(Ask("5"), wrong);
  // remote_bad_checksum=1 spoils one reply; the next one is correct again.
  EXPECT_EQ(Ask("5"), RemoteFramed("R52A04D2"));

  set("remote_two_colons");
  EXPECT_EQ(Ask("5"), ":" + RemoteFramed("R52A04D2"));
  set("remote_two_colons=no");

  set("remote_garbage=noend");
  // noend cuts the 14-character reply to its first 13, so the closing ";" is missing.
  EXPECT_EQ(Ask("5"), RemoteFramed("R52A04D2").substr(0, 13));
  set("remote_garbage=no");

  set("remote_name=OTHER");
  EXPECT_EQ(Ask("1"), RemoteFramed("R1" + sim::RemoteService::PackName16("OTHER")));

  set("remote_drop_reply_segment=2");
  SendMessage(RemoteFramed("5"));
  const auto dropped = ReadReply(4);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->segments, "0134");

  set("remote_lose_host_segment=1");
  // The node loses segment 1 of this message, so it goes unanswered and the reply read next
  // belongs to the following Ask.
  SendMessage(RemoteFramed("5"));
  EXPECT_EQ(Ask("5"), RemoteFramed("R52A04D2"));

  set("remote_refuse_login");
  EXPECT_EQ(Ask("LOW1"), RemoteFramed("RL00"));
  set("remote_refuse_login=no");
  Ask("LOW1");

  set("remote_silent_after=1");
  // remote_silent_after=1 lets one more reply out, then the node answers nothing.
  EXPECT_EQ(Ask("5"), RemoteFramed("R52A04D2"));
  const std::uint32_t replies = simulator.State(0).remote.replies;
  ASSERT_NO_FATAL_FAILURE(SendUntilTaken(RemoteFramed("5")));
  // State() waits for the node's lock, so the message has been handled: unanswered.
  EXPECT_EQ(simulator.State(0).remote.replies, replies);
  // Eight '5' messages reached the node whole since remote_bad_checksum was set; the one sent
  // under remote_lose_host_segment is not among them.
  EXPECT_EQ(simulator.State(0).remote.commands.at('5'), 8u);  // taken, though not answered
}

class SimRemoteQuickRestart : public SimRemote {
 protected:
  void SetUp() override {
    sim::ControllerConfig c = RemoteController();
    c.remote->eepromClearAnswerMs = 0;  // silent from the next message on
    Launch(c);
  }
};

TEST_F(SimRemoteQuickRestart, EepromClearIsAnsweredThenTheNodeIsSilentUntilANewSession) {
  Open();
  Ask("LOW1");
  // Rs00 answers the EEPROM clear. With eepromClearAnswerMs at 0, the LOW1 that follows is taken
  // but not answered, until the reset and a new open.
  EXPECT_EQ(Ask("s"), RemoteFramed("Rs00"));
  const std::uint32_t replies = simulator.State(0).remote.replies;
  ASSERT_NO_FATAL_FAILURE(SendUntilTaken(RemoteFramed("LOW1")));
  EXPECT_EQ(simulator.State(0).remote.replies, replies);
  Send({1, 0, kAddress});
  Open();
  EXPECT_EQ(Ask("LOW1").substr(0, 7), ":0ERLFF");
}

TEST(SimRemoteFile, RemoteSectionAndFaultsAreRead) {
  const auto file = std::filesystem::temp_directory_path() / ("corvan-remote-" + std::to_string(::getpid()) + ".ini");
  auto write = [&](const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
  };
  write("[controller]\nname = R\nnode = 3\n[remote]\nonly = yes\nserial_number = 0x12345678\n"
        "hour_meter_2 = 99999\nnot_available_code = 0xEE\n[faults]\nremote_bad_checksum = 2\nremote_name = \"X Y\"\n");
  sim::ControllerConfig c;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(file, c, &error)) << error;
  ASSERT_TRUE(c.remote);
  EXPECT_TRUE(c.remote->only);
  EXPECT_EQ(c.remote->serialNumber, 0x12345678u);
  EXPECT_EQ(c.remote->hourMeter2, 99999u);
  EXPECT_FALSE(c.remote->checksum);
  EXPECT_EQ(c.remote->notAvailableCode, 0xEE);
  EXPECT_EQ(c.faults.remote.badChecksum, 2);
  EXPECT_EQ(c.faults.remote.name, "X Y");

  for (const char* bad : {"[remote]\nhour_meter_2 = 100000\n", "[remote]\nfoo = 1\n",
                          "[faults]\nremote_drop_reply_segment = 5\n", "[faults]\nremote_garbage = some\n"}) {
    write(bad);
    EXPECT_FALSE(sim::LoadControllerFile(file, c, &error)) << bad;
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  }
  std::filesystem::remove(file);
}

}  // namespace
