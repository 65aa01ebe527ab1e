#pragma once
// A simulated controller on a private bus with a peer endpoint standing in for
// the PC: requests are written as bytes, answers read back as bytes. The
// profile data is the test's own (keys, marker, access word), never the
// shipped file.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/private_bus.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kGoodbyeId = 0x7EE;
inline constexpr std::uint32_t kLevel1Key = 0x00001021;
inline constexpr std::uint32_t kLevel3Key = 0xFFFF8005;  // only the low 16 bits count

inline ProfileData TestProfiles() {
  ProfileData data;
  data.Codes.MoveMarker = {0x11, 0x22, 0x33, 0x44};
  data.Codes.AccessWord = "TSTW";
  data.Codes.BootPassword = "Tb7q";
  for (ClientProfile& p : data.ClientProfileTable) {
    p.ProfileName = "OTHER";
    p.RemoteRequestId = 0x7B0;
    p.HandshakeKeys = {0, 0x7777, 0x7777, 0x7777, 0x7777, 0x7777};
  }
  ClientProfile& test = data.ClientProfileTable[5];
  test.ProfileName = "TESTER";
  test.RemoteRequestId = kGoodbyeId;
  test.HandshakeKeys = {0, kLevel1Key, 0, kLevel3Key, 0, 0};
  return data;
}

inline sim::ControllerConfig TestController() {
  sim::ControllerConfig c;
  c.name = "KV TRACTION 48V";
  c.node = 1;
  c.subNode = 0;
  c.addressing = sim::Addressing::CanOpen;
  c.profile = "TESTER";
  c.release = 104;
  c.capabilities = 0x0017;
  c.nominalVoltage = 48;
  c.nominalCurrent = 300;
  c.voltageScale = 2;
  c.currentScale = 3;
  c.hourMeter = 1234;
  c.alarm = 120;
  c.alarmTexts = {{120, "MOTOR TEMP"}, {300, "PUMP STALL"}};
  c.challenge = std::array<std::uint16_t, 2>{0xAB01, 0xCD80};
  return c;
}

class SimBench {
 public:
  explicit SimBench(std::vector<sim::ControllerConfig> controllers = {TestController()},
                    std::uint32_t bitRate = 500000)
      : bus_("sim") {
    simulator_.SetProfileData(TestProfiles());
    for (const sim::ControllerConfig& c : controllers) {
      std::string error;
      EXPECT_GE(simulator_.AddController(c, &error), 0) << error;
    }
    pc_ = bus_.Peer(bitRate);
    std::string error;
    started_ = simulator_.Start(bus_.Name(), &error);
    EXPECT_TRUE(started_) << error;
  }
  ~SimBench() { simulator_.Stop(); }

  sim::Simulator& Sim() { return simulator_; }
  const std::string& BusName() const { return bus_.Name(); }

  void Send(std::uint32_t id, const Bytes& bytes) {
    canbus::BusFrame frame;
    frame.id = id;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) frame.data[i] = bytes[i];
    ASSERT_TRUE(pc_->Send(frame));
  }

  // The next frame on `id` (others are passed over), as its data bytes.
  std::optional<Bytes> Next(std::uint32_t id, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return std::nullopt;
      const auto frame = test::PrivateBus::NextData(
          *pc_, std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
      if (!frame) return std::nullopt;
      if (frame->id == id) return Bytes(frame->data, frame->data + frame->length);
    }
  }

  // Sends a request on 0x601 and returns the answer on 0x581.
  std::optional<Bytes> Ask(const Bytes& request, std::uint32_t requestId = 0x601, std::uint32_t replyId = 0x581) {
    Send(requestId, request);
    return Next(replyId);
  }

  // Answers the handshake as a PC at level 1 would, by the hand-worked vector.
  void Grant() {
    ASSERT_EQ(Ask({0x40, 0x00, 0x32, 0x00}), (Bytes{0x43, 0x00, 0x32, 0x00, 0x01, 0xAB, 0x80, 0xCD}));
    ASSERT_EQ(Ask({0x22, 0x00, 0x32, 0x01, 0x42, 0x20, 0xA4, 0x65}), (Bytes{0x60, 0x00, 0x32, 0x01, 0, 0, 0, 0}));
  }

 private:
  test::PrivateBus bus_;
  sim::Simulator simulator_;
  std::unique_ptr<canbus::Endpoint> pc_;
  bool started_ = false;
};

inline Bytes Abort(std::uint16_t index, std::uint8_t sub, std::uint32_t code) {
  return {0x80,
          static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8),
          sub,
          static_cast<std::uint8_t>(code),
          static_cast<std::uint8_t>(code >> 8),
          static_cast<std::uint8_t>(code >> 16),
          static_cast<std::uint8_t>(code >> 24)};
}

}  // namespace simtest
