// Filling a hand-written spreadsheet template and reading the result back.

#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench/bench_export.h"
#include "bench/xlsx_template.h"
#include "tests/bench/workbook_files.h"

namespace {

namespace fs = std::filesystem;
using bench_test::HaveSpreadsheetProgram;
using bench_test::Parts;
using bench_test::ReadZip;
using bench_test::SheetsAsCsv;

// Content types with an override for the calculation chain, so the fill's removal of that chain
// from this part can be checked.
const char* kTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>)"
    R"(</Types>)";

// The chart sheet comes first in <sheets>, so worksheet n sits at tab index n. With four
// worksheets, worksheet 4 is tab 4, which is the activeTab the first fill test expects.
std::string Workbook(int worksheets) {
  std::string sheets = R"(<sheet name="Chart1" sheetId="9" r:id="rId9"/>)";
  for (int n = 1; n <= worksheets; ++n)
    sheets += "<sheet name=\"S" + std::to_string(n) + "\" sheetId=\"" + std::to_string(n) + "\" r:id=\"rId" +
              std::to_string(n) + "\"/>";
  // calcPr carries only calcId here, so a fullCalcOnLoad="1" in the result can only come from the
  // fill.
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<bookViews><workbookView activeTab="0"/></bookViews><sheets>)" +
         sheets + R"(</sheets><calcPr calcId="191029"/></workbook>)";
}

// Worksheet n gets relationship rIdn with target worksheets/sheetn.xml, matching the r:id that
// Workbook gives sheet Sn. The calculation chain's target is absolute, unlike the others, and its
// relationship must still disappear from the filled copy.
std::string Rels(int worksheets) {
  const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string rels = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (int n = 1; n <= worksheets; ++n)
    rels += "<Relationship Id=\"rId" + std::to_string(n) + "\" Type=\"" + ns + "worksheet\" Target=\"worksheets/sheet" +
            std::to_string(n) + ".xml\"/>";
  rels += "<Relationship Id=\"rId9\" Type=\"" + ns + "chartsheet\" Target=\"chartsheets/sheet1.xml\"/>";
  rels += "<Relationship Id=\"rId10\" Type=\"" + ns + "calcChain\" Target=\"/xl/calcChain.xml\"/>";
  rels += "<Relationship Id=\"rId11\" Type=\"" + ns + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
  return rels + "</Relationships>";
}

// XML declaration and worksheet root in the main namespace; each worksheet appends its body and
// the closing tag.
const char* kSheetHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";

// Builds a template of `worksheets` worksheets plus one chart sheet. It is deterministic, so a
// second call gives the byte-exact parts that untouched output is compared against.
Parts Template(int worksheets = 4) {
  Parts parts;
  parts["[Content_Types].xml"] = kTypes;
  parts["xl/workbook.xml"] = Workbook(worksheets);
  parts["xl/_rels/workbook.xml.rels"] = Rels(worksheets);
  // A1 and C4 both point at string 0. The fill writes text inline, so this part must come out
  // unchanged.
  parts["xl/sharedStrings.xml"] = R"(<sst count="1" uniqueCount="1"><si><t>SATURATION CURVE</t></si></sst>)";
  // Three cell formats, so the style indexes 1 and 2 used by the cells below exist.
  parts["xl/styles.xml"] = R"(<styleSheet><cellXfs count="3"/></styleSheet>)";
  // The chain lists D10, the only formula left in the filled sheet.
  parts["xl/calcChain.xml"] = R"(<calcChain><c r="D10" i="1"/></calcChain>)";
  parts["xl/chartsheets/sheet1.xml"] = R"(<chartsheet/>)";
  // Rows 1, 4 and 10 only, so a block reaching row 5 must insert a row between 4 and 10. E1 (style
  // 2, a formula) gets written over. C4 has style 1. H4 lies right of every block column. D10's
  // formula reads B4, so its cached value is stale once B4 changes.
  parts["xl/worksheets/sheet1.xml"] = std::string(kSheetHead) +
                                      R"(<sheetData><row r="1" spans="1:5"><c r="A1" t="s"><v>0</v></c>)"
                                      R"(<c r="E1" s="2"><f>1+1</f><v>2</v></c></row>)"
                                      R"(<row r="4"><c r="C4" s="1" t="s"><v>0</v></c><c r="H4"><v>7</v></c></row>)"
                                      R"(<row r="10"><c r="D10" t="str"><f>B4&amp;"x"</f><v>5x</v></c></row>)"
                                      R"(</sheetData></worksheet>)";
  // Worksheets 2 and up are each selected with the cursor on C7 and hold one formula. Only
  // worksheet 4 is written in the first test, so sheets 2 and 3 can be checked byte for byte.
  for (int n = 2; n <= worksheets; ++n)
    parts["xl/worksheets/sheet" + std::to_string(n) + ".xml"] =
        std::string(kSheetHead) + R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0">)"
                                  R"(<selection activeCell="C7" sqref="C7"/></sheetView></sheetViews>)"
                                  R"(<sheetData><row r="2"><c r="A2"><f>1/3</f><v>0.333</v></c></row></sheetData></worksheet>)";
  return parts;
}

