#pragma once
// What the customer-defaults window tests share about the external creator
// the window's Save starts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "parameters/customer_defaults.h"
#include "parameters/customer_defaults_window.h"
#include "tests/support/sanitizers.h"
#include "tests/support/window_test.h"

namespace test {

// The race checker cannot follow the creator's start: QProcess starts it with
// a child that shares the parent's memory, after which the checker refuses
// every new thread of the test program.
#if defined(TEST_THREAD_SANITIZER)
constexpr bool kCreatorUnderRaceChecker = true;
#else
constexpr bool kCreatorUnderRaceChecker = false;
#endif

inline std::string CustomerFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Save with a creator ending in each exit code 0..8 (`creator` puts it in
// place): silent on 0, otherwise the code's one message; config.ini is
// removed from `folder` every time. Wrap in ASSERT_NO_FATAL_FAILURE.
inline void SaveWithEveryCreatorExitCode(TCustDef* window, const std::filesystem::path& folder,
                                         const std::function<void(int)>& creator) {
  for (int code = 0; code <= 8; ++code) {
    SCOPED_TRACE(code);
    creator(code);
    Responder().Clear();
    Click(window, "SaveBitBtn");
    const std::vector<std::string> shown = Responder().MessageTexts();
    if (code == 0) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], CustDefMessageOf(MessageOfExitCode(code)).text);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "config.ini"));
  }
}

}  // namespace test
