/*
 * Turns one row of the remote diagnostics section into fields of RemoteDiagnosticsSim.
 * ReadRemoteDiagnosticsKey picks a reader by key, and each reader returns "" when it takes the row
 * or the row's expected form as an error text. Rows are split into blank-separated words by
 * DiagnosticsWords, and numbers are checked by DiagnosticsNumbers against a per-field maximum via
 * ParseUnsigned. Item and entry rows append, so their order fixes their indexes; ram and eeprom
 * rows overwrite per address, and the other keys overwrite their fields.
 */
#include "sim/remote_diagnostics_config.h"

#include <sstream>

#include "sim/text_values.h"

namespace sim {

namespace {

// The blank-separated words of a row, each a number up to `max`.
bool DiagnosticsNumbers(const std::vector<std::string>& words, std::size_t first, std::size_t count,
                        std::uint32_t max, std::vector<std::uint32_t>& out) {
  // Only words first to first+count-1 are checked, so extra words are not rejected here. Numbers
  // are appended to out, which lets ReadItem call this twice and get n[0] to n[4].
  if (words.size() < first + count) return false;
  for (std::size_t i = first; i < first + count; ++i) {
    // On failure, out may already hold some numbers; every caller then returns an error anyway.
    const std::optional<std::uint32_t> n = ParseUnsigned(words[i], max);
    if (!n) return false;
    out.push_back(*n);
  }
  return true;
}

std::vector<std::string> DiagnosticsWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // Runs of blanks, tabs and newlines all separate words.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string ReadItem(const std::string& value, RemoteDiagnosticsSim& into) {
  constexpr const char* kForm = "item = CODE CLASS UNIT SCALE VALUE [bytes=N] [step=N] [object=N] [wave=W] [name=TEXT]";
  // The name takes the rest of the row, blanks included.
  const std::size_t namePos = value.find("name=");
  const std::vector<std::string> words = DiagnosticsWords(value.substr(0, namePos));
  std::vector<std::uint32_t> n;
  // The first four numbers are read as 16-bit values, then code, class and unit must also fit a
  // byte. VALUE may use the full 32 bits.
  if (!DiagnosticsNumbers(words, 0, 4, 0xFFFF, n) || n[0] > 0xFF || n[1] > 0xFF || n[2] > 0xFF ||
      !DiagnosticsNumbers(words, 4, 1, 0xFFFFFFFFu, n))
    return kForm;
  RemoteTesterItem item;
  item.code = static_cast<std::uint8_t>(n[0]);
  item.itemClass = static_cast<std::uint8_t>(n[1]);
  item.unit = static_cast<std::uint8_t>(n[2]);
  item.scale = static_cast<std::uint16_t>(n[3]);
  item.value = n[4];
  // Options may appear in any order, and a repeated option overwrites the earlier one.
  for (std::size_t i = 5; i < words.size(); ++i) {
    const std::size_t eq = words[i].find('=');
    // A word without '=' gets an empty key; it then has no value and is rejected with the form.
    const std::string key = words[i].substr(0, eq == std::string::npos ? 0 : eq);
    if (key == "wave") {
      std::string why;
      item.wave = ParseWaveform(std::string_view(words[i]).substr(eq + 1), &why);
      if (!item.wave) return "wave: " + why;
      continue;
    }
    const std::optional<std::uint32_t> v =
        eq == std::string::npos ? std::nullopt : ParseUnsigned(std::string_view(words[i]).substr(eq + 1));
    if (!v) return kForm;
    // A bytes value outside 1-4, or an object value above 0xFF, falls through to the error.
    if (key == "bytes" && *v >= 1 && *v <= 4)
      item.bytes = static_cast<std::uint8_t>(*v);
    else if (key == "step")
      item.step = *v;
    else if (key == "object" && *v <= 0xFF)
      item.object = static_cast<std::uint8_t>(*v);
    else
      return kForm;
  }
  // The offset 5 skips "name=", and the rest of the row is trimmed.
  if (namePos != std::string::npos) item.name = std::string(Trim(value.substr(namePos + 5)));
  // At most 256 items are accepted, so every item index fits a byte.
  if (into.items.size() >= 256) return "at most 256 items";
  into.items.push_back(item);
  return "";
}

std::string ReadEntry(const std::string& value, RemoteDiagnosticsSim& into) {
  const std::vector<std::string> words = DiagnosticsWords(value);
  std::vector<std::uint32_t> n;
  // A leading minus on the temperature is stripped and remembered, so the number check sees only
  // digits. The magnitude may then be 128 when negative and 127 otherwise, giving -128 to 127;
  // "-40" is stored as -40.
  const bool negative = words.size() == 4 && !words[2].empty() && words[2][0] == '-';
  std::vector<std::string> unsignedWords = words;
  if (negative) unsignedWords[2] = words[2].substr(1);
  if (words.size() != 4 || !DiagnosticsNumbers(unsignedWords, 0, 4, 0xFFFF, n) || n[0] > 0xFF || n[1] > 0xFF ||
      n[2] > (negative ? 128u : 127u))
    return "entry = CODE REPETITIONS TEMPERATURE HOUR (temperature -128..127)";
  if (into.logbook.size() >= RemoteDiagnosticsSim::kLogbookEntries) return "at most 50 entries";
  const int temperature = negative ? -static_cast<int>(n[2]) : static_cast<int>(n[2]);
  into.logbook.push_back({static_cast<std::uint8_t>(n[0]), static_cast<std::uint8_t>(n[1]),
                          static_cast<std::int8_t>(temperature), static_cast<std::uint16_t>(n[3])});
  return "";
}

// A second row for the same address replaces the first.
std::string ReadCell(const std::string& key, const std::string& value, std::map<std::uint16_t, std::uint16_t>& into) {
  std::vector<std::uint32_t> n;
  const std::vector<std::string> words = DiagnosticsWords(value);
  if (words.size() != 2 || !DiagnosticsNumbers(words, 0, 2, 0xFFFF, n)) return key + " = ADDRESS WORD (16-bit)";
  into[static_cast<std::uint16_t>(n[0])] = static_cast<std::uint16_t>(n[1]);
  return "";
}

// Exactly count byte values are required; callers replace this text with their own form.
std::string ReadBytes(const std::string& value, std::size_t count, std::vector<std::uint32_t>& n) {
  const std::vector<std::string> words = DiagnosticsWords(value);
  if (words.size() != count || !DiagnosticsNumbers(words, 0, count, 0xFF, n)) return "bytes expected";
  return "";
}

}  // namespace

