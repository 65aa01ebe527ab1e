/*
 * Builds, writes and reads the XML project file of up to four TPDOs. AddPdo turns each SdoPdo into
 * a MuxValue of ready-formatted strings, taking names and limits from the tester item record when
 * the entry still refers to the current list. ToText lays out a fixed header plus one MUXVALUE per
 * document entry, and SaveXml hands that text to a whole-file writer. LoadXml and LoadXmlText go
 * the other way: parse, find the first MUXMASK, and turn each VARIABLE of at most four MUXVALUEs
 * into a PdoMap entry with kind, index and bit length. Utf8ToLatin1 maps pugixml's UTF-8 back to
 * one byte per character so texts survive the ISO-8859-1 file.
 */
#include "canopen/xml_project.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdio>
#include <limits>

#include "foundation/bounded_file.h"
#include "platform/os/whole_file.h"

namespace xmlproject {

namespace {

// MUXVALUEs past this count are dropped with a note in the result's reason, not an error.
constexpr std::size_t kMaxMuxValues = 4;
// Bound on one variable's length and on the sum of a TPDO's lengths.
constexpr std::uint32_t kMaxPdoBits = 64;

// Bytes of the program's texts as ISO-8859-1: every byte is its own code
// point, so nothing is lost on the way to the file and back.
std::string EscapedLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Bytes from 0x80 up pass unchanged, since the declaration makes each of them one ISO-8859-1
      // character; control bytes other than tab, and DEL, become a blank because XML text cannot
      // carry them.
      default: out += (c < 0x20 && c != '\t') || c == 0x7F ? ' ' : ch; break;
    }
  }
  return out;
}

// Writes one element on its own line; only the value is escaped, the tag is written as given.
void Leaf(std::string& out, int tabs, std::string_view tag, std::string_view value) {
  out.append(static_cast<std::size_t>(tabs), '\t');
  out += '<';
  out += tag;
  out += '>';
  out += EscapedLatin1(value);
  out += "</";
  out += tag;
  out += ">\r\n";
}

void Line(std::string& out, int tabs, std::string_view text) {
  out.append(static_cast<std::size_t>(tabs), '\t');
  out += text;
  out += "\r\n";
}

// Keeps the low 16 bits as a signed number. For example, 0xFFFF gives "-1", 0x8000 gives "-32768",
// and 0x00010005 gives "5".
std::string SignedLow16(std::uint32_t value) { return std::to_string(static_cast<std::int16_t>(value & 0xFFFF)); }

VarData FromEntry(const PdoMap& entry, std::uint32_t startBit, const pdomap::TesterItems& items) {
  VarData v;
  v.bitLength = FormatHexText(entry.Length, 1);
  v.startBit = FormatHexText(startBit, 1);
  v.canopenIndex = FormatHexText(entry.Index, 2);
  v.status = FormatHexText(7, 1);
  const ParameterRecord* r = nullptr;
  // The record is used only when the list exists, the entry's generation matches it, and the index
  // lies within both the item count and the list size; otherwise the generic values below apply.
  if (items.list && entry.RecordGeneration == items.generation && entry.Record >= 0 && entry.Record < items.count &&
      static_cast<std::size_t>(entry.Record) < items.list->size())
    r = &(*items.list)[static_cast<std::size_t>(entry.Record)];
  if (r) {
    char scale[32];
    // The stored scale is in 255ths: 255 prints "1" and 51 prints "0.2".
    std::snprintf(scale, sizeof scale, "%g", static_cast<double>(static_cast<float>(r->Scale) / 255.0f));
    v.scale = scale;
    v.name = r->Name;
    v.maxVal = SignedLow16(r->Max);
    v.minVal = SignedLow16(r->Min);
    v.offset = "0";
    const std::uint8_t layout = r->Class & 0x0F;
    // Layouts 2 and 4 get a type with bit 31 set, which DecodeSignal reads as signed; every other
    // layout is unsigned.
    v.type = FormatHexText(layout == 2 || layout == 4 ? 0x80048012u : 0x00048010u, 4);
  } else {
    // LoadXmlText maps exactly "RAM" back to kind 0 and any other name to 1. Lengths other than 8,
    // 16 and 32 leave maxVal empty.
    v.name = entry.Kind == 0 ? "RAM" : "NON STND VALUE";
    v.scale = "1";
    v.offset = "0";
    v.defValue = "0";
    v.minVal = "0";
    if (entry.Length == 8) v.maxVal = "255";
    else if (entry.Length == 16) v.maxVal = "65535";
    else if (entry.Length == 32) v.maxVal = "4244635647";  // 0xFCFFFFFF, as the files have always said
    v.type = FormatHexText(0x00048010u, 4);
  }
  return v;
}

std::string Latin1Text(const pugi::xml_node& node) { return Utf8ToLatin1(node.child_value()); }

pugi::xml_node FirstByName(const pugi::xml_node& root, const char* name) {
  // find_node searches the subtree depth first, so this returns the first match in document order,
  // or an empty node.
  return root.find_node([name](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == name;
  });
}

