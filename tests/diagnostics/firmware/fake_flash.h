/*
 * A scripted flash library for the download tests. Table() hands out exports that write each call
 * into the shared calls log (not GetNode, FlashFlash or FlashProgressHR) and answer from the
 * fields the test sets beforehand. The last configured file chooses the node, any per-file connect
 * result and whether its write ever finishes. FakeLibrary gives the code under test these exports
 * through Load, adds the fine-progress export only through BindFineProgress, and keeps the loaded
 * flag that Loaded reports.
 */
#pragma once
// A flash library for the download tests: its exports log their calls and
// answer from tables.

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/firmware/sw_download.h"

namespace swdownload_test {

using swdownload::FlashExports;

// A library whose exports log their calls and answer from tables.
struct FakeFlash {
  std::vector<std::string> calls;
  int version = 80;
  bool loadable = true;
  bool hasFineProgress = true;
  bool loaded = false;
  std::map<std::string, int> configResult;  // by file; "throw" files throw
  // Keyed by the path last passed to ConfigFlashQ47; GetNode answers 5 for any file missing here.
  std::map<std::string, std::uint8_t> nodeOf;
  std::map<std::string, int> stepResult;    // export name -> result
  int writeTicks = 3;                       // FlashFlash calls until done
  std::map<std::string, int> connectResultOf;  // by file
  std::string holdWritingOf;                // this file's write stays short of done
  std::string expectedPassword;             // compared, never kept
  // Counts only calls whose password equals expectedPassword exactly.
  int passwordMatches = 0;
  int written = 0;
  std::string lastConfigured;

  // Looks up the named step's scripted result, with 0 for any unscripted name.
  int Result(const std::string& name) {
    const auto found = stepResult.find(name);
    return found == stepResult.end() ? 0 : found->second;
  }

