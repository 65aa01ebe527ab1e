/*
 * Fake tester, alarm, RAM, EEPROM, accelerator and motor-data windows implement the window port
 * interfaces and store each call in public fields, which tests then check. FakeDiagnosticsWindows
 * owns one of each and registers them with the ports, with one object serving both the RAM and
 * EEPROM ports. Detaching clears every port and resets the window request state, so no request or
 * window outlives a test. RemoteDiagnosticsByHand attaches after RemoteByHand's set-up and
 * detaches before its tear-down. Its Begin is the way a hand-driven test starts an operation: it
 * sets the idle state and the current operation, then feeds a status reply.
 */
#pragma once
// The remote protocol's diagnostics operations driven reply by reply, with
// fake tester, alarm, RAM, EEPROM, accelerator and motor-data windows that
// record what they were told.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/engine/parameter_view.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "tests/core/remote/remote_fixture.h"

namespace test {

// A slot with no entry in slotItems gets nullopt, so with the map empty no slot shows an item.
struct FakeTesterWindow : ports::TesterPort {
  std::map<int, std::int32_t> slotItems;  // slot -> position in TesterList
  std::vector<int> updated;           // slots refreshed
  int filled = 0;
  std::string recLabel;
  bool recVisible = false, progressVisible = false;
  int progress = 0, progressMax = 0;
  std::optional<std::int32_t> GetSlotItem(int slot) override {
    const auto it = slotItems.find(slot);
    return it == slotItems.end() ? std::nullopt : std::optional<std::int32_t>(it->second);
  }
  void UpdateTesterSlot(int slot) override { updated.push_back(slot); }
  void FillTesterItemList() override { ++filled; }
  void RecLabel(const std::string& text, bool visible) override {
    recLabel = text;
    recVisible = visible;
  }
  void ProgressRecTest(int position, int maximum, bool visible) override {
    progress = position;
    progressMax = maximum;
    progressVisible = visible;
  }
};

struct FakeAlarmWindow : ports::AlarmPort {
  // Keyed by row number, so a missing key means the row was never written. AzzeraTabella both
  // counts the clear and drops every row.
  std::map<int, std::array<std::string, 5>> rows;
  int cleared = 0;
  void AzzeraTabella() override {
    ++cleared;
    rows.clear();
  }
  void WriteLogRow(int row, const std::array<std::string, 5>& cells) override { rows[row] = cells; }
};

// One object implements both ports, and each refresh call only increments its counter.
struct FakeCellWindows : ports::RamPort, ports::EepromPort {
  int ramShown = 0, eepromShown = 0;
  void AggiornaCellaRam() override { ++ramShown; }
  void AggiornaCellaEep() override { ++eepromShown; }
};

struct FakeAcceleratorWindow : ports::AcceleratorPort {
  using Shown = std::tuple<int, int, ports::VaccDirection, ports::VaccBound>;  // value, scale, meter
  std::vector<Shown> shown;
  std::string notAv;
  int acVacc = -1, svVacc = -1;  // last enable state; -1 never set
  void NotAv(const std::string& text) override { notAv = text; }
  // Sets both enable states at once, so acVacc and svVacc always agree after this call.
  void EnableAcquireSave(bool on) override { acVacc = svVacc = on; }
  void EnableAcVacc(bool on) override { acVacc = on; }
  void EnableSvVacc(bool on) override { svVacc = on; }
  void ScriviEstremi(std::uint8_t value, std::uint8_t scale, ports::VaccDirection d, ports::VaccBound b) override {
    shown.emplace_back(value, scale, d, b);
  }
};

struct FakeMotorDataWindow : ports::MotorDataPort {
  // edit starts as "-" and the buttons as -1, so a test can tell "never written" from an empty
  // text or a disabled button.
  std::string edit = "-", label;
  int inButton = -1, saButton = -1;
  void MDataEdit(const std::string& text) override { edit = text; }
  void MDLabel(const std::string& text) override { label = text; }
  void EnableInButton(bool on) override { inButton = on; }
  void EnableSaButton(bool on) override { saButton = on; }
};

// The fake windows above, attached to the window ports together; shared by
// the hand-driven and the bus fixtures.
struct FakeDiagnosticsWindows {
  // Request state is reset before the ports are set, so bits left by an earlier test cannot start
  // an operation on the new windows.
  void AttachDiagnosticsWindows() {
    ResetWindowRequestsForTesting();
    ports::SetTesterPort(&tester);
    ports::SetAlarmPort(&alarm);
    ports::SetRamPort(&cells);
    ports::SetEepromPort(&cells);
    ports::SetAcceleratorPort(&accelerator);
    ports::SetMotorDataPort(&motor);
  }
  // Static because it touches only global port and request state; it clears every port, not only
  // the six set above.
  static void DetachDiagnosticsWindows() {
    ports::ClearPortsForTesting();
    ResetWindowRequestsForTesting();
  }

  FakeTesterWindow tester;
  FakeAlarmWindow alarm;
  FakeCellWindows cells;
  FakeAcceleratorWindow accelerator;
  FakeMotorDataWindow motor;
};

class RemoteDiagnosticsByHand : public RemoteByHand, protected FakeDiagnosticsWindows {
 protected:
  void SetUp() override {
    RemoteByHand::SetUp();
    AttachDiagnosticsWindows();
  }
  void TearDown() override {
    // Runs before RemoteByHand::TearDown, so the ports no longer point at these windows while the
    // base fixture shuts down.
    DetachDiagnosticsWindows();
    ResetParameterViewForTesting();
    RemoteByHand::TearDown();
  }

  // The idle state takes `op` with the next status reply.
  void Begin(OperationCode op) {
    RemoteState = remote::kRemoteIdle;
    CurrentOperation.store(op);
    // The status reply is what lets the idle state pick up the operation stored just before.
    ReplyData("000000");
  }
};

}  // namespace test