// The object index of a VARIABLE: the commented <VAR-CANOPENINDEX> the
// writer puts in VAR-DATA (or such an element, should a tool write one).
std::string CanopenIndexText(const pugi::xml_node& varData) {
  constexpr std::string_view kTag = "<VAR-CANOPENINDEX>";
  // Looks only at direct children, and the first comment holding the tag wins. From
  // "<VAR-CANOPENINDEX>0x2000<VAR-CANOPENINDEX>" it takes "0x2000", the text up to the next '<'.
  // Comments are present only because LoadXmlText parses with parse_comments.
  for (pugi::xml_node n = varData.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_comment) {
      const std::string_view text = n.value();
      const std::size_t at = text.find(kTag);
      if (at == std::string_view::npos) continue;
      const std::string_view rest = text.substr(at + kTag.size());
      return Utf8ToLatin1(rest.substr(0, rest.find('<')));
    }
    if (n.type() == pugi::node_element && std::string_view(n.name()) == "VAR-CANOPENINDEX") return Latin1Text(n);
  }
  return {};
}

}  // namespace

std::string Utf8ToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A two-byte sequence yields its code point, for example C3 A9 gives byte 0xE9. Code points from
  // 0x100 give '?', and a two-byte lead at the very end falls to the branch below.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      out += cp < 0x100 ? static_cast<char>(cp) : '?';
      ++i;
    } else {
      // Beyond ISO-8859-1 (a file declared otherwise): one '?' per character.
      std::size_t extra = (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
      i += extra;
      out += '?';
    }
  }
  return out;
}

std::string FormatHexText(std::uint32_t value, int kind) {
  int digits = 1;
  switch (kind) {
    case 1: digits = 2; break;
    case 2: digits = 4; break;
    case 3: digits = 6; break;
    case 4: digits = 8; break;
    default: break;
  }
  // Masking keeps the text at the digit count, so FormatHexText(0x1234, 1) gives "0x34". Eight
  // digits skip the mask because shifting 1u by 32 is undefined.
  const std::uint32_t masked = digits == 8 ? value : value & ((1u << (4 * digits)) - 1);
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, masked);
  return text;
}

std::uint32_t ParseHexText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // "0x" is skipped only when both characters are present; digits then run to the first non-hex
  // character, so "0x1A2G" gives 0x1A2 and empty text gives 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value * 16 + static_cast<std::uint64_t>(d);
    // Clamping at kMax+1 keeps the 64-bit value from overflowing on long digit runs, so "FFFFFFFF"
    // ends as 2147483647.
    if (value > kMax) value = kMax + 1;  // saturated below, digits may go on
  }
  return static_cast<std::uint32_t>(value > kMax ? kMax : value);
}

void AddPdo(Document& doc, const SdoPdo& pdo, const pdomap::TesterItems& items) {
  MuxValue mv;
  mv.cobId = pdo.CobId;
  mv.status = FormatHexText(7, 1);
  // The name and value both carry the COB-ID as four hex digits; LoadXmlText reads the COB-ID back
  // from VAL-NAME.
  mv.name = mv.value = FormatHexText(pdo.CobId, 2);
  // Start bits count from 32 and advance by each length: lengths 16 then 8 give start bits 0x20
  // and 0x30.
  std::uint32_t start = 32;
  for (const PdoMap& m : pdo.Mapping) {
    mv.variables.push_back(FromEntry(m, start, items));
    start += m.Length;
  }
  doc.muxValues.push_back(std::move(mv));
}

std::string ToText(const Document& doc) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n\r\n";
  Line(out, 0, "<QRX-PROJECT>");
  Line(out, 1, "<PRJ-DATA>");
  for (const char* tag : {"PRJ-NAME", "PRJ-CUSTOMER", "PRJ-USER", "PRJ-VERSION", "PRJ-COMMENT", "PRJ-DATE"})
    Leaf(out, 2, tag, "");
  Leaf(out, 2, "PRJ-FRAMEFORMAT", "0x02");
  Leaf(out, 2, "PRJ-NUMIDBITS", "0x0B");
  Leaf(out, 2, "PRJ-NUMDATABITS", "0x40");
  Line(out, 1, "</PRJ-DATA>");
  Line(out, 1, "<MUXMASK>");
  Line(out, 2, "<MM-DATA>");
  Leaf(out, 3, "MM-NAME", "");
  Leaf(out, 3, "MM-STARTBIT", "0x15");
  Leaf(out, 3, "MM-BITLENGTH", "0x0B");
  Line(out, 2, "</MM-DATA>");
  for (const MuxValue& mv : doc.muxValues) {
    Line(out, 2, "<MUXVALUE>");
    Line(out, 3, "<VAL-DATA>");
    Leaf(out, 4, "VAL-NAME", mv.name);
    Leaf(out, 4, "VAL-VALUE", mv.value);
    Leaf(out, 4, "VAL-STATUS", mv.status);
    Line(out, 3, "</VAL-DATA>");
    for (const VarData& v : mv.variables) {
      Line(out, 3, "<VARIABLE>");
      Line(out, 4, "<VAR-DATA>");
      // "--" may not appear in a comment; the index is "0x" and hex digits.
      Line(out, 5, "<!--<VAR-CANOPENINDEX>" + EscapedLatin1(v.canopenIndex) + "<VAR-CANOPENINDEX>-->");
      Leaf(out, 5, "VAR-NAME", v.name);
      Leaf(out, 5, "VAR-UNIT", v.unit);
      Leaf(out, 5, "VAR-STARTBIT", v.startBit);
      Leaf(out, 5, "VAR-BITLENGTH", v.bitLength);
      Leaf(out, 5, "VAR-TYPE", v.type);
      Leaf(out, 5, "VAR-SCALE", v.scale);
      Leaf(out, 5, "VAR-OFFSET", v.offset);
      Leaf(out, 5, "VAR-MINVAL", v.minVal);
      Leaf(out, 5, "VAR-MAXVAL", v.maxVal);
      Leaf(out, 5, "VAR-DEFVALUE", v.defValue);
      Leaf(out, 5, "VAR-STATUS", v.status);
      Line(out, 4, "</VAR-DATA>");
      Line(out, 3, "</VARIABLE>");
    }
    Line(out, 2, "</MUXVALUE>");
  }
  Line(out, 1, "</MUXMASK>");
  Line(out, 0, "</QRX-PROJECT>");
  return out;
}

