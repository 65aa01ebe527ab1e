/*
 * Reads and writes the back-to-back set-up as one line of ';'-terminated tokens: the ten edit
 * texts, a row count, then columns 1-7 of four cycle rows, with column 2 the master mark. Loading
 * feeds the edits through the scheduler's EditChange and the cycle cells through ParseBtbInt. It
 * stops at the first refused token.
 */
#include "bench/btb_config_file.h"

#include "foundation/bounded_file.h"
#include "platform/os/whole_file.h"

namespace bench {

namespace {

// A set-up file is one short line; anything far larger is not one.
constexpr std::size_t kConfigFileLimit = 64 * 1024;

}  // namespace

std::string NotAnIntegerText(std::string_view token) {
  return "'" + std::string(token) + "' is not a valid integer value";
}

std::string BtbEditRefusalText(std::string_view edit, std::string_view text) {
  // Only a node edit whose text parses as an integer gets the range message.
  if ((edit == "Enode1" || edit == "Enode2") && ParseBtbInt(text))
    return "'" + std::string(text) + "' is out of range: a node is 1 to 127";
  return NotAnIntegerText(text);
}

// e.g. "12;3;" returns "12" and leaves "3;".
std::string DopoPuntoeVirgola(std::string& text) {
  const std::size_t at = text.find(';');
  if (at == std::string::npos) return {};
  std::string token = text.substr(0, at);
  text.erase(0, at + 1);
  return token;
}

std::string EncodeBtbConfig(const std::array<std::string, 10>& editTexts, const BtbCycleGrid& grid) {
  std::string line;
  for (const auto& text : editTexts) line += text + ";";
  // The row count is written as 4, matching the fixed four rows.
  line += "4;";
  for (int row = 0; row < 4; ++row) {
    for (int column = 1; column <= 7; ++column) {
      if (column == 2) {
        const MasterMark mark = grid.mark[row];
        // C1 is written as 0 and C2 as 1; any other mark gives an empty token.
        line += mark == MasterMark::C1 ? "0" : mark == MasterMark::C2 ? "1" : "";
      } else {
        line += grid.cells[row][column];
      }
      line += ";";
    }
  }
  return line;
}

BtbConfigResult DecodeBtbConfig(std::string text, BtbScheduler& scheduler) {
  for (std::string_view edit : kBtbConfigEdits) {
    const std::string token = DopoPuntoeVirgola(text);
    // Edits apply in file order; those before a refused token stay applied.
    if (!scheduler.EditChange(edit, token)) return {false, BtbEditRefusalText(edit, token)};
  }
  // The row-count token is dropped unchecked.
  DopoPuntoeVirgola(text);  // the row count, always 4
  for (int row = 0; row < 4; ++row) {
    for (int column = 1; column <= 7; ++column) {
      const std::string token = DopoPuntoeVirgola(text);
      const auto value = ParseBtbInt(token);
      if (!value) return {false, NotAnIntegerText(token)};
      if (column == 2) {
        // 0 and 1 map back to C1 and C2; any other integer clears the mark.
        scheduler.grid.mark[row] = *value == 0 ? MasterMark::C1 : *value == 1 ? MasterMark::C2 : MasterMark::None;
      } else {
        // The cell keeps the parsed integer reprinted, not the raw token.
        scheduler.grid.cells[row][column] = std::to_string(*value);
      }
    }
  }
  return {};
}

bool SaveBtbConfigFile(const std::filesystem::path& path, const std::array<std::string, 10>& editTexts,
                       const BtbCycleGrid& grid, std::string* error) {
  return os::WriteWholeFile(path, EncodeBtbConfig(editTexts, grid), error);
}

BtbConfigLoad LoadBtbConfigFile(const std::filesystem::path& path, BtbScheduler& scheduler) {
  std::string text;
  // Any read result but kOk, a file over 64 KiB included, decodes nothing and leaves `loaded`
  // false.
  if (foundation::ReadBoundedFile(path, kConfigFileLimit, text) != foundation::FileReadResult::kOk) return {};
  return {true, DecodeBtbConfig(std::move(text), scheduler)};
}

}  // namespace bench