  // Every lambda captures this, so the FakeFlash must outlive the returned exports and stay where
  // it is. Each call builds a fresh table over the same state.
  FlashExports Table() {
    FlashExports e;
    e.Verburnex = [this](std::int16_t* v) {
      calls.push_back("Verburnex");
      *v = static_cast<std::int16_t>(version);
    };
    e.ConfigFlashQ47 = [this](const char* path, std::int32_t*, std::uint8_t*, char*, std::uint8_t*,
                              std::int32_t*) -> std::uint8_t {
      calls.push_back(std::string("ConfigFlashQ47 ") + path);
      lastConfigured = path;
      // The throw comes after logging and recording the path, so the log and GetNode still see the
      // rejected file.
      if (std::string(path).find("throw") != std::string::npos) throw std::runtime_error("bad package");
      const auto found = configResult.find(path);
      return static_cast<std::uint8_t>(found == configResult.end() ? 0 : found->second);
    };
    e.GetNode = [this]() -> std::uint8_t {
      const auto found = nodeOf.find(lastConfigured);
      return found == nodeOf.end() ? 5 : found->second;
    };
    e.InitFlash = [this](std::uint8_t kind, std::uint8_t ext) -> std::uint8_t {
      calls.push_back("InitFlash " + std::to_string(kind) + " " + std::to_string(ext));
      return static_cast<std::uint8_t>(Result("InitFlash"));
    };
    e.SetWaitDelayTransmission = [this](std::uint8_t ms) -> std::uint8_t {
      calls.push_back("SetWait " + std::to_string(ms));
      return 0;
    };
    e.BufferFlash = [this](const char* path, std::uint8_t* image, const char* section) -> std::uint8_t {
      calls.push_back(std::string("BufferFlash ") + path + " " + section + (image ? "" : " null"));
      return static_cast<std::uint8_t>(Result("BufferFlash"));
    };
    e.SetIDInOut = [this](std::uint16_t in, std::uint16_t out, std::uint8_t node) -> std::uint8_t {
      calls.push_back("SetIDInOut " + std::to_string(in) + " " + std::to_string(out) + " " + std::to_string(node));
      return 0;
    };
    e.CloseFlash = [this]() -> std::uint8_t {
      calls.push_back("CloseFlash");
      return 0;
    };
    e.PassConfigCanVector = [this](const char* app, std::uint16_t dev, std::uint8_t rate, std::uint32_t hw,
                                   std::uint8_t ch, std::uint8_t spare) -> std::uint8_t {
      calls.push_back(std::string("PassConfigCanVector ") + app + " " + std::to_string(dev) + " " +
                      std::to_string(rate) + " " + std::to_string(hw) + " " + std::to_string(ch) + " " +
                      std::to_string(spare));
      // Answers from the "ConfigCan" entry, so one scripted result fails both CAN setups alike.
      return static_cast<std::uint8_t>(Result("ConfigCan"));
    };
    e.ConfigCan = [this](std::uint16_t dev, std::uint8_t rate, std::uint32_t hw, std::uint8_t ch,
                         std::uint8_t spare) -> std::uint8_t {
      calls.push_back("ConfigCan " + std::to_string(dev) + " " + std::to_string(rate) + " " + std::to_string(hw) +
                      " " + std::to_string(ch) + " " + std::to_string(spare));
      return static_cast<std::uint8_t>(Result("ConfigCan"));
    };
    e.Password = [this](const char* password) -> std::uint8_t {
      if (std::strcmp(password, expectedPassword.c_str()) == 0) ++passwordMatches;
      // The password itself is never copied out of the machine.
      calls.push_back("Password");
      return 0;
    };
    e.ConnectStart = [this]() -> std::uint8_t {
      calls.push_back("ConnectStart");
      const auto own = connectResultOf.find(lastConfigured);
      // A result scripted for the configured file wins over the general "ConnectStart" one.
      return static_cast<std::uint8_t>(own != connectResultOf.end() ? own->second : Result("ConnectStart"));
    };
    e.ClearFlash = [this](std::uint8_t s) -> std::uint8_t {
      calls.push_back("ClearFlash " + std::to_string(s));
      return static_cast<std::uint8_t>(Result("ClearFlash"));
    };
    e.ResetFlash2 = [this](std::uint8_t s) -> std::uint8_t {
      calls.push_back("ResetFlash2 " + std::to_string(s));
      return static_cast<std::uint8_t>(Result("ResetFlash2"));
    };
    e.FlashFlash = [this](std::int32_t* percent, std::uint8_t* done) -> std::uint8_t {
      // With writeTicks 3, calls report 33, 66, then 100 and done. For the held file, written
      // stops at 2, so it reports 66 and never finishes.
      if (lastConfigured != holdWritingOf || written + 1 < writeTicks) ++written;
      *percent = written * 100 / writeTicks;
      *done = written >= writeTicks;
      // Resetting lets the next file's write start again from zero.
      if (*done) written = 0;
      return static_cast<std::uint8_t>(Result("FlashFlash"));
    };
    // Captures nothing and scales the caller's value in place, so 7 becomes 700.
    e.FlashProgressHR = [](std::int32_t* progress) -> std::int32_t {
      *progress = *progress * 100;
      return 0;
    };
    e.RemoveFlash = [this]() -> std::uint8_t {
      calls.push_back("RemoveFlash");
      return 0;
    };
    return e;
  }
};

class FakeLibrary final : public swdownload::FlashLibrary {
 public:
  explicit FakeLibrary(FakeFlash& fake) : fake_(fake) {}
  // The "load" entry is logged even when loading is refused.
  bool Load(FlashExports& exports) override {
    fake_.calls.push_back("load");
    if (!fake_.loadable) return false;
    exports = fake_.Table();
    // Without this, fine progress would come from Load alone, and BindFineProgress could not
    // decide whether it is present.
    exports.FlashProgressHR = nullptr;
    fake_.loaded = true;
    return true;
  }
  bool BindFineProgress(FlashExports& exports) override {
    if (!fake_.hasFineProgress) return false;
    // Takes only the progress export from a fresh table and leaves the others as Load set them.
    exports.FlashProgressHR = fake_.Table().FlashProgressHR;
    return true;
  }
  void Unload() override {
    fake_.calls.push_back("unload");
    fake_.loaded = false;
  }
  bool Loaded() const override { return fake_.loaded; }

 private:
  // Borrowed, so the FakeFlash must outlive this library.
  FakeFlash& fake_;
};

}  // namespace swdownload_test
