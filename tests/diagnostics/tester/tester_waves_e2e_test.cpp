// The tester window fed by a simulated controller whose items follow sines,
// ramps and a step: five live curves with their units, as a user sees them.

#include "tests/core/engine/window_ops_fixture.h"

#include <QCoreApplication>
#include <algorithm>
#include <string>

#include "sim/waveform.h"
#include "tests/diagnostics/tester/tester_windows_fixture.h"

namespace {

class TesterOnWaves : public test::WindowOpsOnBus {
 protected:
  void SetUp() override {
    WindowOpsOnBus::SetUp();
    windows_ = std::make_unique<test::TesterWindows>();
  }
  void TearDown() override {
    windows_.reset();
    WindowOpsOnBus::TearDown();
  }
  std::unique_ptr<test::TesterWindows> windows_;
};

struct WaveItem {
  const char* name;
  std::uint8_t itemClass;
  std::uint8_t unit;
  sim::Waveform wave;
  const char* unitText;  // how the value text ends
};

TEST_F(TesterOnWaves, FiveLiveCurvesWithTheirUnits) {
  using Shape = sim::Waveform::Shape;
  const WaveItem items[] = {
      {"BATTERY VOLTAGE", 0x55, 0, {Shape::Sine, 400, 520, 2500}, " V"},
      {"MOTOR CURRENT", 0x53, 1, {Shape::Sine, 10, 90, 1800}, " A"},
      {"MOTOR TEMP.", 0x53, 4, {Shape::Ramp, 20, 80, 3000}, " \xB0" "C"},
      {"SPEED REQUEST", 0x53, 12, {Shape::Step, 20, 70, 1500}, " %"},
      {"BATTERY CHARGE", 0x53, 12, {Shape::Ramp, 95, 60, 4000}, " %"},
  };
  sim::ControllerConfig c = Controller();
  for (std::size_t i = 0; i < std::size(items); ++i) {
    sim::TesterItemConfig item;
    item.index = static_cast<std::uint16_t>(0x3250 + i);
    item.code = 95;
    item.name = items[i].name;
    item.itemClass = items[i].itemClass;
    item.unit = items[i].unit;
    item.scale = 255;
    item.wave = items[i].wave;
    c.windowObjects.testerItems.push_back(item);
  }
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadTesterList));
  ASSERT_EQ(TestForm->Test1Grid->rowCount(), 6);
  for (int row = 1; row <= 5; ++row) TestForm->GridSelectCell(TestForm->Test1Grid, 0, row);
  TestForm->show();

  ASSERT_TRUE(AskOperation(Op::TesterLiveValues));
  // Until the curves span more than a period of the slowest of the voltage's
  // sine, the current's and the step, with points along the way.
  auto swung = [] {
    QCoreApplication::processEvents();
    for (int s = 0; s < 5; ++s)
      if (TestForm->Chart1->Points(s).Size() < 10) return false;
    const auto& points = TestForm->Chart1->Points(0).Points();
    return points.back().x - points.front().x >= 3.0;
  };
  ASSERT_TRUE(TickUntil(swung)) << [] {
    std::string sizes;
    for (int s = 0; s < 5; ++s) sizes += std::to_string(TestForm->Chart1->Points(s).Size()) + " ";
    return "points per curve: " + sizes;
  }();
  for (int s = 0; s < 5; ++s) {
    const std::string text = test::SlotValueText(s);
    EXPECT_TRUE(text.ends_with(items[s].unitText)) << items[s].name << ": \"" << text << "\"";
    EXPECT_EQ(test::SlotNameText(s), items[s].name);
    // Every point lies on its wave's range.
    const double scale = items[s].itemClass == 0x55 ? 10.0 : 1.0;
    const double low = static_cast<double>(std::min(items[s].wave.low, items[s].wave.high)) / scale;
    const double high = static_cast<double>(std::max(items[s].wave.low, items[s].wave.high)) / scale;
    for (const ChartPoint& p : TestForm->Chart1->Points(s).Points()) {
      EXPECT_GE(p.y, low) << items[s].name;
      EXPECT_LE(p.y, high) << items[s].name;
    }
  }
  test::CheckLayout(TestForm, "TesterFiveLiveCurves");
  EndOperation(Op::TesterLiveValues);
  ASSERT_TRUE(TickUntil([] { return Idle() && CurrentOperation.load() == Op::None; }));
}

}  // namespace
