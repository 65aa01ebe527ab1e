#pragma once
// The configuration file "config.wlx" in the working directory: the program's
// only settings store. Read at start-up and at every profile selection, by
// the dialogs that change a setting (they read it again first), and written
// at program end and when sections had to be rebuilt with defaults.
//
// Sections and keys keep their spelling and order byte for byte: existing
// files already in use in the field must read and write back unchanged.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* kConfigFileName = "config.wlx";

// Bits of the mandatory sections found missing (0x01 also: no file).
enum ConfigMissing : std::uint32_t {
  CfgMissingSerial = 0x01,
  CfgMissingPassword = 0x02,
  CfgMissingTester = 0x04,
  CfgMissingLanguage = 0x08,
  CfgMissingMorebyte = 0x10,
  CfgMissingDevice = 0x20,
  CfgMissingBoard = 0x40,
  CfgMissingForceRemote = 0x80,
};

// Top and left of the four windows whose place the file can keep (main,
// parameter, tester, CANopen panel) and the "Position Window" check.
struct WindowPositions {
  bool memoPosition = false;
  std::array<std::int32_t, 8> topLeft{};  // top, left per window in that order
};

// The program-wide settings the file carries (and the main window's
// LongTimeout, kept with the main window's globals).
struct ProgramConfig {
  std::uint8_t ComPortSetting = 0;
  std::string StoredPassword;  // scrambled user password
  std::int32_t TesterSteps = 0;
  std::int32_t TesterSamples = 0;  // ten times the file's value
  std::uint8_t LanguageIndex = 0;  // 0 English, 1 French, 2 German, else user's
  std::uint8_t MoreByte = 0;
  std::uint8_t DeviceIndex = 0;
  std::uint8_t ComDeviceIndex = 0;
  std::uint8_t BitRateIndex = 0;
  std::uint8_t BoardIndex = 0;
  std::uint8_t IxxatSegment = 0;
  std::uint8_t IxxatIrq = 0;
  std::uint8_t IxxatPanel = 0;
  std::uint8_t CanOpenMode = 0;
  std::uint8_t ForceRemoteProt = 0;
  std::uint8_t VectorChannelSetting = 0;
  std::uint8_t VectorErrorFramesSetting = 0;
  // Extended access granted for good. A plain file grants it: a row in
  // "[Tarvik]" is kept because files in the field carry it.
  std::uint8_t TarvikMode = 0;
};

extern ProgramConfig Config;

// What the file reads from and writes to windows. Each hook may be empty;
// the windows install them when they exist.
struct ConfigHooks {
  std::function<std::string()> currentProfileName;      // for the default password
  std::function<bool()> multiWindows;                   // "Multi Window" checked
  std::function<void(bool)> setMultiWindows;
  std::function<std::int32_t()> latency;                // the latency setting
  std::function<void(std::int32_t)> setLatency;         // applies a value read from the file
  std::function<bool(WindowPositions&)> positions;      // false unless all four windows exist
  std::function<void(const WindowPositions&)> placeWindows;  // check mark and, when set, the places
  std::function<void()> afterRead;                      // settings read or defaulted
  std::function<void(const std::string&)> notWritten;   // tells the user the file was not replaced
};
ConfigHooks& ConfigWindowHooks();

// Reads the file into `Config`; returns the bits of the missing sections,
// 0 when every mandatory section was found. A section whose key row is
// wrong or whose value is not a number counts as missing.
std::uint32_t LeggiCfg();
// Defaults of the settings the program depends on; the others stay.
void CaricaDefault();
// Writes the whole file: a new file replaces the old one only once it is
// complete on disk. When that fails the user is told, the old file stays and
// the result is false.
bool ScriviCfg();

// The decimal text of a byte ("0" to "255"), assigned to `text` and returned.
std::string& ByteToText(std::uint8_t value, std::string& text);
