#pragma once
// What a simulated controller answers to the remote protocol's diagnostics
// and memory commands, as the [remote_diagnostics] section of its
// description file gives it:
//
//   item = CODE CLASS UNIT SCALE VALUE [bytes=N] [step=N] [object=N] [wave=W] [name=TEXT]
//                   tester items 0, 1, ... in order; the value's N bytes (1-4,
//                   default 2) go high first, and every read adds `step`, or
//                   it follows the wave W in time (sim/waveform.h);
//                   `object` makes the item reply carry its object byte;
//                   `name` (the rest of the row) answers "Q" for codes of 160 up
//   entry = CODE REPETITIONS TEMPERATURE HOUR
//                   logbook entries 1, 2, ... (at most 50; temperature signed);
//                   entries not given are empty; names of codes of 160 and up
//                   come from [alarm_texts]
//   ram = ADDRESS WORD          eeprom = ADDRESS WORD        (rows repeat)
//                   RAM not given holds its address exclusive-or 0x5A5A,
//                   EEPROM not given 0xFFFF
//   accelerator = TYPE FMAX FMIN BMAX BMIN
//                   TYPE 6 (5 V) or 3 (10 V); any other: not available
//   acquired = FMAX FMIN BMAX BMIN
//                   what an acquisition reads: forward and backward in turn
//   motor = VALUE [STEPS] [wave=W]
//                   an acquisition runs STEPS polls (default 3); with a wave
//                   the value read follows it instead of standing at VALUE
//   default_table = START WORDS PAR4 PAR2 PARW PARP2
//                   the layout; the words are RAM words from START on
//
// Numbers are decimal or "0x" hexadecimal. Qt-free.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/waveform.h"

namespace sim {

struct RemoteTesterItem {
  std::uint8_t code = 0;
  std::uint8_t itemClass = 0;
  std::uint8_t unit = 0;
  std::uint16_t scale = 0;
  std::uint32_t value = 0;
  std::uint8_t bytes = 2;
  std::uint32_t step = 0;
  std::optional<std::uint8_t> object;
  std::string name;
  std::optional<Waveform> wave;
};

struct RemoteLogbookEntry {
  std::uint8_t code = 0;
  std::uint8_t repetitions = 0;
  std::int8_t temperature = 0;
  std::uint16_t hour = 0;
};

struct RemoteDiagnosticsSim {
  static constexpr std::size_t kLogbookEntries = 50;

  std::vector<RemoteTesterItem> items;
  std::vector<RemoteLogbookEntry> logbook;
  std::map<std::uint16_t, std::uint16_t> ram, eeprom;
  std::uint8_t acceleratorType = 0;
  std::array<std::uint8_t, 4> accelerator{};  // forward max, min, backward max, min
  std::array<std::uint8_t, 4> acquired{};
  std::optional<std::uint8_t> motorValue;      // unset: no motor data
  std::uint32_t motorSteps = 3;
  std::optional<Waveform> motorWave;
  std::optional<std::array<std::uint32_t, 6>> defaultTable;  // unset: none

  std::uint16_t RamAt(std::uint16_t address) const {
    const auto it = ram.find(address);
    return it != ram.end() ? it->second : static_cast<std::uint16_t>(address ^ 0x5A5A);
  }
  std::uint16_t EepromAt(std::uint16_t address) const {
    const auto it = eeprom.find(address);
    return it != eeprom.end() ? it->second : 0xFFFF;
  }
};

// What the PC wrote through these commands; kept across sessions.
struct RemoteDiagnosticsRecord {
  std::map<std::uint16_t, std::uint16_t> ram, eeprom;  // cells written
  std::uint32_t logbookClears = 0;                     // "b" taken: the logbook is empty
  std::optional<std::array<std::uint8_t, 4>> accelerator;  // limits saved (0x82)
  std::uint32_t acceleratorSaves = 0;
  std::uint32_t motorAcquisitions = 0;
};

// One row of the section; an error text, or "" when taken.
std::string ReadRemoteDiagnosticsKey(const std::string& key, const std::string& value, RemoteDiagnosticsSim& into);

}  // namespace sim
