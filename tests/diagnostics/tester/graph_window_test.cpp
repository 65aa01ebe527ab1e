// The graph window: what it shows of the tester's series, its limits,
// cursors, saving and printing, driven by control names, offscreen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStandardPaths>
#include <QImage>
#include <QLineSeries>
#include <QValueAxis>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "diagnostics/tester/live_chart.h"
#include "tests/diagnostics/tester/tester_windows_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/work_dir.h"

namespace {

using test::Cell;

class GraphWindow : public testing::Test {
 protected:
  void SetUp() override { windows_ = std::make_unique<test::TesterWindows>(); }
  void TearDown() override { windows_.reset(); }

  static std::string Head(const std::filesystem::path& file, std::size_t n) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  }

  std::unique_ptr<test::TesterWindows> windows_;
};


// Fixed axes, 0-100 across and 0-200 up, so that positions in the picture
// follow from the values alone.
void FixAxesAndDraw() {
  for (auto axis : {ChartAxis::Left, ChartAxis::Bottom}) {
    GraphForm->Chart1->SetAutoMinimum(axis, false);
    GraphForm->Chart1->SetAutoMaximum(axis, false);
  }
  GraphForm->Chart1->SetMinimum(ChartAxis::Bottom, 0);
  GraphForm->Chart1->SetMaximum(ChartAxis::Bottom, 100);
  GraphForm->Chart1->SetMinimum(ChartAxis::Left, 0);
  GraphForm->Chart1->SetMaximum(ChartAxis::Left, 200);
  GraphForm->Chart1->Redraw();
  test::Pump();
}

TEST(LiveChartColours, EverySeriesKeepsItsColourAfterJoiningTheChart) {
  // Green, red, black, blue, aqua, grey, fuchsia, teal, navy, maroon, lime,
  // olive, purple, silver, aqua, black: the chart's theme must not repaint
  // the two black ones.
  const QColor expected[] = {{0, 128, 0},   {255, 0, 0},   {0, 0, 0},     {0, 0, 255},   {0, 255, 255}, {128, 128, 128},
                             {255, 0, 255}, {0, 128, 128}, {0, 0, 128},   {128, 0, 0},   {0, 255, 0},   {128, 128, 0},
                             {128, 0, 128}, {192, 192, 192}, {0, 255, 255}, {0, 0, 0}};
  LiveChart chart;
  for (int i = 0; i < kTesterChartSeries; ++i) EXPECT_EQ(chart.Color(i), expected[i]) << "series " << i;
}

// The tester's chart and the graph's mirror get every point at once; their
// redraws fall in opposite halves of the period, so that the user-interface
// thread never draws both in one go, and each stays a period from its last.
TEST(LiveChartRedraw, ChartsFedTogetherRedrawHalfAPeriodApart) {
  struct Case {
    std::int64_t now;
    int period, phase, delay;
  };
  const Case cases[] = {
      {1000, 40, 0, 40}, {1005, 40, 0, 35},  {1020, 40, 0, 20},  {1021, 40, 0, 59},
      {1000, 40, 1, 20}, {1001, 40, 1, 59},  {1019, 40, 1, 41},  {960, 120, 0, 120},
      {960, 120, 1, 60}, {1000, 120, 1, 140}, {-7, 40, 0, 47},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RedrawDelayMs(c.now, c.period, c.phase), c.delay) << c.now << " ms, period " << c.period << ", phase " << c.phase;

  auto tester = std::make_unique<LiveChart>();
  auto graph = std::make_unique<LiveChart>();
  ASSERT_NE(tester->RedrawPhase(), graph->RedrawPhase());
  for (std::int64_t now = 0; now < 240; now += 7)
    for (int period : {40, 120}) {
      const std::int64_t a = now + RedrawDelayMs(now, period, tester->RedrawPhase());
      const std::int64_t b = now + RedrawDelayMs(now, period, graph->RedrawPhase());
      EXPECT_EQ((a - b + period) % period, period / 2) << now << " ms, period " << period;
    }
  // A chart made again takes the half that its predecessor left.
  const int left = tester->RedrawPhase();
  tester.reset();
  EXPECT_EQ(std::make_unique<LiveChart>()->RedrawPhase(), left);
}

