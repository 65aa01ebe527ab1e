/*
 * Answers the extended parameter description commands (0xE7, 0xE8) and the extended alarm table
 * commands from the node's remoteExtended configuration, keeping no state of its own. Answer
 * requires three argument bytes for every command before it dispatches. Description commands
 * answer even without configuration, reporting the parameter as not served. Alarm table commands
 * answer only when the configured table kind, older or newer, matches the command. Multi-byte
 * numbers go low byte first, except where noted.
 */
#include "sim/remote_extended.h"

#include "sim/controller_config.h"
#include "sim/remote_wire.h"

namespace sim {

namespace {

constexpr std::uint8_t kExtDescribe = 0xE7;
constexpr std::uint8_t kExtValueListItem = 0xE8;
constexpr std::uint8_t kExtAlarmCount = 0xE6;
constexpr std::uint8_t kExtOlderEntry = 0xE9;
constexpr std::uint8_t kExtOlderText = 0xEA;
constexpr std::uint8_t kExtNewerEntry = 0xED;
constexpr std::uint8_t kExtNewerText = 0xEE;
// Object index reported for a parameter without a description, sent low byte first as FF then 20.
constexpr std::uint16_t kExtNotServed = 0x20FF;
// First byte of the 0xE6 reply, ahead of the count.
constexpr std::uint8_t kExtNewerMark = 230;

using ExtTable = RemoteExtendedSim::Table;

class RemoteExtendedCommands : public RemoteCommands {
 public:
  std::optional<std::string> Answer(NodeContext& node, const std::string& payload) override {
    using namespace remote_wire;
    if (payload.empty()) return std::nullopt;
    const auto command = static_cast<std::uint8_t>(payload[0]);
    const std::optional<RemoteExtendedSim>& ext = node.Config().remoteExtended;
    const int a0 = ArgByte(payload, 0), a1 = ArgByte(payload, 1), a2 = ArgByte(payload, 2);
    // A command with fewer than three argument bytes is not answered, even one that uses fewer.
    if (a0 < 0 || a1 < 0 || a2 < 0) return std::nullopt;
    std::string data;
    switch (command) {
      case kExtDescribe: return Description(ext, static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1));
      case kExtValueListItem:
        return ValueListItem(ext, static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1), a2);
      case kExtAlarmCount:
        if (!ext || ext->table != ExtTable::Newer) return std::nullopt;  // older controllers do not know it
        Hex(data, kExtNewerMark);
        // The count goes low byte first; 300 alarms are sent as 2C then 01.
        Hex(data, AnnouncedCount(*ext) & 0xFF);
        Hex(data, AnnouncedCount(*ext) >> 8);
        return data;
      case kExtOlderEntry:
      case kExtNewerEntry: {
        const bool newer = command == kExtNewerEntry;
        if (!ext || ext->table != (newer ? ExtTable::Newer : ExtTable::Older)) return std::nullopt;
        // The entry index is a0*256+a2, and a1 is not used: a0=1 and a2=4 ask for entry 260.
        return Entry(*ext, newer, static_cast<std::size_t>(a0 * 256 + a2));
      }
      case kExtOlderText:
      case kExtNewerText: {
        const bool newer = command == kExtNewerText;
        if (!ext || ext->table != (newer ? ExtTable::Newer : ExtTable::Older)) return std::nullopt;
        // The maker code is built from a2 as high byte and a0 as low byte, and a1 selects the text
        // part.
        return TextPart(*ext, static_cast<std::uint16_t>(a2 * 256 + a0), a1);
      }
      default: return std::nullopt;
    }
  }

 private:
  static const RemoteExtendedSim::Description* Find(const std::optional<RemoteExtendedSim>& ext, std::uint8_t row,
                                                    std::uint8_t menu) {
    // notServed hides every description, so every parameter answers as not served.
    if (!ext || ext->notServed) return nullptr;
    const auto it = ext->descriptions.find({row, menu});
    return it == ext->descriptions.end() ? nullptr : &it->second;
  }

