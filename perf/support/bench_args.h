#pragma once
// What every benchmark shares on its command line and on disk: the options it
// knows (with --help printing them), a refusal of anything else, and a
// temporary folder it works in and removes at the end. Header-only, Qt-free.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

class Args {
 public:
  // `usage` is the first line of --help; `about` the lines below it.
  Args(std::string usage, std::string about) : usage_(std::move(usage)), about_(std::move(about)) {}

  // An option with a whole-number value, kept between `min` and `max`.
  Args& Number(const char* name, int& value, int min, int max, const char* help) {
    options_.push_back({name, help, &value, nullptr, min, max});
    return *this;
  }
  // An option without a value.
  Args& Flag(const char* name, bool& value, const char* help) {
    options_.push_back({name, help, nullptr, &value, 0, 0});
    return *this;
  }

  // Reads argv; on --help prints the usage and ends the program with 0, on an
  // unknown argument or a bad value says so and ends it with 2.
  void Parse(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--help" || a == "-h") {
        Help(stdout);
        std::exit(0);
      }
      const Option* option = Find(a);
      if (!option) Refuse("unknown argument \"" + a + "\"");
      if (option->flag) {
        *option->flag = true;
        continue;
      }
      if (i + 1 >= argc) Refuse(a + " needs a value");
      const std::string text = argv[++i];
      char* end = nullptr;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || v < option->min || v > option->max)
        Refuse(a + " takes a whole number from " + std::to_string(option->min) + " to " +
               std::to_string(option->max) + ", not \"" + text + "\"");
      *option->number = static_cast<int>(v);
    }
  }

 private:
  struct Option {
    std::string name, help;
    int* number;
    bool* flag;
    int min, max;
  };

  const Option* Find(const std::string& name) const {
    for (const Option& o : options_)
      if (o.name == name) return &o;
    return nullptr;
  }

  void Help(FILE* to) const {
    std::fprintf(to, "usage: %s\n%s\n", usage_.c_str(), about_.c_str());
    for (const Option& o : options_)
      std::fprintf(to, "  %-16s %s\n", (o.name + (o.flag ? "" : " N")).c_str(), o.help.c_str());
    std::fprintf(to, "  %-16s %s\n", "--help", "this text");
  }

  [[noreturn]] void Refuse(const std::string& why) const {
    std::fprintf(stderr, "%s\n", why.c_str());
    Help(stderr);
    std::exit(2);
  }

  std::string usage_, about_;
  std::vector<Option> options_;
};

// A fresh folder under the system's temporary folder that the process works
// in (the current folder while it lives); removed with all it holds at the end.
class TempFolder {
 public:
  explicit TempFolder(const char* prefix) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (std::string(prefix) + "-XXXXXX")).string();
    if (ec || !mkdtemp(pattern.data())) {
      std::fprintf(stderr, "no temporary folder\n");
      std::exit(2);
    }
    path_ = pattern;
    previous_ = std::filesystem::current_path(ec);
    std::filesystem::current_path(path_, ec);
    if (ec) {
      std::fprintf(stderr, "cannot work in %s\n", path_.c_str());
      std::exit(2);
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ec;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_, previous_;
};

// A bus of the bench's own: `name` and the process id.
inline std::string PrivateBus(const std::string& name) { return "vbus:" + name + "-" + std::to_string(getpid()); }

// Points the program's CAN front end at a private bus, with the stand-in
// vendor library's control file in `folder`; returns the bus.
inline std::string UsePrivateBus(const TempFolder& folder, const std::string& name) {
  const std::string bus = PrivateBus(name);
  const std::string control = (folder.Path() / "vendor-control").string();
  setenv("CORVAN_CANBUS", bus.c_str(), 1);
  setenv("CORVAN_VENDOR_CONTROL", control.c_str(), 1);
  return bus;
}

// The load average of the last minute, printed beside every figure.
inline double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace bench
