#pragma once
// The remote protocol driven by hand: the tests call the three timer
// handlers themselves, feed reply frames as the receive thread would, and
// record what the protocol sent and showed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/access/access_rules.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_ports.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/engine/main_globals.h"
#include "foundation/language_texts.h"
#include "tests/support/remote_protocol_reset.h"

namespace test {

// A reply frame text from its body (head and data), summed here on its own.
inline std::string Framed(const std::string& body) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = ":";
  text += kDigits[(body.size() >> 4) & 0xF];
  text += kDigits[body.size() & 0xF];
  text += body;
  unsigned sum = 0;
  for (std::size_t i = 1; i < text.size(); ++i) sum += static_cast<unsigned char>(text[i]);
  const unsigned checksum = 255 - (sum & 0xFF);
  text += kDigits[checksum >> 4];
  text += kDigits[checksum & 0xF];
  return text + ";";
}

class RemoteByHand : public testing::Test {
 protected:
  struct CountingAlarmPort : ports::AlarmPort {
    int* cleared;
    explicit CountingAlarmPort(int* c) : cleared(c) {}
    void AzzeraTabella() override { ++*cleared; }
  };
  static constexpr std::uint32_t kRequestId = 0x7E0;
  static constexpr std::uint8_t kNotAvailable = 0xEE;

  void SetUp() override {
    ResetRemoteProtocolForTesting();
    OpenRemoteIntake();  // as after the hand-over
    Access.CurrentAccessText = "LOGIN";
    Access.Profile.NotAvailableCode = kNotAvailable;
    SelectedNode = 5;
    SelectedSubNode = 2;

    EngineView& v = EngineViewHooks();
    v.RemoteRequestId = [] { return kRequestId; };
    v.ConLabel = [this](const std::string& t) { conLabel = t; };
    v.NameLabel = [this](const std::string& t) { nameLabel = t; };
    v.NodeConLabel = [this](const std::string& t) { nodeLabel = t; };
    v.BatLabel = [this](const std::string& t) { batLabel = t; };
    v.ILabel = [this](const std::string& t) { iLabel = t; };
    v.HLabel = [this](const std::string& t) { hLabel = t; };
    v.AlarmText = [this](const std::string& t) {
      alarmText = t;
      ++alarmShown;
    };
    v.SetLamp = [this](Lamp l) { lamp = l; };
    v.WarningBox = [this](const std::string& t) {
      boxes.push_back(t);
      if (insideBox) insideBox();
    };
    ports::SetAlarmPort(&alarmPort);
    v.Text = [](int row) { return std::string(BuiltInLanguageText(row)); };

    RemoteView& r = RemoteViewHooks();
    r.TxTimer = [this](bool on) { txOn = on; };
    r.OutTimer = [this](bool on) { outOn = on; };
    r.TxTimerOn = [this] { return txOn; };
    r.Transmit = [this](const CanFrame& f) -> CanResult {
      if (failSends > 0) {
        --failSends;
        return 1;
      }
      sent.push_back(f);
      return 0;
    };
    r.CommunicationError = [this](std::uint8_t level, CanResult code) { errors.push_back(level * 1000 + code); };
    r.ShowReconnectPrompt = [this] { ++prompts; };
    r.ErrorBox = [this](const std::string& t) {
      boxes.push_back(t);
      if (insideBox) insideBox();
    };
    r.SerialNumber = [this](const std::string& t, bool show) { serial = show ? t : "(hidden)"; };
    r.ParamChecksum = [this](const std::string& t, bool show) { checksum = show ? t : "(hidden)"; };
    r.HourMeter2Shown = [this](const std::string& t) { hourMeter2 = t; };
    r.CloseHourMeterWindow = [this] { ++hourMeterClosed; };
  }

  void TearDown() override {
    ports::SetAlarmPort(nullptr);
    ResetRemoteProtocolForTesting();
    Access.Reset();
    SelectedNode = SelectedSubNode = 0;
  }

  // Five TxTimer ticks: the segments of the pending message (if any).
  std::vector<CanFrame> SendPending() {
    const std::size_t before = sent.size();
    for (int i = 0; i < 5; ++i) remote::TxTimerTick();
    return {sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()};
  }
  // The payload of the message last put out: the frame text from its segments.
  std::string LastSentText() const {
    std::string text;
    const std::size_t n = sent.size();
    if (n < 5) return text;
    for (std::size_t i = n - 5; i < n; ++i)
      for (int k = 2; k < 6; ++k) text += static_cast<char>(sent[i].data[k]);
    return text;
  }
  // The payload of the pending message (RemoteTxFrame without frame).
  static std::string PendingPayload() {
    if (RemoteTxFrame.size() < 6) return "?";
    return RemoteTxFrame.substr(3, RemoteTxFrame.size() - 6);
  }

  // The controller's reply as five segments on the receive side.
  static void Arrive(const std::string& text, int skipSegment = -1) {
    for (int s = 0; s < 5; ++s) {
      if (s == skipSegment) continue;
      CanFrame f;
      f.identifier = 0x7E8;
      f.data[0] = 4;
      f.data[1] = static_cast<std::uint8_t>(s);
      std::size_t count = 0;
      for (; count < 4 && 4 * static_cast<std::size_t>(s) + count < text.size(); ++count)
        f.data[2 + count] = static_cast<std::uint8_t>(text[4 * static_cast<std::size_t>(s) + count]);
      f.length = static_cast<std::uint8_t>(2 + count);
      RemoteFrameArrived(f);
    }
  }
  // A reply arrives and RxTimer1 takes it.
  void Reply(const std::string& text) {
    Arrive(text);
    remote::RxTimer1Tick();
  }
  // A reply of body head "R?" and data bytes given as hex digits.
  void ReplyData(const std::string& hexData) { Reply(Framed("R?" + hexData)); }

  std::string conLabel, nameLabel, nodeLabel, batLabel, iLabel, hLabel, alarmText;
  int alarmShown = 0, alarmLogCleared = 0, prompts = 0, failSends = 0, hourMeterClosed = 0;
  CountingAlarmPort alarmPort{&alarmLogCleared};
  Lamp lamp = Lamp::Yellow;
  bool txOn = false, outOn = false;
  std::vector<CanFrame> sent;
  std::vector<int> errors;
  std::vector<std::string> boxes;
  std::function<void()> insideBox;
  std::string serial, checksum, hourMeter2;
};

}  // namespace test
