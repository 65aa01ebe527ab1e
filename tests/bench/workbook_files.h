#pragma once
// Reading back a workbook the bench wrote: its parts out of the zip, and the
// sheets as a spreadsheet program reads them (where soffice is installed).

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench_test {

using Parts = std::map<std::string, std::string>;

// Every part by name; empty when the file is no zip, a part cannot be read
// whole or is larger than any workbook of the tests.
inline Parts ReadZip(const std::filesystem::path& path) {
  constexpr zip_uint64_t kMaxPart = 16u << 20;
  Parts parts;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) return parts;
  bool whole = true;
  for (zip_int64_t i = 0; whole && i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    whole = zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 && st.size <= kMaxPart;
    if (!whole) break;
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    whole = f != nullptr && zip_fread(f, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size());
    if (f != nullptr) zip_fclose(f);
    parts[st.name] = std::move(bytes);
  }
  zip_discard(z);
  if (!whole) parts.clear();
  return parts;
}

inline bool HaveSpreadsheetProgram() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// Every sheet of `workbook` as CSV lines, text cells quoted, numbers as
// stored; empty when the program failed. The CSV files land beside the
// workbook.
inline std::map<std::string, std::vector<std::string>> SheetsAsCsv(const std::filesystem::path& workbook,
                                                                   const std::vector<std::string>& sheets) {
  const std::filesystem::path dir = workbook.parent_path();
  const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                              "' timeout 120 soffice --headless --convert-to "
                              "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false,false,-1' '" +
                              workbook.filename().string() + "' >/dev/null 2>&1";
  std::map<std::string, std::vector<std::string>> out;
  if (std::system(command.c_str()) != 0) return out;
  for (const std::string& sheet : sheets) {
    std::ifstream in(dir / (workbook.stem().string() + "-" + sheet + ".csv"));
    if (!in) continue;
    for (std::string line; std::getline(in, line);) out[sheet].push_back(line);
  }
  return out;
}

}  // namespace bench_test
