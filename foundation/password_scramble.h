#pragma once
// The scramble of the user password in the configuration file.

#include <string>
#include <string_view>

// Scrambles the user password for the configuration file and back. Bytes are
// taken modulo 256, so every text comes back unchanged, whatever its length.
std::string Codifica(std::string_view text);
std::string Scodifica(std::string_view text);
