// The remote menu window against the simulated controller's calibration
// services: the engine parked in the menu's operation, the window's requests
// through the request builder, the replies through the reply hook on the
// receive thread. The menu's clock is the test's: each pass of the wait
// loop moves it on, so the 2 s time-outs pass in a fraction of that.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/service/rmenu_form.h"
#include "diagnostics/service/rmenu_model.h"
#include "tests/core/engine/window_ops_fixture.h"
#include "tests/support/window_test.h"

namespace {

sim::RMenuServiceSim Service(std::uint16_t object, const char* name, const char* title, const char* line1,
                             const char* line2, std::uint8_t keys) {
  sim::RMenuServiceSim s;
  s.object = object;
  s.name = name;
  s.title = title;
  s.line1 = line1;
  s.line2 = line2;
  s.keys = keys;
  return s;
}

sim::RMenuSim ThreeServices() {
  sim::RMenuSim menu;
  menu.services = {Service(0x5F01, "THROTTLE", "Throttle range", "Pedal minimum", "Volt:", 0x3F),
                   Service(0x5F02, "BRAKE", "Brake switch", "Pressure", "Bar:", 0x15),
                   Service(0x5F03, "STEERING", "Steering zero", "Centre", "Deg:", 0x3F)};
  return menu;
}

class RMenuOnSim : public test::WindowOpsOnBus {
 protected:
  void TearDown() override {
    window.reset();
    rmenu::ResetForTest();
    test::WindowOpsOnBus::TearDown();
  }

  // Connects, opens the window as the main window's command does and waits
  // for the engine to take the menu's operation.
  void Open(const sim::RMenuSim& menu) {
    sim::ControllerConfig config = Controller();
    config.rmenu = menu;
    ASSERT_TRUE(Connect(config));
    window = std::make_unique<TFrmRMenu>();
    window->SetClock([this] { return clockMs.load(); });
    opened = SentCount();
    PendingRequests.fetch_or(Req::RemoteCalibrationMenu);
    RMenuHookOn.store(1);
    window->show();
    ASSERT_TRUE(Pass([] { return CurrentOperation.load() == Op::RemoteCalibrationMenu; }));
  }