std::string ReadRemoteDiagnosticsKey(const std::string& key, const std::string& value, RemoteDiagnosticsSim& into) {
  if (key == "item") return ReadItem(value, into);
  if (key == "entry") return ReadEntry(value, into);
  if (key == "ram") return ReadCell(key, value, into.ram);
  if (key == "eeprom") return ReadCell(key, value, into.eeprom);
  std::vector<std::uint32_t> n;
  if (key == "accelerator") {
    // TYPE comes first, then the four limits in slot order: forward max, forward min, backward
    // max, backward min.
    if (!ReadBytes(value, 5, n).empty()) return "accelerator = TYPE FMAX FMIN BMAX BMIN (bytes)";
    into.acceleratorType = static_cast<std::uint8_t>(n[0]);
    for (std::size_t i = 0; i < 4; ++i) into.accelerator[i] = static_cast<std::uint8_t>(n[i + 1]);
    return "";
  }
  if (key == "acquired") {
    if (!ReadBytes(value, 4, n).empty()) return "acquired = FMAX FMIN BMAX BMIN (bytes)";
    for (std::size_t i = 0; i < 4; ++i) into.acquired[i] = static_cast<std::uint8_t>(n[i]);
    return "";
  }
  if (key == "motor") {
    std::vector<std::string> words = DiagnosticsWords(value);
    // A wave is recognised only as the last word, and it is removed before the numbers are
    // checked.
    if (!words.empty() && words.back().starts_with("wave=")) {
      std::string why;
      into.motorWave = ParseWaveform(std::string_view(words.back()).substr(5), &why);
      if (!into.motorWave) return "motor: wave: " + why;
      words.pop_back();
    }
    // "motor = 7 5" sets value 7 and 5 steps. "motor = 7" leaves motorSteps as it was, 3 by
    // default.
    if (words.empty() || words.size() > 2 || !DiagnosticsNumbers(words, 0, 1, 0xFF, n) ||
        (words.size() == 2 && !DiagnosticsNumbers(words, 1, 1, 1000, n)))
      return "motor = VALUE [STEPS] [wave=W] (a byte, at most 1000 steps)";
    into.motorValue = static_cast<std::uint8_t>(n[0]);
    if (n.size() == 2) into.motorSteps = n[1];
    return "";
  }
  if (key == "default_table") {
    const std::vector<std::string> words = DiagnosticsWords(value);
    if (words.size() != 6 || !DiagnosticsNumbers(words, 0, 6, 0xFFFF, n))
      return "default_table = START WORDS PAR4 PAR2 PARW PARP2 (16-bit)";
    // The six 16-bit layout values are copied into the fixed array that LayoutItem indexes 0-5.
    std::array<std::uint32_t, 6> layout{};
    for (std::size_t i = 0; i < 6; ++i) layout[i] = n[i];
    into.defaultTable = layout;
    return "";
  }
  // An unrecognised key is an error.
  return "unknown key " + key;
}

}  // namespace sim
