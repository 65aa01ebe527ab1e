/*
 * A queued button answers the first message dialog and an empty queue falls back to the default
 * button, while every message text is recorded. Filter strings are converted to Qt's format.
 */
#include "platform/ui/dialog_service.h"

#include <gtest/gtest.h>

#include "tests/support/window_test.h"

namespace {

TEST(DialogService, ResponderRecordsAndAnswersFromItsQueue) {
  auto& r = test::Responder();
  r.Clear();
  r.QueueButton(ui::Cancel);
  EXPECT_EQ(ui::MessageDlg("Sure?", ui::MsgIcon::Question, ui::Ok | ui::Cancel), ui::Cancel);
  // Empty queue: the default button.
  EXPECT_EQ(ui::MessageDlg("Again?", ui::MsgIcon::Question, ui::Yes | ui::No), ui::Yes);
  EXPECT_EQ(r.MessageTexts(), (std::vector<std::string>{"Sure?", "Again?"}));
  // The responder gives no file.
  EXPECT_FALSE(ui::AskFile({}).has_value());
  r.Clear();
}

TEST(DialogService, ConvertsFilters) {
  EXPECT_EQ(ui::QtFilter("Parameter files|*.csv|All files|*.*"), "Parameter files (*.csv);;All files (*.*)");
  // Patterns separated by ';' become separated by spaces.
  EXPECT_EQ(ui::QtFilter("Hex|*.hex;*.h86"), "Hex (*.hex *.h86)");
  EXPECT_EQ(ui::QtFilter(""), "");
}

}  // namespace
