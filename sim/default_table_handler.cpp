/*
 * Serves a simulated controller's default-table objects from its own copy of a DefaultTableSim.
 * The layout object 0x5FF7 answers fixed sub-indexes from the configured address, size and section
 * ends. The RAM object (0x3205 in the new family, 0x6005 otherwise) stores two word addresses on a
 * sub-1 download and returns the words at those addresses on a sub-2 upload. The handler keeps the
 * last address pair and a running count of pair reads between requests. ReadDefaultTableKey fills
 * a DefaultTableSim from [default_table] key/value text, and MakeDefaultTableHandler builds a
 * handler only for a config that carries one.
 */
#include "sim/default_table_handler.h"

#include <cstdint>
#include <optional>

#include "foundation/numbers.h"

namespace sim {

namespace {

// Decimal, or hexadecimal after "0x".
std::optional<std::uint32_t> Number(const std::string& text) {
  constexpr foundation::NumberRules kRules{0, 0xFFFFFFFF, false, false, true, false, false, false, 0};
  const std::optional<std::int64_t> v = foundation::ParseNumber(text, kRules);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

class DefaultTableHandler final : public SdoHandler {
 public:
  explicit DefaultTableHandler(const DefaultTableSim& table) : table_(table) {}

  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    // Only the current family's RAM object is recognised; the other index gets nullopt here like
    // any foreign object.
    const std::uint16_t ramObject = node.Config().NewFamily() ? 0x3205 : 0x6005;
    if (r.index == 0x5FF7) return Layout(r);
    if (r.index == ramObject) return Ram(r);
    return std::nullopt;
  }

 private:
  SdoAnswer Layout(const SdoRequest& r) const {
    // The checks run in a fixed order: a missing object, then a write, then the per-item fault
    // switches.
    if (!table_.layoutObject) return SdoAnswer::MakeAbort(abort_code::kNoObject);
    if (!r.IsUpload()) return SdoAnswer::MakeAbort(abort_code::kReadOnly);
    // Sub 0 is excluded, so the switches' default of 0 means "off" and the item count can never be
    // faulted.
    if (r.sub != 0 && r.sub == table_.abortItem) return SdoAnswer::MakeAbort(abort_code::kNoData);
    if (r.sub != 0 && r.sub == table_.badCommandItem) return SdoAnswer::MakeNegative();
    switch (r.sub) {
      // The item count is always 6, sent as one byte.
      case 0: return SdoAnswer::MakeValue(6, 1);
      // The start address is the only item sent without a byte count; the others are two bytes.
      case 1: return SdoAnswer::MakeValue(table_.startAddress);
      case 2: return SdoAnswer::MakeValue(table_.totalWords, 2);
      case 3: return SdoAnswer::MakeValue(table_.par4End, 2);
      case 4: return SdoAnswer::MakeValue(table_.par2End, 2);
      case 5: return SdoAnswer::MakeValue(table_.parWEnd, 2);
      case 6: return SdoAnswer::MakeValue(table_.parP2End, 2);
      default: return SdoAnswer::MakeAbort(abort_code::kNoSubIndex);
    }
  }

  std::optional<SdoAnswer> Ram(const SdoRequest& r) {
    if (r.sub == 1 && r.IsDownload()) {
      addresses_[0] = r.Word4();
      // The second address is little-endian in data bytes 6 and 7, so bytes 0x34 0x12 give 0x1234.
      addresses_[1] = static_cast<std::uint16_t>(r.data[6] | r.data[7] << 8);
      return SdoAnswer::MakeConfirm();
    }
    if (r.sub == 2 && r.IsUpload()) {
      // With silent_after 2, the first two pair reads are answered and every later one is silent.
      // A silent read does not advance pairsRead_, and nothing resets the count while the handler
      // lives.
      if (table_.silentAfterPairs >= 0 && pairsRead_ >= table_.silentAfterPairs) return SdoAnswer::MakeSilent();
      ++pairsRead_;
      // Only the upper 16 bits of the start address are kept, and each 16-bit address is read
      // inside that page. For example, start 0x12340000 with address 0x0010 reads 0x12340010. The
      // first word goes in the low half of the answer and the second in the high half.
      const std::uint32_t base = table_.startAddress & 0xFFFF0000u;
      return SdoAnswer::MakeValue(static_cast<std::uint32_t>(table_.WordAt(base | addresses_[0])) |
                                  static_cast<std::uint32_t>(table_.WordAt(base | addresses_[1])) << 16);
    }
    // Any other sub-index or direction on the RAM object is left to other handlers.
    return std::nullopt;
  }

  // The handler holds a copy, so later edits to the config's table do not reach it.
  DefaultTableSim table_;
  std::uint16_t addresses_[2] = {0, 0};
  int pairsRead_ = 0;
};

}  // namespace

// "layout" is handled first because its value is not a number. For every other key, a non-numeric
// value is reported before the key is checked, so "foo = x" gives "'x' is not a number" rather
// than "unknown key foo".
std::string ReadDefaultTableKey(const std::string& key, const std::string& value, DefaultTableSim& into) {
  if (key == "layout") {
    if (value != "yes" && value != "no") return "layout is yes or no";
    into.layoutObject = value == "yes";
    return "";
  }
  const auto number = Number(value);
  if (!number) return "'" + value + "' is not a number";
  const std::uint32_t v = *number;
  // This is a prefix test. "ram.0x4000 = 0x1234" sets the word at 0x4000, and a word above 0xFFFF
  // is refused.
  if (key.rfind("ram.", 0) == 0) {
    const auto address = Number(key.substr(4));
    if (!address || v > 0xFFFF) return "ram.ADDRESS = WORD";
    into.ram[*address] = static_cast<std::uint16_t>(v);
    return "";
  }
  struct Field {
    const char* key;
    std::uint32_t* target;
    std::uint32_t max;
  } fields[] = {{"start", &into.startAddress, 0xFFFFFFFFu}, {"total", &into.totalWords, 0xFFFF},
                {"par4", &into.par4End, 0xFFFF},            {"par2", &into.par2End, 0xFFFF},
                {"parw", &into.parWEnd, 0xFFFF},            {"parp2", &into.parP2End, 0xFFFF}};
  // "start" takes any 32-bit value; the section sizes and ends are capped at 0xFFFF.
  for (const Field& f : fields)
    if (key == f.key) {
      if (v > f.max) return key + " is out of range";
      *f.target = v;
      return "";
    }
  if (key == "abort_item" || key == "bad_item") {
    // A value of 0 is also accepted, and because Layout skips sub 0 it turns the switch off.
    if (v > 6) return key + " is 1-6";
    (key == "abort_item" ? into.abortItem : into.badCommandItem) = static_cast<int>(v);
    return "";
  }
  if (key == "silent_after") {
    // The top bit is masked off so the int stays non-negative, which means the "never" value -1
    // cannot be set here. For example, 0x80000005 becomes 5.
    into.silentAfterPairs = static_cast<int>(v & 0x7FFFFFFF);
    return "";
  }
  return "unknown key " + key;
}

std::unique_ptr<SdoHandler> MakeDefaultTableHandler(const ControllerConfig& config) {
  // A controller without a [default_table] section gets no handler.
  if (!config.defaultTable) return nullptr;
  return std::make_unique<DefaultTableHandler>(*config.defaultTable);
}

}  // namespace sim
