#pragma once
// The back-to-back set-up file: one line of ";"-terminated tokens (nodes,
// pause and sleep settings, life times, the row count and the cycle table).
// Qt-free.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench/btb_model.h"

namespace bench {

// The ten edits in file order.
inline constexpr std::array<std::string_view, 10> kBtbConfigEdits = {
    "Enode1",        "Enode2",     "Etempmot_stop",        "Etempmot_restart", "Etemp_stop",
    "Etemp_restart", "Etimesleep", "Etimesleep_after_min", "Elifetime1",       "Elifetime2"};

// The front token of `text` (before its first ";"); `text` keeps what
// follows that ";". No ";" left: an empty token and `text` unchanged.
std::string DopoPuntoeVirgola(std::string& text);

// The line for the edits' texts (as they stand) and the grid.
std::string EncodeBtbConfig(const std::array<std::string, 10>& editTexts, const BtbCycleGrid& grid);

struct BtbConfigResult {
  bool ok = true;
  std::string error;  // the conversion error of the token that stopped the load
};

// Loads tokens into the scheduler's fields and grid; what came before a bad
// token stays loaded.
BtbConfigResult DecodeBtbConfig(std::string text, BtbScheduler& scheduler);

// Files: the writer replaces the file whole; false with `error` set when it
// could not. A file that cannot be read loads nothing (nullopt-like: ok with
// `loaded` false).
bool SaveBtbConfigFile(const std::filesystem::path& path, const std::array<std::string, 10>& editTexts,
                       const BtbCycleGrid& grid, std::string* error);
struct BtbConfigLoad {
  bool loaded = false;
  BtbConfigResult result;
};
BtbConfigLoad LoadBtbConfigFile(const std::filesystem::path& path, BtbScheduler& scheduler);

// The conversion error text of a token that is no integer.
std::string NotAnIntegerText(std::string_view token);
// Why an edit's text (or its file token) was refused: a node that is an
// integer out of 1-127 is said to be out of range, anything else is no integer.
std::string BtbEditRefusalText(std::string_view edit, std::string_view text);

}  // namespace bench
