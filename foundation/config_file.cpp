#include "foundation/config_file.h"

#include <optional>
#include <string_view>

#include "foundation/password_scramble.h"
#include "foundation/program_globals.h"
#include "foundation/text_file.h"
#include "platform/os/whole_file.h"

ProgramConfig Config;

ConfigHooks& ConfigWindowHooks() {
  static ConfigHooks hooks;
  return hooks;
}

namespace {

// How a section's number becomes its setting.
enum class Store { Byte, NonZero, IsOne, Word32, TimesTen };

struct NumberSection {
  const char* section;
  const char* key;
  std::uint32_t missingBit;
  Store store;
  std::uint8_t ProgramConfig::*byteField;  // null: the main window's LongTimeout
  std::int32_t ProgramConfig::*wordField;
};

std::uint8_t& ByteOf(const NumberSection& s) { return s.byteField ? Config.*s.byteField : LongTimeout; }

void Apply(const NumberSection& s, std::int32_t value) {
  switch (s.store) {
    case Store::Byte:
      ByteOf(s) = static_cast<std::uint8_t>(value);
      break;
    case Store::NonZero:  // the byte is tested, as it is stored
      ByteOf(s) = static_cast<std::uint8_t>(value) != 0 ? 1 : 0;
      break;
    case Store::IsOne:
      ByteOf(s) = value == 1 ? 1 : 0;
      break;
    case Store::Word32:
      Config.*s.wordField = value;
      break;
    case Store::TimesTen:
      Config.*s.wordField = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 10u);
      break;
  }
}

std::string Written(const NumberSection& s) {
  switch (s.store) {
    case Store::Byte:
      return std::to_string(ByteOf(s));
    case Store::NonZero:
    case Store::IsOne:
      return ByteOf(s) != 0 ? "1" : "0";
    case Store::Word32:
      return std::to_string(Config.*s.wordField);
    case Store::TimesTen:
      return std::to_string(Config.*s.wordField / 10);
  }
  return "0";
}

using P = ProgramConfig;
// The mandatory sections after "[Password]", in file order. "[Tester Advanced]"
// carries two keys and is handled with its neighbours below.
const NumberSection kAfterTester[] = {
    {"[Language]", "Lingua", CfgMissingLanguage, Store::Byte, &P::LanguageIndex, nullptr},
    {"[Morebyte]", "Morebyte", CfgMissingMorebyte, Store::Byte, &P::MoreByte, nullptr},
    {"[Device]", "Device", CfgMissingDevice, Store::Byte, &P::DeviceIndex, nullptr},
    {"[ComDevice]", "ComDevice", CfgMissingDevice, Store::Byte, &P::ComDeviceIndex, nullptr},
    {"[Baudrate]", "Baudrate", CfgMissingDevice, Store::Byte, &P::BitRateIndex, nullptr},
    {"[Board]", "Board", CfgMissingBoard, Store::Byte, &P::BoardIndex, nullptr},
    {"[SegmentIxxat]", "Segment", CfgMissingBoard, Store::Byte, &P::IxxatSegment, nullptr},
    {"[IrqIxxat]", "SIrq", CfgMissingBoard, Store::Byte, &P::IxxatIrq, nullptr},
    {"[PannelIxxat]", "Pannel", CfgMissingBoard, Store::Byte, &P::IxxatPanel, nullptr},
    {"[CanOpen]", "CanOpen", CfgMissingBoard, Store::NonZero, &P::CanOpenMode, nullptr},
    {"[ForceRemoteProt]", "ForceRemoteProt", CfgMissingForceRemote, Store::IsOne, &P::ForceRemoteProt, nullptr},
    {"[VectorChn]", "VectorChn", CfgMissingBoard, Store::Byte, &P::VectorChannelSetting, nullptr},
    {"[VectorEF]", "VectorEF", CfgMissingBoard, Store::Byte, &P::VectorErrorFramesSetting, nullptr},
    {"[LongTimeout]", "LongTimeout", CfgMissingBoard, Store::NonZero, nullptr, nullptr},
};
const NumberSection kSerial{"[Serial]", "ComPort", CfgMissingSerial, Store::Byte, &P::ComPortSetting, nullptr};
const NumberSection kSteps{"[Tester Advanced]", "Steps", CfgMissingTester, Store::Word32, nullptr, &P::TesterSteps};
const NumberSection kSamples{"[Tester Advanced]", "Samples", CfgMissingTester, Store::TimesTen, nullptr,
                             &P::TesterSamples};

// The next key row's number; nothing when the row is not that key or its
// value is not a number (the section then counts as missing).
std::optional<std::int32_t> NumberOfKey(const char* key) { return TextToInt(DopoUguale(key)); }

// One mandatory section: search it, then read its key row(s) whether or not
// it was found (a section not found leaves the reader at "[Stop]" or at the
// end, so what follows normally reads as "0").
std::uint32_t ReadNumberSection(const NumberSection& s, const NumberSection* second = nullptr) {
  const bool found = FindString(s.section);
  std::uint32_t bits = found ? 0 : s.missingBit;
  for (const NumberSection* part : {&s, second}) {
    if (part == nullptr) continue;
    const std::int64_t position = InFilePosition();
    const std::optional<std::int32_t> value = NumberOfKey(part->key);
    if (value) {
      Apply(*part, *value);
      continue;
    }
    bits |= s.missingBit;
    // A row that is not this key may be the next section: read it again.
    if (found) SetInFilePosition(position);
  }
  return bits;
}