int SaveXml(const Document& doc, const std::filesystem::path& file, std::string* error) {
  os::WholeFileWriter writer;
  // A failure to open or to commit returns 1 with the writer's error text when error is given;
  // nothing is committed in either case.
  if (!writer.Open(file)) {
    if (error) *error = writer.Error();
    return 1;
  }
  writer.Write(ToText(doc));
  if (!writer.Commit()) {
    if (error) *error = writer.Error();
    return 1;
  }
  return 0;
}

LoadResult LoadXml(const std::filesystem::path& file, std::vector<SdoPdo>& out) {
  std::string text;
  switch (foundation::ReadBoundedFile(file, kMaxXmlFileBytes, text)) {
    case foundation::FileReadResult::kOk: break;
    // A file over the limit is code 2; any other read failure is 100.
    case foundation::FileReadResult::kTooLarge: return {2, "The file is larger than 8 MiB"};
    default: return {100, "The file cannot be opened"};
  }
  return LoadXmlText(text, out);
}

LoadResult LoadXmlText(std::string_view text, std::vector<SdoPdo>& out) {
  pugi::xml_document doc;
  // No DTD is expanded: pugixml knows only the five predefined entities.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_comments, pugi::encoding_auto);
  // The parse error is reported with its byte offset into the text.
  if (!parsed)
    return {2, std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset)};
  const pugi::xml_node mask = FirstByName(doc, "MUXMASK");
  if (!mask) return {2, "The file holds no MUXMASK"};
  std::vector<pugi::xml_node> values;
  // MUXMASK is searched anywhere in the tree, but MUXVALUEs only among its direct children.
  for (pugi::xml_node mv : mask.children("MUXVALUE")) values.push_back(mv);
  if (values.empty()) return {2, "The file holds no MUXVALUE"};
  LoadResult result;
  if (values.size() > kMaxMuxValues) {
    result.reason = "The file holds " + std::to_string(values.size()) + " MUXVALUEs; the first four were used";
    values.resize(kMaxMuxValues);
  }
  std::vector<SdoPdo> pdos;
  for (std::size_t k = 0; k < values.size(); ++k) {
    SdoPdo pdo;
    // VAL-NAME is read as hex, so the "0x0181" written by AddPdo gives back 0x181.
    pdo.CobId = ParseHexText(Latin1Text(values[k].child("VAL-DATA").child("VAL-NAME")));
    std::uint32_t bits = 0;
    for (pugi::xml_node var : values[k].children("VARIABLE")) {
      const pugi::xml_node data = var.child("VAR-DATA");
      PdoMap m;
      m.Kind = Latin1Text(data.child("VAR-NAME")) == "RAM" ? 0 : 1;
      // A variable without a commented or element index parses as 0.
      m.Index = static_cast<std::uint16_t>(ParseHexText(CanopenIndexText(data)) & 0xFFFF);
      const std::uint32_t length = ParseHexText(Latin1Text(data.child("VAR-BITLENGTH")));
      // A missing VAR-BITLENGTH parses as 0 and fails here. Any failure returns before out is
      // assigned, so out keeps its previous records.
      if (length < 1 || length > kMaxPdoBits)
        return {2, "TPDO" + std::to_string(k + 1) + ": a variable of " + std::to_string(length) + " bits"};
      bits += length;
      // The sum runs per TPDO: 32+32 passes, and a following 8-bit variable fails the load.
      if (bits > kMaxPdoBits)
        return {2, "TPDO" + std::to_string(k + 1) + ": the variables take more than 64 bits"};
      m.Length = static_cast<std::uint8_t>(length);
      pdo.AddMapEntry(m);
    }
    pdos.push_back(std::move(pdo));
  }
  out = std::move(pdos);
  return result;
}

}  // namespace xmlproject
