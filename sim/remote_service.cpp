/*
 * Simulates the remote ASCII protocol carried over CAN. OnFrame watches goodbyeId frames, opens or
 * ends a session for this controller's address, and collects four-character segments into
 * message_. After the fifth segment, TakeMessage checks the length, the ';' and the checksum. Data
 * then builds the reply data: the login first, then the built-in commands, then each group in
 * groups_. SendReply frames that data, applies the remote fault switches and sends it back in five
 * segments on remoteReplyId. open_, loggedIn_, broken_, nextSegment_, message_ and silentFrom_
 * carry the session between frames; EndSession clears them and tells every group.
 */
#include "sim/remote_service.h"

#include <algorithm>

#include "sim/remote_wire.h"

namespace sim {

namespace remote_wire {
namespace {

constexpr std::uint8_t kReset = 1;
constexpr std::uint8_t kOpen = 2;
constexpr std::uint8_t kSegment = 4;
constexpr int kSegments = 5;
constexpr std::size_t kSegmentChars = 4;

constexpr char kSerialNumber = 0x7C;
constexpr char kChecksum = 0x7E;

// Sums the bytes, keeps the low byte and subtracts it from 255: "01" (0x30 + 0x31 = 0x61) gives
// 0x9E. Positions past the end of text are not counted.
std::uint8_t Checksum(const std::string& text, std::size_t first, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = first; i < first + count && i < text.size(); ++i) sum += static_cast<std::uint8_t>(text[i]);
  return static_cast<std::uint8_t>(255 - (sum & 0xFF));
}

// The head of a reply: "R" and the command when it is a plain character.
std::string Head(std::uint8_t command) {
  std::string head = "R";
  // ';' and ':' are framing characters, so they, like unprintable commands, become '_'.
  head += (command >= 0x20 && command < 0x7F && command != ';' && command != ':') ? static_cast<char>(command) : '_';
  return head;
}

}  // namespace
}  // namespace remote_wire

std::string RemoteService::PackName16(const std::string& text) { return remote_wire::PackName16(text); }

std::string RemoteService::FrameText(const std::string& body) {
  using namespace remote_wire;
  std::string text = ":";
  Hex(text, static_cast<std::uint32_t>(body.size()));
  text += body;
  // The checksum covers the length and the body but not the leading ':'. This matches TakeMessage,
  // which never sees the ':'.
  Hex(text, Checksum(text, 1, text.size() - 1));
  text += ';';
  return text;
}

void RemoteService::OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) {
  using namespace remote_wire;
  // Only kind-0 frames on goodbyeId with at least one byte take part; reset and open must also
  // name this controller's address in byte 2.
  if (frame.kind != 0 || frame.identifier != node.Secrets().goodbyeId || frame.length < 1) return;
  const std::uint8_t address = node.Config().ControllerAddress();
  switch (frame.data[0]) {
    case kReset:
      if (frame.length >= 3 && frame.data[2] == address) EndSession(node);
      return;
    case kOpen: {
      if (frame.length < 3 || frame.data[2] != address) return;
      // Opening clears any half-read segment state and answers with a one-byte kOpen frame;
      // segments that arrive before an open are ignored.
      open_ = true;
      broken_ = false;
      nextSegment_ = 0;
      CanFrame ready;
      ready.identifier = node.Secrets().remoteReplyId;
      ready.length = 1;
      ready.data[0] = kOpen;
      node.Send(ready, bitRate);
      return;
    }
    case kSegment:
      if (open_ && frame.length >= 2) TakeSegment(node, frame, bitRate);
      return;
    default: return;
  }
}

void RemoteService::EndSession(NodeContext& node) {
  using namespace remote_wire;
  open_ = false;
  loggedIn_ = false;
  broken_ = false;
  nextSegment_ = 0;
  message_.clear();
  silentFrom_.reset();
  for (const auto& group : groups_) group->EndSession(node);
}

void RemoteService::TakeSegment(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) {
  using namespace remote_wire;
  const int segment = frame.data[1];
  FaultSwitches::Remote& faults = node.Faults().remote;
  // If segment 4 is lost, the message never completes. Any other lost segment makes the next one
  // arrive out of step, so the message is counted as bad.
  if (faults.loseHostSegment == segment) {
    faults.loseHostSegment = -1;  // lost on the wire, once
    return;
  }
  // Segment 0 always starts a new message. Any other segment out of step marks the message broken,
  // for example the sequence 0, 1, 3, 4.
  if (segment == 0) {
    message_.clear();
    broken_ = false;
  } else if (segment != nextSegment_) {
    broken_ = true;
  }
  nextSegment_ = segment + 1;
  for (std::size_t i = 2; i < 2 + kSegmentChars && i < frame.length; ++i) message_ += static_cast<char>(frame.data[i]);
  // Only segment 4 completes a message, with up to 20 characters gathered.
  if (segment != kSegments - 1) return;
  nextSegment_ = 0;
  if (broken_) {
    ++node.CurrentSession().remote.badMessages;
    return;
  }
  TakeMessage(node, bitRate);
}

