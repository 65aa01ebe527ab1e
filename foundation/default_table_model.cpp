/*
 * Holds one process-wide default table model behind a single mutex. The snapshot, validity check,
 * cache takeover and word store each hold that lock for their whole access. DefaultTableUnlocked
 * hands out the model itself, for callers that already hold a lock from DefaultTableLock. The two
 * flags are atomics, so they can be read without the lock.
 */
#include "foundation/default_table_model.h"

namespace {
std::mutex g_lock;
DefaultTableModel g_model;
}  // namespace

std::atomic<std::uint8_t> DownloadActive{0};
std::atomic<std::uint8_t> DefaultTableValid{0};

std::unique_lock<std::mutex> DefaultTableLock() { return std::unique_lock<std::mutex>(g_lock); }
// Does not lock; keep a lock from DefaultTableLock alive for every use of the returned reference.
DefaultTableModel& DefaultTableUnlocked() { return g_model; }

DefaultTableData DefaultTableSnapshot() {
  auto lock = DefaultTableLock();
  DefaultTableData data;
  // The counts are packed in Par4, Par2, ParW, ParP2 order, and TakeOverDefaultTable reads them
  // back in that same order.
  data.Counts = {g_model.Par4Count, g_model.Par2Count, g_model.ParWCount, g_model.ParP2Count};
  data.TotalWords = g_model.TotalWords;
  data.Words = g_model.DefaultWords;
  return data;
}

std::optional<DefaultTableData> ValidDefaultTable() {
  // The flag is read before the lock is taken, so the flag and the data are read in two separate
  // steps.
  if (DefaultTableValid.load() != 1) return std::nullopt;
  DefaultTableData data = DefaultTableSnapshot();
  if (!DefaultTableComplete(data)) return std::nullopt;
  return data;
}

void TakeOverDefaultTable(const DefaultTableData& table) {
  auto lock = DefaultTableLock();
  g_model.Par4Count = table.Counts[0];
  g_model.Par2Count = table.Counts[1];
  g_model.ParWCount = table.Counts[2];
  g_model.ParP2Count = table.Counts[3];
  g_model.DefaultWords = table.Words;
  // TotalWords follows the size of the words given, truncated to 16 bits.
  g_model.TotalWords = static_cast<std::uint16_t>(table.Words.size());
}

void StoreDefaultWords(std::uint16_t first, std::uint16_t second) {
  auto lock = DefaultTableLock();
  // The flag is tested under the lock, so a reply arriving after DownloadActive clears is dropped.
  if (!DownloadActive.load(std::memory_order_acquire)) return;
  const std::size_t at = g_model.WordsRead;
  std::vector<std::uint16_t>& words = g_model.DefaultWords;
  // A word is stored only below both the vector's size and TotalWords. For example, with 10 words
  // and WordsRead at 9, the first word goes to index 9 and the second is dropped. WordsRead is not
  // advanced here.
  if (at < words.size() && at < g_model.TotalWords) words[at] = first;
  if (at + 1 < words.size() && at + 1 < g_model.TotalWords) words[at + 1] = second;
}

void ResetDefaultTableForTesting() {
  auto lock = DefaultTableLock();
  // Resets the model and both flags while holding the lock.
  g_model = DefaultTableModel{};
  DownloadActive = 0;
  DefaultTableValid = 0;
}
