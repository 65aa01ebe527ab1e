// The 100 ms housekeeping's alarm blink: the colour follows the blink phase,
// and a label is re-styled only when its colour changes.

#include "core/windows/main_housekeeping.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <memory>
#include <vector>

#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/windows/form7.h"
#include "core/windows/main_form.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"

namespace {

// Counts the style changes a widget goes through.
class StyleChanges : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::StyleChange) ++count;
    return false;
  }
};

QPoint g_pointer;
QLabel* g_otherLabel = nullptr;

QPoint Pointer() { return g_pointer; }
std::vector<QLabel*> OtherLabels() { return {g_otherLabel, nullptr}; }

class HousekeepingTest : public ::testing::Test {
 protected:
  HousekeepingTest() {
    form_ = std::make_unique<TMainForm>();
    MainForm = form_.get();
    form_->show();
    test::Pump();
    g_pointer = form_->frameGeometry().center();  // over the window: it stays as it is
    SetCursorPositionSource(&Pointer);
    SetAlarmLabelSource(&OtherLabels);
    HundredMsCount = 0;
  }
  ~HousekeepingTest() override {
    SetAlarmLabelSource(nullptr);
    SetCursorPositionSource(nullptr);
    g_otherLabel = nullptr;
    MainForm = nullptr;
    form_.reset();
    StopMainTimerThread();
  }

  test::Saved<TMainForm*> mainForm_{MainForm};
  test::Saved<NextMsg> workingDirectory_{WorkingDirectory};
  test::Saved<TForm7*> messageWindow_{Form7};
  test::Saved<std::uint16_t> hundredMs_{HundredMsCount};
  test::Saved<std::uint8_t> blink_{BlinkPhase};
  test::Saved<std::uint16_t> hover_{StripHoverCount};
  std::unique_ptr<TMainForm> form_;
};

TEST_F(HousekeepingTest, AlarmLabelsBlinkAndAreRestyledOnlyWhenTheColourChanges) {
  // Another window's label, shown like the main window's.
  auto* other = new QLabel(form_.get());
  other->show();
  g_otherLabel = other;
  StyleChanges mainChanges, otherChanges;
  form_->AlLabel->installEventFilter(&mainChanges);
  other->installEventFilter(&otherChanges);

  struct Step {
    int ticks;           // ticks run before looking
    const char* colour;  // the style both labels show then
  };
  // The phase flips every eighth tick.
  const Step steps[] = {{1, "color: black"}, {6, "color: black"}, {1, "color: red"}, {7, "color: red"},
                        {1, "color: black"}};
  for (const Step& step : steps) {
    for (int i = 0; i < step.ticks; ++i) EngineTimer100ms();
    SCOPED_TRACE(HundredMsCount);
    EXPECT_EQ(form_->AlLabel->styleSheet().toStdString(), step.colour);
    EXPECT_EQ(other->styleSheet().toStdString(), step.colour);
  }
  // 16 ticks: black at the first, red at the eighth, black at the sixteenth.
  EXPECT_EQ(mainChanges.count, 3);
  EXPECT_EQ(otherChanges.count, 3);

  // A window made afresh shows the colour at the next tick, not at the next flip.
  auto* fresh = new QLabel(form_.get());
  g_otherLabel = fresh;
  EngineTimer100ms();
  EXPECT_EQ(fresh->styleSheet().toStdString(), "color: black");
  EXPECT_EQ(mainChanges.count, 3);
  form_->AlLabel->removeEventFilter(&mainChanges);
  other->removeEventFilter(&otherChanges);
}

}  // namespace
