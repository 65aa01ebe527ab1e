/*
 * Loads the profile file into ProfileData: a [Codes] section, then kProfileCount rows under
 * [Profiles], as many under [Access], and "[Stop]". Rows splits the size-bounded content into rows
 * and skips comments and blank rows; Reader pulls rows one at a time, checks each field and writes
 * the first failure into the caller's fault text. The sections are read in that order, each
 * continuing from the row where the previous one stopped. The output is replaced only when every
 * step succeeds.
 */
#include "foundation/profile_data.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/bounded_file.h"
#include "foundation/numbers.h"

namespace {

// Fields of a profile row, in file order.
constexpr int kProfileFields = 21;
// A row holds at most this many characters, as in every text file of the program.
constexpr std::size_t kMaxRowLength = 1999;

// The rows of the file as the program's text files are read: CR LF or LF
// ends a row; rows starting with '*' or ';', empty rows and rows of one blank
// are skipped.
class Rows {
 public:
  // content_ is declared before rows_, so it is set first and the views in rows_ point into the
  // stored string.
  explicit Rows(std::string content) : content_(std::move(content)), rows_(foundation::SplitRows(content_)) {}

  // Next row that is not skipped; false at the end of the file.
  bool Next() {
    while (next_ < rows_.size()) {
      const std::string_view row = rows_[next_++];
      // A row that is too long ends reading as if the file ended; the flag lets LoadProfileData
      // name the real cause.
      if (row.size() > kMaxRowLength) {
        tooLong_ = true;
        return false;
      }
      if (!row.empty() && (row.front() == '*' || row.front() == ';')) continue;
      if (row.empty() || row == " ") continue;
      // The row is copied, so Text stays valid while reading goes on.
      row_ = std::string(row);
      return true;
    }
    // At the end Text is empty, which the Reader takes as a missing row.
    row_.clear();
    return false;
  }
  const std::string& Text() const { return row_; }
  bool TooLong() const { return tooLong_; }

