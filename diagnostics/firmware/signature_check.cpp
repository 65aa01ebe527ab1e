/*
 * Reads a 32-byte public key written as hexadecimal and checks a detached Ed25519 signature over a
 * whole file with OpenSSL. Every file goes through a size-bounded read. The key must be exactly 64
 * hex digits after trimming. The signature file is taken as raw bytes when it is exactly 64 bytes
 * long, and otherwise as 128 hex digits. Verification is one call over the file's full contents,
 * held in memory.
 */
#include "diagnostics/firmware/signature_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>

#include "foundation/bounded_file.h"

namespace update {

namespace {

std::optional<std::string> ReadBounded(const std::filesystem::path& file, std::uintmax_t maxBytes) {
  std::string bytes;
  // Clamps the bound to size_t, so a maxBytes above SIZE_MAX on a narrower size_t still gives a
  // valid limit.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uintmax_t>(maxBytes, SIZE_MAX));
  if (foundation::ReadBoundedFile(file, limit, bytes) != foundation::FileReadResult::kOk) return std::nullopt;
  return bytes;
}

std::optional<std::vector<unsigned char>> FromHex(std::string_view text, std::size_t bytes) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // The trimmed text must hold exactly two digits per byte, so an odd or extra digit fails before
  // any decoding.
  if (text.size() != bytes * 2) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return out;
}

}  // namespace

std::optional<std::vector<unsigned char>> ReadPublicKey(const std::filesystem::path& file) {
  const auto text = ReadBounded(file, 4096);
  if (!text) return std::nullopt;
  return FromHex(*text, 32);
}

bool VerifyFileSignature(const std::filesystem::path& file, const std::filesystem::path& signature,
                         const std::vector<unsigned char>& publicKey, std::uintmax_t maxBytes) {
  if (publicKey.size() != 32) return false;
  const auto sigText = ReadBounded(signature, 4096);
  if (!sigText) return false;
  std::vector<unsigned char> sig;
  // A 64-byte file is taken raw before hex is tried; 128 hex digits plus a line end is 129 bytes,
  // so it reaches the hex path.
  if (sigText->size() == 64) {
    sig.assign(sigText->begin(), sigText->end());
  } else if (auto hex = FromHex(*sigText, 64)) {
    sig = std::move(*hex);
  } else {
    return false;
  }
  const auto data = ReadBounded(file, maxBytes);
  if (!data) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null digest type, and is verified in one call over
  // the whole message.
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(data->data()),
                          data->size()) == 1;
}

}  // namespace update
