#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "diagnostics/bus_tools/free_msg_form.h"
#include "platform/os/timer_thread.h"
#include "tests/support/window_test.h"

namespace {

// Three rows on: periodic 100 ms, periodic 25 ms, once; the tick is called by hand.
TEST(FreeMsgWindow, RowsGoOutAtTheirPeriodsAndAOnceRowSwitchesOff) {
  std::vector<CanFrame> sent;
  FreeMsgWindowHooks().Transmit = [&sent](const CanFrame& frame) { sent.push_back(frame); };
  auto window = std::make_unique<TFCanOpenFreeMsg>();
  window->show();
  test::Pump();
  window->FreeMsgTimerThread()->Interval = 1000000;  // the test ticks by hand
  auto* grid = test::FindAs<QTableWidget>(window.get(), "GridFreeMsg");
  const auto setRow = [grid](int row, const char* id, const char* byte, const char* period) {
    grid->item(row, 0)->setText(id);
    for (int c = 1; c <= 8; ++c) grid->item(row, c)->setText(byte);
    grid->item(row, 9)->setText(period);
  };
  setRow(0, "181", "1", "100");
  setRow(1, "1FFFFFFF", "ff", "25");
  setRow(2, "7", "0", "0");
  setRow(3, "8", "", "0");
  for (int r = 0; r < 4; ++r) test::Click(window.get(), QString("FreeMsgButton%1").arg(r + 1));
  EXPECT_FALSE(window->RowButtons[3]->isChecked()) << "an empty data cell: Frame Error";
  ASSERT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"Frame Error"});
  test::Responder().Clear();
  test::CheckLayout(window.get(), "FreeMessagesThreeOn");

  std::vector<std::uint32_t> ids;
  for (int tick = 0; tick < 30; ++tick) window->SendMsg_10ms();
  for (const CanFrame& f : sent) {
    ids.push_back(f.identifier);
    EXPECT_EQ(f.length, 8);
  }
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x181U), 3);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x1FFFFFFFU), 10) << "25 ms: every third tick";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x7U), 1);
  const auto first181 = std::find_if(sent.begin(), sent.end(), [](const CanFrame& f) { return f.identifier == 0x181; });
  ASSERT_NE(first181, sent.end());
  EXPECT_EQ(first181->data[7], 0x01) << "data 1 goes out as the byte 0x01";
  EXPECT_FALSE(window->RowButtons[2]->isChecked()) << "the once row's button went off after 200 ms";
  EXPECT_TRUE(window->RowButtons[0]->isChecked());

  test::Click(window.get(), "FreeMsgButton1");
  sent.clear();
  for (int tick = 0; tick < 10; ++tick) window->SendMsg_10ms();
  for (const CanFrame& f : sent) EXPECT_NE(f.identifier, 0x181U) << "switched off";
  EXPECT_FALSE(sent.empty()) << "the other row goes on";
  window.reset();
  FreeMsgWindowHooks() = FreeMsgHooks{};
}

// Right leaves the cell for the next column, from the grid and from an open editor.
TEST(FreeMsgWindow, RightMovesTheSelectionAndClosesTheEditor) {
  auto window = std::make_unique<TFCanOpenFreeMsg>();
  window->show();
  test::Pump();
  auto* grid = test::FindAs<QTableWidget>(window.get(), "GridFreeMsg");
  grid->setFocus();
  grid->setCurrentCell(2, 1);
  QTest::keyClick(grid, Qt::Key_Right);
  EXPECT_EQ(grid->currentColumn(), 2);

  grid->editItem(grid->item(2, 2));
  test::Pump();
  QPointer<QLineEdit> editor = grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "the cell editor is open";
  editor->setText("a5");
  editor->setCursorPosition(0);
  QTest::keyClick(editor, Qt::Key_Right);
  test::Pump();
  EXPECT_EQ(grid->currentRow(), 2);
  EXPECT_EQ(grid->currentColumn(), 3);
  EXPECT_TRUE(editor.isNull() || !editor->isVisible()) << "the editor is closed";
  EXPECT_EQ(grid->item(2, 2)->text(), "a5") << "what was typed stays";
  window.reset();
}

}  // namespace
