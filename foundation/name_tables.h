#pragma once
// Constant texts the program builds once and keeps: names of parameters,
// tester items and enumeration values for controllers that deliver codes
// instead of texts, names of device types on the bus, unit suffixes, and a
// few single texts. Not translated. The four name tables hold texts of
// exactly 16 characters, and so do the alarm names.

#include <array>
#include <string>
#include <string_view>

extern const std::array<std::string, 160> ParamNameTable;
extern const std::array<std::string, 91> TesterNameTable;
// Entry 67 stands for a code without a name.
extern const std::array<std::string, 68> ValueNameTable;
inline constexpr int kUnknownValueName = 67;
extern const std::array<std::string, 255> DeviceTypeNames;
// Text put after a displayed value, by unit byte (cp1252: 0xB0 is the degree sign).
extern const std::array<std::string, 20> UnitSuffixes;
// Names of alarm codes 0-99, 16 characters each (higher codes are named by the
// controller).
extern const std::array<std::string, 100> AlarmNameTable;

// Shown by the main window when no language file could be read.
inline constexpr std::string_view TxtLanguageFileMissing = "Language file not found. Current language will be used";