void RemoteService::TakeMessage(NodeContext& node, std::uint32_t bitRate) {
  using namespace remote_wire;
  RemoteRecord& record = node.CurrentSession().remote;
  // "LL", the payload, "CC" and ";" (the ":" is never sent).
  const int length = HexAt(message_, 0);
  // Example: payload "5" arrives as "01", "5", the checksum and ";", which makes n = 1, six
  // characters in all, and ';' at index 5.
  const std::size_t n = length < 0 ? 0 : static_cast<std::size_t>(length);
  if (length < 0 || 2 + n + 3 > message_.size() || message_[2 + n + 2] != ';' ||
      HexAt(message_, 2 + n) != Checksum(message_, 0, 2 + n)) {
    ++record.badMessages;  // no answer: the PC's time-out takes over
    return;
  }
  // After an "s" command, once eepromClearAnswerMs has passed, every message goes unanswered until
  // EndSession resets silentFrom_.
  if (silentFrom_ && Clock::now() >= *silentFrom_) return;  // restarting after an EEPROM clear
  const std::string payload = message_.substr(2, n);
  const std::string data = Data(node, payload);
  // An empty payload is answered as command '5'.
  const std::uint8_t command = payload.empty() ? '5' : static_cast<std::uint8_t>(payload[0]);
  SendReply(node, Head(command) + data, bitRate);
}

std::string RemoteService::Data(NodeContext& node, const std::string& payload) {
  using namespace remote_wire;
  const ControllerConfig& config = node.Config();
  const std::uint8_t notAvailable = node.Secrets().notAvailableCode;
  RemoteRecord& record = node.CurrentSession().remote;
  FaultSwitches::Remote& faults = node.Faults().remote;
  std::string data;

  const auto& texts = node.Secrets().remoteAccessTexts;
  // A login text is accepted only while refuseLogin is off; the reply is 255 followed by the
  // nominal ratings and scales.
  if (std::find(texts.begin(), texts.end(), payload) != texts.end() && !faults.refuseLogin) {
    ++record.logins;
    loggedIn_ = true;
    Hex(data, 255);
    Hex(data, config.nominalVoltage & 0xFF);
    Hex(data, config.nominalCurrent >> 8);
    Hex(data, config.nominalCurrent & 0xFF);
    Hex(data, config.voltageScale);
    Hex(data, config.currentScale);
    return data;
  }
  // Anything sent before a login, and a login text while refuseLogin is on, gets 00 and drops any
  // earlier login.
  if (!loggedIn_ || std::find(texts.begin(), texts.end(), payload) != texts.end()) {
    ++record.refusedLogins;
    loggedIn_ = false;
    Hex(data, 0);
    return data;
  }

  const std::uint8_t command = payload.empty() ? '5' : static_cast<std::uint8_t>(payload[0]);
  ++record.commands[command];
  const ObjectEntry* alarmEntry = node.Dictionary().Find(0x1003, 1);
  // The alarm is the high 16 bits of object 0x1003 sub 1 when the dictionary has that entry, and
  // the configured alarm otherwise.
  const std::uint16_t alarm = alarmEntry ? static_cast<std::uint16_t>(alarmEntry->value >> 16) : config.alarm;
  // A value written by "K" wins over the configured second hour meter.
  const std::optional<std::uint32_t> hourMeter2 = record.hourMeter2 ? record.hourMeter2 : config.remote->hourMeter2;

  auto dword = [&data](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) Hex(data, v >> shift);
  };
  // Serial number and checksum: d0 d1 the low word, d2 d3 the high word.
  auto mixedDword = [&data](std::uint32_t v) {
    // Example: 0x12345678 is sent as 56 78 12 34.
    for (int shift : {8, 0, 24, 16}) Hex(data, v >> shift);
  };

  switch (command) {
    case '1': return PackName16(faults.name.empty() ? config.name : faults.name);
    case '5':
      Hex(data, alarm & 0xFF);
      Hex(data, config.hourMeter >> 8);
      Hex(data, config.hourMeter & 0xFF);
      return data;
    case '6': {
      const auto text = config.alarmTexts.find(alarm);
      return PackName16(text != config.alarmTexts.end() ? text->second : "ALARM " + std::to_string(alarm));
    }
    case 'O': Hex(data, 0); return data;
    case 's':
      silentFrom_ = Clock::now() + std::chrono::milliseconds(config.remote->eepromClearAnswerMs);
      Hex(data, 0);
      return data;
    case 'J':
      // J, | and ~ fall through to the not-available reply when their value is not configured.
      if (!hourMeter2) break;
      dword(*hourMeter2);
      return data;
    case 'K': {
      std::uint32_t value = 0;
      // K takes five hex pairs after the command, each one a decimal digit, so "K0102030405" gives
      // 12345. The reply is 0 when the value is stored and 1 when refused: bad digits, no second
      // hour meter, or not writable.
      bool digits = payload.size() == 11;
      for (std::size_t i = 1; digits && i < 11; i += 2) {
        const int digit = HexAt(payload, i);
        digits = digit >= 0 && digit <= 9;
        value = value * 10 + static_cast<std::uint32_t>(digit);
      }
      const bool accepted = digits && hourMeter2 && config.remote->hourMeter2Writable;
      if (accepted) record.hourMeter2 = value;
      Hex(data, accepted ? 0 : 1);
      return data;
    }
    case static_cast<std::uint8_t>(kSerialNumber):
      if (!config.remote->serialNumber) break;
      mixedDword(*config.remote->serialNumber);
      return data;
    case static_cast<std::uint8_t>(kChecksum):
      if (!config.remote->checksum) break;
      mixedDword(*config.remote->checksum);
      return data;
    default:
      // The groups are asked in order, and the first one that answers wins.
      for (const auto& group : groups_)
        if (std::optional<std::string> answer = group->Answer(node, payload)) return *answer;
      break;
  }
  Hex(data, notAvailable);  // not available, or not known
  return data;
}

