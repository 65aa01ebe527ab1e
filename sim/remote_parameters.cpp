/*
 * Answers the parameter commands against the node's RemoteParameterSim and keeps written values in
 * the RemoteRecord reached through node.CurrentSession(). A (row, menu) pair is resolved through
 * Menu(), which lists the indices of one menu's params in file order, so a row is a position in
 * that list. Written values are keyed by menu in the high byte and row in the low byte, and
 * Current falls back to the power-on value when nothing was written. A case returns nullopt for
 * what it cannot answer, which leaves the payload to the service's other groups or to its
 * not-available reply.
 */
#include "sim/remote_parameters.h"

#include <algorithm>

#include "sim/controller_config.h"
#include "sim/remote_wire.h"

namespace sim {

namespace {

using remote_wire::ArgByte;
using remote_wire::Hex;

constexpr char kDescriptor = 0x40;
constexpr int kCheckArgument = 0x37;
constexpr std::uint8_t kRefused = 0x33;
constexpr std::uint8_t kNotGiven = 254;
constexpr std::uint8_t kUnknownSize = 255;

// Kinds 4 and 9 are treated as enumerations: their writes are clamped, value replies carry a text
// code, and descriptors carry descriptorByte.
bool Enumeration(const RemoteParameterSim::Param& p) { return p.kind == 4 || p.kind == 9; }

class RemoteParameterCommands final : public RemoteCommands {
 public:
  std::optional<std::string> Answer(NodeContext& node, const std::string& payload) override {
    const std::optional<RemoteParameterSim>& table = node.Config().remoteParameters;
    if (!table || payload.empty()) return std::nullopt;
    RemoteRecord& record = node.CurrentSession().remote;
    // A negative ArgByte result is treated as a missing or unusable byte, and both the 0x40 case
    // and Find refuse it.
    const int rr = ArgByte(payload, 0);
    const int mm = ArgByte(payload, 1);
    switch (payload[0]) {
      case kDescriptor:
        if (rr < 0 || mm < 0) return std::nullopt;
        return Describe(*table, static_cast<std::uint8_t>(rr), static_cast<std::uint8_t>(mm));
      case 'A': {
        const RemoteParameterSim::Param* p = Find(*table, rr, mm);
        if (!p) return std::nullopt;
        return remote_wire::PackName16(p->name.empty() ? "PARAMETER " + std::to_string(p->code) : p->name);
      }
      case 'B': {
        const RemoteParameterSim::Param* p = Find(*table, rr, mm);
        // A third argument of 0x37 is the file check. An unknown row or a refuseFile param gets 00
        // 00 33 and is counted; a known param gets the normal value reply with d0 255.
        const bool check = ArgByte(payload, 2) == kCheckArgument;
        if (check && (!p || p->refuseFile)) {
          ++record.refusedFileRows;
          std::string data;
          Hex(data, 0);
          Hex(data, 0);
          Hex(data, kRefused);
          return data;
        }
        if (!p) return std::nullopt;
        return Value(*p, Current(record, *p, rr), check);
      }
      case 'H': {
        const RemoteParameterSim::Param* p = Find(*table, rr, mm);
        const int value = ArgByte(payload, 2);
        if (!p || value < 0) return std::nullopt;
        std::uint8_t written = static_cast<std::uint8_t>(value);
        // Example: an enumeration with max 3 written with 7 stores 3, while a number with max 100
        // written with 120 keeps its old value. The reply is 00 either way.
        if (Enumeration(*p) && p->maximum) written = std::min(written, *p->maximum);
        if (Enumeration(*p) && p->minimum) written = std::max(written, *p->minimum);
        // A number outside its range is refused: the value held stays.
        const bool outside = !Enumeration(*p) && ((p->maximum && written > *p->maximum) ||
                                                   (p->minimum && written < *p->minimum));
        if (!outside) record.parameterValues[Key(*p, rr)] = written;
        std::string data;
        Hex(data, 0);
        return data;
      }
      case 'N': {
        // Every menu is walked in this fixed order and each row's current value is copied to the
        // stored values. The row is the position within its menu, as in Find.
        for (const std::uint8_t code : {0, 1, 2, 3, 131, 129}) {
          const std::vector<std::size_t> rows = table->Menu(code);
          for (std::size_t row = 0; row < rows.size(); ++row) {
            const RemoteParameterSim::Param& p = table->params[rows[row]];
            record.storedParameterValues[Key(p, static_cast<int>(row))] = Current(record, p, static_cast<int>(row));
          }
        }
        std::string data;
        Hex(data, 0);
        return data;
      }
      default: return std::nullopt;
    }
  }

