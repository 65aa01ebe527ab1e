/*
 * Parses the [parameters] section of a controller description into a ParameterDictionary one key
 * at a time, and checks the finished dictionary as a whole. ReadParameterKey appends menus and
 * value texts, sets the store delay, or adds parameters, either parsed from one param line by
 * ReadParam or made in bulk by GenerateParameters. Each reader returns an empty string on success
 * or a message saying what is wrong. A param line is split by Tokens into space-separated tokens
 * with quoted runs kept whole, and comma lists go through NumberList. CheckParameterDictionary
 * judges what ReadParam cannot: duplicate objects, the reserved object range and limits that
 * depend on the kind.
 */
#include "sim/parameter_dictionary.h"

#include <set>

#include "sim/text_values.h"

namespace sim {

namespace {

// Caps names, menu and value texts, and the number of enum codes; the error messages below spell
// out 255, so they must change with it.
constexpr std::size_t kMaxText = 255;
// Caps the total number of parameters; both ReadParam and generate check it against the list
// already read.
constexpr std::size_t kMaxParameters = 4000;
constexpr std::size_t kMaxTableLength = 255;
constexpr int kMaxStoreMilliseconds = 60000;

// "a b=1 name=\"X Y\"" -> tokens, a quoted part kept whole (without quotes).
std::vector<std::string> Tokens(std::string_view text, std::string* error) {
  std::vector<std::string> tokens;
  std::string current;
  // `any` marks that a token has begun, so runs of spaces give no token while an empty quoted pair
  // does: `a "" b` gives "a", "" and "b".
  bool quoted = false, any = false;
  for (char c : text) {
    // A quote may sit mid-token and is dropped, so name="X Y" becomes the single token name=X Y.
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) tokens.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  // The tokens are still returned, but ReadParam checks the error first and discards them.
  if (quoted) *error = "a text without its closing quote";
  if (any) tokens.push_back(current);
  return tokens;
}

// An empty text gives an empty list, which enum rejects and table accepts; a trailing comma ends
// the loop, so "1," gives [1]. Any piece that fails to parse fails the whole list.
std::optional<std::vector<std::uint32_t>> NumberList(std::string_view text, std::uint32_t max) {
  std::vector<std::uint32_t> values;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // When no comma is left, substr(0, npos) takes the rest of the text.
    const auto v = ParseUnsigned(Trim(text.substr(0, comma)), max);
    if (!v) return std::nullopt;
    values.push_back(*v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return values;
}

std::string ReadParam(const std::string& value, ParameterDictionary& into) {
  std::string error;
  const std::vector<std::string> tokens = Tokens(value, &error);
  if (!error.empty()) return error;
  if (tokens.empty()) return "expected an object and its keys";
  SimParameter p;
  // Only an upper bound here; CheckParameterDictionary rejects objects below 0x2000.
  const auto object = ParseUnsigned(tokens[0], 0xFFFF);
  if (!object) return "expected an object such as 0x4001 first";
  p.object = static_cast<std::uint16_t>(*object);
  // These record explicit keys, so derived limits do not override a given max, and the value range
  // check runs only when both were given.
  bool maxGiven = false;
  bool valueGiven = false;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    const std::size_t equals = token.find('=');
    const std::string key = token.substr(0, equals);
    const std::string v = equals == std::string::npos ? std::string() : token.substr(equals + 1);
    auto number = [&](auto& out, std::uint32_t max) -> bool {
      const auto n = ParseUnsigned(v, max);
      if (!n) return false;
      // Casts into the field's own type, so one lambda serves 8-, 16- and 32-bit fields.
      out = static_cast<std::remove_reference_t<decltype(out)>>(*n);
      return true;
    };
    bool ok = true;
    // A key given twice keeps its last value; the flag keys take no value, and any text after
    // their '=' is ignored.
    if (key == "menu") ok = number(p.menu, 0xFF);
    else if (key == "kind") ok = number(p.kind, 10);
    else if (key == "code") ok = number(p.code, 0xFF);
    else if (key == "class") ok = number(p.valueClass, 0xFF);
    else if (key == "unit") ok = number(p.unit, 0xFF);
    else if (key == "scale") ok = number(p.scale, 0xFFFF);
    else if (key == "min") ok = number(p.min, 0xFFFF);
    else if (key == "max") ok = maxGiven = number(p.max, 0xFFFF);
    else if (key == "value") ok = valueGiven = number(p.value, 0xFFFF);
    else if (key == "default") ok = number(p.defaultValue, 0xFFFF);
    else if (key == "acquire") ok = number(p.acquire, 0xFF);
    else if (key == "config") ok = number(p.configuration, 0xFFFFFFFF);
    else if (key == "table_max") ok = number(p.tableMax, 0xFFFF);
    else if (key == "name") {
      if (v.size() > kMaxText) return "name longer than 255 characters";
      p.name = v;
    } else if (key == "enum") {
      const auto codes = NumberList(v, 0xFF);
      if (!codes || codes->empty() || codes->size() > kMaxText) return "enum: expected 1 to 255 value codes 0-255";
      // Cleared so a repeated enum= replaces the codes instead of appending to them.
      p.enumCodes.clear();
      for (std::uint32_t c : *codes) p.enumCodes += static_cast<char>(c);
    } else if (key == "table") {
      const auto values = NumberList(v, 0xFFFF);
      if (!values || values->size() > kMaxTableLength) return "table: expected up to 255 values 0-65535";
      p.table.assign(values->begin(), values->end());
    } else if (key == "hidden") p.hidden = true;
    else if (key == "not_saved") p.notSaved = true;
    else if (key == "read_only") p.readOnly = true;
    else if (key == "no_file") p.noFile = true;
    else if (key == "live") p.live = true;
    else return "unknown parameter key \"" + key + "\"";
    if (!ok) return "bad value for \"" + key + "\"";
  }
  // A controller names every parameter it describes.
  if (p.name.empty()) p.name = "PARAMETER " + std::to_string(p.object);
  // A table's max is always its length, overriding any max=: table=5,6,7 gives max 3.
  if (p.kind == 7) p.max = static_cast<std::uint16_t>(p.table.size());
  // Without max=, an enumeration's max is its last code index: enum=2,3,5 gives max 2.
  if ((p.kind == 4 || p.kind == 9) && !maxGiven && !p.enumCodes.empty())
    p.max = static_cast<std::uint16_t>(p.enumCodes.size() - 1);
  // Limits out of order are reported on their own.
  if (valueGiven && maxGiven && p.kind != 7 && p.min <= p.max && (p.value < p.min || p.value > p.max))
    return "value outside min to max";
  // Checked before the push, so the list never exceeds 4000.
  if (into.parameters.size() >= kMaxParameters) return "more than 4000 parameters";
  into.parameters.push_back(std::move(p));
  return {};
}

}  // namespace

std::string ReadParameterKey(const std::string& key, const std::string& value, ParameterDictionary& into) {
  if (key == "menu") {
    if (value.size() > kMaxText) return "menu: longer than 255 characters";
    // The order of menu keys gives the menu numbers 1, 2, ...
    if (into.menus.size() >= 255) return "menu: at most 255 menus";
    into.menus.push_back(value);
    return {};
  }
  if (key == "value_text") {
    if (value.size() > kMaxText) return "value_text: longer than 255 characters";
    // Value texts start at code 60, so codes 60 to 255 allow 196 of them.
    if (into.valueTexts.size() >= 196) return "value_text: at most 196 texts (codes 60-255)";
    into.valueTexts.push_back(value);
    return {};
  }
  if (key == "store_ms") {
    const auto ms = ParseUnsigned(value, kMaxStoreMilliseconds);
    if (!ms) return "store_ms: expected 0 to 60000";
    into.storeMilliseconds = static_cast<int>(*ms);
    return {};
  }
  if (key == "generate") {
    const auto count = ParseUnsigned(value, kMaxParameters);
    // The count alone is first bounded by 4000, then the sum with the parameters already read.
    if (!count || into.parameters.size() + *count > kMaxParameters) return "generate: at most 4000 parameters in all";
    // Generated objects follow the highest object at or above 0x4000: an existing 0x4005 makes
    // them start at 0x4006; objects below 0x4000 do not move the start.
    std::uint16_t first = 0x4000;
    for (const SimParameter& p : into.parameters)
      if (p.object >= first) first = static_cast<std::uint16_t>(p.object + 1);
    for (SimParameter& p : GenerateParameters(static_cast<int>(*count), first)) into.parameters.push_back(std::move(p));
    return {};
  }
  if (key == "param") {
    const std::string why = ReadParam(value, into);
    return why.empty() ? why : "param: " + why;
  }
  return "unknown key \"" + key + "\" in [parameters]";
}

std::string CheckParameterDictionary(const ParameterDictionary& d) {
  std::set<std::uint16_t> objects;
  for (const SimParameter& p : d.parameters) {
    const std::string which = "parameter " + std::to_string(p.object);
    // insert reports false for an object already seen.
    if (!objects.insert(p.object).second) return which + ": object appears twice";
    if (p.object < 0x2000) return which + ": objects below 0x2000 belong to the communication profile";
    // Kinds 7, 4 and 9 skip this check, as their max is a length or a last code index.
    if (p.kind != 7 && p.kind != 4 && p.kind != 9 && p.min > p.max) return which + ": min above max";
    // Only kinds 7 and 8 may exceed 255, matching the parameter service, which sends just the low
    // byte of max for the other kinds in sub 11.
    if (p.kind != 8 && p.kind != 7 && p.max > 0xFF) return which + ": max above 255 (only kind 8 has 16-bit limits)";
    if ((p.kind == 4 || p.kind == 9) && p.enumCodes.empty()) return which + ": an enumeration needs enum=";
  }
  return {};
}

std::vector<SimParameter> GenerateParameters(int count, std::uint16_t firstObject) {
  // Kinds cycle through these six entries by i % 6, so kind 2 comes twice per cycle.
  static const std::uint8_t kKinds[] = {2, 1, 4, 5, 8, 2};
  std::vector<SimParameter> out;
  for (int i = 0; i < count; ++i) {
    SimParameter p;
    p.object = static_cast<std::uint16_t>(firstObject + i);
    // Menus 4, 8, ... 24 for i % 6 from 0 to 5.
    p.menu = static_cast<std::uint8_t>(4 * (1 + i % 6));
    p.kind = kKinds[i % 6];
    p.name = "PARAMETER " + std::to_string(i + 1);
    p.code = 250;
    switch (p.kind) {
      case 1:
        p.max = 9;
        break;
      case 4:
        // Two value codes, 2 and 3, so the last index, max, is 1.
        p.enumCodes = std::string("\x02\x03", 2);
        p.max = 1;
        break;
      case 8:
        p.max = 2000;
        p.min = 10;
        p.valueClass = 0x11;
        break;
      default:
        p.max = 200;
        break;
    }
    // Spreads values inside min to max: i = 3 (kind 5, 0 to 200) gives 21 % 201 = 21; i = 4 (kind
    // 8, 10 to 2000) gives 10 + 28 = 38.
    p.value = static_cast<std::uint16_t>(p.min + (i * 7) % (p.max - p.min + 1));
    p.defaultValue = p.value;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace sim