TEST_F(GraphWindow, ShowsTheTesterSeriesInItsValueTable) {
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "FIRST");
  for (int row = 2; row <= 8; ++row) TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, row, "P" + std::to_string(row));
  for (int row = 2; row <= 7; ++row) TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, row, {});  // slots 1-6 freed
  ASSERT_EQ(TestForm->Slots.FindSlot(TesterSlotKind::PdoItem, 8), 7);
  TestForm->EnlargeButton->click();
  ASSERT_TRUE(GraphForm->isVisible());
  EXPECT_EQ(GraphForm->GridValue->rowCount(), 9);
  EXPECT_EQ(Cell(GraphForm->GridValue, 1, 2), "FIRST");
  EXPECT_EQ(Cell(GraphForm->GridValue, 8, 2), "P8");
  EXPECT_EQ(Cell(GraphForm->GridValue, 2, 2), "");
  EXPECT_TRUE(GraphForm->ActiveBoxes[7]->isVisible());
  EXPECT_FALSE(GraphForm->ActiveBoxes[1]->isVisible());
  GraphForm->close();
}

TEST_F(GraphWindow, LimitsThatAreNoIntegersOrCrossTheOtherAreRefused) {
  GraphForm->show();
  GraphForm->AxisX->click();
  GraphForm->AutoMaxCheckBox1->click();
  ASSERT_TRUE(GraphForm->ChangeMaxButton->isEnabled());
  const double before = GraphForm->Chart1->Maximum(ChartAxis::Bottom);
  struct Case {
    const char* text;
    bool taken;
  };
  const Case cases[] = {{"abc", false}, {"1.5", false}, {"-5", false}, {"250", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::Responder().Clear();
    GraphForm->ChangeMaxButton->click();
    ASSERT_TRUE(ChangeValueForm->isVisible());
    EXPECT_EQ(ChangeValueForm->windowTitle(), "Maximum Bottom Value");
    ChangeValueForm->Edit1->setText(c.text);
    ChangeValueForm->BitBtn1->click();
    if (c.taken) {
      EXPECT_TRUE(test::Responder().MessageTexts().empty());
      EXPECT_EQ(GraphForm->Chart1->Maximum(ChartAxis::Bottom), 250);
      EXPECT_EQ(TestForm->Chart1->Maximum(ChartAxis::Bottom), 250);
      EXPECT_EQ(test::Text(GraphForm, "MaxText5"), "250");
    } else {
      EXPECT_EQ(test::Responder().MessageTexts().size(), 1u);
      EXPECT_EQ(GraphForm->Chart1->Maximum(ChartAxis::Bottom), before);
    }
  }
  GraphForm->close();
}

// The metafiles are read back by outside readers (installed by the setup
// script) into SVG, which must show the chart's axis texts and its line.
std::string ReadBack(const char* reader, const QStringList& arguments, const std::filesystem::path& svg) {
  const QString program = QStandardPaths::findExecutable(reader);
  if (program.isEmpty()) {
    ADD_FAILURE() << reader << " is not installed (scripts/setup installs it)";
    return {};
  }
  std::vector<std::string> args;
  for (const QString& argument : arguments) args.push_back(argument.toStdString());
  test::ChildProcess process(program.toStdString(), args);
  EXPECT_EQ(process.Wait(std::chrono::minutes(2)), 0) << reader << ": " << process.Output();
  std::ifstream in(svg, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The texts of an SVG's text elements, in document order, run together.
std::string SvgTexts(const std::string& svg) {
  static const std::regex text(R"((?:<!\[CDATA\[([^\]]*)\]\]>|>([^<>]*))</text>)");
  std::string all;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it)
    all += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
  return all;
}

TEST_F(GraphWindow, SavesMetafilesOrABitmapByNameAndPrintsToPdf) {
  test::WorkDir dir(false);
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "RAMP");
  GraphForm->show();
  for (int i = 0; i <= 100; ++i) GraphForm->Chart1->AddPoint(0, i, i * 2.0);
  FixAxesAndDraw();
  struct Case {
    const char* name;
    std::string head;
  };
  const Case cases[] = {{"chart.WMF", std::string("\xD7\xCD\xC6\x9A", 4)},  // placeable metafile key
                        {"chart.emf", std::string("\x01\x00\x00\x00", 4)},  // the header record
                        {"chart.png", "BM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Responder().QueueFile(dir / c.name);
    GraphForm->Save2->trigger();
    EXPECT_EQ(Head(dir / c.name, 4).substr(0, c.head.size()), c.head);
  }
  EXPECT_EQ(Head(dir / "chart.emf", 44).substr(40), " EMF");
  const auto& records = test::Responder().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().text,
            "Widows or OS/2 Bitmap(*.bmp)|*.bmp|Windows Meta File(*.wmf)|*.wmf|Windows Enhanced Meta File(*.emf)|*.emf");

  const std::string fromEmf = ReadBack("emf2svg-conv",
                                       {"-i", QString::fromStdString((dir / "chart.emf").string()), "-o",
                                        QString::fromStdString((dir / "emf.svg").string())},
                                       dir / "emf.svg");
  const std::string fromWmf = ReadBack("wmf2svg",
                                       {"-o", QString::fromStdString((dir / "wmf.svg").string()),
                                        QString::fromStdString((dir / "chart.WMF").string())},
                                       dir / "wmf.svg");
  // The chart's texts (the readers write one element per text or per letter)
  // and its line in the series' green.
  for (const char* text : {"Sec.", "200.0", "RAMP"}) {
    EXPECT_NE(SvgTexts(fromEmf).find(text), std::string::npos) << text << " in " << fromEmf;
    EXPECT_NE(SvgTexts(fromWmf).find(text), std::string::npos) << text << " in " << fromWmf;
  }
  EXPECT_NE(fromEmf.find("stroke=\"#008000\""), std::string::npos);
  EXPECT_NE(fromWmf.find("stroke:green"), std::string::npos);

  test::Responder().QueuePrint(ui::PrintAnswer{0, 1, false});
  test::Responder().QueueFile(dir / "chart.pdf");
  GraphForm->Print1->trigger();
  EXPECT_EQ(Head(dir / "chart.pdf", 4), "%PDF");
  EXPECT_FALSE(std::filesystem::exists(dir / "chart.pdf.partial"));
  GraphForm->close();
}

TEST_F(GraphWindow, CursorsMeasureTimeAndValueBetweenPoints) {
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "RAMP");
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 2, "WAVE");
  GraphForm->show();
  for (int i = 0; i <= 100; ++i) {
    GraphForm->Chart1->AddPoint(0, i, i * 2.0);
    GraphForm->Chart1->AddPoint(1, i, 50 + 30 * std::sin(i / 8.0));
  }
  FixAxesAndDraw();
  const auto xOf = [](double value) {
    const QPointF scene = GraphForm->Chart1->chart()->mapToPosition(QPointF(value, 0), GraphForm->Chart1->Line(0));
    return GraphForm->Chart1->mapFromScene(scene).x();
  };
  GraphForm->Cursor11->trigger();
  EXPECT_TRUE(GraphForm->CursorLine->isVisible());
  GraphForm->Chart1MouseMove(xOf(20));
  GraphForm->Cursor21->trigger();
  EXPECT_EQ(GraphForm->CursorLine->property("Tag").toInt(), 0);
  GraphForm->Chart1MouseMove(xOf(70));
  const double t1 = std::stod(Cell(GraphForm->GridValue, 1, 3));
  const double t2 = std::stod(Cell(GraphForm->GridValue, 1, 5));
  EXPECT_NEAR(t1, 20, 1);
  EXPECT_NEAR(t2, 70, 1);
  EXPECT_EQ(std::stod(Cell(GraphForm->GridValue, 1, 7)), t2 - t1);
  EXPECT_EQ(std::stod(Cell(GraphForm->GridValue, 1, 8)), 2 * (t2 - t1));
  EXPECT_FALSE(Cell(GraphForm->GridValue, 2, 8).empty());
  test::CheckLayout(GraphForm, "GraphWindow");
  GraphForm->close();
}

