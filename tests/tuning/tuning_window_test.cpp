// The tuning windows on screen, fed hand-made replies as their reply hooks
// hand them over: what they show, their layout and their pictures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QChartView>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/screen_fit.h"
#include "tests/support/work_dir.h"
#include "tests/tuning/tuning_test_support.h"
#include "tests/tuning/tuning_windows_fixture.h"
#include "tuning/band_meter.h"
#include "tuning/tuning_frame.h"

namespace {

using tuning_test::Reply;

class TuningWindowTest : public testing::Test {
 protected:
  test::TuningWindows windows_;
};

TEST_F(TuningWindowTest, TheMotorHookClaimsOnlyItsOwnOperationAndHandsTheDecodingOver) {
  TFMotorAcq* w = FMotorAcq;
  struct Case {
    OperationCode operation;
    std::uint8_t command;
    std::uint16_t object;
    std::uint8_t length;
    bool claimed;
  } cases[] = {
      {Op::MotorAutotuning, 0x43, 0x3110, 4, true}, {Op::MotorAutotuning, 0x42, 0x3110, 4, true},
      {Op::TorqueMap, 0x43, 0x3110, 4, false},      {Op::MotorAutotuning, 0x4B, 0x3110, 2, false},
      {Op::MotorAutotuning, 0x43, 0x3111, 4, false}, {Op::MotorAutotuning, 0x60, 0x3110, 0, false},
  };
  for (const Case& c : cases) {
    CurrentOperation.store(c.operation);
    SdoReplyRecord r = tuning_test::Record(c.command, c.object, 33, c.length);
    r.data[0] = 70;
    EXPECT_EQ(TFMotorAcq::ReceiveReply(r), c.claimed) << std::hex << int(c.command) << " " << c.object;
  }
  CurrentOperation.store(Op::None);
  // Decoded on the user-interface thread, through the hand-off.
  ASSERT_TRUE(test::WaitFor([&] { return test::Text(w, "Lv_release") == "70"; }));
}

TEST_F(TuningWindowTest, TheMotorWindowOutsideAdvancedModeHidesTheAdvancedControls) {
  TFMotorAcq* w = FMotorAcq;
  w->show();
  test::Pump();
  for (const char* name : {"Grid", "Grid2", "Bnext", "Bretry", "BSaveFile", "BSaveEEP", "PanelPID"})
    EXPECT_FALSE(test::Find(w, name)->isVisible()) << name;
  EXPECT_EQ(test::Text(w, "Lv_status"), "DISABLE");
  EXPECT_EQ(test::Text(w, "Lv_release"), "000");
  test::CheckLayout(w, "MotorAcqNormal");
  w->hide();
}

TEST_F(TuningWindowTest, TheSensorWindowInPhaseThreeWithMetersAndAngleTrace) {
  TFSensAcq* w = FSensAcq;
  w->show();
  test::Pump();
  tuning::SensorTeachingModel& m = w->Model();
  const std::uint16_t s = tuning::kSensorObject;
  // Release 45 shows the verify controls (nothing is sent from here).
  m.ControllerRelease = 45;
  m.Trasmission(0, 0, "");
  for (const tuning::TuningReply& r :
       {Reply(s, 7, 123, 45), Reply(s, 5, 100, 100), Reply(s, 6, 100, 100), Reply(s, 9, 100, 100),
        Reply(s, 4, 1, 100), Reply(s, 4, 2, 100), Reply(s, 4, 3 | 50 << 8, 0), Reply(s, 10, 32, 15),
        Reply(s, 3, 170, 0x80), Reply(s, 12, 70 | 12 << 8, 25), Reply(s, 16, 0xFFF6, 0x0014), Reply(s, 1, 12, 14),
        Reply(s, 13, 3, 0)})
    m.Decode(r);
  // Three channels of 180 sample pairs, as the requests asked for them.
  for (int c = 3; c >= 1; --c)
    for (int n = 0; n < 180; ++n) {
      m.pendingSamples.push_back({14, c, n});
      const int a = (2 * n + 120 * (c - 1)) % 360, b = (2 * n + 1 + 120 * (c - 1)) % 360;
      m.Decode(Reply(s, 14, static_cast<std::uint16_t>(std::max(1, a * 65536 / 360)),
                     static_cast<std::uint16_t>(std::max(1, b * 65536 / 360))));
    }
  m.Trasmission(0, 1, "MOTOR STALLED");  // a blink phase change shows the charts
  w->ParamControl->setCurrentIndex(1);
  w->Refresh();
  test::Pump();

  EXPECT_EQ(test::Text(w, "Lv_release"), "45");
  EXPECT_EQ(test::Text(w, "Lv_status"), "WORKING...");
  EXPECT_EQ(test::Text(w, "AlLabel"), "MOTOR STALLED");
  EXPECT_EQ(test::Text(w, "Lampli"), "70%");
  EXPECT_EQ(test::Text(w, "LNoLinear"), "3.2 \xB0");
  EXPECT_EQ(test::Text(w, "LAngleDelay"), "1.2 \xB0");
  EXPECT_EQ(test::Text(w, "LAngleError"), "2 \xB0");
  EXPECT_EQ(w->vrAmplitude->Value(), 70);
  EXPECT_EQ(w->vrAngleError->Value(), 2);
  EXPECT_EQ(w->vrSpeedError->Value(), -10);
  EXPECT_EQ(w->LedTerminated->color(), QColor(0xFF, 0xFF, 0x00));
  EXPECT_TRUE(w->Images[0]->isVisible());
  EXPECT_TRUE(w->Images[1]->isVisible());
  EXPECT_FALSE(w->Images[2]->isVisible());
  EXPECT_EQ(w->ProgressBars[2]->value(), 50);
  EXPECT_EQ(w->ProgressBarTOT->value(), 250);
  EXPECT_TRUE(w->b_verify->isVisible());
  EXPECT_TRUE(w->Chart1->isVisible());
  for (int c = 0; c < 3; ++c) EXPECT_EQ(w->AngleLines[static_cast<std::size_t>(c)]->count(), 360) << c;
  EXPECT_EQ(w->AngleLines[3]->count(), 0);
  test::CheckLayout(w, "SensAcqPhase3");

  // A new trace starts the chart again.
  w->BGetGraphClick();
  EXPECT_EQ(w->AngleLines[0]->count(), 0);
  w->hide();
}

TEST_F(TuningWindowTest, TheTorqueGridShowsTheCellUnderTestAndTakesOnlyNumbers) {
  TFTorqueMap* w = FTorqueMap;
  w->show();
  test::Pump();
  test::Click(w, "MapTorque");
  EXPECT_TRUE(w->TorqueGrid->isVisible());
  EXPECT_FALSE(w->PanelMtpa->isVisible());
  tuning::TorqueMapModel& m = w->Model();
  // The walk reads cell (0, 0); the controller tests row index 4, column 7.
  m.BupdateClick();
  ASSERT_EQ(m.Trasmission(0, ""), (std::vector<tuning::TuningRequest>{{64, 102}}));
  CurrentOperation.store(Op::TorqueMap);
  auto answer = [](std::uint16_t a, std::uint16_t b) {
    SdoReplyRecord r = tuning_test::Record(0x43, tuning::kMotorObject, 102, 4);
    r.data = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(b),
              static_cast<std::uint8_t>(b >> 8)};
    return TFTorqueMap::ReceiveReply(r);
  };
  EXPECT_TRUE(answer(static_cast<std::uint16_t>(-55), 47));
  ASSERT_TRUE(test::WaitFor([&] { return m.CellReplySeen; }));
  EXPECT_EQ(ui::FromQString(w->TorqueGrid->item(1, 1)->text()), "-5.5");
  EXPECT_EQ(w->TorqueGrid->item(5, 8)->background().color(), QColor(0x00, 0xFF, 0x00));
  EXPECT_EQ(w->TorqueGrid->item(1, 1)->background().color(), QColor(Qt::white));

