// The description cache and the parameter file against the simulated
// controller: a full read fills the cache, Receive Cache then asks for values
// only; a saved file verifies clean, and a changed row is marked.

#include <filesystem>

#include "core/engine/main_globals.h"
#include "parameters/description_cache.h"
#include "parameters/description_cache_form.h"
#include "parameters/param_file_reader.h"
#include "parameters/param_file_writer.h"
#include "tests/core/engine/parameter_engine_fixture.h"
#include "tests/support/work_dir.h"

namespace cache_end_to_end_test {

namespace fs = std::filesystem;

// Four parameters are listed, at 0x4001, 0x4002, 0x4003 and 0x4005, one of each kind the cache has
// to keep: a plain number, an enumeration drawing on the two value texts, a table and a min/max
// range. DescriptionRequests counts over the span 0x4001..0x4005.
sim::ControllerConfig Listed() {
  sim::ControllerConfig c = partest::ParameterEngine::Controller(104, 0x0018);
  for (int i = 1; i <= 3; ++i) c.parameters->menus.push_back("MENU " + std::to_string(i));
  c.parameters->valueTexts = {"VT0", "VT1"};
  partest::ParameterEngine::Add(c, "0x4001 menu=4 kind=2 code=30 name=\"MAX SPEED\" max=100 value=42");
  partest::ParameterEngine::Add(c, "0x4002 menu=4 kind=9 code=200 name=\"PEDAL CURVE\" enum=60,66 value=1");
  partest::ParameterEngine::Add(c, "0x4003 menu=8 kind=7 code=210 name=\"SPEED TABLE\" table=11,22,33");
  partest::ParameterEngine::Add(c, "0x4005 menu=12 kind=8 code=230 name=\"RPM LIMIT\" min=100 max=3000 value=2500");
  return c;
}

class CacheEndToEnd : public partest::ParameterEngine {
 protected:
  void SetUp() override {
    ParameterEngine::SetUp();
    ResetDescriptionCacheForTesting();
    // The cache file is written under this directory, which is why the test looks for it at
    // dir/cache/SIM TRACTION.tmp.
    WorkingDirectory.Text = dir_.Path().string();
    cache_ = std::make_unique<TFcache>();
  }
  void TearDown() override {
    cache_.reset();
    ResetDescriptionCacheForTesting();
    ParameterEngine::TearDown();
  }
  // Counts the requests on the four listed objects whose sub-index is neither 1 nor 2. Once the
  // cache is in use, this count has to drop to zero.
  std::size_t DescriptionRequests() {
    std::size_t n = 0;
    for (const partest::SentRequest& r : Requests())
      if (r.Index() >= 0x4001 && r.Index() <= 0x4005 && r.Sub() != 1 && r.Sub() != 2) ++n;
    return n;
  }

  test::Saved<NextMsg> workingDirectory_{WorkingDirectory};
  test::WorkDir dir_{false};
  std::unique_ptr<TFcache> cache_;
};

TEST_F(CacheEndToEnd, FullReadFillsTheCacheAndReceiveCacheReadsValuesOnly) {
  Connect(Listed());
  EXPECT_EQ(cache_->ControllerName, "SIM TRACTION");
  // The working directory is new, so no cache file exists yet.
  EXPECT_EQ(CacheValid, 0);  // no file yet
  ForgetRequests();
  ASSERT_TRUE(ReadList());
  // This is the size of a read that asks the controller for everything, and the cached read at the
  // end must come in below it.
  const std::size_t fullRequests = Requests().size();
  EXPECT_GT(DescriptionRequests(), 0u);
  const fs::path file = dir_.Path() / "cache" / "SIM TRACTION.tmp";
  ASSERT_TRUE(fs::exists(file));

  // As after a reconnect: the file is loaded, Receive Cache uses it.
  cache_->LoadFile("SIM TRACTION");
  // CachedCount is 4: one entry for each parameter added in Listed.
  ASSERT_EQ(CacheValid, 1);
  EXPECT_EQ(CachedCount, 4u);
  // The next ReadList takes its descriptions from the loaded cache instead of asking the
  // controller for them.
  ReceiveFromCache = 1;
  ForgetRequests();
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(DescriptionRequests(), 0u);
  // No request goes to 0x3221, yet EnumTexts[0] still reads "VT0" below, so the text must have
  // come from the cache.
  EXPECT_TRUE(On(0x3221).empty());  // no value texts
  EXPECT_LT(Requests().size(), fullRequests);
  EXPECT_EQ(Record(0).Name, "MAX SPEED");
  EXPECT_EQ(Record(0).Value, 42u);
  ASSERT_EQ(Record(1).EnumTexts.size(), 2u);
  EXPECT_EQ(*Record(1).EnumTexts[0], "VT0");
  EXPECT_EQ(Record(2).TableValues, (std::vector<std::int32_t>{11, 22, 33}));
  EXPECT_EQ(Record(3).Max, 3000u);
}

TEST_F(CacheEndToEnd, SavedFileVerifiesCleanAndAChangedRowIsMarked) {
  Connect(Listed());
  ASSERT_TRUE(ReadList());
  // The list is copied while RecordsLock is held, so the writer works on a snapshot.
  std::vector<ParameterRecord> list;
  {
    auto lock = RecordsLock();
    list = ParameterList;
  }
  ParamFileHead head;
  head.ChopperName = "SIM TRACTION";
  head.ProgramVersion = "Test Corvan 2.13";
  ParamFileBody body;
  body.Records = &list;
  const fs::path path = dir_.Path() / "set.csv";
  ASSERT_TRUE(WriteParameterFile(path, head, body).ok);
  ParamFileOpenResult opened = ReadParameterFile(path, "SIM TRACTION", [] { return false; });
  ASSERT_EQ(opened.status, ParamFileOpenResult::Status::Loaded);
  // This installs the rows as the loaded file, which VerifyParameterFile then compares against the
  // controller.
  FileParams = opened.rows;
  fileRelease = opened.release;
  FileLoaded = 1;

  ASSERT_TRUE(Run(Op::VerifyParameterFile));
  EXPECT_TRUE(marked.empty());

  // The row is looked up by name, so the test does not depend on the order in which the writer put
  // the rows.
  std::size_t speed = 0;
  while (speed < FileParams.size() && FileParams[speed].Name != "MAX SPEED") ++speed;
  ASSERT_LT(speed, FileParams.size());
  FileParams[speed].Value = 43;
  ASSERT_TRUE(Run(Op::VerifyParameterFile));
  // marked holds 1-based row numbers: if MAX SPEED sits at index 0, marked is {1}.
  EXPECT_EQ(marked, std::vector<int>{static_cast<int>(speed) + 1});
  FileLoaded = 0;
}

}  // namespace cache_end_to_end_test