// zip_source_buffer with freep 0 borrows the strings' bytes until zip_close reads them, so `parts`
// must stay alive until the end. A failed ASSERT returns from this helper only, not from the
// calling test.
void WriteZip(const fs::path& path, const Parts& parts) {
  int error = 0;
  // ZIP_TRUNCATE lets a loop write one path over and over, each time with only the new parts.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : parts) {
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Each test works in a directory named after the process id and removed afterwards. `result` holds
// the parts of the filled archive as read back.
class XlsxFill : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("xlsx_fill_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Reparses result[part] into `doc` on every call, so nodes taken from an earlier call on the
  // same document are no longer valid. A part missing from `result` gives an empty string, a
  // failed parse and an empty node. An empty node is also returned when no <c> under sheetData has
  // this r.
  pugi::xml_node Cell(pugi::xml_document& doc, const std::string& part, const char* ref) {
    doc.load_string(result[part].c_str());
    return doc.document_element().child("sheetData").find_node(
        [&](pugi::xml_node n) { return std::string(n.name()) == "c" && std::string(n.attribute("r").value()) == ref; });
  }

  fs::path dir;
  Parts result;
};

// The template is written with an upper-case name and found by a lower-case search, which
// exercises the case-insensitive lookup.
TEST_F(XlsxFill, ValuesTypesStylesAndUntouchedParts) {
  WriteZip(dir / "Template0.XLSX", Template());
  const auto found = bench::FindFileNoCase(dir, "template0.xlsx");
  ASSERT_TRUE(found);
  // Each block gives a worksheet, a top-left cell and text. Fields end at a tab or a newline, and
  // rows at a newline. "12,5\tId \xB0\t\t\n-3\n" writes B4, C4, an empty D4 and then B5. The third
  // block writes only A3 and B3 on worksheet 4.
  const std::vector<bench::XlsxBlock> blocks = {
      {1, "E1", "1000"},
      {1, "B4", "12,5\tId \xB0\t\t\n-3\n"},
      {4, "A3", "1\t2\t\n"},
  };
  const auto r = bench::FillXlsxTemplate(*found, dir / "out.xlsx", blocks, 4);
  // detail explains the refusal when the fill fails.
  ASSERT_TRUE(r.Ok()) << r.detail;
  result = ReadZip(dir / "out.xlsx");
  const Parts before = Template();

  pugi::xml_document doc;
  auto e1 = Cell(doc, "xl/worksheets/sheet1.xml", "E1");
  // E1 keeps its style 2 but loses its formula and holds the written 1000.
  EXPECT_STREQ(e1.attribute("s").value(), "2");
  EXPECT_FALSE(e1.child("f"));
  EXPECT_STREQ(e1.child_value("v"), "1000");
  // The decimal comma becomes a point: "12,5" is stored as 12.5.
  EXPECT_STREQ(Cell(doc, "xl/worksheets/sheet1.xml", "B4").child_value("v"), "12.5");
  auto c4 = Cell(doc, "xl/worksheets/sheet1.xml", "C4");
  // Text goes in as an inline string and keeps the template's style 1. The byte 0xB0 is stored as
  // the two-byte UTF-8 sequence the test expects.
  EXPECT_STREQ(c4.attribute("t").value(), "inlineStr");
  EXPECT_STREQ(c4.attribute("s").value(), "1");
  EXPECT_EQ(std::string(c4.child("is").child_value("t")), "Id \xC2\xB0");
  auto d4 = Cell(doc, "xl/worksheets/sheet1.xml", "D4");
  EXPECT_FALSE(d4);  // an empty field empties (and here drops) the cell
  // H4 lies outside the written columns and keeps its 7.
  EXPECT_STREQ(Cell(doc, "xl/worksheets/sheet1.xml", "H4").child_value("v"), "7");
  // The block's second row lands in B5, a row the template lacked.
  EXPECT_STREQ(Cell(doc, "xl/worksheets/sheet1.xml", "B5").child_value("v"), "-3");
  // Rows and cells in order, the new row 5 between 4 and 10.
  doc.load_string(result["xl/worksheets/sheet1.xml"].c_str());
  std::string order;
  // Collects every cell reference in document order to check row and cell ordering.
  for (auto row : doc.document_element().child("sheetData").children("row"))
    for (auto c : row.children("c")) order += std::string(c.attribute("r").value()) + " ";
  // D4 is gone, B5 sits in a new row 5 between rows 4 and 10, and cells stay in column order
  // within each row.
  EXPECT_EQ(order, "A1 E1 B4 C4 H4 B5 D10 ");
  // D10 keeps its formula but drops its cached value, because B4, which it reads, was rewritten.
  auto d10 = Cell(doc, "xl/worksheets/sheet1.xml", "D10");
  EXPECT_TRUE(d10.child("f"));
  EXPECT_FALSE(d10.child("v"));

  // The calculation chain goes from the package, from the workbook relationships and from the
  // content types together. fullCalcOnLoad then makes a spreadsheet program compute everything on
  // open.
  EXPECT_EQ(result.count("xl/calcChain.xml"), 0u);
  EXPECT_EQ(result["xl/_rels/workbook.xml.rels"].find("calcChain"), std::string::npos);
  EXPECT_EQ(result["[Content_Types].xml"].find("calcChain"), std::string::npos);
  doc.load_string(result["xl/workbook.xml"].c_str());
  EXPECT_STREQ(doc.document_element().child("calcPr").attribute("fullCalcOnLoad").value(), "1");
  // Tab 4 is worksheet 4, because the chart sheet takes index 0.
  EXPECT_EQ(doc.document_element().child("bookViews").child("workbookView").attribute("activeTab").as_int(), 4);
  // Cell reloads `doc` with sheet4, replacing the workbook just checked.
  auto selection = Cell(doc, "xl/worksheets/sheet4.xml", "A3");
  EXPECT_STREQ(selection.child_value("v"), "1");
  doc.load_string(result["xl/worksheets/sheet4.xml"].c_str());
  auto view = doc.document_element().child("sheetViews").child("sheetView");
  // The written sheet's cursor moves from C7 to A1 and it stays tab-selected.
  EXPECT_STREQ(view.child("selection").attribute("activeCell").value(), "A1");
  EXPECT_EQ(view.attribute("tabSelected").as_int(), 1);
  doc.load_string(result["xl/worksheets/sheet2.xml"].c_str());
  EXPECT_EQ(result["xl/worksheets/sheet2.xml"], before.at("xl/worksheets/sheet2.xml"));  // no block, not active

  // The parts no block touches come out byte-identical, sharedStrings included, since text is
  // written inline.
  for (const char* same : {"xl/worksheets/sheet3.xml", "xl/styles.xml", "xl/sharedStrings.xml", "xl/chartsheets/sheet1.xml"})
    EXPECT_EQ(result[same], before.at(same)) << same;
}

// Each case must yield its fault and leave no output file behind.
TEST_F(XlsxFill, Refusals) {
  struct Case {
    const char* name;
    Parts parts;
    bench::XlsxLimits limits;
    bench::XlsxFault fault;
  };
  // A reference with its digits before its letters elsewhere in the sheet makes the fill refuse,
  // even though the block writes B4.
  Parts badRef = Template();
  badRef["xl/worksheets/sheet1.xml"] = std::string(kSheetHead) + R"(<sheetData><row r="1"><c r="1A"/></row></sheetData></worksheet>)";
  // By the case names, the three limits bound the archive, the entry count and one part.
  // Template() has 11 parts, so a cap of 5 entries trips, and caps of 100 and 200 fall below
  // sheet1's and the archive's size.
  const std::vector<Case> cases = {
      {"three worksheets", Template(3), {}, bench::XlsxFault::TooFewSheets},
      {"too many entries", Template(), {64ull << 20, 5, 32ull << 20}, bench::XlsxFault::TooLarge},
      {"part too large", Template(), {64ull << 20, 4096, 100}, bench::XlsxFault::TooLarge},
      {"archive too large", Template(), {200, 4096, 32ull << 20}, bench::XlsxFault::TooLarge},
      {"bad cell reference", badRef, {}, bench::XlsxFault::BadCell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteZip(dir / "template0.xlsx", c.parts);
    const auto r = bench::FillXlsxTemplate(dir / "template0.xlsx", dir / "out.xlsx", {{1, "B4", "1\n"}}, 4, c.limits);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
  }
  WriteZip(dir / "template0.xlsx", Template());
  // Template and target on one path are refused even with no blocks.
  EXPECT_EQ(bench::FillXlsxTemplate(dir / "template0.xlsx", dir / "template0.xlsx", {}, 4).fault,
            bench::XlsxFault::SameAsTarget);
  // XFE is column 16385, one past the last column XFD.
  EXPECT_EQ(bench::FillXlsxTemplate(dir / "template0.xlsx", dir / "out.xlsx", {{1, "XFE1", "1"}}, 4).fault,
            bench::XlsxFault::BadCell);
  // An empty result when no file matches, in any case.
  EXPECT_FALSE(bench::FindFileNoCase(dir, "template1.xlsx"));
}

// Column letters count from A=1 with no zero digit: AA = 1*26+1 = 27, and XFD = 24*676 + 6*26 + 4
// = 16384. Each parsed pair must also print back to the same reference.
TEST(XlsxCells, References) {
  struct Case {
    const char* ref;
    int column, row;
  };
  for (const Case c : {Case{"A1", 1, 1}, Case{"Z9", 26, 9}, Case{"AA10", 27, 10}, Case{"XFD1048576", 16384, 1048576}}) {
    const auto parsed = bench::ParseCellRef(c.ref);
    ASSERT_TRUE(parsed) << c.ref;
    EXPECT_EQ(*parsed, std::make_pair(c.column, c.row));
    EXPECT_EQ(bench::CellRef(c.column, c.row), c.ref);
  }
  // Rejected: empty, no row, no column, lower case, row 0, a leading zero, column 16385, row
  // 1048577, four letters, trailing text.
  for (const char* bad : {"", "A", "1", "a1", "A0", "A01", "XFE1", "A1048577", "AAAA1", "A1 "})
    EXPECT_FALSE(bench::ParseCellRef(bad)) << bad;
}

TEST(BenchExport, BlocksFollowTheSpeedSteps) {
  bench::BenchBus bus;
  bench::TorqueSource torque;
  bench::AsySetup setup(bus, torque);
  bench::RunningTest running(bus, torque);
  // All 15 cells of grid row 1 hold 4000, the value the block at index 13 must start with.
  running.gridRunning.rows[1].assign(15, "4000");
  running.gridStep.rows[1][0] = "8";
  bench::BenchPoints points;
  points.InitData(bus);
  const auto blocks = bench::BenchExportBlocks(bus, setup, running, points);
  // The expected count is written as its groups, 15 blocks in all.
  ASSERT_EQ(blocks.size(), 1u + 5 + 8 + 1);
  EXPECT_EQ(blocks[0].cell, "E1");
  EXPECT_EQ(blocks[0].text, "1000");
  EXPECT_EQ(blocks[5].cell, "B84");
  EXPECT_EQ(blocks[13].cell, "A145");
  EXPECT_EQ(blocks[13].text.substr(0, 5), "4000\t");
  EXPECT_EQ(blocks[14].worksheet, 4);
  // Forty tabs and a newline are forty empty fields, which empty forty cells on worksheet 4.
  EXPECT_EQ(blocks[14].text, std::string(40, '\t') + "\n");
}

}  // namespace

namespace {

TEST(ShippedTemplate, TakesTheBenchExport) {
  // CORVAN_BIN_DIR comes from the build; the shipped template lies in data beside the binary
  // directory.
  const fs::path shipped = fs::path(CORVAN_BIN_DIR) / ".." / "data" / "template0.xlsx";
  ASSERT_TRUE(fs::exists(shipped));
  const fs::path out = fs::temp_directory_path() / ("bench_export_" + std::to_string(::getpid()) + ".xlsx");
  bench::BenchBus bus;
  bench::TorqueSource torque;
  bench::AsySetup setup(bus, torque);
  bench::RunningTest running(bus, torque);
  bench::BenchPoints points;
  points.InitData(bus);
  points.AddPointDataFile(bus);
  const auto r = bench::FillXlsxTemplate(shipped, out, bench::BenchExportBlocks(bus, setup, running, points), 4);
  EXPECT_TRUE(r.Ok()) << r.detail;
  const Parts parts = ReadZip(out);
  // An exact substring match, so the shipped E1 must come out with no style or type attribute.
  EXPECT_NE(parts.at("xl/worksheets/sheet1.xml").find("<c r=\"E1\"><v>1000</v></c>"), std::string::npos);
  // The export writes nothing to worksheet 3, so it must equal the shipped part byte for byte.
  EXPECT_EQ(parts.at("xl/worksheets/sheet3.xml"), ReadZip(shipped).at("xl/worksheets/sheet3.xml"));
  fs::remove(out);
}

}  // namespace

namespace {

// A template as a spreadsheet program writes one: package relationships,
// shared strings, a style sheet, formulas with stale cached values (one of
// them shared down a column) and their calculation chain.
Parts ProgramTemplate() {
  const std::string main = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  const std::string rt = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  Parts parts;
  std::string types = head + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                             R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                             R"(<Default Extension="xml" ContentType="application/xml"/>)"
                             R"(<Override PartName="/xl/workbook.xml" ContentType=")" + ct + R"(sheet.main+xml"/>)";
  std::string sheets, rels = head + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // Sheet names give the CSV file names, such as filled-One.csv, that SheetsAsCsv reads.
  const char* names[] = {"One", "Two", "Three", "Four"};
  for (int n = 1; n <= 4; ++n) {
    const std::string id = std::to_string(n);
    types += R"(<Override PartName="/xl/worksheets/sheet)" + id + R"(.xml" ContentType=")" + ct + R"(worksheet+xml"/>)";
    sheets += std::string(R"(<sheet name=")") + names[n - 1] + R"(" sheetId=")" + id + R"(" r:id="rId)" + id + R"("/>)";
    rels += R"(<Relationship Id="rId)" + id + R"(" Type=")" + rt + R"(worksheet" Target="worksheets/sheet)" + id + R"(.xml"/>)";
    // Empty sheets; sheet 1 is replaced below with real content.
    parts["xl/worksheets/sheet" + id + ".xml"] = head + "<worksheet " + main + "><sheetData/></worksheet>";
  }
  types += R"(<Override PartName="/xl/sharedStrings.xml" ContentType=")" + ct + R"(sharedStrings+xml"/>)"
           R"(<Override PartName="/xl/styles.xml" ContentType=")" + ct + R"(styles+xml"/>)"
           R"(<Override PartName="/xl/calcChain.xml" ContentType=")" + ct + R"(calcChain+xml"/>)"
           R"(</Types>)";
  rels += R"(<Relationship Id="rId5" Type=")" + rt + R"(sharedStrings" Target="sharedStrings.xml"/>)"
          R"(<Relationship Id="rId6" Type=")" + rt + R"(styles" Target="styles.xml"/>)"
          R"(<Relationship Id="rId7" Type=")" + rt + R"(calcChain" Target="calcChain.xml"/>)"
          R"(</Relationships>)";
  parts["[Content_Types].xml"] = types;
  parts["_rels/.rels"] = head + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                                R"(<Relationship Id="rId1" Type=")" + rt + R"(officeDocument" Target="xl/workbook.xml"/>)"
                                R"(</Relationships>)";
  parts["xl/workbook.xml"] = head + "<workbook " + main +
                             R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                             R"(<bookViews><workbookView activeTab="0"/></bookViews><sheets>)" + sheets +
                             R"(</sheets><calcPr calcId="191029"/></workbook>)";
  parts["xl/_rels/workbook.xml.rels"] = rels;
  parts["xl/sharedStrings.xml"] = head + "<sst " + main + R"( count="1" uniqueCount="1"><si><t>Title</t></si></sst>)";
  parts["xl/styles.xml"] = head + "<styleSheet " + main + ">"
                           R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
                           R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
                           R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
                           R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
                           R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
                           R"(<xf numFmtId="2" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
                           R"(</styleSheet>)";
  // The chain lists E1 and the shared formula's defining cell A6.
  parts["xl/calcChain.xml"] = head + "<calcChain " + main + R"(><c r="E1" i="1"/><c r="A6" i="1"/></calcChain>)";
  // E1 doubles B4, C4 holds a formula the fill replaces, D4 a styled value
  // it empties; A6:A8 share one formula over B6:B8.
  parts["xl/worksheets/sheet1.xml"] =
      head + "<worksheet " + main + "><sheetData>" +
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="E1" s="1"><f>B4*2</f><v>999</v></c></row>)"
      R"(<row r="4"><c r="C4"><f>1+1</f><v>2</v></c><c r="D4" s="1"><v>7</v></c></row>)"
      R"(<row r="6"><c r="A6"><f t="shared" ref="A6:A8" si="0">B6*10</f><v>0</v></c><c r="B6"><v>1</v></c></row>)"
      R"(<row r="7"><c r="A7"><f t="shared" si="0"/><v>0</v></c><c r="B7"><v>2</v></c></row>)"
      R"(<row r="8"><c r="A8"><f t="shared" si="0"/><v>0</v></c><c r="B8"><v>3</v></c></row>)"
      "</sheetData></worksheet>";
  return parts;
}

// A spreadsheet program opens the filled copy: values with their types where
// the fill put them, replaced and emptied cells, formulas computed again.
TEST_F(XlsxFill, ASpreadsheetProgramReadsTheFilledCopy) {
  if (!HaveSpreadsheetProgram()) GTEST_SKIP() << "no soffice here";
  WriteZip(dir / "template0.xlsx", ProgramTemplate());
  // A tab right before a newline adds no field, so "5\t\n" writes only A6 and B6 keeps its 1. The
  // first block writes B4 to F4 and empties D4.
  const std::vector<bench::XlsxBlock> blocks = {
      {1, "B4", "21,5\tabc\t\t-3.25\tx y\t\n"},
      {1, "A6", "5\t\n"},
      {4, "A3", "900\t\n"},
  };
  ASSERT_TRUE(bench::FillXlsxTemplate(dir / "template0.xlsx", dir / "filled.xlsx", blocks, 4).Ok());
  auto csv = SheetsAsCsv(dir / "filled.xlsx", {"One", "Two", "Three", "Four"});
  // An empty map means the conversion failed; a sheet whose CSV is missing is left out.
  ASSERT_EQ(csv.size(), 4U) << "every sheet converted";
  const std::vector<std::string>& one = csv["One"];
  ASSERT_GE(one.size(), 8U);
  // 21.5*2 = 43 replaces the stale 999, so the program did recompute. Six columns, because row 4
  // now reaches column F.
  EXPECT_EQ(one[0], R"("Title",,,,43,)") << "E1 computed from the written B4";
  EXPECT_EQ(one[3], R"(,21.5,"abc",,-3.25,"x y")");
  EXPECT_EQ(one[5], "5,1,,,,") << "A6 pasted over";
  // With A6 overwritten, A7 still computes B7*10 = 2*10.
  EXPECT_EQ(one[6], "20,2,,,,") << "the shared formula goes on below";
  EXPECT_EQ(one[7], "30,3,,,,");
  ASSERT_GE(csv["Four"].size(), 3U);
  EXPECT_EQ(csv["Four"][2], "900");
}

}  // namespace

namespace {

// Only relative parts move. $ parts, quoted text with doubled quotes, function names with digits,
// numbers with exponents, structured references and error literals stay. Whole columns and rows
// shift. A reference pushed before row 1 or past XFD becomes #REF!. ABCD1 has four letters, so it
// is a name.
TEST(XlsxFormulas, ShiftMovesRelativeReferencesOnly) {
  struct Case {
    const char* formula;
    int rows, columns;
    const char* shifted;
  };
  const Case cases[] = {
      {"B6*10", 1, 0, "B7*10"},
      {"$B$6+B$6+$B6", 2, 1, "$B$6+C$6+$B8"},
      {"SUM(A1:B2)", 1, 1, "SUM(B2:C3)"},
      {"Data!A1+'My Sheet'!C3", 1, 0, "Data!A2+'My Sheet'!C4"},
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"\"say \"\"A1\"\"\"&A1", 0, 1, "\"say \"\"A1\"\"\"&B1"},
      {"LOG10(A1)+ATAN2(B2,1)", 1, 0, "LOG10(A2)+ATAN2(B3,1)"},
      {"SUM(A:A)+SUM(2:3)", 1, 1, "SUM(B:B)+SUM(3:4)"},
      {"A1*1.5E3+Table1[Col A1]", 1, 0, "A2*1.5E3+Table1[Col A1]"},
      {"A1+B1", -1, 0, "#REF!+#REF!"},
      {"XFD1", 0, 1, "#REF!"},
      {"IF(A2>0,\"x\",#N/A)", 3, 0, "IF(A5>0,\"x\",#N/A)"},
      {"Name_1+ABCD1", 1, 1, "Name_1+ABCD1"},
  };
  // Arguments are the formula, the rows to move and then the columns.
  for (const Case& c : cases) EXPECT_EQ(bench::ShiftFormula(c.formula, c.rows, c.columns), c.shifted) << c.formula;
}

// Writing over the cell that defines a shared formula: the next cell sharing
// it defines it, moved there, over the cells still sharing it.
TEST_F(XlsxFill, SharedFormulaOutlivesItsDefiningCell) {
  WriteZip(dir / "template0.xlsx", ProgramTemplate());
  // Only A6 is written; A7 and A8 still share the formula.
  ASSERT_TRUE(bench::FillXlsxTemplate(dir / "template0.xlsx", dir / "out.xlsx", {{1, "A6", "5\n"}}, 4).Ok());
  result = ReadZip(dir / "out.xlsx");
  pugi::xml_document doc;
  // The written cell keeps no formula.
  EXPECT_FALSE(Cell(doc, "xl/worksheets/sheet1.xml", "A6").child("f"));
  const pugi::xml_node f = Cell(doc, "xl/worksheets/sheet1.xml", "A7").child("f");
  // The new defining cell holds the text moved down one row, B6*10 to B7*10, over the range A7:A8.
  EXPECT_STREQ(f.text().get(), "B7*10");
  EXPECT_STREQ(f.attribute("ref").value(), "A7:A8");
  EXPECT_STREQ(f.attribute("t").value(), "shared");
  pugi::xml_document doc8;  // Cell loads the part anew into the document it is given
  const pugi::xml_node a8 = Cell(doc8, "xl/worksheets/sheet1.xml", "A8").child("f");
  // A8 still points at the same shared index, with no text and no range of its own.
  EXPECT_STREQ(a8.attribute("si").value(), f.attribute("si").value());
  EXPECT_STREQ(a8.text().get(), "");
  EXPECT_FALSE(a8.attribute("ref"));

  // All of them written: nothing left to define.
  ASSERT_TRUE(bench::FillXlsxTemplate(dir / "template0.xlsx", dir / "out.xlsx", {{1, "A6", "1\n2\n3\n"}}, 4).Ok());
  result = ReadZip(dir / "out.xlsx");
  // With A6 to A8 all written, no cell keeps a formula.
  for (const char* ref : {"A6", "A7", "A8"}) EXPECT_FALSE(Cell(doc, "xl/worksheets/sheet1.xml", ref).child("f")) << ref;
}

}  // namespace

