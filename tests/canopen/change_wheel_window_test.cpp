// The change-wheel dialog: it shows the target wheel, writes min, max and
// position in that order on closing, and a text that is not a whole number
// keeps it open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "canopen/change_wheel.h"
#include "platform/ui/wheel.h"
#include "tests/support/window_test.h"

namespace change_wheel_test {

class ChangeWheelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Responder().Clear();
    wheel = std::make_unique<ui::Wheel>();
    wheel->setRange(0, 255);
    wheel->setValue(40);
    dialog = std::make_unique<TFChangeWheel>();
    dialog->TargetWheel = wheel.get();
    dialog->show();
    test::Pump();
  }
  void TearDown() override {
    dialog.reset();
    wheel.reset();
    test::Responder().Clear();
  }
  std::unique_ptr<ui::Wheel> wheel;
  std::unique_ptr<TFChangeWheel> dialog;
};

TEST_F(ChangeWheelWindow, ShowsTheWheelAndWritesMinMaxThenPosition) {
  EXPECT_EQ(dialog->windowTitle(), "Change Wheel Properties");
  EXPECT_EQ(test::Text(dialog.get(), "EditMin"), "0");
  EXPECT_EQ(test::Text(dialog.get(), "EditMax"), "255");
  EXPECT_EQ(test::Text(dialog.get(), "EditValue"), "40");
  test::CheckLayout(dialog.get(), "ChangeWheel");

  QTest::mouseClick(dialog->EditMin, Qt::LeftButton);
  EXPECT_EQ(dialog->EditMin->text(), "") << "a click empties the edit";
  QTest::keyClicks(dialog->EditMin, "-500");
  dialog->EditMax->setText("500");
  // Set after the range: a position outside the old range still lands.
  dialog->EditValue->setText("-300");
  test::Click(dialog.get(), "BClose");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(wheel->minimum(), -500);
  EXPECT_EQ(wheel->maximum(), 500);
  EXPECT_EQ(wheel->value(), -300);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  EXPECT_EQ(dialog->TargetWheel, nullptr) << "the next caller names its own wheel";
}

TEST_F(ChangeWheelWindow, ABadNumberKeepsItOpenWithTheValuesBeforeIt) {
  dialog->EditMin->setText("10");
  dialog->EditMax->setText("2o");
  dialog->EditValue->setText("15");
  test::Click(dialog.get(), "BClose");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"'2o' is not a valid integer value"});
  EXPECT_EQ(wheel->minimum(), 10) << "set before the bad edit";
  EXPECT_EQ(wheel->maximum(), 255);
  EXPECT_EQ(wheel->value(), 40);

  dialog->EditMax->setText("20");
  test::Click(dialog.get(), "BClose");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(wheel->maximum(), 20);
  EXPECT_EQ(wheel->value(), 15);
}

// Escape with a bad number keeps the dialog open as the button does.
TEST_F(ChangeWheelWindow, EscapeWithABadNumberKeepsItOpen) {
  dialog->activateWindow();
  ASSERT_TRUE(test::WaitFor([&] { return dialog->isActiveWindow(); }));
  test::TypeInto(dialog.get(), "x");
  test::PressKeyIn(dialog.get(), Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"'x' is not a valid integer value"});
  EXPECT_EQ(wheel->value(), 40);
  dialog->EditValue->setText("41");
  test::PressKeyIn(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(wheel->value(), 41);
}

TEST_F(ChangeWheelWindow, AWheelThatGoesWhileShownIsLeftAlone) {
  wheel.reset();  // a module reload destroys its wheels
  dialog->EditValue->setText("5");
  test::Click(dialog.get(), "BClose");
  EXPECT_FALSE(dialog->isVisible());
}

// Opened again and again, each time left another way, the dialog has the
// keyboard in the position's edit with the position selected: the number
// typed straight away replaces it and lands on the wheel, Escape included
// (every closing sets the wheel from the edits); the range stays.
TEST_F(ChangeWheelWindow, EveryOpeningTakesTheTypedPosition) {
  enum class Leaving { CloseButton, CloseBox, EnterKey, EscapeKey };
  struct Round {
    const char* typed;
    Leaving leaving;
  };
  const Round rounds[] = {{"77", Leaving::CloseButton}, {"88", Leaving::CloseBox}, {"99", Leaving::EnterKey},
                          {"55", Leaving::EscapeKey},   {"44", Leaving::EscapeKey}, {"66", Leaving::CloseButton}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.typed);
    if (!dialog->isVisible()) {  // the first opening is the fixture's
      dialog->TargetWheel = wheel.get();
      dialog->show();
    }
    dialog->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == dialog.get(); }));
    test::TypeInto(dialog.get(), round.typed);
    EXPECT_EQ(test::Text(dialog.get(), "EditValue"), round.typed);
    switch (round.leaving) {
      case Leaving::CloseButton: test::ClickOn(dialog->BClose); break;
      case Leaving::CloseBox: test::CloseByWindowSystem(dialog.get()); break;
      case Leaving::EnterKey: test::PressKeyIn(dialog.get(), Qt::Key_Return); break;
      case Leaving::EscapeKey: test::PressKeyIn(dialog.get(), Qt::Key_Escape); break;
    }
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(wheel->value(), std::stoi(round.typed));
    EXPECT_EQ(wheel->minimum(), 0);
    EXPECT_EQ(wheel->maximum(), 255);
  }
}

}  // namespace change_wheel_test
