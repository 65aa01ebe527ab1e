// Live tester values over the remote protocol from a simulated controller
// whose items follow a sine and a step: the slots see the whole swing, as
// numbers with their units.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "tests/core/remote/remote_bus_fixture.h"
#include "tests/core/remote/remote_diagnostics_fixture.h"

namespace {

class RemoteTesterWaves : public test::RemoteBusTest, protected test::FakeDiagnosticsWindows {
 protected:
  RemoteTesterWaves() : RemoteBusTest("remote-waves") {}
  void SetUp() override {
    test::RemoteBusTest::SetUp();
    AttachDiagnosticsWindows();
    // Values are formatted for the session's dialect, as in the program.
    engine::InstallFormatContext();
  }
  void TearDown() override {
    engine::UninstallFormatContext();
    test::RemoteBusTest::TearDown();
    DetachDiagnosticsWindows();
  }
};

TEST_F(RemoteTesterWaves, SlotsFollowASineAndAStepWithTheirUnits) {
  using Shape = sim::Waveform::Shape;
  sim::ControllerConfig c = RemoteOnlyController();
  sim::RemoteDiagnosticsSim d;
  sim::RemoteTesterItem current;
  current.code = 200;
  current.itemClass = 0x53;
  current.unit = 1;
  current.scale = 255;
  current.name = "MOTOR CURRENT";
  // Periods long against the polling: each third of the sine and each half
  // of the step lasts a second, so the slots cannot miss them.
  current.wave = sim::Waveform{Shape::Sine, 10, 90, 3000};
  sim::RemoteTesterItem request = current;
  request.code = 201;
  request.unit = 12;
  request.name = "SPEED REQUEST";
  request.wave = sim::Waveform{Shape::Step, 20, 70, 2000};
  d.items = {current, request};
  c.remoteDiagnostics = d;
  Start(c);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  PendingRequests.fetch_or(Req::ReadTesterList);
  ASSERT_TRUE(RunUntil([&] { return TesterLoaded.load() == 1 && Idle(); }));
  ASSERT_EQ(TesterList.size(), 2u);

  tester.slotItems = {{0, 0}, {1, 1}};
  PendingRequests.fetch_or(Req::TesterLiveValues);
  int low = 1000, high = -1;
  std::set<std::string> steps;
  std::size_t seen = 0;
  ASSERT_TRUE(RunUntil([&] {
    for (; seen < tester.updated.size(); ++seen) {
      const ParameterRecord& r = TesterList[tester.updated[seen] == 0 ? 0 : 1];
      if (tester.updated[seen] == 0) {
        const int value = std::atoi(r.NumberText.c_str());
        low = std::min(low, value);
        high = std::max(high, value);
        EXPECT_TRUE(r.ValueText.ends_with(" A")) << r.ValueText;
      } else {
        steps.insert(r.NumberText);
        EXPECT_TRUE(r.ValueText.ends_with(" %")) << r.ValueText;
      }
    }
    return low <= 30 && high >= 70 && steps.size() == 2;
  })) << "current " << low << " to " << high << ", " << steps.size() << " step values, " << seen << " updates";
  EXPECT_GE(low, 10);
  EXPECT_LE(high, 90);
  EXPECT_EQ(steps, (std::set<std::string>{"20", "70"}));

  EndOperation(Op::TesterLiveValues);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
