/*
 * Turns a module description text into eleven sections of components, then packs and decodes
 * frames with them. Load splits the text into rows of semicolon-separated first words, finds each
 * section by its bracketed header and reads the rows below it into a TAG_PDO through SectionReader
 * and ReadComponent. GetBufferPdo builds a transmit section's eight-byte frame from its
 * components' Value fields with PackedField. Receive and ReceiveSection pull fields out of a
 * received frame with DecodedField. Values and counters live in Sections and these calls change
 * them, so each call starts from the state the previous one left.
 */
#include "core/can/module_description.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>

#include "foundation/bounded_file.h"
#include "foundation/numbers.h"

namespace {

// The position is the section index: 0-3 transmit, 4-9 receive, 10 buttons; Load and SectionHeader
// index Sections by it.
constexpr std::array<std::string_view, kModuleSections> kHeaders{
    "[PDO1TX]", "[PDO2TX]", "[PDO3TX]", "[PDO4TX]", "[PDO1RX]", "[PDO2RX]",
    "[PDO3RX]", "[PDO4RX]", "[PDO5RX]", "[PDO6RX]", "[BUTTON]"};
// Read in this order; the button section first.
constexpr std::array<int, kModuleSections> kReadOrder{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// A row whose first field is exactly one of these is a component; any other first field is tried
// as ID, TRANSMIT or NAME, and otherwise ignored.
constexpr std::array<std::string_view, 10> kKinds{"TVRWHEEL", "STUFFING_BIT", "TCHECKBOX", "TVRNUMEDIT", "TBUTTON",
                                                  "TLABEL",   "TANALOGMETER", "TVRSCOPE",  "TCOUNTERPDO", "TCRC2E2"};
// Largest magnitude Real accepts for a scale or offset.
constexpr double kLimit = 1e9;

// line counts every row of the text from 1, skipped ones included, so error texts point at the
// file's own line.
struct Row {
  int line = 0;
  std::vector<std::string> fields;  // each reduced to its first word
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Leading blanks are dropped and everything from the next blank on is cut: "  12 bits" gives "12",
// and an all-blank field gives "".
std::string FirstWord(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && Blank(field[i])) ++i;
  std::size_t end = i;
  while (end < field.size() && !Blank(field[end])) ++end;
  return std::string(field.substr(i, end - i));
}

std::vector<Row> Rows(std::string_view text) {
  std::vector<Row> rows;
  int line = 0;
  for (std::string_view r : foundation::SplitRows(text)) {
    ++line;
    std::size_t first = 0;
    while (first < r.size() && Blank(r[first])) ++first;
    // A row whose first non-blank character is '*' or ';' is a comment and is skipped, as is a
    // blank row; both still advance line.
    if (first == r.size() || r[first] == '*' || r[first] == ';') continue;
    Row row;
    row.line = line;
    std::size_t start = 0;
    for (;;) {
      const std::size_t sep = r.find(';', start);
      // With no further ';' the rest of the row is the last field, so a trailing ';' adds an empty
      // field: "ID; 385 ;" gives "ID", "385" and "".
      row.fields.push_back(FirstWord(r.substr(start, sep == std::string_view::npos ? sep : sep - start)));
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A decimal integer; beyond 32 bits it saturates.
std::optional<std::int64_t> Integer(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // An empty text or a lone sign is no number; any non-digit after the sign refuses the whole
  // text, so hex fails.
  if (i == text.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Capping at 2^40 keeps v * 10 from overflowing however many digits follow; the cap already
    // lies past the 32-bit range, so "99999999999" still clamps to 2147483647.
    v = std::min<std::int64_t>(v * 10 + (text[i] - '0'), std::int64_t{1} << 40);
  }
  v = negative ? -v : v;
  return std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}

// A decimal fraction with "." or "," as separator.
std::optional<double> Fraction(std::string text) {
  if (text.empty()) return std::nullopt;
  for (char& c : text)
    if (c == ',') c = '.';
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod must consume the whole text, and infinite or NaN results are refused; "1,5" reads as
  // 1.5.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Characters 2 and 3 are read as two hex digits, so "0x12" gives 18; a text shorter than four
// characters gives 0, and a character that is not a hex digit counts as 0.
std::uint8_t DataIdentifier(const std::string& text) {
  if (text.size() < 4) return 0;
  const auto hi = foundation::HexDigit(text[2]);
  const auto lo = foundation::HexDigit(text[3]);
  return static_cast<std::uint8_t>((hi ? *hi : 0) * 16 + (lo ? *lo : 0));
}

// The ±9.2e18 bounds lie just inside the int64 range, so every value that reaches the cast fits;
// NaN gives 0.
std::int64_t Saturated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Mask(4) is 0xF; 64 or more gives all ones, since a 64-bit shift by 64 is undefined.
std::uint64_t Mask(std::int32_t bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

// Holds references only, so it must not outlive the path and row it was built from; Load makes one
// per row.
class SectionReader {
 public:
  SectionReader(const std::filesystem::path& file, const Row& row) : file_(file), row_(row) {}
  const std::string& Field(std::size_t n) const {
    static const std::string empty;
    // A field past the row's end reads as "", which Integer and Fraction refuse.
    return n < row_.fields.size() ? row_.fields[n] : empty;
  }
  // Bounds are inclusive; on failure *error is set and *out is left as it was.
  bool Int(std::size_t n, std::int64_t low, std::int64_t high, std::int64_t* out, std::string* error) const {
    const auto v = Integer(Field(n));
    if (!v || *v < low || *v > high) return Fail(n, "is not a whole number from " + std::to_string(low) + " to " +
                                                        std::to_string(high), error);
    *out = *v;
    return true;
  }
  bool Real(std::size_t n, double* out, std::string* error) const {
    const auto v = Fraction(Field(n));
    if (!v || std::fabs(*v) > kLimit) return Fail(n, "is not a number within +-1e9", error);
    *out = *v;
    return true;
  }
  // Fields count from 0, the kind or key being field 0. Returns false, so a caller can return its
  // result directly.
  bool Fail(std::size_t n, const std::string& why, std::string* error) const {
    *error = file_.filename().string() + ", line " + std::to_string(row_.line) + ": field " + std::to_string(n) +
             " (\"" + Field(n) + "\") " + why;
    return false;
  }

 private:
  const std::filesystem::path& file_;
  const Row& row_;
};

// Field 0 is the kind, field 1 the caption. TBUTTON takes an identifier up to 0x7FF in field 2 and
// eight bytes in fields 3-10; TCRC2E2 takes sixteen data identifiers in fields 2-17; the rest take
// position, length, min, max, scale, offset, unit and "sign" in fields 2-9. A refused field
// returns before the section changes.
bool ReadComponent(const SectionReader& r, TAG_PDO& section, std::string* error) {
  TAG_COMPONENTE c;
  c.Kind = r.Field(0);
  c.Caption = r.Field(1);
  std::int64_t v = 0;
  if (c.Kind == "TBUTTON") {
    if (!r.Int(2, 0, 0x7FF, &v, error)) return false;
    c.Button.identifier = static_cast<std::uint32_t>(v);
    c.Button.kind = 0;
    c.Button.length = 8;
    for (std::size_t i = 0; i < 8; ++i) {
      if (!r.Int(3 + i, 0, 255, &v, error)) return false;
      c.Button.data[i] = static_cast<std::uint8_t>(v);
    }
  } else if (c.Kind == "TCRC2E2") {
    // These fields are never refused: a short or malformed identifier becomes 0.
    for (std::size_t i = 0; i < 16; ++i) section.E2e.DataIDList[i] = DataIdentifier(r.Field(2 + i));
    InitE2EConfig(section.E2e);
    section.E2eFlag = 1;
  } else {
    std::int64_t pos = 0, len = 0, min = 0, max = 0;
    if (!r.Int(2, 0, 63, &pos, error) || !r.Int(3, 1, 32, &len, error)) return false;
    // Position 32 with length 32 ends on bit 63 and passes; position 40 with length 32 would reach
    // bit 71.
    if (pos + len > 64) return r.Fail(3, "ends past bit 63", error);
    // Integer already clamps to 32 bits, so only text that is not a decimal integer fails here.
    if (!r.Int(4, INT32_MIN, INT32_MAX, &min, error) || !r.Int(5, INT32_MIN, INT32_MAX, &max, error)) return false;
    if (!r.Real(6, &c.Scale, error) || !r.Real(7, &c.Offset, error)) return false;
    c.BitPosition = static_cast<std::int32_t>(pos);
    c.BitLength = static_cast<std::int32_t>(len);
    c.Min = static_cast<std::int32_t>(min);
    c.Max = static_cast<std::int32_t>(max);
    c.Unit = r.Field(8);
    // Any text but exactly "sign", an empty field included, leaves the field unsigned.
    c.Signed = r.Field(9) == "sign" ? 1 : 0;
  }
  section.Components.push_back(std::move(c));
  // ComponentCount stays equal to Components.size(); Load compares it with kMaxModuleComponents.
  ++section.ComponentCount;
  return true;
}

}  // namespace

// An index outside 0-10 gives an empty view.
std::string_view SectionHeader(int index) {
  return index >= 0 && index < kModuleSections ? kHeaders[static_cast<std::size_t>(index)] : std::string_view{};
}

// The offset is removed and the result truncated; a nonzero scale then divides it, adding half a
// scale first so halves round away from zero for a positive scale. Example: value 10, offset 0,
// scale 0.5: raw 10, (10 + 0.25) / 0.5 = 20.5, truncated to 20; at position 8, length 8 it packs
// as 0x1400.
std::uint64_t PackedField(const TAG_COMPONENTE& c, double value) {
  std::int64_t raw = Saturated(std::trunc(value - c.Offset));
  if (c.Scale != 0) {
    const double r = static_cast<double>(raw);
    raw = Saturated(std::trunc(raw > 0 ? (r + c.Scale / 2) / c.Scale : (r - c.Scale / 2) / c.Scale));
  }
  // A component with the default length 0 or a bad position adds nothing.
  if (c.BitPosition < 0 || c.BitPosition > 63 || c.BitLength < 1) return 0;
  // A negative raw keeps its two's-complement bits and the mask cuts them, so -1 in a 4-bit field
  // at position 0 packs as 0xF.
  return (static_cast<std::uint64_t>(raw) << c.BitPosition) & (Mask(c.BitLength) << c.BitPosition);
}

std::int64_t DecodedField(const TAG_COMPONENTE& c, std::uint64_t payload) {
  if (c.BitPosition < 0 || c.BitPosition > 63 || c.BitLength < 1 || c.BitLength > 32) return 0;
  std::int64_t v = static_cast<std::int64_t>((payload >> c.BitPosition) & Mask(c.BitLength));
  v = Saturated(std::trunc(static_cast<double>(v) + c.Offset));
  // The sign is tested after the offset, as the modules have always been read.
  if (c.Signed && ((static_cast<std::uint64_t>(v) >> (c.BitLength - 1)) & 1)) v -= std::int64_t{1} << c.BitLength;
  return v;
}

ModuleDescription::LoadResult ModuleDescription::Load(const std::filesystem::path& file) {
  LoadResult result;
  std::string text;
  // An unreadable or oversized file returns opened false with Sections untouched.
  if (foundation::ReadBoundedFile(file, kMaxModuleFileBytes, text) != foundation::FileReadResult::kOk) return result;
  result.opened = true;
  const std::vector<Row> rows = Rows(text);
  // Every load starts afresh: names, identifiers, intervals, counters.
  for (int i = 0; i < kModuleSections; ++i) Sections[static_cast<std::size_t>(i)] = TAG_PDO{};
  // The button section comes first, so an error there returns before any PDO section is read. Each
  // header is searched from the first row, in any field, so section order in the file does not
  // matter.
  for (int index : kReadOrder) {
    TAG_PDO& section = Sections[static_cast<std::size_t>(index)];
    const std::string_view header = kHeaders[static_cast<std::size_t>(index)];
    std::size_t at = 0;
    while (at < rows.size() && !std::any_of(rows[at].fields.begin(), rows[at].fields.end(), [&](const std::string& f) {
             return f.find(header) != std::string::npos;
           }))
      ++at;
    if (at == rows.size()) continue;
    section.Name = std::string(header);
    section.Components.reserve(kMaxModuleComponents);
    // The section ends at the first row whose first field contains '[' or at the end of the text.
    for (++at; at < rows.size(); ++at) {
      const Row& row = rows[at];
      const SectionReader reader(file, row);
      const std::string& key = reader.Field(0);
      if (key.find('[') != std::string::npos) break;
      if (std::find(kKinds.begin(), kKinds.end(), key) != kKinds.end()) {
        // Components past kMaxModuleComponents are skipped without an error.
        if (section.ComponentCount < kMaxModuleComponents && !ReadComponent(reader, section, &result.error)) break;
        continue;
      }
      std::int64_t v = 0;
      if (key == "ID") {
        // An empty ID leaves IdGiven 0, so GetBufferPdo and Receive pass the section by.
        if (reader.Field(1).empty()) continue;
        if (!reader.Int(1, 0, 0x7FF, &v, &result.error)) break;
        section.Identifier = static_cast<std::uint32_t>(v);
        section.IdGiven = 1;
      } else if (key == "TRANSMIT") {
        if (!reader.Int(1, 0, 60000, &v, &result.error)) break;
        section.Transmit = static_cast<std::uint32_t>(v);
      } else if (key == "NAME") {
        section.Name = reader.Field(1);
      }
    }
    // Sections later in kReadOrder stay as reset above.
    if (!result.error.empty()) {
      section = TAG_PDO{};
      return result;
    }
    section.Loaded = 1;
  }
  return result;
}

// Bit i stands for Sections[i]: PDO1TX and PDO2RX loaded give 0x21; the button section is bit 10.
std::uint32_t ModuleDescription::GetEnabledPdo() const {
  std::uint32_t mask = 0;
  for (int i = 0; i < kModuleSections; ++i)
    if (Sections[static_cast<std::size_t>(i)].Loaded) mask |= 1u << i;
  return mask;
}

// Names, identifiers and component values stay until the next Load.
void ModuleDescription::ResetEnabledPdo() {
  for (TAG_PDO& s : Sections) s.Loaded = 0;
}

std::uint32_t ModuleDescription::GetPdoTransmit(int section) const {
  if (section < 0 || section >= kModuleSections) return 0;
  return Sections[static_cast<std::size_t>(section)].Transmit;
}

// Transmit sections 0-3 only. Fields are OR-ed together, so overlapping fields merge bits; each
// call changes component state and yields the next frame.
bool ModuleDescription::GetBufferPdo(int index, CanFrame& frame) {
  if (index < 0 || index > 3) return false;
  TAG_PDO& section = Sections[static_cast<std::size_t>(index)];
  if (!section.Loaded || !section.IdGiven) return false;
  std::uint64_t payload = 0;
  for (TAG_COMPONENTE& c : section.Components) {
    if (!c.HasControl()) continue;
    double value = 0;
    if (c.Kind == "TCHECKBOX" || c.Kind == "TVRWHEEL") {
      value = c.Value;
    } else if (c.Kind == "STUFFING_BIT") {
      // Flips on each call, so from Value 0 its frames carry 1, 0, 1, ...
      c.Value = c.Value != 0 ? 0 : 1;
      value = c.Value;
    } else if (c.Kind == "TVRNUMEDIT") {
      value = std::trunc(c.Value);
    } else if (c.Kind == "TCOUNTERPDO") {
      // The counter advances but adds no payload bits; from 0 with Max 3 it runs 1, 2, 3, 0.
      if (++c.Count > c.Max) c.Count = 0;
      continue;
    } else {
      continue;
    }
    payload |= PackedField(c, value);
  }
  frame = CanFrame{};
  frame.identifier = section.Identifier;
  frame.kind = 0;
  frame.length = 8;
  // Little-endian: payload bits 0-7 go to data[0], bits 56-63 to data[7].
  for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(payload >> (8 * i));
  if (section.E2eFlag) Protect(section.E2e, frame.data);
  return true;
}

// A frame matching several receive sections is decoded into each, in section order, and each
// counts it.
std::vector<ShownValue> ModuleDescription::Receive(const CanFrame& frame) {
  std::vector<ShownValue> shown;
  for (int index = 4; index < kModuleSections; ++index) {
    const TAG_PDO& section = Sections[static_cast<std::size_t>(index)];
    if (!section.Loaded || !section.IdGiven || section.Identifier != frame.identifier) continue;
    std::vector<ShownValue> more = ReceiveSection(index, frame, true);
    shown.insert(shown.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return shown;
}

namespace {

// One more frame for a counter: it restarts at 0 past its max.
std::int64_t NextCount(std::int64_t count, std::int32_t max, std::uint64_t frames) {
  // A negative max has no period; the count is 0.
  if (max < 0) return 0;
  const auto period = static_cast<std::uint64_t>(max) + 1;
  const auto from = count < 0 || count > max ? period - 1 : static_cast<std::uint64_t>(count);
  return static_cast<std::int64_t>((from + frames % period) % period);
}

}  // namespace

void ModuleDescription::AdvanceCounters(int index, std::uint64_t frames, std::vector<ShownValue>& shown) {
  if (index < 4 || index >= kModuleSections || frames == 0) return;
  TAG_PDO& section = Sections[static_cast<std::size_t>(index)];
  for (std::size_t k = 0; k < section.Components.size(); ++k) {
    TAG_COMPONENTE& c = section.Components[k];
    // The walk ends at the first TCRC2E2 component; components listed after it are not visited, as
    // in ReceiveSection.
    if (!c.HasControl()) break;
    if (c.Kind != "TCOUNTERPDO") continue;
    c.Count = NextCount(c.Count, c.Max, frames);
    ShownValue s;
    s.section = index;
    s.component = static_cast<int>(k);
    s.value = c.Count;
    s.text = std::to_string(c.Count);
    shown.push_back(std::move(s));
  }
}

// Each component before the first TCRC2E2 yields at most one ShownValue: a counter its count,
// TCHECKBOX bit 0, TLABEL text, TANALOGMETER and TVRSCOPE a scaled value; other kinds yield none.
std::vector<ShownValue> ModuleDescription::ReceiveSection(int index, const CanFrame& frame, bool countFrame) {
  std::vector<ShownValue> shown;
  if (index < 4 || index >= kModuleSections) return shown;
  TAG_PDO& section = Sections[static_cast<std::size_t>(index)];
  if (!section.Loaded) return shown;
  std::uint64_t payload = 0;
  // A length above 8 reads eight bytes; bytes past the length stay 0.
  const int length = frame.length > 8 ? 8 : frame.length;
  for (int i = 0; i < length; ++i) payload |= static_cast<std::uint64_t>(frame.data[i]) << (8 * i);
  for (std::size_t k = 0; k < section.Components.size(); ++k) {
    TAG_COMPONENTE& c = section.Components[k];
    if (!c.HasControl()) break;
    ShownValue s;
    s.section = index;
    s.component = static_cast<int>(k);
    if (c.Kind == "TCOUNTERPDO") {
      // With countFrame false the counter is neither advanced nor shown.
      if (!countFrame) continue;
      c.Count = NextCount(c.Count, c.Max, 1);
      s.value = c.Count;
      s.text = std::to_string(c.Count);
      shown.push_back(std::move(s));
      continue;
    }
    if (c.Kind == "TBUTTON") continue;
    s.value = DecodedField(c, payload);
    const double v = static_cast<double>(s.value);
    if (c.Kind == "TCHECKBOX") {
      s.shown = static_cast<double>(s.value & 1);
    } else if (c.Kind == "TLABEL") {
      if (c.Scale == 0) {
        s.text = std::to_string(s.value) + c.Unit;
      } else {
        char text[40];
        // %.15g prints 250 * 0.1 as "25", so with unit "V" the label reads "25V".
        std::snprintf(text, sizeof text, "%.15g", v * c.Scale);
        s.text = text + c.Unit;
      }
    } else if (c.Kind == "TANALOGMETER") {
      s.shown = c.Scale != 0 ? v * c.Scale : v;
    } else if (c.Kind == "TVRSCOPE") {
      // The scaled value is truncated toward zero; scale 0 shows the decoded value itself.
      s.shown = c.Scale != 0 ? std::trunc(v * c.Scale) : v;
    } else {
      continue;
    }
    shown.push_back(std::move(s));
  }
  return shown;
}
