#pragma once
// The boot loader's default password: a secret, so data, not code. It is the
// [Codes] row "BootPassword=" of the profile data file beside the library
// (or the file BURNEX_PROFILES names), read by the same reader and rules as
// the program's. Never logged or shown. Qt-free.

#include <cstddef>
#include <string>

#include "foundation/profile_data.h"

namespace burnex {

inline constexpr const char* kProfilesEnv = "BURNEX_PROFILES";
inline constexpr const char* kProfilesFileName = "profiles.dat";
inline constexpr std::size_t kMaxProfilesBytes = kMaxProfileFileBytes;

// The password from the file, "" when the file is missing, cannot be read,
// is larger than kMaxProfilesBytes, is not sound profile data or has no row.
std::string ReadDefaultBootPassword();

}  // namespace burnex
