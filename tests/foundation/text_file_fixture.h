#pragma once
// A private working directory that the text-file primitives resolve names in.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "foundation/text_file.h"
#include "tests/support/work_dir.h"

namespace test {

class FilesDirFixture : public ::testing::Test {
 protected:
  explicit FilesDirFixture(bool copyData = false) : dir_(copyData) {
    SetFilesDirectoryProvider([this] { return dir_.Path(); });
  }
  ~FilesDirFixture() override {
    ChiudiFile();
    CloseOutFile();
    SetFilesDirectoryProvider(nullptr);
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Opens `bytes` as a file in InFile.
  void OpenWith(const std::string& bytes) {
    Write("in.txt", bytes);
    ASSERT_EQ(ApriFile("in.txt"), 1);
  }

  WorkDir dir_;
};

}  // namespace test