TEST_F(GraphWindow, NormalizedScaleRescalesStoredPointsAndBack) {
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "RAMP");
  GraphForm->NormalizeScale->trigger();
  ASSERT_TRUE(GraphForm->Normalized());
  EXPECT_EQ(test::Text(GraphForm, "MaxText5"), "101");
  TestForm->ShowSlotValue(0, "40", 40);
  TestForm->ShowSlotValue(0, "80", 80);
  const auto& points = TestForm->Chart1->Points(0).Points();
  ASSERT_EQ(points.size(), 2u);
  EXPECT_FLOAT_EQ(points[0].y, 50);
  EXPECT_FLOAT_EQ(points[1].y, 100);
  GraphForm->NormalizeScale->trigger();
  EXPECT_FALSE(GraphForm->Normalized());
  EXPECT_FLOAT_EQ(TestForm->Chart1->Points(0).Points()[1].y, 80);
  EXPECT_FLOAT_EQ(GraphForm->Chart1->Points(0).Points()[0].y, 40);
  EXPECT_EQ(TestForm->Chart1->Maximum(ChartAxis::Left), 101);
}

// A chart clock continued from an hour of points: the next value lands after
// that hour in both charts, and the graph's bottom axis follows the time
// window (span bar at 50: the later half) at its next redraw.
TEST_F(GraphWindow, FeedContinuesAFilledChartAndTheWindowFollowsIt) {
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "RAMP");
  GraphForm->show();
  GraphForm->BufferTimeBar->setValue(50);  // the bottom axis no longer automatic
  TestForm->SetChartElapsed(3600000);
  TestForm->ShowSlotValue(0, "5", 5);
  for (LiveChart* chart : {TestForm->Chart1, GraphForm->Chart1}) {
    const auto& points = chart->Points(0).Points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_GE(points[0].x, 3600.0);
    EXPECT_LT(points[0].x, 3600.0 + 600);
  }
  const double now = GraphForm->Chart1->Points(0).Points()[0].x;
  GraphForm->Chart1->Redraw();
  EXPECT_DOUBLE_EQ(GraphForm->Chart1->Minimum(ChartAxis::Bottom), now / 2);
  EXPECT_DOUBLE_EQ(GraphForm->Chart1->Maximum(ChartAxis::Bottom), now);
  GraphForm->close();
}

