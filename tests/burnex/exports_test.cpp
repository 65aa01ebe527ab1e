// The library driven through its exports, loaded the way the firmware
// download window loads it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/burnex/burnex_files.h"
#include "tests/burnex/burnex_host.h"

namespace {

using burnex_test::At;

// Each test loads the library in SetUp and unloads it in TearDown; a failed load stops the test
// with the dynamic loader's error text.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load()) << dlerror(); }
  void TearDown() override { lib.Unload(); }

  burnex_test::BurnexLibrary lib;
  test::WorkDir dir{false};
};

// bound counts the exports the wrapper resolved, 33 when all were found; the two dlsym probes
// check that a mangled internal function and an internal symbol stay hidden.
TEST_F(Exports, AllThirtyThreeAreExportedAndNothingElse) {
  EXPECT_EQ(lib.bound, 33);
  EXPECT_EQ(dlsym(lib.handle, "_ZN6burnex5StateEv"), nullptr) << "internal functions stay inside";
  EXPECT_EQ(dlsym(lib.handle, "PeakMapResult"), nullptr);
  std::int16_t version = 0;
  lib.KV_Verburnex(&version);
  EXPECT_EQ(version, 77);
}

// These calls come before any KV_InitFlash: each does nothing or returns 12 or 0, and every output
// is cleared, so the sentinels written first (-1, 9, 0xAA) must be overwritten.
TEST_F(Exports, CallsBeforeInitialisation) {
  EXPECT_EQ(lib.KV_CloseFlash(), 12) << "the host closes before its first open; nothing happens";
  EXPECT_EQ(lib.KV_ConfigCan(0, 4, 0, 0, 0), 0) << "opens nothing";
  FlashFrame request{0x601, 0, 1, {0x40}}, reply{};
  EXPECT_EQ(lib.KV_Send(&request, &reply), 12);
  lib.KV_RemoveFlash();  // nothing bound: nothing happens
  std::uint8_t info[22];
  // Filled with 0xAA, so 22 zero bytes afterwards prove that KV_BootInfo wrote the whole block.
  std::memset(info, 0xAA, sizeof info);
  lib.KV_BootInfo(info);
  EXPECT_EQ(std::count(info, info + 22, 0), 22);
  EXPECT_EQ(lib.KV_GetNode(), 0);
  EXPECT_EQ(lib.KV_FlashType(), 0);
  std::int32_t percent = -1;
  std::uint8_t done = 9;
  EXPECT_EQ(lib.KV_FlashFlash(&percent, &done), 0) << "a poll before any arming starts nothing";
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(done, 0);
  std::int32_t progress = -1;
  EXPECT_EQ(lib.KV_FlashProgressHR(&progress), 0);
  EXPECT_EQ(progress, 0);
}

// Only kinds 1 to 6 bind an adapter; 0, 7, 8 and 200 are refused with 12 and leave nothing bound,
// so the close and send that follow also return 12.
TEST_F(Exports, AdapterKindsOutsideOneToSix) {
  for (std::uint8_t kind : {0, 7, 8, 200}) {
    EXPECT_EQ(lib.KV_InitFlash(kind, 0), 12) << int(kind);
    EXPECT_EQ(lib.KV_CloseFlash(), 12) << int(kind);
    FlashFrame request{}, reply{};
    EXPECT_EQ(lib.KV_Send(&request, &reply), 12) << int(kind);
  }
}

// Kind 3 loads the vendor library from the test binary folder into the process; KV_RemoveFlash
// must unmap it, and a later KV_InitFlash(3) must load it again.
TEST_F(Exports, RemoveFlashUnloadsTheVendorLibrary) {
  const auto peak = test::BinDir() / "libPCAN_USB.so";
  ASSERT_FALSE(burnex_test::BurnexLibrary::Mapped(peak));
  ASSERT_EQ(lib.KV_InitFlash(3, 0), 0);
  EXPECT_TRUE(burnex_test::BurnexLibrary::Mapped(peak));
  lib.KV_RemoveFlash();
  EXPECT_FALSE(burnex_test::BurnexLibrary::Mapped(peak));
  ASSERT_EQ(lib.KV_InitFlash(3, 0), 0) << "and binds again";
  lib.KV_RemoveFlash();
}