  // A cell that is not a number is refused with a message; nothing is asked of the controller.
  m.WalkActive = false;
  test::Responder().Clear();
  w->TorqueGrid->item(2, 2)->setText(QStringLiteral("1.2.3"));
  EXPECT_EQ(m.EditState, 2);
  EXPECT_TRUE(answer(0, 120));  // an index past the map marks no cell
  ASSERT_TRUE(test::WaitFor([&] { return m.TestCellRow == 0; }));
  const auto requests = m.Trasmission(0, "");
  for (const tuning::TuningRequest& r : requests) EXPECT_NE(r.code, 65u);
  EXPECT_EQ(m.EditState, 0);
  w->Refresh();
  EXPECT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_EQ(w->TorqueGrid->item(5, 8)->background().color(), QColor(Qt::white));
  CurrentOperation.store(Op::None);
  w->hide();
}

// On a 1024 x 768 screen each tuning window keeps every control reachable:
// the wide ones scroll, nothing is laid over another or cut.
TEST_F(TuningWindowTest, OnASmallScreenEveryControlCanBeReached) {
  TuningHooks().TuningUnlocked = [] { return true; };
  struct Case {
    QWidget* window;
    const char* picture;
    QSize designed;
    bool scrolls;
  } cases[] = {{FMotorAcq, "MotorAcqAdvancedAt1024x768", {1280, 640}, true},
               {FSensAcq, "SensAcqAt1024x768", {1110, 660}, true},
               {FTorqueMap, "TorqueMapAt1024x768", {900, 620}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    c.window->show();
    test::Pump();
    EXPECT_EQ(c.window->size(), c.designed);
    test::CheckFitted(c.window, QRect(0, 0, 1024, 768), c.picture);
    EXPECT_EQ(ui::ScrollOf(c.window) != nullptr, c.scrolls);
    c.window->hide();
  }
  // Shown again, the motor window is fitted the same way.
  FMotorAcq->show();
  test::CheckFitted(FMotorAcq, QRect(0, 0, 1024, 768), "MotorAcqAdvancedShownAgainAt1024x768");
  FMotorAcq->hide();
}

// The MTPA points' captions show whole in the test's font and in a larger
// desktop font, beside their values.
TEST(TorqueMapCaptions, ShowWholeInALargerFontToo) {
  const QFont before = QApplication::font();
  for (const int points : {0, 10, 11}) {
    SCOPED_TRACE(points);
    if (points > 0) {
      QFont larger = before;
      larger.setPointSize(points);
      QApplication::setFont(larger);
    }
    test::TuningWindows windows;
    TFTorqueMap* w = FTorqueMap;
    w->show();
    test::Pump();
    for (int i = 0; i < 5; ++i) {
      const QLabel* caption = w->L[i];
      EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()), caption->contentsRect().width())
          << caption->text().toStdString();
      EXPECT_LE(caption->geometry().right(), w->Lgamma[i]->geometry().left()) << i;
    }
    EXPECT_LT(w->Lgamma[4]->geometry().right(), test::Find(w, "LGammaAngle")->geometry().left());
    w->hide();
    QApplication::setFont(before);
  }
  test::TuningWindows windows;
  FTorqueMap->show();
  test::CheckLayout(FTorqueMap, "TorqueMapMtpaCaptions");
  FTorqueMap->hide();
}

