#pragma once
// The whole program's windows created in a test: the program works in a
// directory of the test's own (it reads and writes config.wlx there), and the
// shared state its windows change is put back.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "core/access/access_rules.h"
#include "core/can/front_end_seams.h"
#include "core/engine/main_globals.h"
#include "core/engine/request_secrets.h"
#include "foundation/client_profiles.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/profile_data.h"
#include "foundation/text_file.h"
#include "tests/core/access/profile_fixture.h"
#include "tests/support/saved_state.h"
#include "tests/support/work_dir.h"

namespace test {

class WholeProgram : public testing::Test {
 protected:
  // Every start reads the profile file again: a hand-written one is there,
  // so that none reads the one shipped beside the program.
  WholeProgram() {
    SetFilesDirectoryProvider([path = dir.Path()] { return path; });
    std::ofstream(dir / kProfileFileName, std::ios::binary) << ProfileFixtureFile();
  }
  ~WholeProgram() override {
    SetFilesDirectoryProvider(nullptr);
    Access.Reset();
    SetRequestSecrets(savedSecrets_);
  }

  WorkDir dir{false};

 private:
  Saved<CanFrontEnd::Seams> seams_{CanFrontEnd::FrontEndSeams()};
  Saved<ConfigHooks> configHooks_{ConfigWindowHooks()};
  Saved<ProgramConfig> config_{Config};
  Saved<NextMsg> workingDirectory_{WorkingDirectory};
  Saved<std::array<std::string, kLanguageTextCount>> languageTexts_{LanguageTexts};
  Saved<bool> languageTextsLoaded_{LanguageTextsLoaded};
  Saved<std::uint8_t> longTimeout_{LongTimeout};
  Saved<ProfileData> profiles_{Profiles};
  RequestSecrets savedSecrets_ = CurrentRequestSecrets();
};

}  // namespace test
