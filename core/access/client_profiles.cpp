#include "core/access/client_profiles.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "parameters/text_file.h"

ProfileData Profiles;

namespace {

// Fields of a profile row, in file order.
constexpr int kProfileFields = 21;

std::vector<std::string> SplitFields(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = row.find(';', start);
    fields.push_back(row.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

std::optional<std::uint32_t> ParseWord(const std::string& text) {
  // Keys and identifiers are written as "0x" and hexadecimal digits or in
  // decimal; a key may use all 32 bits.
  std::string_view t(text);
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : t) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      digit = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool AllOf(std::string_view text, int (*test)(int)) {
  for (char c : text)
    if (!test(static_cast<unsigned char>(c))) return false;
  return true;
}

bool IsLevel(std::int32_t value) { return value >= 0 && value <= kTopAccessLevel; }

bool IsNibbleColumn(int column) { return column == 7 || (column >= 12 && column <= 15); }

class Reader {
 public:
  explicit Reader(std::string& fault) : fault_(fault) {}

  bool Fail(const std::string& what) {
    fault_ = what;
    return false;
  }

  bool Code(const char* key, std::string& out) {
    const std::string value = DopoUguale(key);
    const std::string row = RowText();
    if (row.compare(0, std::string_view(key).size() + 1, std::string(key) + "=") != 0)
      return Fail(std::string("[Codes]: the row \"") + key + "=...\" is missing or out of order");
    out = value;
    return true;
  }

  bool Codes(AccessCodes& codes) {
    if (!FindString("[Codes]")) return Fail("section [Codes] not found");
    if (!Code("MakerCode", codes.MakerCode) || !Code("TuningCode", codes.TuningCode) ||
        !Code("ServiceCode", codes.ServiceCode) || !Code("DefaultPassword", codes.DefaultPassword))
      return false;
    if (codes.MakerCode.size() != 6 || !AllOf(codes.MakerCode, std::isalpha))
      return Fail("[Codes]: MakerCode must be six letters");
    if (codes.TuningCode.size() != 5 || !AllOf(codes.TuningCode, std::isalpha))
      return Fail("[Codes]: TuningCode must be five letters");
    const std::string_view service(codes.ServiceCode);
    if (service.size() != 5 || !AllOf(service.substr(0, 3), std::isalpha) || !AllOf(service.substr(3), std::isdigit))
      return Fail("[Codes]: ServiceCode must be three letters and two digits");
    if (codes.DefaultPassword.empty() || !AllOf(codes.DefaultPassword, std::isalnum))
      return Fail("[Codes]: DefaultPassword must be letters and digits");
    return true;
  }

  // The row after a section's rows must be the next section's name.
  bool Expect(const char* section, const char* after, int rowsRead) {
    if (!ReadRow() || RowText() != section) {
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
    auto word = [&](int field, std::uint32_t max, std::uint32_t& outValue) {
      const std::optional<std::uint32_t> v = ParseWord(f[static_cast<std::size_t>(field)]);
      if (!v || *v > max) return Fail(where + ", field " + std::to_string(field) + ": not a valid number");
      outValue = *v;
      return true;
    };
    auto text = [&](int field, std::string& outText) {
      outText = f[static_cast<std::size_t>(field)];
      if (field != 0 && outText.empty())
        return Fail(where + ", field " + std::to_string(field) + ": empty (write NONE for none)");
      return true;
    };
    std::uint32_t value = 0;
    if (!text(0, p.ProfileName)) return false;
    if (!word(1, 0x1FFFFFFF, p.RemoteRequestId) || !word(2, 0x1FFFFFFF, p.RemoteReplyId)) return false;
    if (!text(3, p.AccessTextLow) || !text(4, p.AccessText2) || !text(5, p.AccessText3) || !text(6, p.AccessText4))
      return false;
    if (!word(7, 0xFF, value)) return false;
    p.NotAvailableCode = static_cast<std::uint8_t>(value);
    if (!word(8, 1, value)) return false;
    p.AcceptUserPassword = static_cast<std::uint8_t>(value);
    if (!text(9, p.Password2) || !text(10, p.Password3) || !text(11, p.Password4) || !text(12, p.SpecialPassword))
      return false;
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
        const std::optional<std::int32_t> v = TextToInt(f[static_cast<std::size_t>(c)]);
        const bool ok = v && (IsNibbleColumn(c) ? (*v >= 0 && *v <= 0xFF && IsLevel(*v & 0xF) && IsLevel(*v >> 4))
                                                : IsLevel(*v));
        if (!ok) return Fail(where + ", column " + std::to_string(c) + ": not a level from 0 to 5");
        out.ClientAccessTable[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = *v;
      }
    }
    return Expect("[Stop]", "[Access]", kProfileCount);
  }

 private:
  std::string& fault_;
};

}  // namespace

bool LoadProfileData(const std::filesystem::path& file, ProfileData& out, std::string& fault) {
  if (ApriFileAt(file) == 0) {
    fault = "the file cannot be opened";
    return false;
  }
  ProfileData data;
  Reader reader(fault);
  const bool ok = reader.Codes(data.Codes) && reader.ProfileRows(data) && reader.AccessRows(data);
  ChiudiFile();
  if (ok) out = std::move(data);
  return ok;
}
