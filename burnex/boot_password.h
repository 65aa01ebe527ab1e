#pragma once
// The boot loader's default password: a secret, so data, not code. It is the
// [Codes] row "BootPassword=" of the profile data file beside the library
// (or the file BURNEX_PROFILES names). Never logged or shown. Qt-free.

#include <cstddef>
#include <string>

namespace burnex {

inline constexpr const char* kProfilesEnv = "BURNEX_PROFILES";
inline constexpr const char* kProfilesFileName = "profiles.dat";
// The file holds a few kilobytes.
inline constexpr std::size_t kMaxProfilesBytes = std::size_t{1} << 20;

// The password from the file, "" when the file or the row is missing, the
// file is larger than kMaxProfilesBytes or cannot be read.
std::string ReadDefaultBootPassword();

// The "BootPassword=" row of the [Codes] section of `content`, "" without one.
std::string BootPasswordFromText(const std::string& content);

}  // namespace burnex