void RemoteService::SendReply(NodeContext& node, const std::string& body, std::uint32_t bitRate) {
  using namespace remote_wire;
  FaultSwitches::Remote& faults = node.Faults().remote;
  // A negative silentAfter never silences; a positive one counts down the replies still allowed.
  if (faults.silentAfter == 0) return;
  if (faults.silentAfter > 0) --faults.silentAfter;
  RemoteRecord& record = node.CurrentSession().remote;
  ++record.replies;

  std::string text;
  if (faults.garbage == FaultSwitches::Remote::Garbage::Random) {
    // Random garbage keeps the reply head ("R" and the command) and adds 0-12 random bytes. Each
    // ';' is replaced so the framing holds, and the checksum over the noise stays correct.
    std::string noise = body.substr(0, 2);
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 12)(node.Random());
    for (std::size_t i = 0; i < count; ++i)
      noise += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(node.Random()));
    std::replace(noise.begin(), noise.end(), ';', '?');
    text = FrameText(noise);
  } else {
    text = FrameText(body);
  }
  if (faults.badChecksum > 0) {
    --faults.badChecksum;
    // The character before ';' is the checksum's low digit; setting it to '0', or to '1' if it was
    // '0', always spoils the checksum. This runs before NoEnd removes the ';', so size - 2 still
    // points at the checksum.
    text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
  }
  if (faults.garbage == FaultSwitches::Remote::Garbage::NoEnd) text.pop_back();
  // The extra ':' shifts every character by one, so the last one can fall past the 20 characters
  // that five segments carry.
  if (faults.twoColons) text.insert(text.begin(), ':');

  const int drop = faults.dropReplySegment;
  // The dropped segment applies to this reply only.
  faults.dropReplySegment = -1;
  const std::chrono::milliseconds delay(faults.lateMilliseconds);
  // All five segments are sent even when the text is shorter; those past its end carry no
  // characters (length 2), and characters past the 20th are never sent.
  for (int segment = 0; segment < kSegments; ++segment) {
    if (segment == drop) continue;
    CanFrame frame;
    frame.identifier = node.Secrets().remoteReplyId;
    frame.data[0] = kSegment;
    frame.data[1] = static_cast<std::uint8_t>(segment);
    const std::size_t first = static_cast<std::size_t>(segment) * kSegmentChars;
    std::size_t count = 0;
    for (; count < kSegmentChars && first + count < text.size(); ++count)
      frame.data[2 + count] = static_cast<std::uint8_t>(text[first + count]);
    frame.length = static_cast<std::uint8_t>(2 + count);
    node.Send(frame, bitRate, delay);
  }
}

}  // namespace sim
