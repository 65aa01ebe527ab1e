#pragma once
// The XML project file of the four TPDOs: the document built from the TPDO
// records (one MUXVALUE per TPDO, one VARIABLE per mapped entry), its text
// as the writer lays it out byte for byte, and the reader, which goes by the
// document's structure. Qt-free.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "canopen/pdo_map_model.h"
#include "core/engine/pdo_model.h"

namespace xmlproject {

// The program's 8-bit text of a UTF-8 text that pugixml hands over (the file's
// ISO-8859-1 bytes come back one to one; other characters as '?').
std::string Utf8ToLatin1(std::string_view text);

// "0x" and upper-case digits: kind 1 two, 2 four, 3 six, 4 eight, else one.
std::string FormatHexText(std::uint32_t value, int kind);
// Base 16 with an optional "0x" and leading white space, up to the first
// non-digit; no digits 0; beyond the signed 32-bit range the signed maximum.
std::uint32_t ParseHexText(std::string_view text);

struct VarData {
  std::string name, unit, startBit, bitLength, type, scale, offset, minVal, maxVal, defValue, status, canopenIndex;
};
struct MuxValue {
  std::uint32_t cobId = 0;
  std::string name, value, status;
  std::vector<VarData> variables;
};
struct Document {
  std::vector<MuxValue> muxValues;
};

// One more MUXVALUE for `pdo`; entries name their tester item through
// `items` (an entry whose record is of an older list has none).
void AddPdo(Document& doc, const SdoPdo& pdo, const pdomap::TesterItems& items);
// The whole file text: the declaration, an empty line, then the document,
// every line ended by CR LF. Text bytes are written as ISO-8859-1 code
// points; markup characters are escaped and control bytes other than tab
// become a blank.
std::string ToText(const Document& doc);

// Writes the file whole (a temporary renamed over the target): 0 when
// written, else not 0 with the reason in `error`.
int SaveXml(const Document& doc, const std::filesystem::path& file, std::string* error = nullptr);

inline constexpr std::size_t kMaxXmlFileBytes = std::size_t{8} << 20;

struct LoadResult {
  int code = 0;         // 0 loaded, 2 not a project of this layout, 100 cannot be opened
  std::string reason;   // why a load failed, or a note on a load that succeeded
};
// Reads `file` (at most 8 MiB) into one record per MUXVALUE (at most four).
LoadResult LoadXml(const std::filesystem::path& file, std::vector<SdoPdo>& out);
// The same on a text already in memory.
LoadResult LoadXmlText(std::string_view text, std::vector<SdoPdo>& out);

}  // namespace xmlproject