 private:
  std::string content_;
  std::vector<std::string_view> rows_;
  std::size_t next_ = 0;
  std::string row_;
  bool tooLong_ = false;
};

std::vector<std::string> SplitFields(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = row.find(';', start);
    // A trailing ";" yields a trailing empty field, so 21 fields mean exactly 20 separators.
    fields.push_back(row.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Keys and identifiers: "0x" and hexadecimal digits or decimal; a key may
// use all 32 bits.
std::optional<std::uint32_t> ParseWord(const std::string& text) { return foundation::ParseUnsigned(text); }

// A text a row may hold: no control character (NUL included) and no absurd
// length.
bool IsPlainText(std::string_view text) {
  if (text.size() > kMaxProfileTextLength) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Each byte goes to test as unsigned char, so bytes above 0x7F do not reach the classification
// functions as negative values.
bool AllOf(std::string_view text, int (*test)(int)) {
  for (char c : text)
    if (!test(static_cast<unsigned char>(c))) return false;
  return true;
}

bool IsLevel(std::int32_t value) { return value >= 0 && value <= kTopAccessLevel; }

// These columns hold two levels, one in each nibble.
bool IsNibbleColumn(int column) { return column == 7 || (column >= 12 && column <= 15); }

class Reader {
 public:
  Reader(Rows& rows, std::string& fault) : rows_(rows), fault_(fault) {}

  bool Fail(const std::string& what) {
    fault_ = what;
    return false;
  }

  bool Code(const char* key, std::string& out) {
    const std::string prefix = std::string(key) + "=";
    // The rows must come in a fixed order with nothing between them; only the prefix up to "=" is
    // compared.
    if (!ReadRow() || RowText().compare(0, prefix.size(), prefix) != 0)
      return Fail(std::string("[Codes]: the row \"") + key + "=...\" is missing or out of order");
    out = RowText().substr(prefix.size());
    return true;
  }

  bool Codes(AccessCodes& codes) {
    if (!FindSection("[Codes]")) return Fail("section [Codes] not found");
    std::string marker;
    if (!Code("MakerCode", codes.MakerCode) || !Code("TuningCode", codes.TuningCode) ||
        !Code("ServiceCode", codes.ServiceCode) || !Code("DefaultPassword", codes.DefaultPassword) ||
        !Code("MoveMarker", marker) || !Code("AccessWord", codes.AccessWord))
      return false;
    // The contents are checked only after all six rows are read, so a missing row is reported
    // before a malformed one.
    if (codes.MakerCode.size() != 6 || !AllOf(codes.MakerCode, std::isalpha))
      return Fail("[Codes]: MakerCode must be six letters");
    if (codes.TuningCode.size() != 5 || !AllOf(codes.TuningCode, std::isalpha))
      return Fail("[Codes]: TuningCode must be five letters");
    const std::string_view service(codes.ServiceCode);
    if (service.size() != 5 || !AllOf(service.substr(0, 3), std::isalpha) || !AllOf(service.substr(3), std::isdigit))
      return Fail("[Codes]: ServiceCode must be three letters and two digits");
    if (codes.DefaultPassword.empty() || !AllOf(codes.DefaultPassword, std::isalnum))
      return Fail("[Codes]: DefaultPassword must be letters and digits");
    // Eight hexadecimal digits after "0x": the four bytes in the order sent.
    const std::optional<std::uint32_t> word =
        marker.size() == 10 && marker.compare(0, 2, "0x") == 0 ? ParseWord(marker) : std::nullopt;
    if (!word) return Fail("[Codes]: MoveMarker must be 0x and eight hexadecimal digits");
    for (int i = 0; i < 4; ++i)
      codes.MoveMarker[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*word >> (24 - 8 * i));
    if (codes.AccessWord.size() != 4 || !AllOf(codes.AccessWord, std::isalnum))
      return Fail("[Codes]: AccessWord must be four letters or digits");
    // Optional last rows: any other row is left for the next section.
    if (!ReadRow()) return true;
    const std::string bootPrefix = "BootPassword=";
    if (RowText().compare(0, bootPrefix.size(), bootPrefix) == 0) {
      codes.BootPassword = RowText().substr(bootPrefix.size());
      if (codes.BootPassword.empty() || codes.BootPassword.size() > 7 || !AllOf(codes.BootPassword, std::isalnum))
        return Fail("[Codes]: BootPassword must be one to seven letters or digits");
      if (!ReadRow()) return true;
    }
    const std::string benchPrefix = "BenchServiceWords=";
    if (RowText().compare(0, benchPrefix.size(), benchPrefix) != 0) {
      // Any other row, usually "[Profiles]", is held so that the next ReadRow returns it again.
      held_ = true;
      return true;
    }
    // Two words "0x" and eight hexadecimal digits each, ";" between them.
    const std::string words = RowText().substr(benchPrefix.size());
    auto wordAt = [&words](std::size_t at) -> std::optional<std::uint32_t> {
      const std::string text = words.substr(at, 10);
      return text.size() == 10 && text.compare(0, 2, "0x") == 0 ? ParseWord(text) : std::nullopt;
    };
    // 21 characters: ten for each word and the ";" at index 10.
    const bool shaped = words.size() == 21 && words[10] == ';';
    const auto first = shaped ? wordAt(0) : std::nullopt, second = shaped ? wordAt(11) : std::nullopt;
    if (!first || !second)
      return Fail("[Codes]: BenchServiceWords must be two words of 0x and eight hexadecimal digits, \";\" between them");
    codes.BenchServiceWords = std::array<std::uint32_t, 2>{*first, *second};
    return true;
  }

  // The row after a section's rows must be the next section's name.
  bool Expect(const char* section, const char* after, int rowsRead) {
    if (!ReadRow() || RowText() != section) {
      // With no row left, RowText is empty and the fault gives the count; a row starting with "["
      // also ends the section early, while any other row is an extra row.
      if (RowText().empty() || RowText().front() == '[')
        return Fail(std::string(after) + ": " + std::to_string(rowsRead) + " rows found, " +
                    std::to_string(kProfileCount) + " needed");
      return Fail(std::string(after) + ": more than " + std::to_string(kProfileCount) + " rows");
    }
    return true;
  }

  bool ProfileRows(ProfileData& out) {
    if (!ReadRow() || RowText() != "[Profiles]") return Fail("section [Profiles] must follow [Codes]");
    for (int i = 0; i < kProfileCount; ++i) {
      // A row starting with "[" means the section ended early, after i rows.
      if (!ReadRow() || RowText().empty() || RowText().front() == '[')
        return Fail("[Profiles]: " + std::to_string(i) + " rows found, " + std::to_string(kProfileCount) +
                    " needed");
      if (!Profile(i, SplitFields(RowText()), out.ClientProfileTable[static_cast<std::size_t>(i)])) return false;
    }
    return Expect("[Access]", "[Profiles]", kProfileCount);
  }

  bool Profile(int row, const std::vector<std::string>& f, ClientProfile& p) {
    const std::string where = "[Profiles] row " + std::to_string(row);
    if (static_cast<int>(f.size()) != kProfileFields)
      return Fail(where + ": " + std::to_string(f.size()) + " fields, " + std::to_string(kProfileFields) +
                  " needed");
    // The value is parsed with ParseWord and then held to max, so 0x20000000 in field 1 fails the
    // 29-bit limit given below.
    auto word = [&](int field, std::uint32_t max, std::uint32_t& outValue) {
      const std::optional<std::uint32_t> v = ParseWord(f[static_cast<std::size_t>(field)]);
      if (!v || *v > max) return Fail(where + ", field " + std::to_string(field) + ": not a valid number");
      outValue = *v;
      return true;
    };
    auto text = [&](int field, std::string& outText) {
      outText = f[static_cast<std::size_t>(field)];
      // Only field 0, the profile name, may be empty; the other text fields need text.
      if (field != 0 && outText.empty())
        return Fail(where + ", field " + std::to_string(field) + ": empty (write NONE for none)");
      if (!IsPlainText(outText))
        return Fail(where + ", field " + std::to_string(field) + ": control characters or longer than " +
                    std::to_string(kMaxProfileTextLength) + " characters");
      return true;
    };
    std::uint32_t value = 0;
    if (!text(0, p.ProfileName)) return false;
    if (!word(1, 0x1FFFFFFF, p.RemoteRequestId) || !word(2, 0x1FFFFFFF, p.RemoteReplyId)) return false;
    if (!text(3, p.AccessTextLow) || !text(4, p.AccessText2) || !text(5, p.AccessText3) || !text(6, p.AccessText4))
      return false;
    if (!word(7, 0xFF, value)) return false;
    p.NotAvailableCode = static_cast<std::uint8_t>(value);
    // Field 8 accepts only 0 or 1.
    if (!word(8, 1, value)) return false;
    p.AcceptUserPassword = static_cast<std::uint8_t>(value);
    if (!text(9, p.Password2) || !text(10, p.Password3) || !text(11, p.Password4) || !text(12, p.SpecialPassword))
      return false;
    // Fields 13 to 18 are six keys, each allowed all 32 bits.
    for (int k = 0; k < 6; ++k)
      if (!word(13 + k, 0xFFFFFFFF, p.HandshakeKeys[static_cast<std::size_t>(k)])) return false;
    if (!text(19, p.DownloadPassword)) return false;
    if (!word(20, kTopAccessLevel, value)) return false;
    p.InitialLevel = static_cast<std::int32_t>(value);
    return true;
  }

  bool AccessRows(ProfileData& out) {
    for (int i = 0; i < kProfileCount; ++i) {
      if (!ReadRow() || RowText().empty() || RowText().front() == '[')
        return Fail("[Access]: " + std::to_string(i) + " rows found, " + std::to_string(kProfileCount) + " needed");
      const std::vector<std::string> f = SplitFields(RowText());
      const std::string where = "[Access] row " + std::to_string(i);
      if (static_cast<int>(f.size()) != kAccessColumns)
        return Fail(where + ": " + std::to_string(f.size()) + " columns, " + std::to_string(kAccessColumns) +
                    " needed");
      for (int c = 0; c < kAccessColumns; ++c) {
        const std::optional<std::uint32_t> word = ParseWord(f[static_cast<std::size_t>(c)]);
        // A text that does not parse or exceeds 0xFF becomes -1, which fails both checks below.
        const std::int32_t v = word && *word <= 0xFF ? static_cast<std::int32_t>(*word) : -1;
        // In a nibble column, 0x35 is split into 5 and 3 and each must pass IsLevel; other columns
        // hold one level.
        const bool ok = IsNibbleColumn(c) ? (v >= 0 && IsLevel(v & 0xF) && IsLevel(v >> 4)) : IsLevel(v);
        if (!ok) return Fail(where + ", column " + std::to_string(c) + ": not a level from 0 to 5");
        out.ClientAccessTable[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = v;
      }
    }
    return Expect("[Stop]", "[Access]", kProfileCount);
  }

 private:
  bool ReadRow() {
    // A held row is returned again without advancing.
    if (held_) {
      held_ = false;
      return true;
    }
    return rows_.Next();
  }
  const std::string& RowText() const { return rows_.Text(); }
  // A section search stops at "[Stop]", as in the program's other files. The
  // name must stand alone on its row.
  bool FindSection(std::string_view name) {
    // Rows before the wanted section are skipped, so text may stand before [Codes].
    while (ReadRow()) {
      if (RowText() == name) return true;
      if (RowText() == "[Stop]") return false;
    }
    return false;
  }

  Rows& rows_;
  std::string& fault_;
  bool held_ = false;  // the current row is read again by the next ReadRow
};

}  // namespace

bool LoadProfileData(const std::filesystem::path& file, ProfileData& out, std::string& fault) {
  std::string content;
  // The content is read only when it stays within kMaxProfileFileBytes; each failure result gives
  // its own fault text.
  switch (foundation::ReadBoundedFile(file, kMaxProfileFileBytes, content)) {
    case foundation::FileReadResult::kOk: break;
    case foundation::FileReadResult::kTooLarge: fault = "the file is larger than 1 MiB"; return false;
    case foundation::FileReadResult::kNotRegular: fault = "the file is not a regular file"; return false;
    case foundation::FileReadResult::kCannotOpen: fault = "the file cannot be opened"; return false;
  }
  Rows rows(std::move(content));
  ProfileData data;
  Reader reader(rows, fault);
  // Short-circuiting keeps the order, and each stage reads from the row where the previous one
  // stopped.
  const bool ok = reader.Codes(data.Codes) && reader.ProfileRows(data) && reader.AccessRows(data);
  // Rows reports a too-long row as the end of the file, which surfaces as a missing row or
  // section, so the fault is replaced with the row length.
  if (!ok && rows.TooLong()) fault = "a row is longer than 1999 characters";
  // On failure out is left untouched.
  if (ok) out = std::move(data);
  return ok;
}