namespace {

// A template without calculation settings gets them where the workbook's
// element order wants them (a program refuses them elsewhere).
TEST_F(XlsxFill, CalculationSettingsAddedInTheirPlace) {
  // previous names the element expected right before the added calcPr.
  struct Case {
    const char* after;  // the workbook's elements after <sheets>
    const char* previous;
  };
  // SpreadsheetML orders sheets, externalReferences, definedNames, calcPr and then extLst, so
  // calcPr goes after the last of the first three present and before extLst.
  const Case cases[] = {
      {"", "sheets"},
      {R"(<externalReferences><externalReference r:id="rId9"/></externalReferences><extLst/>)", "externalReferences"},
      {R"(<externalReferences/><definedNames><definedName name="x">One!$A$1</definedName></definedNames>)"
       R"(<extLst/>)",
       "definedNames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous);
    Parts parts = ProgramTemplate();
    std::string& workbook = parts["xl/workbook.xml"];
    // Removes the template's calcPr and puts the case's trailing elements in its place.
    workbook.replace(workbook.find(R"(<calcPr calcId="191029"/>)"), std::strlen(R"(<calcPr calcId="191029"/>)"), c.after);
    WriteZip(dir / "template0.xlsx", parts);
    ASSERT_TRUE(bench::FillXlsxTemplate(dir / "template0.xlsx", dir / "out.xlsx", {{1, "B4", "1\n"}}, 4).Ok());
    result = ReadZip(dir / "out.xlsx");
    pugi::xml_document doc;
    doc.load_string(result["xl/workbook.xml"].c_str());
    const pugi::xml_node calc = doc.document_element().child("calcPr");
    ASSERT_TRUE(calc);
    // The element just before calcPr proves where it was inserted.
    EXPECT_STREQ(calc.previous_sibling().name(), c.previous);
    EXPECT_STREQ(calc.attribute("fullCalcOnLoad").value(), "1");
  }
}

}  // namespace
