// The parameter list read against the simulated controller: both object
// families and the three descriptor forms, the cache path with a stand-in
// cache, and the counts of zero.

#include "tests/core/engine/parameter_engine_fixture.h"

#include "foundation/name_tables.h"

namespace {

using partest::ParameterEngine;

sim::ControllerConfig ListController(std::uint16_t release, std::uint16_t capabilities) {
  sim::ControllerConfig c = ParameterEngine::Controller(release, capabilities);
  for (int i = 1; i <= 20; ++i) c.parameters->menus.push_back("MENU " + std::to_string(i));
  c.parameters->valueTexts = {"VT0", "VT1", "VT2", "VT3", "VT4"};
  ParameterEngine::Add(c, "0x4001 menu=4 kind=2 code=30 name=\"MAX SPEED\" max=100 value=42");
  ParameterEngine::Add(c, "0x4002 menu=4 kind=9 code=200 name=\"  PEDAL CURVE\" enum=60,66,70 value=1");
  ParameterEngine::Add(c, "0x4003 menu=8 kind=7 code=210 name=\"SPEED TABLE\" table=11,22,33");
  ParameterEngine::Add(c, "0x4004 menu=8 kind=2 code=220 name=\"RANGE\" acquire=2 value=9");
  ParameterEngine::Add(c, "0x4005 menu=12 kind=8 code=230 name=\"RPM LIMIT\" min=100 max=3000 value=2500");
  ParameterEngine::Add(c, "0x4006 menu=12 kind=4 code=85 name=\"X\" enum=2,3 value=1 hidden");
  ParameterEngine::Add(c, "0x4007 menu=8 kind=7 code=240 name=\"EMPTY TABLE\" table=");
  return c;
}

bool Asked(const std::vector<std::pair<int, int>>& requests, int sub) {
  for (const auto& [command, s] : requests)
    if (command == 0x40 && s == sub) return true;
  return false;
}

struct Form {
  const char* what;
  std::uint16_t release, capabilities, menus, descriptor;
};

class ListReadForms : public ParameterEngine, public testing::WithParamInterface<Form> {};

INSTANTIATE_TEST_SUITE_P(Forms, ListReadForms,
                         testing::Values(Form{"newer family, extended descriptions", 104, 0x0038, 0x3220, 0x3222},
                                         Form{"older family from 104", 104, 0x0008, 0x6020, 0x6022},
                                         Form{"older family below 104, name codes", 103, 0x0008, 0x6020, 0x6010}));

TEST_P(ListReadForms, ReadsWhatTheControllerHolds) {
  const Form& form = GetParam();
  {
    Connect(ListController(form.release, form.capabilities));
    ForgetRequests();
    ASSERT_TRUE(ReadList());
    const bool nameCodes = form.descriptor == 0x6010;

    // 20 menus announced, 15 names read.
    EXPECT_EQ(MenuNameCount, 20);
    EXPECT_EQ(MenuNames[14], "MENU 15");
    EXPECT_FALSE(Asked(On(form.menus), 16));
    ASSERT_EQ(ValueTexts.size(), 5u);
    ASSERT_EQ(ParameterCount, 7);

    const ParameterRecord speed = Record(0);
    EXPECT_EQ(speed.Value, 42u);
    EXPECT_FALSE(speed.ValueText.empty());
    // Below 160 the name comes from the built-in table and is not asked for.
    EXPECT_EQ(speed.Name, nameCodes ? TogliVuoti(ParamNameTable[30]) : "MAX SPEED");
    EXPECT_EQ(Asked(On(0x4001), 10), !nameCodes);

    const ParameterRecord curve = Record(1);
    EXPECT_EQ(curve.Name, "PEDAL CURVE");
    // Defaults are formatted with the values: the grids show both.
    EXPECT_FALSE(speed.DefaultText.empty());
    EXPECT_FALSE(curve.DefaultText.empty());
    ASSERT_EQ(curve.EnumTexts.size(), 3u);
    EXPECT_EQ(*curve.EnumTexts[0], "VT0");
    EXPECT_EQ(curve.EnumTexts[1], &ValueNameTable[66]);
    EXPECT_EQ(curve.EnumTexts[2], &ValueNameTable[kUnknownValueName]);

    // A three-element table: sub-indices 1 and 2 three times, then the name.
    const ParameterRecord table = Record(2);
    EXPECT_EQ(table.TableValues, (std::vector<std::int32_t>{11, 22, 33}));
    const auto tableRequests = On(0x4003);
    const std::vector<std::pair<int, int>> values(tableRequests.end() - 7, tableRequests.end());
    EXPECT_EQ(values, (std::vector<std::pair<int, int>>{{0x40, 1}, {0x40, 2}, {0x40, 1}, {0x40, 2}, {0x40, 1}, {0x40, 2}, {0x40, 10}}));

    // The accelerator range is named, never read.
    EXPECT_EQ(Record(3).Name, "VACC SETTING");
    EXPECT_FALSE(Asked(On(0x4004), 1));
    EXPECT_EQ(Record(4).Max, 3000u);
    EXPECT_EQ(Record(4).Min, 100u);
    EXPECT_EQ(Record(4).Value, 2500u);
    EXPECT_EQ(Record(5).Hidden, nameCodes ? 0 : 1);
    // An empty table reads no element.
    EXPECT_EQ(Record(6).Name, "EMPTY TABLE");
    EXPECT_FALSE(Asked(On(0x4007), 1));
    EXPECT_EQ(Asked(On(0x4005), 15), form.capabilities == 0x0038);

    EXPECT_EQ(MenuPresent[0], 1);
    EXPECT_EQ(MenuPresent[1], 1);
    EXPECT_EQ(MenuPresent[2], 1);
    EXPECT_EQ(MenuPresent[3], 0);
    EXPECT_EQ(MenuParameterCount[0], 2);
    EXPECT_EQ(MenuParameterCount[1], 3);
    EXPECT_EQ(MenuParameterCount[2], 2);
    EXPECT_EQ(grids, std::vector<bool>{true});
    EXPECT_EQ(okPulsanti.back(), true);
    EXPECT_EQ(koPulsanti, 1);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(ParameterEngine, ReplacedValueTextsLeaveNoRecordPointingAtFreedText) {
  Connect(ListController(104, 0x0018));
  ASSERT_TRUE(ReadList());
  // As a cache load or the next read replaces them.
  ReplaceValueTexts({"OTHER"});
  const ParameterRecord curve = Record(1);
  ASSERT_EQ(curve.EnumTexts.size(), 3u);
  EXPECT_EQ(*curve.EnumTexts[0], "VT0");
  // A second read replaces the list and the texts; the new records use the new texts.
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(*Record(1).EnumTexts[0], "VT0");
  EXPECT_EQ(Record(1).EnumTexts[0], &ValueTexts[0]);
}

TEST_F(ParameterEngine, CountsOfZero) {
  sim::ControllerConfig empty = Controller();
  Connect(empty);
  ForgetRequests();
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(ParameterCount, 0);
  EXPECT_EQ(MenuNameCount, 0);
  EXPECT_FALSE(Asked(On(0x3220), 1));  // no menu name to ask for
  EXPECT_EQ(grids.size(), 1u);
  for (auto present : MenuPresent) EXPECT_EQ(present, 0);
}

TEST_F(ParameterEngine, RefusedMenuCountSkipsTheNames) {
  sim::ControllerConfig c = ListController(104, 0x0018);
  c.faults.aborts.push_back({sim::ObjectSelector{0x3220, 0}, 0x06020000});
  Connect(c);
  ForgetRequests();
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(MenuNameCount, 0);
  EXPECT_FALSE(Asked(On(0x3220), 1));
  EXPECT_EQ(ParameterCount, 7);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ParameterEngine, FromTheCacheAnUnchangedValueCostsOneRequest) {
  Connect(ListController(104, 0x0018));
  ASSERT_TRUE(ReadList());
  std::vector<ParameterRecord> cached;
  {
    auto lock = RecordsLock();
    cached = ParameterList;
  }
  cached[0].Value = 41;  // the controller has 42 now
  int saves = 0;
  ParameterCacheSeams& cache = ParameterCacheHooks();
  cache.CacheValid = [] { return true; };
  cache.CacheHasDefaults = [] { return true; };
  cache.AssignPar = [&] {
    auto lock = RecordsLock();
    for (std::size_t i = 0; i < ParameterList.size() && i < cached.size(); ++i) {
      ParameterList[i] = cached[i];
      ParameterList[i].TableIndex = -1;
    }
  };
  cache.SaveFile = [&] { ++saves; };
  ReceiveFromCache = 1;
  ForgetRequests();
  grids.clear();
  ASSERT_TRUE(ReadList()) << ConnectionState.load() << " op " << CurrentOperation.load() << " seq " << SequenceIndex << " " << (messages.empty() ? "" : messages[0]);

  EXPECT_EQ(On(0x3221).size(), 0u);       // no value texts
  EXPECT_EQ(On(0x3222).size(), 1u);       // the count only
  EXPECT_EQ(On(0x4001), (std::vector<std::pair<int, int>>{{0x40, 1}, {0x40, 2}}));  // changed
  EXPECT_EQ(On(0x4002), (std::vector<std::pair<int, int>>{{0x40, 1}}));              // unchanged
  EXPECT_EQ(On(0x4003).size(), 6u);       // a table is read whole
  EXPECT_EQ(On(0x4004).size(), 0u);       // accelerator range
  EXPECT_EQ(Record(0).Value, 42u);
  EXPECT_EQ(Record(0).Name, "MAX SPEED");
  EXPECT_EQ(Record(2).TableValues, (std::vector<std::int32_t>{11, 22, 33}));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(grids, std::vector<bool>{true});
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

TEST_F(ParameterEngine, CloseDuringTheReadDoesNotStartItAgain) {
  sim::ControllerConfig c = ListController(104, 0x0018);
  c.faults.late.push_back({sim::ObjectSelector{0x3222, -1}, 20});
  Connect(c);
  paredit::AskParameterList();
  ASSERT_TRUE(TickUntil([] { return ConnectionState.load() == 8; }));
  paredit::AbandonReception();
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
  ForgetRequests();
  for (int i = 0; i < 50; ++i) engine::Tick();
  EXPECT_EQ(On(0x3220).size(), 0u);
  EXPECT_EQ(ParametersLoaded.load(), 0);

  // A store keeps its code, and Close then asks for no end of editing.
  CurrentOperation.store(Op::StoreParameters);
  paredit::AskEndOfEditing();
  EXPECT_EQ(PendingRequests.load() & Req::EndParameterEditing, 0u);
  CurrentOperation.store(Op::None);
  paredit::AskEndOfEditing();
  EXPECT_NE(PendingRequests.load() & Req::EndParameterEditing, 0u);
}

// Close while the connection is being made: only the window's own request
// ends; the engine goes on to the handshake and the identification.
TEST_F(ParameterEngine, CloseWhileConnectingLeavesTheConnectionStateAlone) {
  struct Case {
    std::int32_t state;
    bool connected;
    std::int32_t after;
  };
  const Case cases[] = {
      {-12, false, -12}, {-7, true, -7}, {-4, false, -4}, {0, false, 0},   {1, true, 1},
      {3, false, 3},     {5, false, 5},  {161, false, 161}, {162, true, 162}, {250, false, 250},
      {255, false, 255}, {254, false, 254}, {249, false, 249},
      // An operation's states: the reception is abandoned, the engine idle.
      {8, true, kStateIdle}, {120, true, kStateIdle}, {254, true, kStateIdle}, {249, true, kStateIdle},
  };
  for (const Case& c : cases) {
    ConnectionState.store(c.state);
    ControllerConnected.store(c.connected ? 1 : 0);
    CurrentOperation.store(Op::ReadParameterList);
    PendingRequests.store(Req::ReadParameterList | Req::ReadLogbook);
    paredit::AbandonReception();
    EXPECT_EQ(ConnectionState.load(), c.after) << c.state;
    EXPECT_EQ(CurrentOperation.load(), Op::None) << c.state;
    EXPECT_EQ(PendingRequests.load() & Req::ReadLogbook, Req::ReadLogbook) << c.state;
  }
  ControllerConnected.store(0);
  PendingRequests.store(0);

  // On the bus: a new connection (Unfreeze) closed during a probe still makes
  // the handshake, so the controller is served in its own dialect.
  Connect(Controller());
  ASSERT_TRUE(engine::StartConnection(nullptr));
  ASSERT_TRUE(TickUntil([] { return ConnectionState.load() == -7; }));
  paredit::AbandonReception();
  ASSERT_TRUE(TickUntil([&] { return Idle() && SdoSession.load() == 1; }));
  EXPECT_TRUE(warnings.empty());
}

}  // namespace

namespace {

TEST_F(ParameterEngine, TheDemoControllersParametersAreRead) {
  sim::ControllerConfig demo;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(std::filesystem::path(CORVAN_SOURCE_DIR) / "sim/controllers/demo.ini", demo, &error))
      << error;
  demo.profile.clear();  // the test's own profile data
  Connect(demo);
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(ParameterCount, demo.parameters->parameters.size());
  EXPECT_EQ(MenuNames[0], "PARAMETER CHANGE");
  EXPECT_EQ(Record(0).Name, "ACCELER. DELAY");
  // The pedal curve names its values with the controller's own texts.
  EXPECT_EQ(Record(8).Name, "PEDAL CURVE");
  ASSERT_EQ(Record(8).EnumTexts.size(), 3u);
  EXPECT_EQ(*Record(8).EnumTexts[1], "LINEAR");
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(warnings.empty());
}

}  // namespace

namespace {

TEST_F(ParameterEngine, WithoutTheDefaultTableItsDownloadTakesOver) {
  Connect(ListController(104, 0x0018));
  int saves = 0, downloads = 0;
  ParameterCacheSeams& cache = ParameterCacheHooks();
  cache.CacheValid = [] { return true; };
  cache.CacheHasDefaults = [] { return false; };
  cache.SaveFile = [&] { ++saves; };
  cache.StartDefaultTableDownload = [&] {
    ++downloads;
    ConnectionState.store(172);
    return true;
  };
  paredit::AskParameterList();
  ASSERT_TRUE(TickUntil([&] { return downloads > 0; }));
  EXPECT_EQ(commLabel, "--> DEFAULT <---");
  EXPECT_EQ(ConnectionState.load(), 172);
  EXPECT_EQ(CurrentOperation.load(), Op::ReadParameterList);
  EXPECT_EQ(saves, 0);  // the download saves the cache at its end
  EXPECT_EQ(ParametersLoaded.load(), 1);

  // Without the download the read ends at idle, the cache saved.
  ConnectionState.store(kStateIdle);
  CurrentOperation.store(Op::None);
  cache.StartDefaultTableDownload = nullptr;
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(okPulsanti.back(), true);
}

}  // namespace
