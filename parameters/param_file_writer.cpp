/*
 * Writes a parameter file in one pass through the shared out file. WriteParameterFile opens it and
 * writes the identification rows with InitFile. It then writes one row per record in
 * RecordsToWrite order, adding each row's RowSum as it goes, followed by the end markers and a
 * "[Table]" section for the written tables. BottomFile comes last with the check code and the
 * tail, and the file is then closed. InitFile and BottomFile write only to a file that is already
 * open, and the check code is right only when the sum covers exactly the rows written.
 */
#include "parameters/param_file_writer.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "foundation/menu_position.h"
#include "foundation/text_file.h"
#include "foundation/value_format.h"

namespace {

std::string Unsigned(std::uint32_t value) { return std::to_string(value); }

// Eight upper-case hexadecimal digits, zero-padded: 0x1A2B gives "00001A2B". The 16-byte buffer
// holds them and the terminator.
std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

bool IsTable(const ParameterRecord& r) { return r.Kind == ParamKind::Table; }

// The Value column as written; the check sum adds its low byte, so the code
// always equals what the reader computes from the same rows.
std::uint32_t ValueColumn(const ParameterRecord& r, const ParamFileBody& body) {
  // A table writes 0 here; its share of the sum comes from its elements in RowSum.
  if (IsTable(r)) return 0;
  // The SDO dialect writes the whole Value; the remote protocol writes only the low raw byte.
  return body.SdoDialect ? r.Value : r.Raw[0];
}

std::uint32_t RowSum(const ParameterRecord& r, const ParamFileBody& body) {
  // Only the low byte counts: a Value of 0x1234 adds 0x34.
  std::uint32_t sum = ValueColumn(r, body) & 0xFF;
  // Each element adds its low byte as well: elements 300 and -1 add 0x2C and 0xFF.
  if (IsTable(r))
    for (std::int32_t element : r.TableValues) sum += static_cast<std::uint32_t>(element) & 0xFF;
  return sum;
}

}  // namespace

std::string CheckCode(std::uint32_t sum) {
  char text[8];
  // For example, a sum of 0x0123 has the complement 0xFEDC and gives "FEDC"; bits above 16 play no
  // part.
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(~sum & 0xFFFF));
  return text;
}

std::vector<const ParameterRecord*> RecordsToWrite(const ParamFileBody& body) {
  std::vector<const ParameterRecord*> written;
  // With no record list, nothing is written.
  if (!body.Records) return written;
  // The set sorts the tab positions in ascending order. Each pass then walks the whole list, so
  // every record is taken once, under its own tab.
  std::set<int> tabs;
  for (const ParameterRecord& r : *body.Records) tabs.insert(PosMenu(r.MenuCode));
  for (int tab : tabs)
    for (const ParameterRecord& r : *body.Records) {
      if (PosMenu(r.MenuCode) != tab) continue;
      // Records without a name are skipped, and so are those barred from files while the SDO 2.0
      // protocol is in use.
      if (r.Name.empty() || (r.NoFileWithSdo20 && body.Sdo20Protocol)) continue;
      written.push_back(&r);
    }
  return written;
}

// Builds thirteen fields, each ended by ';', so the row itself ends with ';'. Note that Hidden is
// written inverted ("1" = shown), and a Configuration of 0 is written as "N/A".
std::string ParameterRow(const ParameterRecord& r, const ParamFileBody& body) {
  std::string row;
  auto field = [&row](const std::string& text) {
    row += text;
    row += ';';
  };
  field(std::to_string(r.Code));
  field(FileField(r.Name));
  field(std::to_string(r.Position));
  field(std::to_string(r.MenuCode));
  field(Unsigned(ValueColumn(r, body)));
  field(IsTable(r) ? std::string("TABLE") : FileField(r.ValueText));
  field(std::to_string(static_cast<std::uint16_t>(r.Default)));
  field(body.SdoDialect ? Unsigned(static_cast<std::uint32_t>(r.ObjectIndex)) : std::string("0"));
  field(std::to_string(r.Node));
  field(r.NotSaved ? "1" : "0");
  field(r.Hidden ? "0" : "1");
  field(r.Configuration == 0 ? std::string("N/A") : Hex8(static_cast<std::uint32_t>(r.Configuration)));
  // TabCaptions has 15 entries, so PosMenu of the record must lie in 0..14.
  field(FileField(body.TabCaptions[static_cast<std::size_t>(PosMenu(r.MenuCode))]));
  return row;
}

std::array<std::string, 3> TableRows(const ParameterRecord& r) {
  std::array<std::string, 3> rows;
  // Row 0 is the object index and the name, row 1 the element values, and row 2 the element texts.
  rows[0] = Unsigned(static_cast<std::uint32_t>(r.ObjectIndex)) + ";" + FileField(r.Name) + ";";
  // The copy drops the table vectors and takes each element in turn as its only value, so
  // FormatParamValue makes that element's text.
  ParameterRecord element = r;
  element.TableValues.clear();
  element.TableRaw.clear();
  for (std::size_t i = 0; i < r.TableValues.size(); ++i) {
    rows[1] += Unsigned(static_cast<std::uint32_t>(r.TableValues[i])) + ";";
    element.Value = static_cast<std::uint32_t>(r.TableValues[i]);
    // An element with no raw value is formatted from a raw value of 0.
    const std::uint32_t raw = i < r.TableRaw.size() ? static_cast<std::uint32_t>(r.TableRaw[i]) : 0;
    element.Raw[0] = static_cast<std::uint8_t>(raw);
    element.Raw[1] = static_cast<std::uint8_t>(raw >> 8);
    FormatParamValue(element, false);
    // A row that begins with ";" is passed over by the reader: an empty
    // text keeps a blank.
    const std::string text = FileField(element.ValueText);
    rows[2] += (text.empty() ? std::string(" ") : text) + ";";
  }
  return rows;
}