// The host's sequence for one package: configuration, node, image.
TEST_F(Exports, PackageReadAsTheDownloadWindowReadsIt) {
  const auto package = dir / "controller.q47";
  burnex_test::WriteFile(package, burnex_test::SamplePackage("0003", burnex_test::Record(4, 0, {0x80, 0x00}) +
                                                                          burnex_test::Record(0, 0x8000, {1, 2, 3})));
  std::int32_t bytes = 0, extra = 0;
  std::uint8_t signature[6] = {}, protection = 9;
  std::vector<char> unused(2400, 'u');
  // The 2400-byte block passed fourth is prefilled with 'u' so that any write into it would show.
  ASSERT_EQ(lib.KV_ConfigFlashQ47(package.c_str(), &bytes, signature, unused.data(), &protection, &extra), 0);
  // The package's flash size in KB times 1024: 0x100 KB gives 262144 bytes.
  EXPECT_EQ(bytes, 0x100 * 1024);
  EXPECT_EQ(std::count(unused.begin(), unused.end(), 'u'), 2400) << "the block is left untouched";
  EXPECT_EQ(lib.KV_GetNode(), 5);
  EXPECT_EQ(lib.KV_CheckTagConfig(package.c_str()), 0x102);

  // Level 0003 is the SDO dialect, so the identifiers and node 10 are taken; in
  // CommandDialectIgnoresSetIdInOut node 5 stays.
  EXPECT_EQ(lib.KV_SetIDInOut(0x60A, 0x58A, 10), 0);
  EXPECT_EQ(lib.KV_GetNode(), 10) << "SDO dialect: identifiers and node set";

  // The image is prefilled with 0x11; 0x55 at address 0 and right after the data shows that the
  // call fills the whole buffer before it copies the records.
  auto image = std::make_unique<std::uint8_t[]>(BURNEX_IMAGE_BYTES);
  std::memset(image.get(), 0x11, BURNEX_IMAGE_BYTES);
  ASSERT_EQ(lib.KV_BufferFlash(package.c_str(), image.get(), "[LEVEL1]"), 0);
  EXPECT_EQ(image[0x8000], 1);
  EXPECT_EQ(image[0x8002], 3);
  EXPECT_EQ(image[0x8003], 0x55) << "the package's fill byte";
  EXPECT_EQ(image[0], 0x55);
  EXPECT_EQ(lib.KV_FlashType(), 2);

  // A missing package gives 65, and the section name [LEVEL2] gives 61.
  EXPECT_EQ(lib.KV_BufferFlash((dir / "missing.q47").c_str(), image.get(), "[LEVEL1]"), 65);
  EXPECT_EQ(lib.KV_BufferFlash(package.c_str(), image.get(), "[LEVEL2]"), 61);
  EXPECT_EQ(lib.KV_ConfigFlashQ47((dir / "missing.q47").c_str(), &bytes, signature, nullptr, &protection, &extra),
            65);
  EXPECT_EQ(lib.KV_ConfigFlashQ47(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 65);
}

// At level 0000, the command dialect, KV_SetIDInOut still returns 0 but leaves the node read from
// the package.
TEST_F(Exports, CommandDialectIgnoresSetIdInOut) {
  const auto package = dir / "controller.q47";
  burnex_test::WriteFile(package, burnex_test::SamplePackage("0000", ""));
  std::int32_t bytes = 0, extra = 0;
  std::uint8_t signature[6] = {}, protection = 0;
  ASSERT_EQ(lib.KV_ConfigFlashQ47(package.c_str(), &bytes, signature, nullptr, &protection, &extra), 0);
  EXPECT_EQ(lib.KV_SetIDInOut(0x60A, 0x58A, 10), 0);
  EXPECT_EQ(lib.KV_GetNode(), 5);
}

// The configuration names only CLEAR and WRITE files, and PROT and SPROT are NONE, so protection
// comes back 0; once write.hex is removed, the same file fails with 72.
TEST_F(Exports, ConfigurationFileThroughTheExport) {
  burnex_test::WriteFile(dir / "fw" / "clear.hex", "");
  burnex_test::WriteFile(dir / "fw" / "write.hex", "");
  // A P02 file with a flash size of 0x80 KB (131072 bytes), node 01 and one description, whose '#'
  // is dropped.
  const std::string text =
      "P02\r\n0080 \r\n0000 00 00 00 00 00 00 00 00 \r\n0601 \r\n0581 \r\n20 \r\n01 \r\n00 00 00 00 00 00 \r\n"
      "000000-00FFFF \r\n0080 \r\n002000 \r\n002400 \r\n002800 \r\n002C00 \r\nL\r\nclear.hex\r\nwrite.hex\r\n"
      "NONE\r\nNONE\r\n#Pump controller\r\n";
  burnex_test::WriteFile(dir / "fw" / "pump.cfg", text);
  std::int32_t bytes = 0;
  std::uint8_t signature[6] = {}, protection = 9;
  char descriptions[20][120] = {};
  EXPECT_EQ(lib.KV_ConfigFlash((dir / "fw" / "pump.cfg").c_str(), &bytes, signature, descriptions, &protection), 0);
  EXPECT_EQ(bytes, 0x80 * 1024);
  EXPECT_EQ(protection, 0);
  EXPECT_STREQ(descriptions[0], "Pump controller");
  EXPECT_EQ(lib.KV_GetNode(), 1);
  std::filesystem::remove(dir / "fw" / "write.hex");
  EXPECT_EQ(lib.KV_ConfigFlash((dir / "fw" / "pump.cfg").c_str(), &bytes, signature, descriptions, &protection), 72);
  EXPECT_EQ(lib.KV_ConfigFlash(nullptr, nullptr, nullptr, nullptr, nullptr), 65);
}

}  // namespace
