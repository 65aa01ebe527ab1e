// The open command over damaged copies of the hand-written parameter files:
// seeded mutations, truncations and garbage. Whatever the file holds, the
// command ends without a crash, a file it refuses is refused with a message,
// and the rows of the file opened before stay as they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/engine/engine_state.h"
#include "foundation/file_params.h"
#include "parameters/param_file_commands.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace param_file_mutation_test {

namespace fs = std::filesystem;

std::string MutationSource(const std::string& name) {
  std::ifstream in(fs::path(CORVAN_SOURCE_DIR) / "tests/parameters/files" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ParamFileMutation : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ControllerConnected = 1;
    test::Responder().Clear();
  }
  void TearDown() override {
    ReleaseFileParams();
    FileLoaded = FileLoadedSinceReceive = 0;
    FileRelease = 0;
    ResetEngineStateForTesting();
    test::Responder().Clear();
  }
  // Opens `bytes` through the command, confirming a controller mismatch;
  // true when the rows were taken.
  bool OpenBytes(const std::string& bytes) {
    {
      std::ofstream(dir_ / "damaged.csv", std::ios::binary) << bytes;
    }
    FileParams = Sentinel();
    FileLoaded = 0;
    test::Responder().Clear();
    test::Responder().QueueFile(dir_ / "damaged.csv");
    test::Responder().QueueButton(ui::Ok);
    DiPcClick(nullptr);
    return FileLoaded == 1;
  }
  static std::vector<FileParamRecord> Sentinel() {
    FileParamRecord r;
    r.CodeOpenCan = 0x4321;
    r.Name = "BEFORE";
    r.Value = 77;
    return {r};
  }
  void ExpectRefusedCleanly() {
    ASSERT_EQ(FileParams.size(), 1u);
    EXPECT_EQ(FileParams[0].Name, "BEFORE");
    EXPECT_EQ(FileParams[0].Value, 77);
    bool told = false;
    for (const auto& r : test::Responder().Records())
      if (r.kind == ui::AutoResponder::Record::Kind::Message && !r.text.empty()) told = true;
    EXPECT_TRUE(told);
  }

  test::Saved<ParamFileSources> hooks_{ParamFileHooks()};
  test::WorkDir dir_{false};
};

TEST_F(ParamFileMutation, DamagedFilesAreRefusedWithAMessageAndChangeNothing) {
  const std::string good = MutationSource("sdo_dialect.csv");
  ASSERT_TRUE(OpenBytes(good));  // the intact file opens
  for (const std::string& bytes : {std::string(), good.substr(0, good.size() / 2), std::string(4096, '\xFF'),
                                   std::string("[Stop]\r\n")}) {
    SCOPED_TRACE(bytes.size());
    EXPECT_FALSE(OpenBytes(bytes));
    ExpectRefusedCleanly();
  }
}

TEST_F(ParamFileMutation, SeededMutationsOfTheGoldens) {
  std::mt19937 random(20261214);
  int refused = 0;
  for (const char* golden : {"sdo_dialect.csv", "remote_dialect.csv", "table.csv", "release0.csv"}) {
    const std::string bytes = MutationSource(golden);
    ASSERT_FALSE(bytes.empty()) << golden;
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(std::string(golden) + " round " + std::to_string(round));
      std::string mutated = bytes;
      for (int k = 0; k < 2; ++k) {
        const std::size_t at = random() % mutated.size();
        switch (random() % 3) {
          case 0: mutated[at] = static_cast<char>(random() % 256); break;
          case 1: mutated.erase(at, random() % 6 + 1); break;
          default: mutated.insert(at, std::string(random() % 3 + 1, "9;\r\n"[random() % 4])); break;
        }
      }
      if (OpenBytes(mutated)) {
        // A change the check cannot see (a blank in a comment): the rows are the file's.
        EXPECT_LE(FileParams.size(), kMaxFileParams);
      } else {
        ++refused;
        ExpectRefusedCleanly();
      }
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace param_file_mutation_test
