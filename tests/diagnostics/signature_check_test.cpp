// Detached Ed25519 signatures with a key made in the test.

#include "diagnostics/signature_check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/work_dir.h"

namespace {

// Owns one freshly generated Ed25519 key pair; the pointer stays null when generation fails, which
// the test checks before using either key.
struct TestKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  TestKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &made) == 1) key.reset(made);
  }
  // Copies out the 32-byte raw public key, the form written hex-encoded into the key file.
  std::vector<unsigned char> Public() const {
    std::vector<unsigned char> raw(32);
    std::size_t n = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &n);
    return raw;
  }
  // Ed25519 signs the whole message in one call, so the init takes no digest; the result is the
  // 64-byte detached signature.
  std::string Sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return sig;
  }
};

// Lowercase hex with two digits per byte, so the 32 key bytes become 64 characters.
std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

void Write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SignatureCheck, Ed25519DetachedSignatures) {
  const auto dir = test::BinDir().parent_path() / "tmp" / "signature-check";
  std::filesystem::create_directories(dir);
  TestKey maker, other;
  ASSERT_TRUE(maker.key && other.key);
  const std::string installer = "MZ installer bytes";
  Write(dir / "setup.exe", installer);
  Write(dir / "key.txt", Hex(maker.Public()) + "\n");
  const auto key = update::ReadPublicKey(dir / "key.txt");
  ASSERT_TRUE(key);

  // Kept in raw form so the hex case can encode the very same 64 bytes.
  const std::string raw = maker.Sign(installer);
  struct Case {
    const char* name;
    std::string signature;  // empty: no file
    std::string file;
    bool valid;
  } cases[] = {
      {"raw", maker.Sign(installer), installer, true},
      {"hex", Hex({raw.begin(), raw.end()}), installer, true},
      {"other key", other.Sign(installer), installer, false},
      {"changed file", maker.Sign(installer), installer + "!", false},
      {"short signature", maker.Sign(installer).substr(0, 63), installer, false},
      {"missing signature", "", installer, false},
  };
  for (const auto& c : cases) {
    // Removed before each case so the missing-signature case really has no file and no earlier
    // case leaves one behind.
    std::filesystem::remove(dir / "setup.exe.sig");
    if (!c.signature.empty()) Write(dir / "setup.exe.sig", c.signature);
    // Rewritten every case because the changed-file case appends a byte that later cases must not
    // see.
    Write(dir / "setup.exe", c.file);
    EXPECT_EQ(update::VerifyFileSignature(dir / "setup.exe", dir / "setup.exe.sig", *key), c.valid) << c.name;
  }
  // Two characters that are no hex-encoded key, which ReadPublicKey must refuse.
  Write(dir / "bad.txt", "zz");
  EXPECT_FALSE(update::ReadPublicKey(dir / "bad.txt"));
  std::filesystem::remove_all(dir);
}

}  // namespace
