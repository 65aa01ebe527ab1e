// Customer defaults against the simulated controller: the identification of
// each protocol version, the list read handing its table to the window,
// Match, and Save through a stub creator into a folder whose name holds a
// blank and a quote, for every exit code, with config.ini gone after.

#include <QLineEdit>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/engine/customer_protocol.h"
#include "parameters/customer_defaults.h"
#include "parameters/customer_defaults_window.h"
#include "tests/core/engine/parameter_engine_fixture.h"
#include "tests/parameters/customer_defaults_creator.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace customer_defaults_e2e_test {

namespace fs = std::filesystem;

class CustomerDefaultsOnSimulator : public partest::ParameterEngine, public testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    ParameterEngine::SetUp();
    test::Responder().Clear();
    {
      auto lock = CustProtLock();
      CustProt.reset();
    }
    CustProtDetected.store(0);
    TCustDef::CreatorDirectory = creators_.Path();
    folder_ = dir_.Path() / "out folder \"one\"";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    window_.reset();
    ParameterEngine::TearDown();
    {
      auto lock = CustProtLock();
      CustProt.reset();
    }
    CustProtDetected.store(0);
    TCustDef::CreatorDirectory.clear();
    test::Responder().Clear();
  }
  static sim::ControllerConfig CustomerController(std::uint32_t version) {
    sim::ControllerConfig c = Controller(104, 0x00B8);
    Add(c, "0x4001 menu=4 kind=2 code=30 name=\"MAX SPEED\" max=100 value=42 default=40");
    Add(c, "0x4002 menu=4 kind=2 code=31 name=\"ACCEL\" max=100 value=7 default=7");
    sim::CustomerProtocol cp;
    cp.version = version;
    cp.location = 0x12345678;
    cp.size = 512;
    cp.signature = "SIG-01";
    cp.parameterVersion = 7;
    cp.eepromVersion = 9;
    c.customerProtocol = cp;
    return c;
  }
  // A creator that keeps the config.ini it was given, then exits with `code`.
  void Creator(int code) {
    const fs::path stub = creators_.Path() / "KvCustomerDefaultCreator";
    std::ofstream(stub) << "#!/bin/sh\ncp \"$2/config.ini\" '" << (dir_.Path() / "seen.ini").string() << "'\nexit "
                        << code << "\n";
    fs::permissions(stub, fs::perms::owner_all);
  }

  test::WorkDir dir_{false}, creators_{false};
  fs::path folder_;
  std::unique_ptr<TCustDef> window_;
};

INSTANTIATE_TEST_SUITE_P(Versions, CustomerDefaultsOnSimulator, testing::Values(2u, 3u, 4u, 12u));

TEST_P(CustomerDefaultsOnSimulator, MatchAndSaveWithEveryExitCode) {
  const std::uint32_t version = GetParam();
  Connect(CustomerController(version));
  {
    auto lock = CustProtLock();
    ASSERT_TRUE(CustProt);
    EXPECT_EQ(CustProt->GetProtocolVersion(), version);
    // Only from version 3 on the controller gives an EEPROM version.
    EXPECT_EQ(CustProt->GetEepromVersion(), version >= 3 ? 9 : 0);
  }
  window_ = std::make_unique<TCustDef>();
  window_->show();
  ASSERT_TRUE(ReadList());  // hands the list to the window
  window_->Pathtext->setText(QString::fromStdString(folder_.string()));
  EXPECT_EQ(window_->Loctext->text().toStdString(), "0x345678");
  EXPECT_EQ(window_->ProVertext->text().toStdString(), std::to_string(version));

  test::Click(window_.get(), "ReceiveBitBtn");
  ASSERT_EQ(window_->ParameterGrid->rowCount(), 1);
  EXPECT_EQ(window_->ParameterGrid->item(0, 1)->text().toStdString(), "0x4001");

  if (test::kCreatorUnderRaceChecker) GTEST_SKIP() << "the creator is not started under the race checker";
  ASSERT_NO_FATAL_FAILURE(
      test::SaveWithEveryCreatorExitCode(window_.get(), folder_, [this](int code) { Creator(code); }));
  const std::string seen = test::CustomerFileText(dir_.Path() / "seen.ini");
  EXPECT_NE(seen.find("version            = " + std::to_string(version) + "\r\n"), std::string::npos);
  EXPECT_EQ(seen.find("eeprom_version") != std::string::npos, version == 3 || version == 4);
  EXPECT_NE(seen.find("0x4001 = 42 ;MAX SPEED Default Value: "), std::string::npos);
  EXPECT_EQ(seen.find("0x4002"), std::string::npos);
}

}  // namespace customer_defaults_e2e_test
