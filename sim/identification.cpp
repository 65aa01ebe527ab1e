// The objects a controller answers while the PC connects: release and
// capabilities, the access handshake, the identifier move, name, ratings,
// alarm and alarm texts, the access command, the node scan, the capability
// probes and the customer protocol.

#include <cstring>
#include <utility>

#include "sim/sdo_server.h"
#include "sim/simulator.h"

namespace sim {

namespace {

// Packs four characters into a word with the first character in the lowest byte.
constexpr std::uint32_t Chars(const char (&text)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

constexpr std::uint32_t kMakerLetters = Chars("KOVO");
// What a node of another maker keeps in 0x1F73 sub 1: a device type (I/O module).
constexpr std::uint32_t kForeignDeviceType = 0x00000191;

// Object nn of the controller's family: 0x32nn or 0x60nn.
std::uint16_t Family(const NodeContext& node, std::uint8_t nn) {
  // Example: nn 0x03 gives 0x3203 for a new-family controller and 0x6003 otherwise.
  return static_cast<std::uint16_t>((node.Config().NewFamily() ? 0x3200 : 0x6000) | nn);
}

// Access is needed only when the configuration asks for it, and then only until a handshake has
// set grantedLevel to 0 or above.
bool Locked(NodeContext& node) { return node.Config().accessRequired && node.CurrentSession().grantedLevel < 0; }

// Serves the family's object nn 0x00. An upload of sub 0 hands out a two-word challenge and stores
// it in the session. A download to another sub must answer it with eight bytes: bytes 4-5 and 6-7
// must match HandshakeAnswerWord for the first and second challenge word under the same key.
class Handshake final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != Family(node, 0x00)) return std::nullopt;
    Session& session = node.CurrentSession();
    if (r.IsUpload()) {
      if (r.sub != 0) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
      std::array<std::uint16_t, 2> words;
      // A configured challenge gives repeatable runs; otherwise both words come from the node's
      // random generator.
      if (node.Config().challenge) {
        words = *node.Config().challenge;
      } else {
        std::uniform_int_distribution<int> pick(0, 0xFFFF);
        words = {static_cast<std::uint16_t>(pick(node.Random())), static_cast<std::uint16_t>(pick(node.Random()))};
      }
      session.challenge = words;
      // Example: words {0x1234, 0xABCD} are uploaded as 0xABCD1234, with the first word in the low
      // half.
      return SdoAnswer::MakeValue(static_cast<std::uint32_t>(words[0]) | static_cast<std::uint32_t>(words[1]) << 16);
    }
    // Sub 0 is the challenge itself, so it cannot be written.
    if (r.sub == 0) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    // One answer per challenge; a wrong one also ends an earlier grant.
    const std::optional<std::array<std::uint16_t, 2>> challenge = std::exchange(session.challenge, std::nullopt);
    if (challenge && r.length >= 8) {
      const std::array<std::uint32_t, 6>& keys = node.Secrets().handshakeKeys;
      // Levels are tried from 5 down, so the highest level whose key yields both words is the one
      // granted.
      for (int level = 5; level >= 0; --level) {
        const std::uint32_t key = keys[static_cast<std::size_t>(level)];
        if (key == 0 && level > 0) continue;  // no key at that level
        if (HandshakeAnswerWord((*challenge)[0], key) == r.Word4() &&
            HandshakeAnswerWord((*challenge)[1], key) == static_cast<std::uint16_t>(r.data[6] | r.data[7] << 8)) {
          session.grantedLevel = level;
          return SdoAnswer::MakeConfirm();
        }
      }
    }
    // A missing or already used challenge, a request shorter than eight bytes, or no matching key
    // all end here.
    session.grantedLevel = -1;
    ++session.handshakesRefused;
    return SdoAnswer::MakeAbort(abort_code::kNotTransferred);
  }
};

// Reports and switches the session's SDO identifier pair on 0x127F. Only eight-byte uploads
// carrying the node's marker in bytes 4-7 get any answer at all.
class AddressMove final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != 0x127F) return std::nullopt;
    // Without the marker the object does not exist for the asker.
    const std::array<std::uint8_t, 4>& marker = node.Secrets().moveMarker;
    if (!r.IsUpload() || r.length < 8 || std::memcmp(r.data.data() + 4, marker.data(), 4) != 0)
      return SdoAnswer::MakeSilent();
    Session& session = node.CurrentSession();
    const auto& move = node.Config().addressMove;
    // Sub 1 reports the request identifier that will be in use: the configured move target, or the
    // current one when no move is configured.
    if (r.sub == 1) return SdoAnswer::MakeValue(move ? move->requestId : session.requestId, 2);
    // Reading sub 2 is what performs the move; with no move configured it only reports the current
    // reply identifier.
    if (r.sub == 2) {
      const std::uint16_t replyId = move ? move->replyId : session.replyId;
      // The answer still leaves on the old identifier (captured by the server).
      if (move) {
        session.requestId = move->requestId;
        session.replyId = move->replyId;
      }
      return SdoAnswer::MakeValue(replyId, 2);
    }
    return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
  }
};

