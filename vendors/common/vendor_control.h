#pragma once
// The test-control interface of the stand-in vendor libraries. A test (or the
// demo) names a control file in the environment variable CORVAN_VENDOR_CONTROL;
// it holds "key=value" lines and is read again whenever it changes, so a test
// can script a running library. Keys are "<vendor>.<setting>", for example
//   peak.version=4.2
//   ixxat_v2.boards=2
//   kvaser.fail.canOpenChannel=-3        every call of canOpenChannel returns -3
//   kvaser.fail.canWrite=-13@2           the second call from now returns -13, once
// Without the variable every setting has its default and nothing fails.
// Replace the file to change it (write a temporary file and rename it over the
// old one): a change is noticed by its inode, times or size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vendor {

// The value of "<vendor>.<key>", or `fallback`.
std::string Setting(const char* vendorName, const char* key, const std::string& fallback = {});
std::int64_t SettingInt(const char* vendorName, const char* key, std::int64_t fallback);
// A number of a setting: decimal or "0x" hexadecimal, a sign allowed, nothing
// after it; none otherwise.
std::optional<std::int64_t> SettingNumber(std::string_view text);

// Counts a call of `entry` and returns the failure injected for it, if any:
// "<vendor>.fail.<entry>=<result>" fails every call; "=<result>@<n>" fails
// only the n-th call counted after the line appeared (or changed).
std::optional<std::int64_t> InjectedFailure(const char* vendorName, const char* entry);

}  // namespace vendor
