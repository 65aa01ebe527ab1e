// Detached Ed25519 signatures with a key made in the test.

#include "diagnostics/firmware/signature_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/diagnostics/firmware/update_fixtures.h"
#include "tests/support/work_dir.h"

namespace {

using update_test::Hex;
using update_test::TestKey;

// Truncates the file and writes the bytes in binary mode. The stream is a temporary, so it is
// flushed and closed before the next statement runs.
void Write(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Signs an installer with a key generated at run time and stores that key's public half as hex
// text. Raw and hex signatures from that key must verify; the other listed cases must not.
TEST(SignatureCheck, Ed25519DetachedSignatures) {
  const auto dir = test::BinDir().parent_path() / "tmp" / "signature-check";
  std::filesystem::create_directories(dir);
  TestKey maker, other;
  ASSERT_TRUE(maker.key && other.key);
  const std::string installer = "MZ installer bytes";
  Write(dir / "setup.exe", installer);
  // The public key is stored on disk as hex followed by a newline, the form ReadPublicKey must
  // parse here.
  Write(dir / "key.txt", Hex(maker.Public()) + "\n");
  const auto key = update::ReadPublicKey(dir / "key.txt");
  ASSERT_TRUE(key);

  // raw is kept so the hex case and the bounded checks below can reuse the same signature bytes.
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
    // The old signature file is removed first. Without this, the empty-signature case would find
    // the previous case's file instead of having no file at all.
    std::filesystem::remove(dir / "setup.exe.sig");
    if (!c.signature.empty()) Write(dir / "setup.exe.sig", c.signature);
    Write(dir / "setup.exe", c.file);
    EXPECT_EQ(update::VerifyFileSignature(dir / "setup.exe", dir / "setup.exe.sig", *key), c.valid) << c.name;
  }
  // A file past the bound, a folder or a pipe is not read at all.
  Write(dir / "setup.exe", installer);
  Write(dir / "setup.exe.sig", raw);
  // The last argument is a size bound. A bound equal to the installer's length still verifies; one
  // byte less makes the call refuse.
  EXPECT_TRUE(update::VerifyFileSignature(dir / "setup.exe", dir / "setup.exe.sig", *key, installer.size()));
  EXPECT_FALSE(update::VerifyFileSignature(dir / "setup.exe", dir / "setup.exe.sig", *key, installer.size() - 1));
  EXPECT_FALSE(update::VerifyFileSignature(dir, dir / "setup.exe.sig", *key));
  // A FIFO with no writer is used first as the signed file and then as the signature file; both
  // calls must return false.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(update::VerifyFileSignature(dir / "pipe", dir / "setup.exe.sig", *key));
  EXPECT_FALSE(update::VerifyFileSignature(dir / "setup.exe", dir / "pipe", *key));
  // Text that is not hex makes ReadPublicKey return an empty result.
  Write(dir / "bad.txt", "zz");
  EXPECT_FALSE(update::ReadPublicKey(dir / "bad.txt"));
  std::filesystem::remove_all(dir);
}

}  // namespace
