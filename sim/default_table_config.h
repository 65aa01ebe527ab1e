#pragma once
// The default table of a simulated controller: its layout object 0x5FF7
// (sub 0 the item count, subs 1-6 start address, total words and the ends of
// the four sections) and the RAM it lies in, read through 0x3205/0x6005 (sub
// 1 takes two word addresses, sub 2 answers the two words there). Qt-free.

#include <cstdint>
#include <map>
#include <string>

namespace sim {

struct DefaultTableSim {
  bool layoutObject = true;  // false: 0x5FF7 does not exist
  std::uint32_t startAddress = 0x4000;
  std::uint32_t totalWords = 0;
  std::uint32_t par4End = 0, par2End = 0, parWEnd = 0, parP2End = 0;
  // Words of the RAM image; an address not listed holds its own low 16 bits
  // exclusive-or 0x5A5A.
  std::map<std::uint32_t, std::uint16_t> ram;

  // Fault switches.
  int abortItem = 0;        // this layout item is refused (abort)
  int badCommandItem = 0;   // this layout item gets a reply with a bad command byte
  int silentAfterPairs = -1;  // word reads after this many pairs stay unanswered

  std::uint16_t WordAt(std::uint32_t address) const {
    const auto it = ram.find(address);
    return it != ram.end() ? it->second : static_cast<std::uint16_t>((address & 0xFFFF) ^ 0x5A5A);
  }
};

// One key of the [default_table] section ("start", "total", "par4", "par2",
// "parw", "parp2", "layout" = yes/no, "ram.0x4000" = word, "abort_item",
// "bad_item", "silent_after"); an error text, or "" when taken.
std::string ReadDefaultTableKey(const std::string& key, const std::string& value, DefaultTableSim& into);

}  // namespace sim
