#pragma once
// What a simulated controller holds for the PC's diagnostics, PDO and tuning
// windows, as its description file gives it:
//
//   [tester]        item = 0x3250 code=5 class=0 unit=0 scale=1 value=100 step=7 [config=0x..] [hidden]
//                   item = 0x3252 code=15 unit=4 wave=sine:20:80:6000   (sim/waveform.h)
//                   item = 0x3251 code=95 name="BATTERY CURRENT"
//   [logbook]       entry = CODE REPETITIONS TEMPERATURE HOUR     (temperature signed, -128..127)
//   [accelerator]   state = unavailable | 6 | 3
//                   limits = FMIN FMAX BMIN BMAX                  (bytes)
//                   acquired = FMIN FMAX BMIN BMAX                (what an acquisition moves them to)
//   [memory]        ram = ADDRESS VALUE   eeprom = ADDRESS VALUE  (16-bit words; others read 0 / 0xFFFF)
//   [tpdo]          tpdo1 = cob=0x181 type=255 event=100 inhibit=0 highest=5 valid=yes
//                           map=0x3250.3:16,ram:0x1234:16
//
// Lines of the same key may repeat where they list things (item, entry, ram,
// eeprom). Qt-free.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/waveform.h"

namespace sim {

struct TesterItemConfig {
  std::uint16_t index = 0;          // the item's object
  std::uint8_t code = 0;            // name from the PC's table below 91, else sub-index 2
  bool hidden = false;              // extended descriptors only
  std::uint8_t itemClass = 0;
  std::uint8_t unit = 0;
  std::uint16_t scale = 1;
  std::uint32_t value = 0;          // first value read
  std::uint32_t step = 1;           // added at every read
  std::uint32_t configuration = 0;  // sub-index 6
  std::string name;                 // sub-index 2
  std::optional<Waveform> wave;     // set: the value follows it in time, `step` is not used
};

struct LogbookEntryConfig {
  std::uint16_t code = 0;  // 0: an empty entry
  std::uint16_t repetitions = 0;
  std::int8_t temperature = 0;
  std::uint16_t hour = 0;
};

struct AcceleratorConfig {
  std::uint8_t state = 0;  // 0 unavailable, else 6 or 3
  std::array<std::uint8_t, 4> limits{};
  std::array<std::uint8_t, 4> acquired{};
};

struct TpdoEntryConfig {
  bool ram = false;
  std::uint16_t index = 0;  // object index or RAM address
  std::uint8_t sub = 0;
  std::uint8_t bits = 16;
};

struct TpdoConfig {
  std::uint32_t cobId = 0;  // 0: 0x180 + 0x100 x n + the node code
  bool valid = false;
  std::uint8_t transType = 255;
  std::uint16_t inhibit = 0;
  std::uint16_t eventTimer = 0;
  std::uint8_t highest = 5;  // highest communication sub-index, 2-6
  std::vector<TpdoEntryConfig> mapping;
};

struct WindowObjects {
  std::vector<TesterItemConfig> testerItems;
  std::vector<LogbookEntryConfig> logbook;
  AcceleratorConfig accelerator;
  std::map<std::uint16_t, std::uint16_t> ram, eeprom;
  std::array<TpdoConfig, 4> tpdos;
};

struct ConfigRow {
  std::string key;
  std::string value;
  int line = 0;
};

// The sections above.
bool IsWindowObjectsSection(const std::string& name);
// Reads one of them into `into`: "" when fine, else the reason, with the
// row's line in *line.
std::string ReadWindowObjectsSection(const std::string& name, const std::vector<ConfigRow>& rows, WindowObjects& into,
                                     int* line);

}  // namespace sim
