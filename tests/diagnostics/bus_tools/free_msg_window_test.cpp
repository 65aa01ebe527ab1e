/*
 * Drives the free-message window through its grid and its row buttons.
 * FreeMsgWindowHooks().Transmit catches the frames instead of sending them, and the timer thread's
 * interval is raised so that SendMsg_10ms runs only when the test calls it and tick counts are
 * exact. The last test opens one window three times and checks that each opening puts the keyboard
 * in row 1's ID cell, whatever widget held it when the window closed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/bus_tools/free_msg_form.h"
#include "platform/os/timer_thread.h"
#include "tests/support/window_test.h"

namespace {

// Three rows on: periodic 100 ms, periodic 25 ms, once; the tick is called by hand.
TEST(FreeMsgWindow, RowsGoOutAtTheirPeriodsAndAOnceRowSwitchesOff) {
  std::vector<CanFrame> sent;
  // The hook is global, so it is reset to an empty FreeMsgHooks at the end, after the window is
  // gone, to keep later tests from pushing into this vector.
  FreeMsgWindowHooks().Transmit = [&sent](const CanFrame& frame) { sent.push_back(frame); };
  auto window = std::make_unique<TFCanOpenFreeMsg>();
  window->show();
  test::Pump();
  // With an interval this large the timer does not tick during the test, so the 30 hand ticks
  // alone decide what is sent.
  window->FreeMsgTimerThread()->Interval = 1000000;  // the test ticks by hand
  auto* grid = test::FindAs<QTableWidget>(window.get(), "GridFreeMsg");
  const auto setRow = [grid](int row, const char* id, const char* byte, const char* period) {
    grid->item(row, 0)->setText(id);
    for (int c = 1; c <= 8; ++c) grid->item(row, c)->setText(byte);
    grid->item(row, 9)->setText(period);
  };
  setRow(0, "181", "1", "100");
  // 0x1FFFFFFF is the largest identifier that reads, and the lower-case "ff" fills every byte with
  // 0xFF.
  setRow(1, "1FFFFFFF", "ff", "25");
  setRow(2, "7", "0", "0");
  // Row 4's empty data cells fail to read, so its button does not stay down and a single Frame
  // Error message is shown.
  setRow(3, "8", "", "0");
  for (int r = 0; r < 4; ++r) test::Click(window.get(), QString("FreeMsgButton%1").arg(r + 1));
  EXPECT_FALSE(window->RowButtons[3]->isChecked()) << "an empty data cell: Frame Error";
  ASSERT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"Frame Error"});
  test::Responder().Clear();
  test::CheckLayout(window.get(), "FreeMessagesThreeOn");

  std::vector<std::uint32_t> ids;
  // 30 ticks of 10 ms: the 100 ms row goes out 3 times, the 25 ms row 10 times, and the once row
  // once.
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
  // The 300 ms ticked is longer than the 200 ms after which a once row switches off.
  EXPECT_FALSE(window->RowButtons[2]->isChecked()) << "the once row's button went off after 200 ms";
  EXPECT_TRUE(window->RowButtons[0]->isChecked());

  // A second click on a checked row button switches that row off while the others keep sending.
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

  // The cell editor is a QLineEdit found under the viewport; QPointer holds it because closing the
  // editor may delete it.
  grid->editItem(grid->item(2, 2));
  test::Pump();
  QPointer<QLineEdit> editor = grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "the cell editor is open";
  editor->setText("a5");
  // With the cursor at the start of the text, Right must still leave the cell: it commits "a5" and
  // moves on to column 3.
  editor->setCursorPosition(0);
  QTest::keyClick(editor, Qt::Key_Right);
  test::Pump();
  EXPECT_EQ(grid->currentRow(), 2);
  EXPECT_EQ(grid->currentColumn(), 3);
  EXPECT_TRUE(editor.isNull() || !editor->isVisible()) << "the editor is closed";
  EXPECT_EQ(grid->item(2, 2)->text(), "a5") << "what was typed stays";
  window.reset();
}

// At every opening the keyboard is in row 1's ID cell, so typed digits make
// an identifier there, and Space or Return can never switch a row on: the
// window closed with another cell or a row's button in use opens the same.
TEST(FreeMsgWindow, EachOpeningTypesIntoTheFirstRowsId) {
  auto window = std::make_unique<TFCanOpenFreeMsg>();
  auto* grid = test::FindAs<QTableWidget>(window.get(), "GridFreeMsg");
  const std::string ids[] = {"181", "2A", "3"};
  // One window shown and closed three times, each time with a different identifier, so focus or
  // text kept from an earlier opening would show.
  for (int opening = 0; opening < 3; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening + 1));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return test::HoldsTheKeyboard(window.get()); }));
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::focusWidget() == grid; }))
        << "the keyboard is in " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    EXPECT_EQ(grid->currentRow(), 0);
    EXPECT_EQ(grid->currentColumn(), 0);
    test::TypeInto(window.get(), QString::fromStdString(ids[opening]));
    // Return after typing must only end the edit, never press a row button.
    test::PressKeyIn(window.get(), Qt::Key_Return);
    test::Pump();
    EXPECT_EQ(grid->item(0, 0)->text().toStdString(), ids[opening]) << "typed over what the cell held";
    for (QPushButton* button : window->RowButtons) EXPECT_FALSE(button->isChecked()) << "a key switched a row on";
    // Left elsewhere: a data cell of row 2, then a row's button.
    if (opening == 0) {
      grid->setCurrentCell(1, 4);
    } else {
      window->RowButtons[static_cast<std::size_t>(opening)]->setFocus();
    }
    // Closed through the window system, as from the title bar, and not by calling close().
    test::CloseByWindowSystem(window.get());
    ASSERT_TRUE(test::WaitFor([&] { return !window->isVisible(); }));
  }
  window.reset();
}

}  // namespace