TEST_F(TuningWindowTest, AScreenshotIsABitmapOfTheWholeWindowUnderASafeName) {
  TFMotorAcq* w = FMotorAcq;
  TuningHooks().ControllerName = [] { return std::string("../ACE\x01"); };
  w->show();
  test::Pump();
  test::WorkDir dir(false);
  test::Responder().QueueFile(dir / "shot.bmp");
  test::Click(w, "BScreenshot");
  std::ifstream in(dir / "shot.bmp", std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
  ASSERT_FALSE(test::Responder().Records().empty());
  EXPECT_EQ(test::Responder().Records().back().text, "Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(tuning::ScreenshotName("MotorAcq", "../ACE\x01"), "MotorAcq_._ACE_");
  w->hide();
}

// Labels of fixed size take long texts by a smaller font, on two lines where
// they wrap, and cut only what still does not fit, keeping it in the tool tip.
TEST(FittedText, SmallerFontThenEllipsisNeverPastTheLabel) {
  const std::string alarm = "CONTROLLER TEMPERATURE HIGH";
  QLabel wrapped;
  wrapped.resize(122, 36);
  wrapped.setWordWrap(true);
  const int designed = QFontInfo(wrapped.font()).pointSize();
  tuningui::SetFittedText(&wrapped, alarm);
  EXPECT_EQ(wrapped.text().toStdString(), alarm);
  const QRect needed =
      QFontMetrics(wrapped.font()).boundingRect(QRect(0, 0, 122, 1000), Qt::TextWordWrap, wrapped.text());
  EXPECT_LE(needed.height(), 36);
  EXPECT_LE(needed.width(), 122);

  // One line far too short: cut, the whole text in the tool tip.
  QLabel line;
  line.resize(40, 20);
  tuningui::SetFittedText(&line, alarm);
  EXPECT_NE(line.text().toStdString(), alarm);
  EXPECT_LE(QFontMetrics(line.font()).horizontalAdvance(line.text()), 40);
  EXPECT_EQ(line.toolTip().toStdString(), alarm);

  // A short text later gets the designed size back.
  tuningui::SetFittedText(&line, "OK");
  EXPECT_EQ(line.text().toStdString(), "OK");
  EXPECT_EQ(QFontInfo(line.font()).pointSize(), designed);
}

}  // namespace
