#pragma once
// A private working directory for a test, prepared from the project's data/
// folder the way the demo prepares one, and removed afterwards.

#include <filesystem>
#include <string>

namespace test {

class WorkDir {
 public:
  // With copyData, the contents of data/ are copied in.
  explicit WorkDir(bool copyData = true);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The project's data/ folder and the folder with the built program and libraries.
std::filesystem::path DataDir();
std::filesystem::path BinDir();

// A file's bytes as they stand ("" when it cannot be read).
std::string FileText(const std::filesystem::path& path);

}  // namespace test
