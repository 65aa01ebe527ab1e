// The bench against the simulated bench pair, the test running the bench
// ticks and the pair's clock in step: both controllers connected, Manual, a
// fault and RESET, a saturation curve to its end, the stall rotor on to its
// second level, the running test through two points, then the export read
// back from the workbook.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QRadioButton>
#include <QTableWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/program_globals.h"
#include "platform/ui/wheel.h"
#include "tests/bench/kv_bench_fixture.h"
#include "tests/bench/workbook_files.h"

namespace {

namespace fs = std::filesystem;
using bench_test::HaveSpreadsheetProgram;
using bench_test::KvBenchWindows;

// The cell's value as written: a number's <v>, an inline string's text.
std::string WorkbookCell(const std::string& sheetXml, const std::string& ref) {
  pugi::xml_document doc;
  doc.load_string(sheetXml.c_str());
  const pugi::xml_node c = doc.document_element().child("sheetData").find_node([&](pugi::xml_node n) {
    return std::string(n.name()) == "c" && ref == n.attribute("r").value();
  });
  if (!c) return "<none>";
  if (std::string(c.attribute("t").value()) == "inlineStr") return c.child("is").child("t").text().get();
  return c.child("v").text().get();
}

std::string GridCell(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? item->text().toStdString() : std::string();
}

TEST(KvBenchEndToEnd, ConnectManualFaultCurveRunningAndExport) {
  KvBenchWindows w;
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_e2e_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string savedDirectory = WorkingDirectory.Text;
  WorkingDirectory.Text = dir.string();
  fs::copy_file(fs::path(CORVAN_BIN_DIR) / ".." / "data" / "template0.xlsx", dir / "template0.xlsx");
  std::vector<fs::path> opened;
  KvBenchWindowHooks().OpenDocument = [&opened](const fs::path& file) {
    opened.push_back(file);
    return true;
  };
  w.Show();
  QWidget* bench = w.bench.get();

  // Both controllers connected.
  test::Click(bench, "BStartDut");
  test::Click(bench, "BStartBack");
  ASSERT_TRUE(w.TickUntil([&] { return w.Controller(0).Raw(bench::obj::NominalCurrent) == 150 &&
                                       w.Controller(1).Raw(bench::obj::NominalCurrent) == 150; },
                          120));

  // Emergencies of the DUT's node and of node + 1 land in their own labels.
  w.pair.Emergency(0, false, 0x31);
  w.pair.Emergency(0, true, 0x42);
  w.Tick();
  EXPECT_EQ(test::Text(bench, "LAlarmDut"), "49");
  EXPECT_EQ(test::Text(bench, "LAlarm_usDut"), "66");
  EXPECT_EQ(test::Text(bench, "LAlarmBack"), "0");

  // Manual: 900 rpm on the DUT, a point saved.
  test::Click(bench, "GMode1");
  test::FindAs<ui::Wheel>(bench, "VrTargetSpeedDut")->setValue(900);
  ASSERT_TRUE(w.TickUntil([&] { return w.Controller(1).Raw(bench::obj::Speed) == 900; }, 200));
  test::Click(bench, "BSaveData");
  EXPECT_EQ(GridCell(w.points->GridBack, 0, 4), "900");
  // The DUT carries the shaft's friction: current, voltage, torque, powers
  // and angles, the DC side above the motor's side above the shaft's.
  for (int column : {2, 3, 5, 6, 7, 8, 18, 19})
    EXPECT_GT(std::atof(GridCell(w.points->GridDut, 0, column).c_str()), 0) << "column " << column;
  EXPECT_GT(std::atof(GridCell(w.points->GridDut, 0, 7).c_str()), std::atof(GridCell(w.points->GridDut, 0, 6).c_str()));
  EXPECT_GT(std::atof(GridCell(w.points->GridDut, 0, 6).c_str()),
            std::atof(GridCell(w.points->GridDut, 0, 5).c_str()) * 900 * 0.1047);

  // A fault: the BACK's TPDO1 falls silent; RESET and START bring it back.
  w.pair.Switches(1).silentTpdo1 = true;
  ASSERT_TRUE(w.TickUntil([&] { return w.Controller(1).linkState == bench::BenchLinkState::Fault; }, 60));
  EXPECT_EQ(test::Text(bench, "LStatusBack"), "NO CANMSG PDO1");
  EXPECT_EQ(w.Controller(0).linkState, bench::BenchLinkState::Connect) << "the DUT goes on";
  w.pair.Switches(1).silentTpdo1 = false;
  const int bootUps = w.pair.Record(1).bootUps;
  test::Click(bench, "BResetBack");
  w.Tick(2);
  EXPECT_EQ(w.pair.Record(1).bootUps, bootUps + 1) << "NMT reset node";
  EXPECT_EQ(test::Text(bench, "LStatusBack"), "IDLE");
  test::Click(bench, "BStartBack");
  ASSERT_TRUE(w.TickUntil([&] { return w.Controller(1).linkState == bench::BenchLinkState::Connect; }, 10));

  // The saturation curve to its end: the torque per ampere peaks, the best row is marked.
  test::Click(bench, "GMode6");
  ASSERT_TRUE(w.TickUntil([&] { return w.bench->Model().mode == bench::BenchMode::Idle; }, 6000));
  test::Pump();
  EXPECT_TRUE(test::Responder().MessageTexts().empty()) << test::Responder().MessageTexts()[0];
  EXPECT_TRUE(test::FindAs<QRadioButton>(bench, "GMode0")->isChecked());
  const bench::ResultGrid& curve = w.bench->Model().asySetup.gridSatCurve;
  ASSERT_GT(curve.tag, 2);
  ASSERT_LT(curve.tag, curve.LastRow());
  const double bestId = std::atof(curve.rows[curve.tag][1].c_str());
  EXPECT_GT(bestId, 35);
  EXPECT_LT(bestId, 70);
  EXPECT_EQ(w.setup->GridSatCurve->property("Tag").toInt(), curve.tag);
  EXPECT_EQ(GridCell(w.setup->GridSatCurve, curve.tag - 1, 6), curve.rows[curve.tag][6]);
  test::CheckLayout(w.setup.get(), "KvBenchSetupBestRow");

  // The stall rotor: the rotor time constant swept at 100 % up and down
  // around the torque's peak, which the BACK measures; then on to 75 %.
  test::Click(bench, "GMode7");
  const bench::AsySetup& stall = w.bench->Model().asySetup;
  ASSERT_TRUE(w.TickUntil([&] { return stall.currentLevel == 75 && stall.gridGammaAngle75.rows.size() >= 3; }, 12000))
      << "level " << stall.currentLevel << ", rows " << stall.gridGammaAngle100.rows.size() << "/" << stall.gridGammaAngle75.rows.size() << ", samples " << stall.sample.count << ", TR "
      << w.Controller(0).words[2];
  test::Pump();
  EXPECT_TRUE(test::Responder().MessageTexts().empty()) << test::Responder().MessageTexts()[0];
  const bench::ResultGrid& gamma100 = stall.gridGammaAngle100;
  ASSERT_GT(gamma100.tag, 1) << "the best row is not the first";
  ASSERT_LT(gamma100.tag, gamma100.LastRow());
  const int bestTr = std::atoi(gamma100.rows[gamma100.tag][0].c_str());
  EXPECT_GT(bestTr, 55) << "the motor's rotor time constant is 70 ms";
  EXPECT_LT(bestTr, 85);
  EXPECT_GT(std::atof(gamma100.rows[gamma100.tag][6].c_str()), 20) << "Nm";
  EXPECT_EQ(w.Controller(0).words[2], bestTr) << "75 % runs with the best time constant";
  EXPECT_NE(stall.gridGammaAngle75.rows[1][6], "0.0");
  test::Click(bench, "GMode0");
  w.Tick(2);
  EXPECT_EQ(w.Controller(0).flags, 0) << "stopped";

  // The running test through two points: 12.5 % and 18.75 % at 500 rpm.
  test::Click(bench, "GMode8");
  ASSERT_TRUE(w.TickUntil([&] { return w.bench->Model().running.gridRunning.rows.size() >= 4; }, 1500))
      << "rows " << w.bench->Model().running.gridRunning.rows.size() << ", mode "
      << static_cast<int>(w.bench->Model().mode) << ", DUT id/iq " << w.Controller(0).Raw(bench::obj::Id) << "/"
      << w.Controller(0).Raw(bench::obj::Iq) << ", BACK " << w.Controller(1).Raw(bench::obj::Id) << "/"
      << w.Controller(1).Raw(bench::obj::Iq) << ", limit " << w.Controller(1).limitByte2 << ", speed "
      << w.Controller(0).Raw(bench::obj::Speed) << ", status " << w.Controller(0).status << "/" << w.Controller(1).status << ", boxes " << (w.bench->Model().boxes.empty() ? std::string() : w.bench->Model().boxes[0].text)
      << (test::Responder().MessageTexts().empty() ? "" : test::Responder().MessageTexts()[0]);
  test::Pump();
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  EXPECT_DOUBLE_EQ(w.bench->Model().running.runCurrent, 25.0);
  EXPECT_EQ(GridCell(w.running->GridStep, 0, 0), "1");
  EXPECT_EQ(GridCell(w.running->GridStep, 1, 0), "1");
  EXPECT_NEAR(std::atof(GridCell(w.running->GridRunning, 0, 0).c_str()), 500, 10);
  EXPECT_EQ(GridCell(w.running->GridRunning, 0, 11), "0");
  // Torque, mechanical power and efficiencies from the BACK's torque.
  for (int row : {0, 1}) {
    for (int column : {3, 10}) EXPECT_GT(std::atof(GridCell(w.running->GridRunning, row, column).c_str()), 0);
    for (int column : {12, 13, 14}) {
      const double efficiency = std::atof(GridCell(w.running->GridRunning, row, column).c_str());
      EXPECT_GT(efficiency, 20) << row << ", " << column;
      EXPECT_LT(efficiency, 100) << row << ", " << column;
    }
  }
  test::CheckLayout(w.running.get(), "KvBenchRunning");
  test::Click(bench, "GMode0");
  w.Tick(2);
  const std::string firstSpeed = w.bench->Model().running.gridRunning.rows[1][0];

  // The export: the template filled, sheet 3 untouched, the result opened.
  const fs::path target = dir / "BenchExport.xlsx";
  test::Responder().QueueFile(target);
  test::Click(bench, "BExcel");
  test::Pump();
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  ASSERT_EQ(opened, std::vector<fs::path>{target});
  auto parts = bench_test::ReadZip(target);
  const auto shipped = bench_test::ReadZip(dir / "template0.xlsx");
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts["xl/worksheets/sheet3.xml"], shipped.at("xl/worksheets/sheet3.xml"));
  const std::string& sheet1 = parts["xl/worksheets/sheet1.xml"];
  EXPECT_EQ(WorkbookCell(sheet1, "E1"), "150");
  // Sixteen rows around the best one from B4 on, column 0 not exported.
  const int first = curve.tag > 16 ? curve.tag - 11 : 1;
  EXPECT_EQ(WorkbookCell(sheet1, "B4"), curve.rows[first][1]);
  EXPECT_EQ(WorkbookCell(sheet1, "G" + std::to_string(4 + curve.tag - first)), curve.rows[curve.tag][6])
      << "the best row's torque coefficient";
  EXPECT_EQ(WorkbookCell(parts["xl/worksheets/sheet2.xml"], "A5"), firstSpeed) << "step 1 in the first block";
  EXPECT_EQ(WorkbookCell(parts["xl/worksheets/sheet4.xml"], "E3"), "900") << "the DUT point's speed";
  EXPECT_EQ(WorkbookCell(parts["xl/worksheets/sheet4.xml"], "Y3"), "900") << "the BACK point's speed";

