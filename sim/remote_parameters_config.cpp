/*
 * Reads the [remote_parameters] keys into a RemoteParameterSim, one key per ReadRemoteParameterKey
 * call, returning an error text or "". SplitTokens breaks a param value into key=value tokens;
 * each token is checked and stored in a Param. The Param is appended to params only after its
 * cross-checks pass. Appending in file order is what numbers the rows, because Menu() lists the
 * params of one menu code in that order. The count, announce.MENU and refuse_sizes keys set the
 * table-wide fields that the 0x40 answers use.
 */
#include "sim/remote_parameters_config.h"

#include <algorithm>
#include <iterator>

#include "sim/text_values.h"

namespace sim {

namespace {

// Six menu codes times 256 rows, checked against the total before each new param; a single menu is
// not limited on its own.
constexpr std::size_t kMaxRemoteParams = 6 * 256;

bool RemoteMenuCode(std::uint32_t code) { return code <= 3 || code == 129 || code == 131; }

// "key=value" tokens separated by blanks; a value may be in double quotes.
bool SplitTokens(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
  // Example: name="MAX SPEED" code=170 gives (name, MAX SPEED) and (code, 170). Quotes keep blanks
  // inside a value and have no escape, and text right after a closing quote starts the next token.
  // "foo bar=1" fails because the key would contain a blank.
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    const std::size_t equals = text.find('=', i);
    if (equals == std::string::npos) return false;
    std::string key = text.substr(i, equals - i);
    if (key.empty() || key.find(' ') != std::string::npos) return false;
    i = equals + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string::npos) return false;
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const std::size_t end = text.find_first_of(" \t", i);
      value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? text.size() : end;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

std::string ReadParam(const std::string& value, RemoteParameterSim& into) {
  if (into.params.size() >= kMaxRemoteParams) return "too many parameters";
  std::vector<std::pair<std::string, std::string>> tokens;
  if (!SplitTokens(value, tokens)) return "param is key=value pairs";
  RemoteParameterSim::Param p;
  bool menuGiven = false, storedGiven = false;
  for (const auto& [key, text] : tokens) {
    if (key == "name") {
      if (text.size() > 16) return "name longer than 16 characters";
      p.name = text;
      continue;
    }
    if (key == "texts") {
      // Example: texts=10/11/12 gives codes {10, 11, 12}, the text codes of values 0, 1 and 2. A
      // second texts= appends to the list instead of replacing it.
      std::size_t from = 0;
      while (from <= text.size()) {
        const std::size_t slash = text.find('/', from);
        const auto code = ParseUnsigned(text.substr(from, slash == std::string::npos ? std::string::npos : slash - from), 255);
        if (!code) return "texts is codes separated by /";
        p.textCodes.push_back(static_cast<std::uint8_t>(*code));
        if (slash == std::string::npos) break;
        from = slash + 1;
      }
      continue;
    }
    if (key == "refuse_file") {
      const auto yes = ParseYesNo(text);
      if (!yes) return "refuse_file is yes or no";
      p.refuseFile = *yes;
      continue;
    }
    static const char* const kNumberKeys[] = {"menu",  "code",  "kind",   "class", "unit", "scale", "descriptor",
                                              "value", "stored", "second", "third", "max",  "min",
                                              "marker"};
    if (std::find(std::begin(kNumberKeys), std::end(kNumberKeys), key) == std::end(kNumberKeys))
      return "unknown param key " + key;
    // Every other key takes a byte, except scale, which takes 16 bits; a repeated key overwrites
    // the earlier value.
    const auto number = ParseUnsigned(text, key == "scale" ? 0xFFFF : 0xFF);
    if (!number) return key + " '" + text + "' is not a number in range";
    const auto byte = static_cast<std::uint8_t>(*number);
    if (key == "menu") {
      if (!RemoteMenuCode(*number)) return "menu is 0, 1, 2, 3, 131 or 129";
      p.menu = byte;
      menuGiven = true;
    } else if (key == "code") {
      p.code = byte;
    } else if (key == "kind") {
      p.kind = byte;
    } else if (key == "class") {
      p.valueClass = byte;
    } else if (key == "unit") {
      p.unit = byte;
    } else if (key == "scale") {
      p.scale = static_cast<std::uint16_t>(*number);
    } else if (key == "descriptor") {
      p.descriptorByte = byte;
    } else if (key == "value") {
      p.value = byte;
    } else if (key == "stored") {
      p.stored = byte;
      storedGiven = true;
    } else if (key == "second") {
      p.second = byte;
    } else if (key == "third") {
      p.third = byte;
    } else if (key == "max") {
      p.maximum = byte;
    } else if (key == "min") {
      p.minimum = byte;
    } else if (key == "marker") {
      // Besides the three marker values, 0 is also accepted, and it is the default.
      if (byte != 0 && byte != 0x55 && byte != 0x66 && byte != 0x77) return "marker is 0x55, 0x66 or 0x77";
      p.marker = byte;
    } else {
      return "unknown param key " + key;
    }
  }
  // These checks run after all tokens, so token order does not matter: value=200 max=100 fails
  // whichever comes first.
  if (!menuGiven) return "param needs menu=";
  // Code 255 is what the 0x40 descriptor sends for an empty row, so no param may use it.
  if (p.code == 255) return "code 255 means no parameter";
  // Without stored=, the stored copy starts equal to value.
  if (!storedGiven) p.stored = p.value;
  if (p.maximum && p.value > *p.maximum) return "value above max";
  if (p.minimum && p.value < *p.minimum) return "value below min";
  into.params.push_back(std::move(p));
  return "";
}

}  // namespace

// A linear scan, repeated on every call, that returns indices into params.
std::vector<std::size_t> RemoteParameterSim::Menu(std::uint8_t code) const {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].menu == code) rows.push_back(i);
  return rows;
}

std::string ReadRemoteParameterKey(const std::string& key, const std::string& value, RemoteParameterSim& into) {
  if (key == "param") return ReadParam(value, into);
  if (key == "count") {
    if (value == "none") {
      // "none" leaves count as it was; countNotGiven then takes over in the replies.
      into.countNotGiven = true;
      return "";
    }
    const auto n = ParseUnsigned(value, 254);
    // Zero is rejected because the reply sends count - 1.
    if (!n || *n == 0) return "count is a number 1-254 or none";
    into.count = static_cast<std::uint8_t>(*n);
    return "";
  }
  if (key.rfind("announce.", 0) == 0) {
    // Example: announce.131 = 7 makes 0x40 FF 83 answer highest row 7, whatever rows are listed.
    const auto code = ParseUnsigned(key.substr(9), 255);
    const auto rows = ParseUnsigned(value, 255);
    if (!code || !RemoteMenuCode(*code) || !rows) return "announce.MENU = HIGHEST ROW";
    into.announced[static_cast<std::uint8_t>(*code)] = static_cast<std::uint8_t>(*rows);
    return "";
  }
  if (key == "refuse_sizes") {
    const auto yes = ParseYesNo(value);
    if (!yes) return "refuse_sizes is yes or no";
    into.refuseSizes = *yes;
    return "";
  }
  return "unknown key " + key;
}

}  // namespace sim