// The lines are painted over the plot area in their series' colours, and only
// the active ones.
TEST_F(GraphWindow, PaintsActiveSeriesInTheirColours) {
  TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, 1, "RAMP");
  GraphForm->show();
  LiveChart* chart = GraphForm->Chart1;
  for (int i = 0; i <= 100; ++i) {
    chart->AddPoint(0, i, i);
    chart->AddPoint(1, i, 100 - i);  // inactive: not drawn
  }
  for (auto axis : {ChartAxis::Left, ChartAxis::Bottom}) {
    chart->SetAutoMinimum(axis, false);
    chart->SetAutoMaximum(axis, false);
    chart->SetMinimum(axis, 0);
    chart->SetMaximum(axis, 100);
  }
  chart->Redraw();
  test::Pump();
  const QImage image = chart->grab().toImage();
  const QRect plot = chart->chart()->plotArea().toRect();
  const auto pixels = [&](const QColor& color) {
    int n = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
      for (int x = plot.left(); x <= plot.right(); ++x)
        if (image.pixelColor(x, y) == color) ++n;
    return n;
  };
  // A diagonal across the plot: about one pixel per column.
  EXPECT_GT(pixels(chart->Color(0)), plot.width() / 2);
  EXPECT_EQ(pixels(chart->Color(1)), 0);
  GraphForm->close();
}

}  // namespace
