// The default-table download against the simulated controller: the
// automatic download after the parameter list, the layout read on request
// with and without the layout object, refused and odd items, and Stop and
// Clear in the middle of a download.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "core/engine/default_table_ops.h"
#include "core/engine/window_requests.h"
#include "foundation/default_table_model.h"
#include "parameters/default_table_window.h"
#include "tests/core/engine/parameter_engine_fixture.h"
#include "tests/support/window_test.h"

namespace default_table_end_to_end_test {

sim::ControllerConfig WithTable(std::uint32_t total, std::uint32_t par4, std::uint32_t par2, std::uint32_t parw,
                                std::uint32_t parp2) {
  sim::ControllerConfig c = partest::ParameterEngine::Controller(104, 0x0018);
  partest::ParameterEngine::Add(c, "0x4001 menu=4 kind=2 code=30 name=\"MAX SPEED\" max=100 value=42");
  sim::DefaultTableSim& t = c.defaultTable.emplace();
  t.startAddress = 0x4000;
  t.totalWords = total;
  t.par4End = par4;
  t.par2End = par2;
  t.parWEnd = parw;
  t.parP2End = parp2;
  return c;
}

class DefaultTableEndToEnd : public partest::ParameterEngine {
 protected:
  void SetUp() override {
    ParameterEngine::SetUp();
    ResetDefaultTableForTesting();
    engine::InstallDefaultTableOperations();
    DefaultTableView& v = DefaultTableViewHooks();
    v.EnableInputs = [this](bool on) { inputsEnabled = on; };
    v.EnableStart = [this](bool on) { startEnabled = on; };
    v.EnableSave = [this](bool on) { saveEnabled = on; };
    // Called on the receive thread.
    v.LayoutItemStored = [this](std::uint8_t item) { storedItems.fetch_or(1u << item); };
    ParameterCacheHooks().SaveFile = [this] { ++cacheSaves; };
  }
  void TearDown() override {
    ParameterEngine::TearDown();
    ReplyProcessorSeams() = ReplySeams{};
    ResetDefaultTableViewForTesting();
    ResetDefaultTableForTesting();
  }
  std::size_t Count(std::uint16_t object, int command, int sub) {
    std::size_t n = 0;
    for (const auto& [c, s] : On(object)) n += c == command && s == sub;
    return n;
  }
  DefaultTableModel Model() {
    auto lock = DefaultTableLock();
    return DefaultTableUnlocked();
  }
  bool inputsEnabled = false, startEnabled = false, saveEnabled = false;
  std::atomic<unsigned> storedItems{0};
  int cacheSaves = 0;
};

TEST_F(DefaultTableEndToEnd, AutomaticDownloadAfterTheListReadsOddTotals) {
  Connect(WithTable(5, 8, 8, 11, 0));
  ForgetRequests();
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(DefaultTableValid.load(), 1);
  EXPECT_EQ(DownloadActive.load(), 0);
  EXPECT_EQ(cacheSaves, 1);
  const DefaultTableModel m = Model();
  EXPECT_EQ(m.StartAddress, 0x4000u);
  EXPECT_EQ(m.TotalWords, 5);
  EXPECT_EQ(m.Par4Count, 2);
  EXPECT_EQ(m.Par2Count, 0);
  EXPECT_EQ(m.ParWCount, 3);
  EXPECT_EQ(m.ParP2Count, 0);
  // Word i lies at 0x4000 + 2i; the simulated RAM holds address ^ 0x5A5A.
  std::vector<std::uint16_t> expected;
  for (std::uint16_t i = 0; i < 5; ++i) expected.push_back(static_cast<std::uint16_t>((0x4000 + 2 * i) ^ 0x5A5A));
  EXPECT_EQ(m.DefaultWords, expected);
  // Three pairs read; four address writes, the last one unanswered.
  EXPECT_EQ(Count(0x3205, 0x22, 1), 4u);
  EXPECT_EQ(Count(0x3205, 0x40, 2), 3u);
  EXPECT_EQ(Count(0x5FF7, 0x40, 0), 1u);
  EXPECT_EQ(Count(0x5FF7, 0x40, 6), 1u);
}

struct LayoutCase {
  const char* what;
  int abortItem, badItem;
  std::uint16_t par2Count, parP2Count;
};

class LayoutOnRequest : public DefaultTableEndToEnd, public testing::WithParamInterface<LayoutCase> {};

INSTANTIATE_TEST_SUITE_P(Items, LayoutOnRequest,
                         testing::Values(LayoutCase{"all answered", 0, 0, 16, 8},
                                         LayoutCase{"item 4 refused", 4, 0, 0, 56},
                                         LayoutCase{"item 4 with a bad command byte", 0, 4, 0, 56}));

// Layout 0x4000, 100, 64, 96, 0, 112: Par4 16, Par2 16, ParW 0, ParP2 8 (from
// Par2End). A refused item counts 0; an item answered with a bad command byte
// stays unanswered and counts 0 as well.
TEST_P(LayoutOnRequest, ItemsGiveTheSectionCounts) {
  const LayoutCase& k = GetParam();
  sim::ControllerConfig c = WithTable(100, 64, 96, 0, 112);
  c.defaultTable->abortItem = k.abortItem;
  c.defaultTable->badCommandItem = k.badItem;
  Connect(c);
  ASSERT_TRUE(Run(Op::ReadDefaultTableLayout));
  const DefaultTableModel m = Model();
  EXPECT_EQ(m.LayoutFromController, 1);
  // Item 6 enables Start (the window's part of storing it).
  EXPECT_TRUE(storedItems.load() & (1u << 6));
  EXPECT_EQ((storedItems.load() >> 4) & 1u, k.badItem == 4 ? 0u : 1u);
  EXPECT_EQ(m.Par4Count, 16);
  EXPECT_EQ(m.Par2Count, k.par2Count);
  EXPECT_EQ(m.ParWCount, 0);
  EXPECT_EQ(m.ParP2Count, k.parP2Count);
}

TEST_F(DefaultTableEndToEnd, ParWCountIsNotHalved) {
  Connect(WithTable(120, 64, 96, 100, 112));
  ASSERT_TRUE(Run(Op::ReadDefaultTableLayout));
  EXPECT_EQ(Model().ParWCount, 4);
  EXPECT_EQ(Model().ParP2Count, 6);
}

TEST_F(DefaultTableEndToEnd, NoLayoutObjectLetsTheUserTypeIt) {
  sim::ControllerConfig c = WithTable(4, 4, 4, 0, 0);
  c.defaultTable->layoutObject = false;
  Connect(c);
  ASSERT_TRUE(Run(Op::ReadDefaultTableLayout));
  EXPECT_EQ(Model().LayoutFromController, 0);
  EXPECT_TRUE(inputsEnabled);
  EXPECT_TRUE(startEnabled);
  // The typed layout downloads as any other.
  {
    auto lock = DefaultTableLock();
    DefaultTableModel& m = DefaultTableUnlocked();
    m.StartAddress = 0x4000;
    m.TotalWords = 4;
  }
  PrepareDownload();
  DownloadActive = 1;
  ASSERT_TRUE(Run(Op::DownloadDefaultTable));
  EXPECT_EQ(Model().DefaultWords, (std::vector<std::uint16_t>{0x1A5A, 0x1A58, 0x1A5E, 0x1A5C}));
  EXPECT_TRUE(saveEnabled);
  EXPECT_EQ(DownloadActive.load(), 0);
  // The download ends before its last address write is answered; that answer
  // would otherwise meet the list read's first request.
  ASSERT_TRUE(EveryReplyIn());

  // Automatically, the download is skipped and the cache saved without a table.
  ForgetRequests();
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(DefaultTableValid.load(), 0);
  EXPECT_EQ(cacheSaves, 1);
  EXPECT_EQ(Count(0x3205, 0x22, 1), 0u);
}

TEST_F(DefaultTableEndToEnd, StopAndClearInTheMiddleReturnsToIdle) {
  sim::ControllerConfig c = WithTable(40, 40, 40, 0, 0);
  c.defaultTable->silentAfterPairs = 3;
  Connect(c);
  ASSERT_TRUE(Run(Op::ReadDefaultTableLayout));
  PrepareDownload();
  DownloadActive = 1;
  CurrentOperation = Op::DownloadDefaultTable;
  ASSERT_TRUE(TickUntil([&] { return Count(0x3205, 0x40, 2) == 4; }));
  // Stop and Clear.
  DownloadActive = 0;
  ResetTable();
  GoIdle();
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_TRUE(Model().DefaultWords.empty());
  EXPECT_TRUE(TickUntil([&] { return OperationDone(); }));
}

// A download that ends otherwise than by completing stores no later reply.
TEST_F(DefaultTableEndToEnd, DownloadEndedByTimeOutOrDisconnectIsNoLongerActive) {
  sim::ControllerConfig c = WithTable(40, 40, 40, 0, 0);
  c.defaultTable->silentAfterPairs = 3;
  Connect(c);
  ASSERT_TRUE(Run(Op::ReadDefaultTableLayout));
  ReplyTimeoutTicks = 40;
  PrepareDownload();
  DownloadActive = 1;
  CurrentOperation = Op::DownloadDefaultTable;
  ASSERT_TRUE(TickUntil([&] { return DownloadActive.load() == 0; }));
  EXPECT_NE(ConnectionState.load(), 170);
  EXPECT_NE(ConnectionState.load(), 171);

  // The connection lost in the middle of a download (the bus error's steps).
  DownloadActive = 1;
  engine::WindowsForgetConnection();
  EXPECT_EQ(DownloadActive.load(), 0);
}

// The window by keys alone against a controller without the layout object:
// Enter on Ask asks; the keyboard does not fall onto Stop and Clear but
// waits for the layout, where the first typed value lands; Tab between the
// values and Enter starts the download; Enter again never clears the table.
TEST_F(DefaultTableEndToEnd, TheWindowByKeysAloneTakesATypedLayout) {
  sim::ControllerConfig c = WithTable(4, 4, 4, 0, 0);
  c.defaultTable->layoutObject = false;
  Connect(c);
  TFrmDefault window;  // its own view hooks from here on
  window.show();
  ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == &window; }));
  const auto keyboard = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string(); };
  const auto tickUntil = [&](auto done) {
    return TickUntil([&] {
      QCoreApplication::processEvents();
      return done();
    });
  };
  EXPECT_EQ(keyboard(), "cmdAsk");

  test::PressKeyIn(&window, Qt::Key_Return);
  EXPECT_EQ(CurrentOperation.load(), Op::ReadDefaultTableLayout);
  EXPECT_NE(keyboard(), "Button1");
  ASSERT_TRUE(tickUntil([&] { return OperationDone() && window.txtStartAddress->isEnabled(); }));
  EXPECT_EQ(keyboard(), "txtStartAddress");

  for (const char* value : {"16384", "4", "4", "4", "0"}) {
    test::TypeInto(&window, value);
    test::PressKeyIn(&window, Qt::Key_Tab);
  }
  test::TypeInto(&window, "0");
  EXPECT_EQ(test::Text(&window, "txtStartAddress"), "16384");
  EXPECT_EQ(test::Text(&window, "txtNumParP2"), "0");
  test::PressKeyIn(&window, Qt::Key_Return);
  EXPECT_EQ(CurrentOperation.load(), Op::DownloadDefaultTable);
  EXPECT_NE(keyboard(), "Button1");
  ASSERT_TRUE(tickUntil([&] { return OperationDone() && window.cmdSave->isEnabled(); }));
  const std::vector<std::uint16_t> table = {0x1A5A, 0x1A58, 0x1A5E, 0x1A5C};
  EXPECT_EQ(Model().DefaultWords, table);
  ASSERT_TRUE(EveryReplyIn());

  test::PressKeyIn(&window, Qt::Key_Return);
  ASSERT_TRUE(tickUntil([&] { return OperationDone(); }));
  EXPECT_EQ(Model().DefaultWords, table);
  EXPECT_EQ(Model().TotalWords, 4);
  test::PressKeyIn(&window, Qt::Key_Escape);
  EXPECT_TRUE(test::WaitFor([&] { return !window.isVisible(); }));
  EXPECT_EQ(DownloadActive.load(), 0);
  ASSERT_TRUE(EveryReplyIn());
}

}  // namespace default_table_end_to_end_test
