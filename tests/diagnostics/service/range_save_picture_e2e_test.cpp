// A range save caught on its way: the window as the user sees it at 40 %,
// with the file holding the cells read so far.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/service/eeprom_range_form.h"
#include "tests/core/engine/window_ops_fixture.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

class RangeSaveOnBus : public test::WindowOpsOnBus {
 protected:
  void SetUp() override {
    WindowOpsOnBus::SetUp();
    test::Responder().Clear();
    range_ = std::make_unique<TEEpSaveR>();
  }
  void TearDown() override {
    range_.reset();
    test::Responder().Clear();
    WindowOpsOnBus::TearDown();
  }
  std::unique_ptr<TEEpSaveR> range_;
};

TEST_F(RangeSaveOnBus, FortyPercentThroughTenCells) {
  test::WorkDir dir{false};
  sim::ControllerConfig c = Controller();
  for (std::uint16_t a = 0x0100; a < 0x010A; ++a) c.windowObjects.eeprom[a] = static_cast<std::uint16_t>(0xC000 + a);
  ASSERT_TRUE(Connect(c));
  range_->show();
  ASSERT_TRUE(AskOperation(Op::EepromCell));
  range_->Estart->setText("0100");
  range_->Eend->setText("0109");
  range_->CWord->setChecked(false);
  const std::filesystem::path file = dir / "range.txt";
  test::Responder().QueueFile(file);
  test::Click(range_.get(), "Bsave");
  // The engine moves only when it ticks: stop it at four cells of ten.
  ASSERT_TRUE(TickUntil([&] { return range_->CProgbarEEpDW->value() >= 4; }));
  EXPECT_EQ(range_->CProgbarEEpDW->maximum(), 10);
  EXPECT_EQ(range_->CProgbarEEpDW->value(), 4);
  EXPECT_TRUE(range_->CProgbarEEpDW->isVisible());
  EXPECT_FALSE(range_->Bsave->isEnabled());
  test::CheckLayout(range_.get(), "EepromRangeAt40Percent");

  ASSERT_TRUE(TickUntil([&] { return range_->Bsave->isEnabled(); }));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string saved = text.str();
  EXPECT_EQ(saved.substr(0, 22), "0100;C100;\r\n0101;C101;");
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 10);
}

}  // namespace
