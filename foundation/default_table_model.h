#pragma once
// The default table as the download fills it: the layout read from the
// controller (or typed), the words read so far, and the flags of the
// download. The reply processor stores layout items and words on the receive
// thread; the engine, the window, the file writer and the cache read and
// replace it on the user-interface thread. Every access holds the model's
// short lock. Qt-free.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/param_file_format.h"

struct DefaultTableModel {
  std::uint32_t StartAddress = 0;
  std::uint16_t TotalWords = 0;
  std::uint16_t WordsRead = 0;
  std::uint16_t Par4End = 0, Par2End = 0, ParWEnd = 0, ParP2End = 0;
  std::uint16_t Par4Count = 0, Par2Count = 0, ParWCount = 0, ParP2Count = 0;
  std::vector<std::uint16_t> DefaultWords;
  std::uint32_t ReadAddress = 0;
  std::uint8_t LayoutItem = 0;
  std::uint8_t LayoutFromController = 1;
  // Layout items that arrived (1-6): the value, or none for an item answered
  // without a value.
  std::array<std::optional<std::uint32_t>, 7> ItemValues{};
};

// The model under its lock.
std::unique_lock<std::mutex> DefaultTableLock();
DefaultTableModel& DefaultTableUnlocked();

// While set, each RAM reply's two words are stored at WordsRead.
extern std::atomic<std::uint8_t> DownloadActive;
// 1 when the default table has been read (or taken from the cache).
extern std::atomic<std::uint8_t> DefaultTableValid;

// The table as files keep it (takes the lock).
DefaultTableData DefaultTableSnapshot();
// The table files and the cache write: the snapshot while DefaultTableValid
// is 1 and the words fill the four sections, none otherwise.
std::optional<DefaultTableData> ValidDefaultTable();
// Replaces counts, total and words (a cache file's table; takes the lock).
void TakeOverDefaultTable(const DefaultTableData& table);
// Stores the two words of a RAM reply at WordsRead and WordsRead + 1 while a
// download is active; a word beyond the table is dropped (receive thread).
void StoreDefaultWords(std::uint16_t first, std::uint16_t second);

// Program-start state (tests).
void ResetDefaultTableForTesting();