std::vector<std::string> LogbookRows(const std::vector<std::array<std::string, 4>>& entries) {
  // The header row comes first, then one row per entry of four cells, each ended by ';'.
  std::vector<std::string> rows{"[AllName;AllRep;AllTemp;AllHour]"};
  for (const auto& entry : entries) {
    std::string row;
    for (const std::string& cell : entry) row += FileField(cell) + ";";
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> DefaultSectionRows(const DefaultTableData& table) {
  std::vector<std::string> rows{"[DEFAULT]"};
  // DefaultTableRows builds the rows with " ," as its separator argument.
  for (std::string& row : DefaultTableRows(table, " ,")) rows.push_back(std::move(row));
  return rows;
}

namespace {

// The reader finds its sections by a search for their names: a comment must
// not hold one ("[" becomes a blank, as ";" does).
std::string CommentField(std::string_view text) {
  std::string field = FileField(text);
  for (char& c : field)
    if (c == '[') c = ' ';
  return field;
}

}  // namespace

// Writes the rows that VerifyChop, VerifyVersion and Get_FileCsVRelease search for. Release and
// the header both use kParamFileRelease, so VerifyChk looks for the same header that was written.
void InitFile(const ParamFileHead& head) {
  ScriviFrase("[Info]");
  ScriviFrase("");
  ScriviFrase("Chopper_Name=" + FileField(head.ChopperName));
  ScriviFrase("Chopper_Node=" + FileField(head.ChopperNode));
  ScriviFrase("Chopper_Hour=" + std::to_string(head.HourMeter));
  ScriviFrase("User_Comment=" + CommentField(head.Comment));
  ScriviFrase("Program_Version=" + FileField(head.ProgramVersion));
  ScriviFrase("Save_Date=" + SaveDateText(head.SaveTime));
  ScriviFrase("[Release Format]");
  ScriviFrase("Release=" + std::to_string(kParamFileRelease));
  ScriviFrase("");
  ScriviFrase(ParamFileHeader(kParamFileRelease));
}

// The logbook appears only when it has been read, and "[DEFAULT]" only when the table is complete;
// "[Stop]" always closes the file.
void BottomFile(std::uint32_t checkSum, const ParamFileBody& body) {
  ScriviFrase("[Validation]");
  ScriviFrase("Code=" + CheckCode(checkSum));
  ScriviFrase("");
  ScriviFrase("[ParChk]");
  ScriviFrase("ParChecksum=" + Hex8(body.ParChecksum));
  ScriviFrase("");
  ScriviFrase("[DeviceSNum]");
  ScriviFrase("DeviceSerNumber=" + Unsigned(body.SerialNumber));
  ScriviFrase("");
  if (body.Logbook) {
    for (const std::string& row : LogbookRows(*body.Logbook)) ScriviFrase(row);
    ScriviFrase("");
  }
  if (body.Defaults && DefaultTableComplete(*body.Defaults)) {
    for (const std::string& row : DefaultSectionRows(*body.Defaults)) ScriviFrase(row);
    ScriviFrase("");
  }
  ScriviFrase("[Stop]");
  ScriviFrase("");
}

ParamFileWriteResult WriteParameterFile(const std::filesystem::path& path, const ParamFileHead& head,
                                        const ParamFileBody& body) {
  // Without a record list the call fails before anything is opened, so the file on disk is not
  // touched.
  if (!body.Records) return {false, "no parameter list"};
  if (!OpenOutFileAt(path)) return {false, OutFileError()};
  InitFile(head);
  std::uint32_t sum = 0;
  const std::vector<const ParameterRecord*> written = RecordsToWrite(body);
  for (const ParameterRecord* r : written) {
    // The sum is unsigned and may wrap; only its low 16 bits reach the check code.
    sum += RowSum(*r, body);
    ScriviFrase(ParameterRow(*r, body));
  }
  ScriviFrase("");
  ScriviFrase("");
  ScriviFrase("[End]");
  ScriviFrase("");
  ScriviFrase("[Table]");
  ScriviFrase("");
  // Only the tables whose parameter row was written: the reader adds every
  // table of this section to the check sum. Tables without elements would
  // leave empty rows the reader passes over.
  for (const ParameterRecord& r : *body.Records) {
    if (!IsTable(r) || r.TableValues.empty()) continue;
    // Matching by address works because the written pointers point into this same *body.Records
    // vector.
    if (std::find(written.begin(), written.end(), &r) == written.end()) continue;
    for (const std::string& row : TableRows(r)) ScriviFrase(row);
    ScriviFrase("");
  }
  ScriviFrase("[TableEnd]");
  ScriviFrase("");
  BottomFile(sum, body);
  // A failed close is reported like a failed open.
  if (!CloseOutFile()) return {false, OutFileError()};
  return {true, {}};
}
