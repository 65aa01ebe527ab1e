/*
 * Pure text rules with no shared state: the sign and byte size of a value class, taken from its
 * two nibbles, a padded print row, and HTML cell escaping.
 */
#include "parameters/exports.h"

bool IsSignedValue(std::uint8_t valueClass) {
  // The high nibble picks the family and the low nibble only matters for families 0x30 to 0x70:
  // 0x53 is unsigned, 0x54 signed.
  const int h = valueClass & 0xF0;
  const int l = valueClass & 0x0F;
  switch (h) {
    case 0x20: return true;
    case 0x30:
    case 0x40:
    case 0x70: return l == 3 || l == 4;
    case 0x50:
    case 0x60: return l == 2 || l == 4;
    default: return false;
  }
}

int ValueByteCount(std::uint8_t valueClass) {
  const int h = valueClass & 0xF0;
  const int l = valueClass & 0x0F;
  switch (h) {
    // Family 0x10 has no value bytes, which the tester export takes as a digital item; for 0x50
    // and 0x60 a low nibble of 1 or 2 means one byte, so 0x52 gives 1 and 0x53 gives 2.
    case 0x10: return 0;
    case 0x20:
    case 0x30:
    case 0x40:
    case 0x70: return 1;
    case 0x50:
    case 0x60: return l == 1 || l == 2 ? 1 : 2;
    default: return 2;
  }
}

std::string PrintListRow(std::string_view name, std::string_view valueText) {
  std::string row(name);
  // A name of 21 characters or more runs straight into the value with no separating blank.
  if (row.size() < 21) row.append(21 - row.size(), ' ');
  std::string value(valueText);
  const std::size_t degree = value.find('\xB0');
  if (degree != std::string::npos) {
    value[degree] = ' ';
    value += " degree";
  }
  return row + value;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
