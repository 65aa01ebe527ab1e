/*
 * A reversible byte scramble: Codifica shifts each byte by its parity, then adds and subtracts a
 * step that grows by one per pair; Scodifica undoes the pair steps first and the parity shift
 * last.
 */
#include "foundation/password_scramble.h"

std::string Codifica(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Odd bytes stay odd and even bytes stay even modulo 256, which lets Scodifica pick the
    // inverse by parity.
    c = static_cast<char>((b & 1) ? b - 4 : b + 2);
  }
  unsigned k = 1;
  for (std::size_t i = 0; i < s.size(); i += 2, ++k) {
    s[i] = static_cast<char>(static_cast<unsigned char>(s[i]) + k);
    if (i + 1 < s.size()) s[i + 1] = static_cast<char>(static_cast<unsigned char>(s[i + 1]) - k);
  }
  return s;
}

std::string Scodifica(std::string_view text) {
  std::string s(text);
  unsigned k = 1;
  for (std::size_t i = 0; i < s.size(); i += 2, ++k) {
    s[i] = static_cast<char>(static_cast<unsigned char>(s[i]) - k);
    if (i + 1 < s.size()) s[i + 1] = static_cast<char>(static_cast<unsigned char>(s[i + 1]) + k);
  }
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    c = static_cast<char>((b & 1) ? b + 4 : b - 2);
  }
  return s;
}
