#pragma once
// Detached Ed25519 signatures of downloaded files, checked with the maker's
// public key. Qt-free.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The public key from its data file: 64 hexadecimal digits (blanks and line
// ends around them ignored). None when the file is missing or malformed.
std::optional<std::vector<unsigned char>> ReadPublicKey(const std::filesystem::path& file);

// True when `signature` (64 raw bytes, or 128 hexadecimal digits) is the
// Ed25519 signature of the whole of `file` under `publicKey` (32 bytes).
// Files are read with a bound: `maxBytes`.
bool VerifyFileSignature(const std::filesystem::path& file, const std::filesystem::path& signature,
                         const std::vector<unsigned char>& publicKey, std::uintmax_t maxBytes = 512u << 20);

}  // namespace update
