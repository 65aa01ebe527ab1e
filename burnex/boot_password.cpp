/*
 * Reads the profile data file named by the environment variable when set and non-empty, else the
 * one beside the module, and returns its boot password, or "" when loading fails.
 */
#include "burnex/boot_password.h"

#include <cstdlib>
#include <filesystem>

#include "platform/os/dynamic_library.h"

namespace burnex {

std::string ReadDefaultBootPassword() {
  const char* named = std::getenv(kProfilesEnv);
  const std::filesystem::path path =
      named && *named ? std::filesystem::path(named) : os::DynamicLibrary::ModuleDirectory() / kProfilesFileName;
  ProfileData data;
  std::string fault;
  if (!LoadProfileData(path, data, fault)) return {};
  return data.Codes.BootPassword;
}

}  // namespace burnex
