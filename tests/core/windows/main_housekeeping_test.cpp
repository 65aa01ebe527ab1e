// The 100 ms housekeeping: the alarm blink's colour follows the blink phase
// and a label is repainted only when its colour changes; the pointer outside
// the window reduces it at the third tick, and is not read while the window
// cannot be reduced.

#include "core/windows/main_housekeeping.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPalette>
#include <QPoint>
#include <string>
#include <memory>
#include <vector>

#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/windows/form7.h"
#include "core/windows/main_form.h"
#include "parameters/param_form.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "wiring/window_directory_install.h"

namespace {

// Counts the palette and style changes a widget goes through.
class LookChanges : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) ++count;
    return false;
  }
};

std::string Colour(const QLabel* label) {
  return label->palette().color(QPalette::WindowText) == QColor(Qt::red) ? "red" : "black";
}

QPoint g_pointer;
int g_pointerReads = 0;
QLabel* g_otherLabel = nullptr;

QPoint Pointer() {
  ++g_pointerReads;
  return g_pointer;
}
std::vector<QLabel*> OtherLabels() { return {g_otherLabel, nullptr}; }

class HousekeepingTest : public ::testing::Test {
 protected:
  HousekeepingTest() {
    form_ = std::make_unique<TMainForm>();
    MainForm = form_.get();
    form_->show();
    test::Pump();
    form_->Timer100ms->SetEnabled(false);  // the test runs the ticks itself
    g_pointer = form_->frameGeometry().center();  // over the window: it stays as it is
    SetCursorPositionSource(&Pointer);
    SetAlarmLabelSource(&OtherLabels);
    HundredMsCount = 0;
    StripHoverCount = 0;
    g_pointerReads = 0;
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

TEST_F(HousekeepingTest, AlarmLabelsBlinkAndAreRepaintedOnlyWhenTheColourChanges) {
  // Another window's label, shown like the main window's; both show an alarm.
  form_->AlLabel->setText("NO ALARM");
  auto* other = new QLabel("NO ALARM", form_.get());
  other->show();
  g_otherLabel = other;
  LookChanges mainChanges, otherChanges;
  form_->AlLabel->installEventFilter(&mainChanges);
  other->installEventFilter(&otherChanges);

  struct Step {
    int ticks;           // ticks run before looking
    const char* colour;  // what both labels show then
  };
  // The phase flips every eighth tick.
  const Step steps[] = {{1, "black"}, {6, "black"}, {1, "red"}, {7, "red"}, {1, "black"}};
  for (const Step& step : steps) {
    for (int i = 0; i < step.ticks; ++i) EngineTimer100ms();
    SCOPED_TRACE(HundredMsCount);
    EXPECT_EQ(Colour(form_->AlLabel), step.colour);
    EXPECT_EQ(Colour(other), step.colour);
  }
  // 16 ticks: black at the first, red at the eighth, black at the sixteenth.
  EXPECT_EQ(mainChanges.count, 3);
  EXPECT_EQ(otherChanges.count, 3);

  // A window made afresh shows the colour at the next tick, not at the next flip.
  for (int i = 0; i < 7; ++i) EngineTimer100ms();  // red again
  auto* fresh = new QLabel("NO ALARM", form_.get());
  g_otherLabel = fresh;
  EngineTimer100ms();
  EXPECT_EQ(Colour(fresh), "red");
  EXPECT_EQ(mainChanges.count, 4);

  // A label without text is left alone; its text takes the colour at the next tick.
  auto* empty = new QLabel(form_.get());
  g_otherLabel = empty;
  LookChanges emptyChanges;
  empty->installEventFilter(&emptyChanges);
  for (int i = 0; i < 16; ++i) EngineTimer100ms();
  EXPECT_EQ(emptyChanges.count, 0);
  empty->setText("ALARM 12");
  EngineTimer100ms();
  EXPECT_EQ(Colour(empty), "red");
  EXPECT_EQ(emptyChanges.count, 1);
  empty->removeEventFilter(&emptyChanges);
  form_->AlLabel->removeEventFilter(&mainChanges);
  other->removeEventFilter(&otherChanges);
}

// The pointer outside the full window reduces it at the third tick, in
// "Multi Window" mode with a function window shown; otherwise the pointer is
// not read at all and the window stays as it is.
TEST_F(HousekeepingTest, PointerOutsideReducesOnlyWhenTheWindowCanBeReduced) {
  test::Saved<TParamForm*> paramForm{ParamForm};
  test::Saved<std::uint8_t> reduced{MainReduced};
  MainReduced = 0;
  ParamForm = new TParamForm();
  InstallWindowDirectory();
  form_->resize(800, 559);
  test::Pump();
  g_pointer = form_->frameGeometry().bottomRight() + QPoint(50, 50);

  struct Case {
    bool multiWindow, functionWindowShown;
    int ticks;
    bool readsPointer, reducedAfter;
  };
  const Case cases[] = {
      {false, true, 5, false, false},  // "Multi Window" unchecked
      {true, false, 5, false, false},  // no function window shown
      {true, true, 2, true, false},    // two ticks outside: not yet
      {true, true, 3, true, true},     // the third
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.multiWindow << c.functionWindowShown << c.ticks);
    if (form_->MultiWindows->isChecked() != c.multiWindow) form_->MultiWindowsClick();
    ParamForm->setVisible(c.functionWindowShown);
    StripHoverCount = 0;
    g_pointerReads = 0;
    for (int i = 0; i < c.ticks; ++i) EngineTimer100ms();
    EXPECT_EQ(g_pointerReads > 0, c.readsPointer);
    EXPECT_EQ(MainReduced != 0, c.reducedAfter);
  }
  form_->ReduceForm(false);
  ParamForm->hide();
  if (form_->MultiWindows->isChecked()) form_->MultiWindowsClick();
  UninstallWindowDirectory();
  delete ParamForm;
  ParamForm = nullptr;
}

}  // namespace
