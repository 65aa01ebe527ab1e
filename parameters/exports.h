#pragma once
// Pieces of the print and the extended exports that are plain text rules:
// the value classes' sign and size, a print list row, and HTML cell text.
// Qt-free.

#include <cstdint>
#include <string>
#include <string_view>

// By the value class's high and low nibble.
bool IsSignedValue(std::uint8_t valueClass);
int ValueByteCount(std::uint8_t valueClass);

// A print list row: the name, blanks up to 21 characters (none when the name
// is longer) and the value text, whose first "°" becomes a blank followed by
// " degree" at the end (only when one was replaced).
std::string PrintListRow(std::string_view name, std::string_view valueText);

// A cell text as HTML text: &, <, >, " and ' escaped.
std::string HtmlEscape(std::string_view text);
