#pragma once
// The profile data file: customer profiles, their access rows and the fixed
// access codes. One reader with one rule set serves the program, the flash
// library and the simulated controller. None of it is ever logged or shown;
// a fault names the row and field, never a value. Qt-free, no shared state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

inline constexpr int kProfileCount = 28;
inline constexpr int kAccessColumns = 24;
inline constexpr int kStartProfile = 27;       // applied at start-up
inline constexpr int kOpenFollowsProfile = 23;  // its parameter window "Open" follows the main one
inline constexpr int kTopAccessLevel = 5;
inline constexpr const char* kProfileFileName = "profiles.dat";
// The text that means "this level has no password".
inline constexpr const char* kNoPassword = "NONE";

struct ClientProfile {
  std::string ProfileName;
  std::uint32_t RemoteRequestId = 0;
  std::uint32_t RemoteReplyId = 0;
  std::string AccessTextLow;
  std::string AccessText2;
  std::string AccessText3;
  std::string AccessText4;
  std::uint8_t NotAvailableCode = 0;
  std::uint8_t AcceptUserPassword = 0;
  std::string Password2;
  std::string Password3;
  std::string Password4;
  std::string SpecialPassword;
  std::array<std::uint32_t, 6> HandshakeKeys{};
  std::string DownloadPassword;
  std::int32_t InitialLevel = 0;
};

// Minimum access level per command column; columns 7 and 12-15 hold two
// levels, in their low and high nibbles.
using AccessRow = std::array<std::int32_t, kAccessColumns>;

// The fixed access codes and the user password that applies while the
// configuration holds none.
struct AccessCodes {
  std::string MakerCode;    // six letters: extended access for good
  std::string TuningCode;   // five letters: motor autotuning unlocked
  std::string ServiceCode;  // three letters and two digits
  std::string DefaultPassword;
  // The four bytes, in the order sent, that object 0x127F must carry before a
  // controller moves its SDO identifiers.
  std::array<std::uint8_t, 4> MoveMarker{};
  // Four characters a controller takes as its access command (object
  // 0x3302 / 0x1F72 sub 1).
  std::string AccessWord;
  // The flash library's boot-loader password, sent when the host gives none;
  // its row is optional ("" when absent).
  std::string BootPassword;
  // The two words the motor test bench writes into its controllers' service
  // object when it connects; optional row, none: the bench sends no words.
  std::optional<std::array<std::uint32_t, 2>> BenchServiceWords;
};

struct ProfileData {
  std::array<ClientProfile, kProfileCount> ClientProfileTable;
  std::array<AccessRow, kProfileCount> ClientAccessTable{};
  AccessCodes Codes;
};

// The file holds a few kilobytes.
inline constexpr std::size_t kMaxProfileFileBytes = std::size_t{1} << 20;
// Names, texts and passwords: far past any real one.
inline constexpr std::size_t kMaxProfileTextLength = 64;

// Reads and checks the profile data file. On a fault returns false and sets
// `fault` to a description naming the row and field (never a value).
bool LoadProfileData(const std::filesystem::path& file, ProfileData& out, std::string& fault);
