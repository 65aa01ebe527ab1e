#pragma once
// The flash library's default boot password from a profile file of the
// test's own (never the shipped one): the file is written into a scratch
// folder and BURNEX_PROFILES names it while the object lives; the variable's
// earlier value, or its absence, comes back afterwards. The simulator gets the
// same value through WithBootPassword.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "burnex/boot_password.h"
#include "foundation/client_profiles.h"
#include "tests/support/work_dir.h"

namespace test {

inline constexpr const char* kTestBootPassword = "Tq5w";

// Oversized: the row is there, but the file is past the library's bound.
enum class BootProfileFile { WithPassword, WithoutRow, Missing, Oversized };

class ScopedBootProfiles {
 public:
  explicit ScopedBootProfiles(BootProfileFile kind = BootProfileFile::WithPassword) {
    if (const char* before = std::getenv(burnex::kProfilesEnv)) saved_ = before;
    const auto file = dir_ / "profiles.dat";
    if (kind != BootProfileFile::Missing) {
      std::ofstream out(file, std::ios::binary);
      out << "[Codes]\r\nAccessWord=T3ST\r\n* the boot loader's, for tests\r\n";
      if (kind != BootProfileFile::WithoutRow) out << "BootPassword=" << kTestBootPassword << "\r\n";
      out << "[Profiles]\r\nBootPassword=WRONG\r\n";  // outside [Codes]: never taken
      if (kind == BootProfileFile::Oversized) out << std::string(burnex::kMaxProfilesBytes, ';') << "\r\n";
    }
    ::setenv(burnex::kProfilesEnv, file.c_str(), 1);
  }
  ~ScopedBootProfiles() {
    if (saved_)
      ::setenv(burnex::kProfilesEnv, saved_->c_str(), 1);
    else
      ::unsetenv(burnex::kProfilesEnv);
  }
  ScopedBootProfiles(const ScopedBootProfiles&) = delete;
  ScopedBootProfiles& operator=(const ScopedBootProfiles&) = delete;

 private:
  std::optional<std::string> saved_;
  WorkDir dir_{false};
};

inline ProfileData WithBootPassword(ProfileData data) {
  data.Codes.BootPassword = kTestBootPassword;
  return data;
}

}  // namespace test
