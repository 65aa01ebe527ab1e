/*
 * Reads the [rmenu] rows into an RMenuSim, row by row, and stops at the first bad row with a
 * reason prefixed by its key. A service row is split into quoted words: the first is the object
 * and the rest are KEY=VALUE fields. Rows already taken stay in the target when a later row fails,
 * so on failure the target is filled only in part.
 */
#include "sim/rmenu_config.h"

#include <set>
#include <string_view>

#include "sim/text_values.h"

namespace sim {

namespace {

constexpr std::size_t kMaxServices = 300;
constexpr std::size_t kMaxRmenuText = 64;

// Accepts any object up to 0xFFFF except 0 and the list's own object 0x5FE0.
bool Object(const std::string& text, std::uint16_t& out) {
  const std::optional<std::uint32_t> v = ParseUnsigned(text, 0xFFFF);
  if (!v || *v == 0 || *v == 0x5FE0) return false;
  out = static_cast<std::uint16_t>(*v);
  return true;
}

std::string ReadService(const std::string& value, RMenuServiceSim& service) {
  const std::vector<std::string> words = QuotedWords(value);
  if (words.empty() || !Object(words[0], service.object)) return "expected the service's object (not 0 or 0x5FE0)";
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    if (equals == std::string::npos) return "expected KEY=VALUE, got \"" + words[i] + "\"";
    const std::string key = words[i].substr(0, equals);
    const std::string text = words[i].substr(equals + 1);
    if (key == "name" || key == "title" || key == "line1" || key == "line2") {
      // The limit counts the bytes of the text.
      if (text.size() > kMaxRmenuText) return key + ": at most 64 characters";
      (key == "name" ? service.name : key == "title" ? service.title : key == "line1" ? service.line1 : service.line2) =
          text;
    } else if (key == "keys") {
      const std::optional<std::uint32_t> v = ParseUnsigned(text, 0x3F);
      if (!v) return "keys: expected a mask of bits 0-5";
      service.keys = static_cast<std::uint8_t>(*v);
    } else if (key == "value") {
      // A leading "-" is split off and the rest is read as 0 to 100000, so "-5" gives -5 and "-0"
      // gives 0.
      const bool negative = !text.empty() && text[0] == '-';
      const std::optional<std::uint32_t> v = ParseUnsigned(negative ? text.substr(1) : text, 100000);
      if (!v) return "value: expected a number from -100000 to 100000";
      service.value = negative ? -static_cast<std::int32_t>(*v) : static_cast<std::int32_t>(*v);
    } else {
      return "unknown field \"" + key + "\" of a service";
    }
  }
  return {};
}

}  // namespace

std::string ReadRMenuSection(const std::vector<ConfigRow>& rows, RMenuSim& into, int* line) {
  std::set<std::string> seen;
  std::set<std::uint16_t> objects;
  for (const ConfigRow& row : rows) {
    // Set before any check, so on failure *line names the failing row; after success it holds the
    // last row's line.
    if (line) *line = row.line;
    // Only service rows may repeat; every other key is taken once.
    if (row.key != "service" && !seen.insert(row.key).second) return "key \"" + row.key + "\" appears twice in [rmenu]";
    std::string why;
    if (row.key == "service") {
      RMenuServiceSim service;
      why = ReadService(row.value, service);
      // Two services on one object are refused, and the cap also counts services that were in the
      // target before this call.
      if (why.empty() && !objects.insert(service.object).second) why = "this object is listed already";
      if (why.empty() && into.services.size() >= kMaxServices) why = "at most 300 services";
      if (why.empty()) into.services.push_back(std::move(service));
    } else if (row.key == "silent" || row.key == "lose_after_list" || row.key == "double_count") {
      const std::optional<bool> v = ParseYesNo(row.value);
      if (!v)
        why = "expected yes or no";
      else
        (row.key == "silent" ? into.silent : row.key == "lose_after_list" ? into.loseAfterList : into.doubleCount) = *v;
    } else if (row.key == "count") {
      const std::optional<std::uint32_t> v = ParseUnsigned(row.value, 0xFFFF);
      if (!v)
        why = "expected a number from 0 to 65535";
      else
        into.count = static_cast<std::uint16_t>(*v);
    } else if (row.key == "abort") {
      std::uint16_t object = 0;
      if (!Object(row.value, object))
        why = "expected a service object";
      else
        into.abortObject = object;
    } else {
      // An unknown key fails without the key prefix that the other reasons get.
      return "unknown key \"" + row.key + "\" in [rmenu]";
    }
    if (!why.empty()) return row.key + ": " + why;
  }
  return {};
}

}  // namespace sim