// Answers scan reads of 0x1F73 sub 1 and 0x3303 sub 1 as the configured ScanAnswer says. Maker and
// Foreign answer on 0x1F73 and abort 0x3303. Alternate aborts 0x1F73 and gives the maker letters
// on 0x3303. AlternateSilent aborts 0x1F73 and stays silent on 0x3303. Silent answers neither.
class NodeScan final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    const bool first = r.index == 0x1F73 && r.sub == 1;
    const bool second = r.index == 0x3303 && r.sub == 1;
    if (!r.IsUpload() || (!first && !second)) return std::nullopt;
    switch (node.Config().scan) {
      case ScanAnswer::Maker:
        return first ? SdoAnswer::MakeValue(kMakerLetters) : SdoAnswer::MakeAbort(abort_code::kNoObject);
      case ScanAnswer::Foreign:
        return first ? SdoAnswer::MakeValue(kForeignDeviceType) : SdoAnswer::MakeAbort(abort_code::kNoObject);
      case ScanAnswer::Alternate:
        return first ? SdoAnswer::MakeAbort(abort_code::kNoObject) : SdoAnswer::MakeValue(kMakerLetters);
      case ScanAnswer::AlternateSilent:
        return first ? SdoAnswer::MakeAbort(abort_code::kNoObject) : SdoAnswer::MakeSilent();
      case ScanAnswer::Silent:
        return SdoAnswer::MakeSilent();
    }
    return std::nullopt;
  }
};

// Answers four capability probes, uploads only, each as its ProbeAnswer is configured: a zero
// value, an abort or silence.
class Probes final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (!r.IsUpload()) return std::nullopt;
    const ControllerConfig& c = node.Config();
    // Example: an upload of 0x3110 sub 0x66 picks torqueMap, while 0x3110 sub 1 matches nothing
    // and is left to the other handlers.
    const ProbeAnswer* answer = r.index == 0x3110 && r.sub == 0      ? &c.motorTuning
                                : r.index == 0x3111 && r.sub == 0    ? &c.sensorTeaching
                                : r.index == 0x3110 && r.sub == 0x66 ? &c.torqueMap
                                : r.index == 0x5FE0 && r.sub == 4    ? &c.calibrationMenu
                                                                     : nullptr;
    if (!answer) return std::nullopt;
    // The torque probe reads a map cell: a controller with tuning procedures answers it itself.
    if (*answer == ProbeAnswer::Value && r.sub == 0x66 && c.tuning) return std::nullopt;
    // Likewise the menu's count: a controller with calibration services answers it itself.
    if (*answer == ProbeAnswer::Value && r.index == 0x5FE0 && c.rmenu) return std::nullopt;
    switch (*answer) {
      case ProbeAnswer::Value:
        return SdoAnswer::MakeValue(0);
      case ProbeAnswer::Abort:
        return SdoAnswer::MakeAbort(abort_code::kNoObject);
      case ProbeAnswer::Silent:
        return SdoAnswer::MakeSilent();
    }
    return std::nullopt;
  }
};

// Looks an alarm code up in the configured table on the family's object 0x03; a code missing from
// the table aborts with no data.
class AlarmTexts final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != Family(node, 0x03)) return std::nullopt;
    if (!r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    if (Locked(node)) return SdoAnswer::MakeAbort(abort_code::kLocalControl);
    // Sixteen-bit codes come in bytes 4-5 with sub-index 0; others as the sub-index.
    const std::uint16_t code = r.sub == 0 && r.length >= 6 ? r.Word4() : r.sub;
    const auto it = node.Config().alarmTexts.find(code);
    if (it == node.Config().alarmTexts.end()) return SdoAnswer::MakeAbort(abort_code::kNoData);
    return SdoAnswer::MakeText(it->second);
  }
};

// Takes the access word as a download to sub 1 of 0x3302 on a new-family controller, or of 0x1F72
// otherwise. The checks run in order: sub, direction, lock, word.
class AccessCommand final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != (node.Config().NewFamily() ? 0x3302 : 0x1F72)) return std::nullopt;
    if (r.sub != 1) return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    if (r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kWriteOnly);
    if (Locked(node)) return SdoAnswer::MakeAbort(abort_code::kLocalControl);
    const std::string& word = node.Secrets().accessWord;
    // Bytes 4-7 must equal the node's word byte for byte; a word whose length is not four is never
    // accepted.
    if (word.size() == 4 && r.length >= 8 && std::memcmp(r.data.data() + 4, word.data(), 4) == 0)
      return SdoAnswer::MakeConfirm();
    return SdoAnswer::MakeAbort(abort_code::kNotTransferred);
  }
};

