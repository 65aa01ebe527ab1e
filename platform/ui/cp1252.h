#pragma once
// The program's texts are Windows code page 1252 bytes held in std::string.
// These are the only conversions to and from QString; use them at the widget
// boundary and nowhere else. File paths are not texts and never pass here.

#include <QString>
#include <string>
#include <string_view>

namespace ui {

// Every byte maps to one character. The five bytes cp1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value so
// that they survive a round trip.
QString ToQString(std::string_view text);

// Characters outside cp1252 become '?'.
std::string FromQString(const QString& text);

}  // namespace ui