  // Ticks the engine, runs the window's events and moves the menu's clock on
  // by `stepMs` a pass, until `done` holds.
  template <typename Pred>
  bool Pass(Pred done, std::uint32_t stepMs = 5) {
    return TickUntil([&] {
      clockMs.fetch_add(stepMs);
      test::Pump();
      return done();
    });
  }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int r = 0; r < window->RMenuServicesGrid->rowCount(); ++r) {
      const QTableWidgetItem* item = window->RMenuServicesGrid->item(r, 0);
      rows.push_back(item ? item->text().toStdString() : std::string());
    }
    return rows;
  }
  std::string Line(int n) const {
    return (n == 1 ? window->RMenuServiceGUILine1 : window->RMenuServiceGUILine2)->text().toStdString();
  }
  std::string Title() const { return window->RMenuServiceGUITitle->title().toStdString(); }

  void Select(int row) {
    QTableWidget* grid = window->RMenuServicesGrid;
    const QRect cell = grid->visualItemRect(grid->item(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  }
  void Key(int key) {
    QPushButton* button = window->RMenuServiceGUIButton[static_cast<std::size_t>(key)];
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
  }
  bool Listed(const std::vector<std::string>& names) {
    return Pass([&] { return Rows() == names && window->RMenuServicesGrid->isEnabled(); });
  }
  bool NotAvailable(std::uint32_t stepMs) {
    return Pass([&] { return Rows() == std::vector<std::string>{"Not available!"}; }, stepMs);
  }

  std::atomic<std::uint32_t> clockMs{1000};
  std::size_t opened = 0;  // requests sent before the window opened (the connection's)
  std::unique_ptr<TFrmRMenu> window;
};

TEST_F(RMenuOnSim, ListsStartsKeysAndStopsOnClose) {
  Open(ThreeServices());
  ASSERT_TRUE(Listed({"THROTTLE", "BRAKE", "STEERING"}));
  EXPECT_EQ(Trace(0x5FE0, opened), (std::vector<std::string>{"4", "5", "6", "7"}));
  EXPECT_EQ(Trace(0x5F01), std::vector<std::string>{"1"});
  EXPECT_EQ(Title(), "No calibration sel.");
  EXPECT_EQ(Line(1), "Select a calibration");
  EXPECT_FALSE(window->RMenuStartServiceBTN->isEnabled());

  Select(1);
  ASSERT_TRUE(window->RMenuStartServiceBTN->isEnabled());
  const std::size_t before = SentCount();
  test::Click(window.get(), "RMenuStartServiceBTN");
  EXPECT_FALSE(window->RMenuServicesGrid->isEnabled());
  ASSERT_TRUE(Pass([&] { return Title() == "Brake switch" && Line(2) == "Bar: 0"; }));
  // The start word, then the status (bit 15 set) and the three texts.
  const std::vector<std::string> started = Trace(0x5F02, before);
  ASSERT_GE(started.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(started.begin(), started.begin() + 5),
            (std::vector<std::string>{"5=16384", "4", "6", "7", "8"}));
  // Keys 0, 2 and 4 only (mask 0x15).
  for (int k = 0; k < 6; ++k) EXPECT_EQ(window->RMenuServiceGUIButton[static_cast<std::size_t>(k)]->isEnabled(), k % 2 == 0) << k;
  EXPECT_EQ(window->RMenuServiceGUIButton[4]->text().toStdString(), " + ");

  const std::size_t beforeKey = SentCount();
  Key(4);
  ASSERT_TRUE(Pass([&] { return Line(2) == "Bar: 1"; }));
  // Pressed with the start bit, then released: the word without the key.
  ASSERT_TRUE(Pass([&] {
    const auto t = Trace(0x5F02, beforeKey);
    return std::find(t.begin(), t.end(), "5=16400") != t.end() &&
           std::find(t.begin(), t.end(), "5=16384") != t.end();
  }));
  const auto keyed = Trace(0x5F02, beforeKey);
  EXPECT_LT(std::find(keyed.begin(), keyed.end(), "5=16400"), std::find(keyed.begin(), keyed.end(), "5=16384"));
  test::CheckLayout(window.get(), "RemoteMenuRunning");

  const std::size_t beforeClose = SentCount();
  window->close();
  EXPECT_TRUE(window->isVisible()) << "the stop is awaited first";
  ASSERT_TRUE(Pass([&] { return !window->isVisible(); }, 1));
  const auto stopped = Trace(0x5F02, beforeClose);
  EXPECT_NE(std::find(stopped.begin(), stopped.end(), "5=32768"), stopped.end());
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  // Nothing more goes out once closed.
  const std::size_t afterClose = SentCount();
  ASSERT_TRUE(Pass([&, n = 0]() mutable { return ++n > 20; }));
  EXPECT_EQ(Trace(0x5F02, afterClose), std::vector<std::string>{});
}

TEST_F(RMenuOnSim, StopButtonSendsTheStopWordAndPollingGoesOn) {
  Open(ThreeServices());
  ASSERT_TRUE(Listed({"THROTTLE", "BRAKE", "STEERING"}));
  Select(0);
  test::Click(window.get(), "RMenuStartServiceBTN");
  ASSERT_TRUE(Pass([&] { return Title() == "Throttle range"; }));
  const std::size_t before = SentCount();
  test::Click(window.get(), "RMenuStopServiceBTN");
  EXPECT_TRUE(window->RMenuServicesGrid->isEnabled());
  EXPECT_TRUE(window->RMenuStartServiceBTN->isEnabled());
  ASSERT_TRUE(Pass([&] { return Line(1) == "Stopped"; }));
  const auto t = Trace(0x5F01, before);
  EXPECT_NE(std::find(t.begin(), t.end(), "5=32768"), t.end());
  // Closing a stopped service sends nothing more and closes at once.
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

// Controllers that leave the menu nothing to show.
struct Unavailable {
  const char* name;
  bool silent;
  std::optional<std::uint16_t> abortObject;
  bool noServices;
};

class RMenuUnavailable : public RMenuOnSim, public testing::WithParamInterface<Unavailable> {};

TEST_P(RMenuUnavailable, ShowsNotAvailableAndClosesAtOnce) {
  sim::RMenuSim menu = GetParam().noServices ? sim::RMenuSim{} : ThreeServices();
  menu.silent = GetParam().silent;
  menu.abortObject = GetParam().abortObject;
  Open(menu);
  // Each request gets 2 s and one repeat, then the menu gives up; an abort
  // ends the operation in the engine, and the menu says so.
  ASSERT_TRUE(NotAvailable(50));
  EXPECT_FALSE(window->RMenuServicesGrid->isEnabled());
  EXPECT_EQ(Title(), "Not available!");
  EXPECT_EQ(Line(1), "No calibrations");
  EXPECT_EQ(Line(2), "available!");
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

INSTANTIATE_TEST_SUITE_P(Switches, RMenuUnavailable,
                         testing::Values(Unavailable{"NoServices", false, std::nullopt, true},
                                         Unavailable{"Silent", true, std::nullopt, false},
                                         Unavailable{"AbortOnAService", false, 0x5F02, false}),
                         [](const testing::TestParamInfo<Unavailable>& info) { return std::string(info.param.name); });

TEST_F(RMenuOnSim, ALostReplyAfterTheListIsRepeatedOnce) {
  sim::RMenuSim menu = ThreeServices();
  menu.loseAfterList = true;
  Open(menu);
  ASSERT_TRUE(Listed({"THROTTLE", "BRAKE", "STEERING"}));
  Select(2);
  const std::size_t before = SentCount();
  test::Click(window.get(), "RMenuStartServiceBTN");
  ASSERT_TRUE(Pass([&] { return Title() == "Steering zero"; }, 50));
  const auto t = Trace(0x5F03, before);
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0], "5=16384");
  EXPECT_EQ(t[1], "5=16384") << "the start word again after its reply was lost";
}

TEST_F(RMenuOnSim, ASecondCountReplyChangesNothing) {
  sim::RMenuSim menu = ThreeServices();
  menu.doubleCount = true;
  Open(menu);
  ASSERT_TRUE(Listed({"THROTTLE", "BRAKE", "STEERING"}));
  EXPECT_EQ(Trace(0x5FE0, opened), (std::vector<std::string>{"4", "5", "6", "7"}));
}

TEST_F(RMenuOnSim, ACountOver251ListsOnly251Services) {
  sim::RMenuSim menu = ThreeServices();
  menu.count = 300;
  Open(menu);
  // Three steps an entry at one step a 10 ms tick would take 7 s: the test steps the menu itself.
  ASSERT_TRUE(Pass([&] {
    for (int i = 0; i < 4; ++i) window->RMenuTimerCallback();
    return window->RMenuServicesGrid->rowCount() == 251 && window->RMenuServicesGrid->isEnabled();
  }));
  const auto rows = Rows();
  EXPECT_EQ(rows[0], "THROTTLE");
  EXPECT_EQ(rows[250], "SERVICE 250");
  const auto list = Trace(0x5FE0, opened);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), "255") << "5 + k stays a byte";
}

}  // namespace