  // A parameter without a description is one this controller does not serve.
  static std::string Description(const std::optional<RemoteExtendedSim>& ext, std::uint8_t row, std::uint8_t menu) {
    using namespace remote_wire;
    std::string data;
    const RemoteExtendedSim::Description* d = Find(ext, row, menu);
    // A missing description gives index 0x20FF followed by four zero bytes.
    const std::uint16_t index = d ? d->objectIndex : kExtNotServed;
    Hex(data, index & 0xFF);
    Hex(data, index >> 8);
    if (!d) {
      for (int i = 0; i < 4; ++i) Hex(data, 0);
      return data;
    }
    // Only the low bytes of max, min and default go here; 0xE8 supplies the high bytes for 16-bit
    // parameters.
    Hex(data, d->max & 0xFF);
    Hex(data, d->min & 0xFF);
    Hex(data, d->flags);
    Hex(data, d->defaultValue & 0xFF);
    return data;
  }

  // Value code NN, or the three high bytes of a 16-bit parameter.
  static std::string ValueListItem(const std::optional<RemoteExtendedSim>& ext, std::uint8_t row, std::uint8_t menu,
                                   int item) {
    using namespace remote_wire;
    std::string data;
    const RemoteExtendedSim::Description* d = Find(ext, row, menu);
    // Flag bit value 2 marks a 16-bit parameter: the reply is the high bytes of max, min and
    // default, whatever the item index.
    if (d && (d->flags & 2)) {
      Hex(data, d->max >> 8);
      Hex(data, d->min >> 8);
      Hex(data, d->defaultValue >> 8);
      return data;
    }
    const auto at = static_cast<std::size_t>(item);
    // An item index past the value codes, or a missing description, gives 0.
    Hex(data, d && at < d->valueCodes.size() ? d->valueCodes[at] : 0);
    return data;
  }

  static std::uint16_t AnnouncedCount(const RemoteExtendedSim& ext) {
    if (ext.announcedCount) return *ext.announcedCount;
    // Unless set explicitly, the announced count is one more than the configured alarms.
    return static_cast<std::uint16_t>(ext.alarms.size() + 1);
  }

  // Entry N, or the end value past the last one.
  static std::string Entry(const RemoteExtendedSim& ext, bool newer, std::size_t n) {
    using namespace remote_wire;
    std::string data;
    // Past the end the reply is FF (FF FF for the newer table's 16-bit maker code), padded with
    // zeros to six bytes. This is the same length as an entry: older uses maker 1, open 2, tqd 1,
    // flash 1, flags 1; newer uses maker 2, open 2, tqd 1, flags 1.
    if (n >= ext.alarms.size()) {
      Hex(data, 0xFF);
      if (newer) Hex(data, 0xFF);
      for (int i = newer ? 2 : 1; i < 6; ++i) Hex(data, 0);
      return data;
    }
    const RemoteExtendedSim::Alarm& a = ext.alarms[n];
    Hex(data, a.makerCode & 0xFF);
    if (newer) Hex(data, a.makerCode >> 8);
    Hex(data, a.openCode & 0xFF);
    Hex(data, a.openCode >> 8);
    Hex(data, a.tqdCode);
    if (!newer) Hex(data, a.flashCode);
    Hex(data, a.flags);
    return data;
  }

  // Text parts 0 and 1: six characters, part 2: five; blanks past the text.
  static std::optional<std::string> TextPart(const RemoteExtendedSim& ext, std::uint16_t makerCode, int part) {
    using namespace remote_wire;
    if (part > 2) return std::nullopt;
    std::string text;
    for (const RemoteExtendedSim::Alarm& a : ext.alarms)
      if (a.makerCode == makerCode) {
        text = a.text;
        break;
      }
    // The text is cut or padded to 17 characters, which are split into parts of 6, 6 and 5.
    text.resize(17, ' ');
    std::string data;
    const std::size_t first = static_cast<std::size_t>(part) * 6;
    const std::size_t count = part < 2 ? 6 : 5;
    // Part 1 covers characters 6-11, and part 2 covers characters 12-16.
    for (std::size_t i = first; i < first + count; ++i) Hex(data, static_cast<unsigned char>(text[i]));
    return data;
  }
};

}  // namespace

std::unique_ptr<RemoteCommands> MakeRemoteExtendedCommands() { return std::make_unique<RemoteExtendedCommands>(); }

}  // namespace sim
