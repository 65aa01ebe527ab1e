#pragma once
// Hexadecimal texts of the remote ASCII protocol: bytes written as two
// upper-case digits, read back from 1-based positions, and the packed 6-bit
// names the controller sends. Shared by the protocol, the parameter file
// writer and the tool windows. Qt-free.

#include <cstdint>
#include <string>

// Two upper-case digits of the low 8 bits of `value`, high digit first.
void AppendHexByte(std::string& text, std::uint32_t value);
// Four digits of the low 16 bits, most significant first.
void AppendHexWord(std::string& text, std::uint32_t value);
// Eight digits, most significant first.
void AppendHexDword(std::string& text, std::uint32_t value);

// Value of one hexadecimal digit ("0"-"9", "A"-"F", "a"-"f"); any other
// character counts as 0.
std::uint8_t HexDigitValue(char c);

// The byte written by the two characters at the 1-based `position` (high
// digit) and `position` + 1; 0 when the text has fewer than position + 1
// characters or position is below 1.
std::uint8_t HexByteAt(const std::string& text, std::int32_t position);

// The 16 characters packed into the 12 bytes from the 1-based `position` on,
// followed by two blanks (18 characters). Bytes past the end read as 0.
std::string UnpackName6(const std::string& text, std::int32_t position);
