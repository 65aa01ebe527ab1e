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
      out << "[Codes]\r\nMakerCode=ABCDEF\r\nTuningCode=GHIJK\r\nServiceCode=LMN12\r\nDefaultPassword=PW9\r\n"
             "MoveMarker=0xA1B2C3D4\r\nAccessWord=T3ST\r\n* the boot loader's, for tests\r\n";
      if (kind != BootProfileFile::WithoutRow) out << "BootPassword=" << kTestBootPassword << "\r\n";
      out << "[Profiles]\r\n";
      for (int i = 0; i < kProfileCount; ++i)
        out << "P" << i << ";0x7E0;0x7E1;A0;A2;A3;A4;0xFF;1;NONE;NONE;NONE;NONE;0;0x11;0;0;0;0;NONE;0\r\n";
      out << "[Access]\r\n";
      for (int i = 0; i < kProfileCount; ++i)
        out << "0;0;0;0;0;0;0;0x00;0;0;0;0;0x00;0x00;0x00;0x00;0;0;0;0;0;0;0;0\r\n";
      out << "[Stop]\r\n";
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
