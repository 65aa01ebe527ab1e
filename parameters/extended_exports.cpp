/*
 * Builds both extended exports as plain rows and writes them. ExtendedListRows emits a preamble
 * and the column header, then the rows of each parameter from ExtendedParameterRows, then one row
 * per tester item from ExtendedTesterRow. AlarmCodeListRows builds the alarm table. Each field
 * passes through FileField inside ExtRow, so every cell ends in ";", and WriteExportRows puts the
 * finished rows into OutFile.
 */
#include "parameters/extended_exports.h"

#include <algorithm>
#include <cstdio>

#include "parameters/exports.h"
#include "foundation/menu_position.h"
#include "foundation/name_tables.h"
#include "foundation/param_file_format.h"
#include "foundation/text_file.h"

namespace {

// An enumeration's items are counted by a 16-bit maximum at most.
constexpr std::uint32_t kExtLargestListedValue = 0xFFFF;
// A tester record without an ObjectIndex gets this base plus its Code: Code 5 gives 2105h.
constexpr std::uint32_t kExtTesterIndexBase = 0x2100;

// A ";" row from its fields: each followed by ";", texts that would break
// the row made harmless, an empty field a single blank.
std::string ExtRow(std::initializer_list<std::string> fields) {
  std::string row;
  for (const std::string& field : fields) {
    const std::string text = FileField(field);
    // The blank keeps an empty field visible between separators: two empty fields give " ; ;".
    row += text.empty() ? std::string(" ") : text;
    row += ';';
  }
  return row;
}

std::string ExtHexIndex(std::uint32_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "%Xh", static_cast<unsigned>(index));
  return text;
}

std::string ExtConfiguration(std::int32_t configuration) {
  char text[16];
  // Zero-padded to eight digits; a negative value prints its 32-bit pattern, so -1 gives
  // FFFFFFFFh.
  std::snprintf(text, sizeof text, "%08Xh", static_cast<unsigned>(configuration));
  return text;
}

bool ExtIsEnumeration(std::uint8_t kind) {
  return kind == ParamKind::Enumeration || kind == ParamKind::ControllerEnumeration;
}

std::string ExtValueType(bool sixteenBit, bool isSigned) {
  if (sixteenBit) return isSigned ? "INTEGER16(3)" : "UNSIGNED16(6)";
  return isSigned ? "INTEGER8(2)" : "UNSIGNED8(5)";
}

std::string ExtEntryUnit(const ParameterRecord& r) {
  // A value-list parameter without a unit counts in levels; otherwise only numeric kinds get a
  // unit, and a scale other than 0 or 255 becomes a fraction: Scale 10 with suffix V gives
  // 10V/255.
  if (r.HasValueList && r.Unit == 0) return "level";
  if (r.Kind == ParamKind::Number || r.Kind == ParamKind::WrappingNumber || r.Kind == ParamKind::Number16) {
    if (r.Scale != 0 && r.Scale != 255) return std::to_string(r.Scale) + UnitSuffixOf(r.Unit) + "/255";
    return UnitSuffixOf(r.Unit);
  }
  return {};
}

// In the SDO dialect the two flags follow the kind and the limits.
ParameterRecord ExtWithDialectFlags(const ParameterRecord& record, bool sdoDialect) {
  ParameterRecord r = record;
  if (sdoDialect) {
    // Whatever the record carried is overwritten, so a Level with Max 20 loses its value list and
    // a non-Number16 record is never 16-bit.
    r.Is16Bit = r.Kind == ParamKind::Number16;
    r.HasValueList = r.Kind == ParamKind::Level && r.Max < 16;
  }
  return r;
}

}  // namespace

std::string UnitSuffixOf(std::uint8_t unit) { return unit < UnitSuffixes.size() ? UnitSuffixes[unit] : std::string(); }

std::string EnumDescription(const ParameterRecord& r, bool sdoDialect) {
  const bool enumeration = ExtIsEnumeration(r.Kind);
  std::string text;
  if (sdoDialect) {
    if (!enumeration) return text;
    // The cap lets the 32-bit counter always pass last; an item without text still prints as "2:
    // ".
    const std::uint32_t last = std::min(r.Max, kExtLargestListedValue);
    for (std::uint32_t i = 0; i <= last; ++i) {
      text += std::to_string(i) + ":";
      if (i < r.EnumTexts.size() && r.EnumTexts[i]) text += *r.EnumTexts[i];
      text += ' ';
    }
    return text;
  }
  if (!(r.HasValueList || enumeration) || r.ValueCodes.empty()) return " ";
  // The codes keep the size Max had when they were asked for.
  const std::size_t count = std::min<std::size_t>(std::size_t{r.Max} + 1, r.ValueCodes.size());
  // Max 3 with five codes lists items 0 to 3; Max 3 with two codes lists only 0 and 1.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t code = r.ValueCodes[i];
    text += std::to_string(i) + ":";
    // Value-list codes print as numbers; enumeration codes are looked up in ValueNameTable, with
    // ERRORE for a code past its end.
    if (!enumeration)
      text += std::to_string(code);
    else if (code < ValueNameTable.size())
      text += ValueNameTable[code];
    else
      text += "ERRORE";
    text += ' ';
  }
  return text;
}