  WorkingDirectory.Text = savedDirectory;
  fs::remove_all(dir);
}

// A spreadsheet program reads the filled template: every sheet converted to
// CSV, the written cells where the export put them. Needs soffice.
TEST(KvBenchEndToEnd, ASpreadsheetProgramReadsTheExport) {
  if (!HaveSpreadsheetProgram()) GTEST_SKIP() << "no soffice here";
  KvBenchWindows w;
  const fs::path dir = fs::temp_directory_path() / ("kv_bench_csv_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string savedDirectory = WorkingDirectory.Text;
  WorkingDirectory.Text = dir.string();
  fs::copy_file(fs::path(CORVAN_BIN_DIR) / ".." / "data" / "template0.xlsx", dir / "template0.xlsx");
  KvBenchWindowHooks().OpenDocument = [](const fs::path&) { return true; };
  w.Show();
  w.bench->Model().bus.Receive(bench_test::Frame(0x188, {0x2C, 0x01}));  // 30.0 Hz: 900 rpm
  test::Click(w.bench.get(), "BSaveData");
  test::Responder().QueueFile(dir / "BenchExport.xlsx");
  test::Click(w.bench.get(), "BExcel");
  ASSERT_TRUE(fs::exists(dir / "BenchExport.xlsx"));
  // Text cells quoted, numbers as stored: the types show.
  auto csv = bench_test::SheetsAsCsv(dir / "BenchExport.xlsx", {"Setup", "Running", "Notes", "Points"});
  ASSERT_FALSE(csv.empty());
  auto row = [&csv](const char* sheet, int number) {
    const std::vector<std::string>& lines = csv[sheet];
    return static_cast<std::size_t>(number) <= lines.size() ? lines[static_cast<std::size_t>(number - 1)]
                                                            : std::string();
  };
  for (const char* sheet : {"Setup", "Running", "Notes", "Points"})
    EXPECT_TRUE(fs::exists(dir / (std::string("BenchExport-") + sheet + ".csv"))) << sheet;
  const std::string setup = row("Setup", 1);
  EXPECT_EQ(setup.substr(0, setup.find(",,,")), R"x("Nominal current (Arms)")x") << setup;
  EXPECT_NE(setup.find(R"("Value",1000)"), std::string::npos) << "E1, a number: " << setup;
  EXPECT_EQ(row("Notes", 1), R"("Notes")") << "sheet 3 as it was";
  // The point's row: the DUT's fields from A3, speed (fifth) a number.
  const std::string point = row("Points", 3);
  std::vector<std::string> fields;
  std::stringstream split(point);
  for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
  ASSERT_GT(fields.size(), 4U) << point;
  EXPECT_EQ(fields[4], "900") << point;
  EXPECT_EQ(row("Points", 2).substr(0, 5), R"("DUT")") << "the title above stays";
  WorkingDirectory.Text = savedDirectory;
  fs::remove_all(dir);
}

}  // namespace