// Exposes the configured customer protocol record on 0x5FED as read-only values and text.
class CustomerProtocolObjects final : public SdoHandler {
 public:
  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != 0x5FED) return std::nullopt;
    const ControllerConfig& c = node.Config();
    // Both capability bits are needed. Example: 0xA3 passes, while 0x83 fails because it lacks bit
    // 0x20.
    if (!c.customerProtocol || (c.capabilities & 0xA0) != 0xA0) return SdoAnswer::MakeAbort(abort_code::kNoObject);
    if (!r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    if (Locked(node)) return SdoAnswer::MakeAbort(abort_code::kLocalControl);
    const CustomerProtocol& p = *c.customerProtocol;
    switch (r.sub) {
      case 1: return SdoAnswer::MakeValue(p.location);
      case 2: return SdoAnswer::MakeValue(p.size);
      case 3: return SdoAnswer::MakeValue(p.version);
      case 4: return SdoAnswer::MakeText(p.signature);
      case 9: return SdoAnswer::MakeValue(p.parameterVersion);
      // Subs 11 and 12 exist only from protocol versions 3 and 4 on; below that, like any unlisted
      // sub, they get the negative answer.
      case 11:
        if (p.version >= 3) return SdoAnswer::MakeValue(p.eepromVersion);
        break;
      case 12:
        if (p.version >= 4) return SdoAnswer::MakeValue(p.filterIndex, 2);
        break;
      default:
        break;
    }
    // What this protocol version does not hold is answered the old way.
    return SdoAnswer::MakeNegative();
  }
};

ObjectEntry Value(std::uint16_t index, std::uint8_t sub, std::uint32_t value, bool open = false) {
  ObjectEntry e;
  e.index = index;
  e.sub = sub;
  e.value = value;
  e.open = open;
  return e;
}

}  // namespace

// Shifts one byte into a 16-bit register, most significant bit first. Whenever the shifted
// register has bit 15 set, it is XORed with the low 16 bits of the key.
std::uint16_t HandshakeCrcStep(std::uint16_t reg, std::uint8_t byte, std::uint32_t key) {
  for (int bit = 7; bit >= 0; --bit) {
    reg = static_cast<std::uint16_t>(reg << 1 | ((byte >> bit) & 1));
    if (reg & 0x8000) reg = static_cast<std::uint16_t>(reg ^ key);
  }
  return reg;
}

// Starts the register at 0, feeds in the challenge's low byte and then two zero bytes. The
// challenge's high byte takes no part.
std::uint16_t HandshakeAnswerWord(std::uint16_t challenge, std::uint32_t key) {
  std::uint16_t r = HandshakeCrcStep(0, static_cast<std::uint8_t>(challenge), key);
  r = HandshakeCrcStep(r, 0, key);
  return HandshakeCrcStep(r, 0, key);
}

ObjectEntry AlarmEntry(std::uint16_t code) {
  // Bytes 4-5 stay 0; the code is in bytes 6-7.
  return Value(0x1003, 1, static_cast<std::uint32_t>(code) << 16);
}

// Node appends its other handlers after these before handing the list to the SdoServer.
std::vector<std::unique_ptr<SdoHandler>> MakeIdentificationHandlers() {
  std::vector<std::unique_ptr<SdoHandler>> handlers;
  handlers.push_back(std::make_unique<Handshake>());
  handlers.push_back(std::make_unique<AddressMove>());
  handlers.push_back(std::make_unique<NodeScan>());
  handlers.push_back(std::make_unique<Probes>());
  handlers.push_back(std::make_unique<AlarmTexts>());
  handlers.push_back(std::make_unique<AccessCommand>());
  handlers.push_back(std::make_unique<CustomerProtocolObjects>());
  return handlers;
}

// Writes the fixed identification objects from the configuration, then the configured extra
// objects.
void FillIdentificationObjects(const ControllerConfig& c, ObjectDictionary& dictionary) {
  const std::uint16_t family = c.NewFamily() ? 0x3200 : 0x6000;
  // The release sits in the low half and the capabilities from bit 16. Example: release 0x0105
  // with capabilities 0xA0 gives 0x00A00105.
  const std::uint32_t release = c.release | static_cast<std::uint32_t>(c.capabilities) << 16;
  dictionary.Put(Value(0x1F70, 1, release, true));
  // A new-family controller carries the same release word at 0x3300 sub 1 as well.
  if (c.NewFamily()) dictionary.Put(Value(0x3300, 1, release, true));
  ObjectEntry name;
  name.index = static_cast<std::uint16_t>(family | 0x01);
  name.text = true;
  name.textValue = c.name;
  dictionary.Put(name);
  // Sub 1 packs voltage low and current high. Sub 2 packs the hour meter low, the voltage scale
  // from bit 16 and the current scale from bit 24.
  dictionary.Put(Value(static_cast<std::uint16_t>(family | 0x02), 1,
                       c.nominalVoltage | static_cast<std::uint32_t>(c.nominalCurrent) << 16));
  dictionary.Put(Value(static_cast<std::uint16_t>(family | 0x02), 2,
                       c.hourMeter | static_cast<std::uint32_t>(c.voltageScale) << 16 |
                           static_cast<std::uint32_t>(c.currentScale) << 24));
  dictionary.Put(AlarmEntry(c.alarm));
  for (const ObjectEntry& entry : c.objects) dictionary.Put(entry);
}

}  // namespace sim