 private:
  static std::uint16_t Key(const RemoteParameterSim::Param& p, int row) {
    // Example: menu 131, row 5 gives 0x8305.
    return static_cast<std::uint16_t>(p.menu << 8 | (row & 0xFF));
  }

  static const RemoteParameterSim::Param* Find(const RemoteParameterSim& table, int row, int menu) {
    if (row < 0 || menu < 0) return nullptr;
    const std::vector<std::size_t> rows = table.Menu(static_cast<std::uint8_t>(menu));
    if (static_cast<std::size_t>(row) >= rows.size()) return nullptr;
    return &table.params[rows[static_cast<std::size_t>(row)]];
  }

  static std::uint8_t Current(const RemoteRecord& record, const RemoteParameterSim::Param& p, int row) {
    const auto it = record.parameterValues.find(Key(p, row));
    return it != record.parameterValues.end() ? it->second : p.value;
  }

  static std::uint8_t TextCode(const RemoteParameterSim::Param& p, std::uint8_t value) {
    // Values past the end of textCodes pass through unchanged: with codes {10, 11}, value 1 sends
    // 11 and value 5 sends 5.
    return value < p.textCodes.size() ? p.textCodes[value] : value;
  }

  // 0x40 00 FF the count, 0x40 FF MM a menu's highest row, 0x40 RR MM a
  // descriptor (255: no parameter at this row).
  static std::string Describe(const RemoteParameterSim& table, std::uint8_t row, std::uint8_t menu) {
    std::string data;
    // The automatic count is capped at 254, the value that means not given. With no params and no
    // count, count is 0 and count - 1 wraps to 255.
    const std::uint8_t total = static_cast<std::uint8_t>(std::min<std::size_t>(table.params.size(), 254));
    const std::uint8_t count = table.count.value_or(total);
    // This is tested before the row 0xFF branch, so row 0 with menu code 0xFF is the count query,
    // not a descriptor.
    if (row == 0 && menu == 0xFF) {
      Hex(data, table.refuseSizes ? 0 : 255);
      Hex(data, table.countNotGiven ? kNotGiven : static_cast<std::uint8_t>(count - 1));
      return data;
    }
    if (row == 0xFF) {
      const std::size_t rows = table.Menu(menu).size();
      const auto announced = table.announced.find(menu);
      std::uint8_t highest = 0;
      // A configured announcement wins over the rows listed; otherwise, for example, three rows
      // give a highest row of 2.
      if (announced != table.announced.end())
        highest = announced->second;
      else if (rows > 0)
        highest = static_cast<std::uint8_t>(rows - 1);
      else  // no rows: the count itself (absent), or unknown without one
        highest = table.countNotGiven ? kUnknownSize : static_cast<std::uint8_t>(count - 1);
      Hex(data, table.refuseSizes ? 0 : 255);
      Hex(data, highest);
      return data;
    }
    const RemoteParameterSim::Param* p = Find(table, row, menu);
    if (!p) {
      Hex(data, 255);
      return data;
    }
    Hex(data, p->code);
    Hex(data, p->kind);
    Hex(data, p->valueClass);
    Hex(data, Enumeration(*p) ? p->descriptorByte : p->unit);
    // The scale goes high byte first, so 255 is sent as 00 FF.
    Hex(data, p->scale >> 8);
    Hex(data, p->scale & 0xFF);
    return data;
  }

  // d0 the code (255 in the file check: taken), d1 the value, d2 its text
  // code or second byte, d3 the third byte, d4 the marker.
  static std::string Value(const RemoteParameterSim::Param& p, std::uint8_t value, bool check) {
    std::string data;
    Hex(data, check ? 255 : p.code);
    Hex(data, value);
    // d2 is the value's text code for enumerations and the fixed second byte for everything else.
    Hex(data, Enumeration(p) ? TextCode(p, value) : p.second);
    Hex(data, p.third);
    Hex(data, p.marker);
    return data;
  }
};

}  // namespace

std::unique_ptr<RemoteCommands> MakeRemoteParameterCommands() { return std::make_unique<RemoteParameterCommands>(); }

}  // namespace sim
