/*
 * Converts between single-byte code page 1252 text and QString, one character per byte each way,
 * using a table only for bytes 0x80 to 0x9F; every other byte has the same value as its character.
 */
#include "platform/ui/cp1252.h"

#include <array>

namespace ui {
namespace {

// 0x80..0x9F; undefined positions keep their own value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ToUnicode(unsigned char c) {
  return (c >= 0x80 && c <= 0x9F) ? kHigh[c - 0x80] : char16_t(c);
}

char FromUnicode(char16_t u) {
  // Below 0x80 and 0xA0..0xFF map to themselves; any other character is looked up in the table,
  // and one not found becomes '?'.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return char(u);
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == u) return char(0x80 + i);
  return '?';
}

}  // namespace

QString ToQString(std::string_view text) {
  QString out;
  out.resize(qsizetype(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i)
    out[qsizetype(i)] = QChar(ToUnicode(static_cast<unsigned char>(text[i])));
  return out;
}

std::string FromQString(const QString& text) {
  std::string out;
  out.reserve(std::size_t(text.size()));
  for (QChar c : text) out.push_back(FromUnicode(c.unicode()));
  return out;
}

}  // namespace ui
