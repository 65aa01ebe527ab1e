#include "core/windows/window_directory.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

namespace {

// The directory reads the registered pointer at each use: a window created,
// re-created or deleted after the registration is seen as it is now.
TEST(WindowDirectory, ReadsThePointerAtEachUseAndForgetsWhatIsTakenOut) {
  QWidget* pointer = nullptr;
  const windows::OpenedWindow window{"DirectoryTestForm"};
  EXPECT_EQ(static_cast<QWidget*>(window), nullptr) << "not registered";

  windows::Register("DirectoryTestForm", [&pointer] { return pointer; });
  EXPECT_FALSE(window) << "registered, not created yet";
  auto first = std::make_unique<QWidget>();
  pointer = first.get();
  EXPECT_EQ(static_cast<QWidget*>(window), first.get());
  auto second = std::make_unique<QWidget>();
  pointer = second.get();
  EXPECT_EQ(window->objectName(), second->objectName());
  EXPECT_EQ(static_cast<QWidget*>(window), second.get());

  windows::Register("DirectoryTestForm", nullptr);
  EXPECT_EQ(windows::Find("DirectoryTestForm"), nullptr);
  windows::Register("DirectoryTestForm", [&pointer] { return pointer; });
  windows::ClearRegistered();
  EXPECT_EQ(windows::Find("DirectoryTestForm"), nullptr);
}

}  // namespace
