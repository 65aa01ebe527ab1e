#pragma once
// Controller description files written by hand into a work directory of the
// test's own, for the tests of the file's sections.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/work_dir.h"

namespace test {

class ControllerFileFixture : public ::testing::Test {
 protected:
  // `text` byte for byte as the file `name` in the work directory.
  std::filesystem::path Write(const std::string& text, const std::string& name = "controller.ini") {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  WorkDir dir_{false};
};

}  // namespace test
