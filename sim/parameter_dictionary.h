#pragma once
// The parameters a simulated controller holds: its menus, value texts and
// parameter descriptions with their values, as the [parameters] section of a
// controller description gives them, and a generator for large dictionaries.
// Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SimParameter {
  std::uint16_t object = 0;   // the SDO object of the parameter
  std::uint8_t menu = 4;      // menu code (4, 8, ... 60 are the PC's 15 tabs)
  std::uint8_t kind = 2;      // 0-10, as the PC's parameter kinds
  std::uint8_t code = 250;    // name code: below 160 a built-in name (older descriptors only)
  std::string name;           // sub 10, uploaded segmented
  std::uint8_t valueClass = 0x10;
  std::uint8_t unit = 0;
  std::uint16_t scale = 255;
  std::uint16_t min = 0;
  std::uint16_t max = 100;    // kinds 4 and 9: last value index; kind 7: the table length
  std::uint16_t value = 0;
  std::uint16_t defaultValue = 0;
  std::uint8_t acquire = 0;   // acquire kind: 0 none, 1 battery, 2 accelerator range, else a button
  bool hidden = false;
  bool notSaved = false;      // the controller does not keep it: a store leaves it out
  bool readOnly = false;
  bool noFile = false;        // descriptor flag: left out of files with the 0x32nn objects
  bool live = false;          // sub 2's first byte follows an input that moves on each read
  std::uint32_t configuration = 0;
  std::string enumCodes;           // kinds 4 and 9: one value code per byte
  std::vector<std::uint16_t> table;  // kind 7: the elements
  std::uint16_t tableMax = 0xFFFF;   // kind 7: a larger element is refused
};

struct ParameterDictionary {
  std::vector<std::string> menus;       // names of menu 1, 2, ... (sub-indices of 0x3220/0x6020)
  std::vector<std::string> valueTexts;  // value codes 60, 61, ... (0x3221/0x6021)
  std::vector<SimParameter> parameters;
  int storeMilliseconds = 0;            // "save" is confirmed this late
};

// One key of the [parameters] section: "menu", "value_text", "store_ms",
// "param" or "generate". Returns "" or what is wrong.
//   param = OBJ key=value ... with the keys menu, kind, code, name="...",
//           class, unit, scale, min, max, value, default, acquire, config,
//           enum=C,C,... (value codes), table=V,V,... (elements), table_max
//           (the largest element accepted), and the
//           flags hidden, not_saved, read_only, no_file, live.
std::string ReadParameterKey(const std::string& key, const std::string& value, ParameterDictionary& into);

// The whole dictionary makes sense (distinct objects, limits, lengths).
std::string CheckParameterDictionary(const ParameterDictionary& dictionary);

// `count` parameters on objects from `firstObject` on, over six menus, of
// kinds 1, 2, 4, 5 and 8 (with an enumeration's codes and limits that fit).
std::vector<SimParameter> GenerateParameters(int count, std::uint16_t firstObject = 0x4000);

}  // namespace sim
