#include "sim/text_values.h"

namespace sim {

std::optional<bool> ParseYesNo(std::string_view text) {
  if (text == "yes" || text == "1" || text == "true" || text == "on") return true;
  if (text == "no" || text == "0" || text == "false" || text == "off") return false;
  return std::nullopt;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace sim