std::uint32_t ReadPasswordSection() {
  if (!FindString("[Password]")) {
    Config.StoredPassword = DopoUguale("Password");
    return CfgMissingPassword;
  }
  // The stored text may be anything ("WORD" included), so the key row is
  // checked on the row itself.
  const std::int64_t position = InFilePosition();
  const bool read = ReadRow();
  const std::string row = RowText();
  static constexpr std::string_view kKey = "Password=";
  if (read && row == "Password") {
    Config.StoredPassword.clear();
    return 0;
  }
  if (!read || row.compare(0, kKey.size(), kKey) != 0) {
    SetInFilePosition(position);
    return CfgMissingPassword;
  }
  Config.StoredPassword = row.substr(kKey.size());
  return 0;
}

void ReadOptionalSections() {
  ConfigHooks& hooks = ConfigWindowHooks();
  const std::int64_t position = InFilePosition();
  if (FindString("[Tarvik]")) {
    if (const std::optional<std::int32_t> value = NumberOfKey("Tarvik")) Config.TarvikMode = *value != 0 ? 1 : 0;
  } else {
    SetInFilePosition(position);
  }
  // These three are searched forward without returning: a missing one also
  // hides those after it.
  if (FindString("[MultiWindows]")) {
    const std::optional<std::int32_t> value = NumberOfKey("MultiWindows");
    if (value && hooks.setMultiWindows) hooks.setMultiWindows(*value != 0);
  }
  if (FindString("[LatencyTask]")) {
    const std::optional<std::int32_t> value = NumberOfKey("LatencyTask");
    if (value && hooks.setLatency) hooks.setLatency(*value);
  }
  if (FindString("[PositionForms]") && ReadRow()) {
    WindowPositions positions;
    bool valid = true;
    for (int field = 0; field < 9 && valid; ++field) {
      const std::optional<std::int32_t> value = TextToInt(DopoPuntoeVirgola(field));
      if (!value)
        valid = false;
      else if (field == 0)
        positions.memoPosition = *value != 0;
      else
        positions.topLeft[static_cast<std::size_t>(field - 1)] = *value;
    }
    if (valid && hooks.placeWindows) hooks.placeWindows(positions);
  }
}

void WriteSection(const char* section, std::initializer_list<std::string> rows) {
  ScriviFrase(section);
  for (const std::string& row : rows) ScriviFrase(row);
  ScriviFrase("");
}

void WriteNumberSection(const NumberSection& s) { WriteSection(s.section, {std::string(s.key) + "=" + Written(s)}); }

// The file was not replaced; settings changed since it was last written are
// only in memory, and the user is told so.
bool ReportNotWritten() {
  const ConfigHooks& hooks = ConfigWindowHooks();
  if (hooks.notWritten)
    hooks.notWritten(std::string("The settings could not be saved to ") + kConfigFileName + " (" + OutFileError() +
                     "). The file keeps the settings it had before.");
  return false;
}

}  // namespace

std::uint32_t LeggiCfg() {
  if (ApriFile(kConfigFileName) == 0) return CfgMissingSerial;
  std::uint32_t bits = ReadNumberSection(kSerial);
  bits |= ReadPasswordSection();
  bits |= ReadNumberSection(kSteps, &kSamples);
  for (const NumberSection& s : kAfterTester) bits |= ReadNumberSection(s);
  ReadOptionalSections();
  ChiudiFile();
  if (ConfigWindowHooks().afterRead) ConfigWindowHooks().afterRead();
  return bits;
}

void CaricaDefault() {
  const ConfigHooks& hooks = ConfigWindowHooks();
  Config.ComPortSetting = 1;
  Config.StoredPassword = Codifica(hooks.currentProfileName ? hooks.currentProfileName() : std::string());
  Config.TesterSteps = 20;
  Config.TesterSamples = 50;
  Config.LanguageIndex = 0;
  Config.MoreByte = 0;
  Config.BitRateIndex = 0;
  Config.ForceRemoteProt = 0;
  Config.VectorChannelSetting = 0;
  if (hooks.afterRead) hooks.afterRead();
}

bool ScriviCfg() {
  const ConfigHooks& hooks = ConfigWindowHooks();
  // The user password is in it, scrambled only: its owner's alone.
  if (!OpenOutFile(kConfigFileName, os::FileRights::OwnerOnly)) return ReportNotWritten();
  WriteNumberSection(kSerial);
  WriteSection("[Password]", {"Password=" + Config.StoredPassword});
  WriteSection("[Tester Advanced]", {"Steps=" + Written(kSteps), "Samples=" + Written(kSamples)});
  for (const NumberSection& s : kAfterTester) WriteNumberSection(s);
  if (Config.TarvikMode != 0) WriteSection("[Tarvik]", {"Tarvik=1"});
  const bool multi = hooks.multiWindows && hooks.multiWindows();
  WriteSection("[MultiWindows]", {multi ? "MultiWindows=1" : "MultiWindows=0"});
  const std::int32_t latency = hooks.latency ? hooks.latency() : 100;
  WriteSection("[LatencyTask]", {"LatencyTask=" + std::to_string(latency)});
  WindowPositions positions;
  if (hooks.positions && hooks.positions(positions)) {
    std::string row = positions.memoPosition ? "1;" : "0;";
    for (std::int32_t value : positions.topLeft) row += std::to_string(value) + ";";
    WriteSection("[PositionForms]", {row});
  }
  ScriviFrase("[Stop]");
  return CloseOutFile() || ReportNotWritten();
}

std::string& ByteToText(std::uint8_t value, std::string& text) {
  text = std::to_string(value);
  return text;
}