std::vector<std::string> ExtendedParameterRows(const ParameterRecord& record, bool sdoDialect,
                                               const std::string& tabCaption) {
  const ParameterRecord r = ExtWithDialectFlags(record, sdoDialect);
  const bool level = r.HasValueList != 0;
  const bool enumeration = ExtIsEnumeration(r.Kind);
  const std::string name = level ? "level" : "value";
  // A level entry is always typed unsigned, whatever the class says.
  const std::string type = ExtValueType(r.Is16Bit != 0, IsSignedValue(r.Class) && !level);
  std::vector<std::string> rows;
  rows.push_back(ExtRow({ExtHexIndex(static_cast<std::uint32_t>(r.ObjectIndex)), "", "", r.Name, "", "", "", "", "",
                         "", "", tabCaption, ExtConfiguration(r.Configuration)}));
  rows.push_back(ExtRow({"", "0", "", "number of entries", "UNSIGNED8(5)", "ro", "", "", "", "", "", ""}));
  // The default prints through uint16, so a default of -1 shows as 65535.
  rows.push_back(ExtRow({"", "1", "", name, type, "rw", std::to_string(static_cast<std::uint16_t>(r.Default)),
                         enumeration ? EnumDescription(r, sdoDialect) : std::string(), std::to_string(r.Min),
                         std::to_string(r.Max), ExtEntryUnit(r)}));
  // A non-enumeration gets its item list on entry 2 instead of entry 1.
  if (!enumeration)
    rows.push_back(ExtRow({"", "2", "", name, type, "ro", "", EnumDescription(r, sdoDialect), "", "", "", ""}));
  return rows;
}

std::string ExtendedTesterRow(const ParameterRecord& r) {
  const std::uint32_t index =
      r.ObjectIndex != 0 ? static_cast<std::uint32_t>(r.ObjectIndex) : kExtTesterIndexBase + r.Code;
  const int bytes = ValueByteCount(r.Class);
  // Digital items get the range 0 to 1 and no unit; the others leave min and max empty.
  const bool digital = bytes == 0;
  return ExtRow({ExtHexIndex(index), "0", "", r.Name, ExtValueType(bytes == 2, IsSignedValue(r.Class)), "ro", "", "",
                 digital ? "0" : "", digital ? "1" : "", digital ? std::string() : UnitSuffixOf(r.Unit), "Tester",
                 ExtConfiguration(r.Configuration)});
}

ExtendedList ExtendedListRows(const ExtendedListSource& source) {
  ExtendedList list;
  auto row = [&list](std::string text) { list.rows.push_back(std::move(text)); };
  row(TrimTrailingBlanks(source.ControllerName));
  row(SaveDateText(source.SaveTime));
  row("");
  row("");
  // headerRow skips the four preamble rows, so the grid window starts at the column header.
  list.headerRow = list.rows.size();
  row("Index(hex);Subindex;bit;Name;Type;Acc;Def;Description;Min;Max;Unit;Menu;Configuration;");
  if (!source.Parameters) return list;
  for (const ParameterRecord& r : *source.Parameters) {
    // Nameless records are skipped, and under the SDO 2.0 protocol so are records flagged not to
    // go to files.
    if (r.Name.empty() || (source.Sdo20Protocol && r.NoFileWithSdo20)) continue;
    const auto tab = static_cast<std::size_t>(PosMenu(r.MenuCode));
    // Any position outside the 15 captions gives an empty Menu field.
    const std::string caption = tab < source.TabCaptions.size() ? source.TabCaptions[tab] : std::string();
    for (std::string& text : ExtendedParameterRows(r, source.SdoDialect, caption)) row(std::move(text));
  }
  row("");
  row("");
  // Announced but unread tester items end the list after the two blank rows, without the closing
  // ones.
  if (source.TesterItemCount != 0 && (!source.Tester || source.Tester->empty())) {
    list.testerMissing = true;
    return list;
  }
  if (source.Tester)
    for (const ParameterRecord& r : *source.Tester)
      if (!r.Name.empty()) row(ExtendedTesterRow(r));
  row("");
  row("");
  return list;
}

std::vector<std::string> AlarmCodeListRows(const std::string& controllerName, const std::vector<AlarmInfo>& entries) {
  std::vector<std::string> rows{controllerName,
                                "Cod. Open;Cod. Kovo;String;Cod. Tqd;Cod. Flash;LogBook;Warning;Block;Stop;"};
  // A set flag gives "X;" and a clear one ";", so each row has the header's nine cells.
  auto mark = [](std::uint8_t flags, std::uint8_t bit) { return std::string(flags & bit ? "X;" : ";"); };
  for (const AlarmInfo& a : entries) {
    std::string row = std::to_string(a.OpenCode) + ";" + std::to_string(a.MakerCode) + ";" + FileField(a.Text) + ";" +
                      std::to_string(a.TqdCode) + ";" + std::to_string(a.FlashCode) + ";";
    row += mark(a.Flags, alarmflag::LogBook) + mark(a.Flags, alarmflag::Warning) + mark(a.Flags, alarmflag::Block) +
           mark(a.Flags, alarmflag::Stop);
    rows.push_back(std::move(row));
  }
  return rows;
}

ExportWriteResult WriteExportRows(const std::filesystem::path& path, const std::vector<std::string>& rows) {
  // ScriviFrase results are not checked row by row; the outcome rests on opening and on
  // CloseOutFile.
  if (!OpenOutFileAt(path)) return {false, OutFileError()};
  for (const std::string& row : rows) ScriviFrase(row);
  if (!CloseOutFile()) return {false, OutFileError()};
  return {true, {}};
}
