// The PDO mapping window driven by its controls against the simulated
// controller: the read when it opens, editing one TPDO, writing it back
// (the exact SDO sequence, the new TPDO's values shown), refusals, SYNC
// during a write, and the project file.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTableWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "canopen/pdo_map_form.h"
#include "canopen/xml_project.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/form_timer.h"
#include "platform/ui/screen_fit.h"
#include "tests/core/engine/window_ops_fixture.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kInvalid = 0x80000000u;
// Node 5.0 with the maker's addressing: TPDO n is 0x194 + 0x100 n.
constexpr std::uint32_t kTpdo1 = 0x194, kTpdo2 = 0x294;

using test::Cell;

std::vector<std::string> Row(QTableWidget* grid, int row) {
  std::vector<std::string> cells;
  for (int c = 1; c <= 8; ++c) cells.push_back(Cell(grid, row, c));
  return cells;
}

std::string Word(std::uint8_t bits, std::uint8_t sub, std::uint16_t index, bool ram = false) {
  return std::to_string(static_cast<std::uint32_t>(bits | (ram ? 0x80 : 0)) | static_cast<std::uint32_t>(sub) << 8 |
                        static_cast<std::uint32_t>(index) << 16);
}

sim::TesterItemConfig Item(std::uint16_t index, std::uint8_t code, std::string name, std::uint8_t itemClass) {
  sim::TesterItemConfig item;
  item.index = index;
  item.code = code;
  item.name = std::move(name);
  item.itemClass = itemClass;
  item.value = 0x100;
  return item;
}

class PdoMapWindow : public test::WindowOpsOnBus {
 protected:
  void SetUp() override {
    WindowOpsOnBus::SetUp();
    PdoMapWindowHooks().ShowError = [this](const std::string& text, const std::string& caption) {
      errors.push_back(caption + ": " + text);
    };
    window = std::make_unique<TFrmPDOMap>();
  }
  void TearDown() override {
    window.reset();
    PdoMapWindowHooks() = PdoMapHooks{};
    test::Responder().Clear();
    WindowOpsOnBus::TearDown();
  }

  // TPDO1 maps a 16-bit tester item and a 16-bit RAM cell; TPDO2 is empty
  // and not valid, with an event timer of 10 ms for when it becomes valid.
  static sim::ControllerConfig Controller() {
    sim::ControllerConfig c = WindowOpsOnBus::Controller();
    c.windowObjects.testerItems = {Item(0x3251, 95, "BATT CURRENT", 0x03), Item(0x3252, 96, "MOTOR TEMP", 0x01)};
    c.windowObjects.tpdos[0].highest = 5;
    c.windowObjects.tpdos[0].mapping = {{false, 0x3251, 3, 16}, {true, 0x1234, 0, 16}};
    c.windowObjects.tpdos[1].eventTimer = 10;
    c.windowObjects.ram = {{0x1234, 0x00AB}};
    return c;
  }

  // Ticks the engine with the window's events until `done` holds.
  template <typename Pred>
  bool Until(Pred done) {
    return TickUntil([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }

  // Connects, opens the window and waits until the table is read and shown.
  void OpenRead(const sim::ControllerConfig& config) {
    ASSERT_TRUE(Connect(config));
    window->show();
    ASSERT_TRUE(test::WaitFor([&] { return window->isVisible(); }));
    ASSERT_TRUE(Until([&] { return Idle() && PdoListRead.load() && window->cmdSetMapping->isEnabled(); }))
        << "op " << CurrentOperation.load() << " state " << ConnectionState.load() << " read " << int(PdoListRead.load())
        << " pending " << PendingRequests.load() << " messages " << messages.size() << " " << (messages.empty() ? "" : messages[0]);
  }

  bool Clickable(const char* name) { return test::FindAs<QPushButton>(window.get(), name)->isEnabled(); }

  void SelectTesterItem(const std::string& name) {
    for (int r = 0; r < window->TestGrid->rowCount(); ++r)
      if (Cell(window->TestGrid, r, 0) == name) {
        window->TestGrid->setCurrentCell(r, 0);
        return;
      }
    ADD_FAILURE() << name << " is not listed";
  }

  std::vector<std::string> errors;
  std::unique_ptr<TFrmPDOMap> window;
};

// A name longer than its byte column is drawn smaller, cut with an ellipsis
// only where even the smallest font is too wide, and shown whole as its
// tooltip; the columns keep their widths.
TEST_F(PdoMapWindow, ALongNameFitsItsByteColumn) {
  sim::ControllerConfig c = Controller();
  const std::string name = "ACCELERATOR POSITION SETPOINT";
  c.windowObjects.testerItems.push_back(Item(0x3253, 97, name, 0x01));
  OpenRead(c);
  window->pdoProp->setCurrentIndex(1);
  SelectTesterItem(name);
  test::Click(window.get(), "cmdAdd");
  QTableWidget* grid = window->gridPdo[1];
  const QString shown = grid->item(1, 1)->text();
  EXPECT_TRUE(shown == QString::fromStdString(name) ||
              (shown.endsWith(QChar(0x2026)) && QString::fromStdString(name).startsWith(shown.chopped(1))))
      << shown.toStdString();
  EXPECT_EQ(ui::FromQString(grid->item(1, 1)->toolTip()), name);
  EXPECT_TRUE(grid->item(1, 1)->data(Qt::FontRole).isValid());
  EXPECT_FALSE(grid->item(2, 1)->data(Qt::FontRole).isValid()) << "a short text keeps the grid's font";
  test::CheckLayout(window.get(), "PdoMapWindowLongName");
}

TEST_F(PdoMapWindow, ReadEditSendMappingAndTheNewTpdoIsShown) {
  OpenRead(Controller());
  QTableWidget* live = window->PdoGrid;
  EXPECT_EQ(Cell(live, 1, 0), "0x0194 str");
  EXPECT_EQ(Cell(live, 2, 0), "0x0194 val");
  EXPECT_EQ(Row(live, 1), (std::vector<std::string>{"BATT CURRENT", "BATT CURRENT", "RAM", "RAM", "", "", "", ""}));
  EXPECT_EQ(Row(window->gridPdo[0], 2),
            (std::vector<std::string>{"0x3251", "0x3251", "0x1234", "0x1234", "", "", "", ""}));
  EXPECT_EQ(test::Text(window.get(), "IdPdo1"), "0194");
  EXPECT_EQ(test::Text(window.get(), "txtTransTypePdo1"), "255");
  EXPECT_FALSE(window->isValidPdo[0]->isChecked());
  EXPECT_EQ(Cell(window->TestGrid, 1, 0), "MOTOR TEMP");

  // TPDO2: a 16-bit tester item, an 8-bit one and an 8-bit RAM cell typed in lower case.
  window->pdoProp->setCurrentIndex(1);
  SelectTesterItem("BATT CURRENT");
  test::Click(window.get(), "cmdAdd");
  SelectTesterItem("MOTOR TEMP");
  test::Click(window.get(), "cmdAdd");
  window->Edit1->clear();
  for (char c : std::string("12g34")) QTest::keyClick(window->Edit1, c);
  EXPECT_EQ(test::Text(window.get(), "Edit1"), "1234") << "hexadecimal digits only";
  window->Edit1->setText("1234");
  test::Click(window.get(), "cmdAddram");
  EXPECT_EQ(Row(window->gridPdo[1], 1),
            (std::vector<std::string>{"BATT CURRENT", "BATT CURRENT", "MOTOR TEMP", "RAM", "", "", "", ""}));

  const std::size_t from = SentCount();
  test::Click(window.get(), "cmdSetMapping");
  // While the sequence runs neither send command can start another.
  EXPECT_FALSE(Clickable("cmdSetMapping"));
  EXPECT_FALSE(Clickable("cmdSendConfig"));
  test::Click(window.get(), "cmdSetMapping");
  ASSERT_TRUE(Until([&] { return Idle() && Clickable("cmdSetMapping"); }));
  EXPECT_EQ(Trace(0x1A01, from), (std::vector<std::string>{"0=0", "1=" + Word(16, 3, 0x3251), "2=" + Word(8, 3, 0x3252),
                                                           "3=" + Word(8, 0, 0x1234, true), "0=3"}));
  EXPECT_EQ(Trace(0x1801, from),
            (std::vector<std::string>{"1=" + std::to_string(kInvalid | kTpdo2), "1=" + std::to_string(kTpdo2)}));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Row(live, 3), (std::vector<std::string>{"BATT CURRENT", "BATT CURRENT", "MOTOR TEMP", "RAM", "", "", "", ""}));

  // The TPDO is valid now: its frames arrive and their values are shown.
  ASSERT_TRUE(Until([&] { return Cell(live, 4, 4) == "00AB"; }));
  EXPECT_FALSE(Cell(live, 4, 1).empty());
  EXPECT_TRUE(Cell(live, 4, 2).empty()) << "a 16-bit value takes its first column only";
  test::CheckLayout(window.get(), "PdoMapWindow");
}

// On a 1024 x 768 screen the window scrolls: every control can be reached,
// and the last bytes of a full mapping lie on top, where a click selects them.
TEST_F(PdoMapWindow, OnASmallScreenEveryByteCanBeSeenAndSelected) {
  OpenRead(Controller());
  window->pdoProp->setCurrentIndex(1);
  for (int byte = 0; byte < 8; ++byte) {
    SelectTesterItem("MOTOR TEMP");
    test::Click(window.get(), "cmdAdd");
  }
  QTableWidget* grid = window->gridPdo[1];
  ASSERT_EQ(Row(grid, 1), std::vector<std::string>(8, "MOTOR TEMP"));
  test::CheckFitted(window.get(), QRect(0, 0, 1024, 768), "PdoMapWindowAt1024x768");

  QScrollArea* scroll = ui::ScrollOf(window.get());
  ASSERT_NE(scroll, nullptr);
  for (int column = 6; column <= 8; ++column) {
    SCOPED_TRACE(column);
    const QRect cell = grid->visualItemRect(grid->item(1, column));
    scroll->ensureVisible(grid->viewport()->mapTo(scroll->widget(), cell.center()).x(),
                          grid->viewport()->mapTo(scroll->widget(), cell.center()).y(), cell.width() / 2 + 1,
                          cell.height() / 2 + 1);
    test::Pump();
    const QPoint centre = grid->viewport()->mapTo(window.get(), cell.center());
    EXPECT_TRUE(window->rect().contains(centre));
    EXPECT_EQ(window->childAt(centre), grid->viewport()) << "something lies over the cell";
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(grid->currentColumn(), column);
  }
}

TEST_F(PdoMapWindow, IdentifierBoxIsHexadecimalAndRefusedAbove7FF) {
  OpenRead(Controller());
  const auto set = [&](const char* name, const char* text) { test::FindAs<QLineEdit>(window.get(), name)->setText(text); };
  set("txtTransTypePdo1", "1");
  set("txtEventPdo1", "0");
  set("IdPdo1", "800");
  std::size_t from = SentCount();
  test::Click(window.get(), "cmdSendConfig");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("7FF"), std::string::npos) << errors[0];
  EXPECT_EQ(SentCount(), from);

  set("IdPdo1", "194");  // 0x194, not 0x1940
  test::Click(window.get(), "cmdSendConfig");
  ASSERT_TRUE(Until([&] { return Idle() && Clickable("cmdSendConfig"); }));
  EXPECT_EQ(Trace(0x1800, from), (std::vector<std::string>{"1=" + std::to_string(kInvalid | kTpdo1), "2=1", "3=0",
                                                           "5=0", "1=" + std::to_string(kTpdo1)}));
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(PdoMapWindow, ARefusedWriteIsShown) {
  OpenRead(Controller());
  // Another window's operation holds the engine.
  CurrentOperation.store(Op::RamCells);
  const std::size_t from = SentCount();
  test::Click(window.get(), "cmdSetMapping");
  CurrentOperation.store(Op::None);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("not written"), std::string::npos);
  EXPECT_EQ(SentCount(), from);
  EXPECT_TRUE(Clickable("cmdSetMapping"));
}

// Clicks a cell of a mapping grid as the user does.
void ClickCell(QTableWidget* grid, int row, int column) {
  const QRect cell = grid->visualItemRect(grid->item(row, column));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

TEST_F(PdoMapWindow, RemoveTakesTheEntryUnderTheSelectedColumn) {
  OpenRead(Controller());
  window->pdoProp->setCurrentIndex(2);
  QTableWidget* grid = window->gridPdo[2];
  const auto addRam = [&](const char* address, QRadioButton* bits) {
    window->Edit1->setText(address);
    bits->setChecked(true);
    test::Click(window.get(), "cmdAddram");
  };
  // Two entries of one address side by side: three columns with equal texts.
  addRam("1234", window->rbTwoByte);
  addRam("1234", window->rbOneByte);
  addRam("5678", window->rbOneByte);
  EXPECT_EQ(Row(grid, 1), (std::vector<std::string>{"RAM", "RAM", "RAM", "RAM", "", "", "", ""}));
  // Row 2 and empty cells are not selectable: the selection stays.
  ClickCell(grid, 1, 3);
  ClickCell(grid, 2, 1);
  ClickCell(grid, 1, 7);
  EXPECT_EQ(window->Model().SelectedByteColumn, 2);
  test::Click(window.get(), "cmdRemove");
  EXPECT_EQ(Row(grid, 2), (std::vector<std::string>{"0x1234", "0x1234", "0x5678", "", "", "", "", ""}))
      << "the 8-bit entry under column 3 goes, not the 16-bit one before it";

  // The last of the entries: the selection moves onto the entry before it.
  ClickCell(grid, 1, 3);
  test::Click(window.get(), "cmdRemove");
  EXPECT_EQ(Row(grid, 2), (std::vector<std::string>{"0x1234", "0x1234", "", "", "", "", "", ""}));
  EXPECT_EQ(grid->currentColumn(), 2);
  EXPECT_EQ(window->Model().SelectedByteColumn, 1);
  test::Click(window.get(), "cmdRemove");
  EXPECT_EQ(Row(grid, 1), std::vector<std::string>(8, ""));
  test::Click(window.get(), "cmdRemove");  // nothing left: nothing happens
  EXPECT_TRUE(window->Model().EditPdoList[2].Mapping.empty());

  // Undo brings back the controller's table; double-clicking an item adds it.
  test::Click(window.get(), "cmdUndo");
  window->pdoProp->setCurrentIndex(0);
  window->TestGrid->setCurrentCell(1, 0);
  window->TestGrid->cellDoubleClicked(1, 0);
  EXPECT_EQ(Row(window->gridPdo[0], 1),
            (std::vector<std::string>{"BATT CURRENT", "BATT CURRENT", "RAM", "RAM", "MOTOR TEMP", "", "", ""}));
  EXPECT_TRUE(errors.empty());
}

struct AbortCase {
  const char* name;
  const char* fault;
  bool reloaded;
};
class PdoMapAbort : public PdoMapWindow, public testing::WithParamInterface<AbortCase> {};
INSTANTIATE_TEST_SUITE_P(Steps, PdoMapAbort,
                         testing::Values(AbortCase{"CobIdUndoes", "refuse_write=0x1800.1:0x06090030", false},
                                         AbortCase{"MappingEntryReloads", "refuse_write=0x1A00.1:0x06040041", true}),
                         [](const testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

TEST_P(PdoMapAbort, TheEditsGiveWayToTheDeviceTable) {
  sim::ControllerConfig c = Controller();
  std::string error;
  ASSERT_TRUE(sim::ParseFault(GetParam().fault, c.faults, &error)) << error;
  OpenRead(c);
  window->Edit1->setText("0042");
  window->rbTriByte->setChecked(true);
  test::Click(window.get(), "cmdAddram");
  EXPECT_TRUE(errors.empty()) << "32 bits mapped, 32 more fill the TPDO";
  window->rbOneByte->setChecked(true);
  test::Click(window.get(), "cmdAddram");
  EXPECT_EQ(errors, (std::vector<std::string>{"Error: Size too big"}));
  EXPECT_EQ(Cell(window->gridPdo[0], 1, 5), "RAM");
  const std::size_t from = SentCount();
  test::Click(window.get(), "cmdSetMapping");
  const bool reloaded = GetParam().reloaded;
  ASSERT_TRUE(Until([&] {
    return !messages.empty() && Idle() && CurrentOperation.load() == Op::None && PdoListRead.load() &&
           Clickable("cmdSetMapping");
  }));
  EXPECT_EQ(messages.size(), 1u);
  // The edit is gone: the tab shows the controller's mapping again, the
  // mapping it kept (undo) or the one it holds after the refused step (reload).
  const std::vector<SdoPdo> device = DevicePdoSnapshot();
  EXPECT_EQ(window->Model().EditPdoList[0].Mapping.size(), device[0].Mapping.size());
  EXPECT_EQ(device[0].Mapping.size(), reloaded ? 0u : 2u);
  EXPECT_EQ(Cell(window->gridPdo[0], 1, 5), "");
  EXPECT_EQ(Cell(window->gridPdo[0], 1, 1), reloaded ? "" : "BATT CURRENT");
  const auto reads = Trace(0x1800, from);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "0"), reloaded ? 1 : 0);
  EXPECT_EQ(window->UndoByEngine(), !reloaded);
}

TEST_F(PdoMapWindow, SyncRunsDuringAWriteWithoutDisturbingIt) {
  OpenRead(Controller());
  const auto set = [&](const char* text) { window->txtTimerSync->setText(text); };
  set("0");
  test::Click(window.get(), "cmdStartSync");
  EXPECT_EQ(test::Responder().MessageTexts(), (std::vector<std::string>{"Wrong sync time"}));
  EXPECT_FALSE(window->SyncRunning());

  set("5");
  const std::uint64_t log = simulator.NextSequence();
  test::Click(window.get(), "cmdStartSync");
  EXPECT_EQ(test::Text(window.get(), "cmdStartSync"), "Sync Stop");
  window->pdoProp->setCurrentIndex(1);
  window->Edit1->setText("1234");
  test::Click(window.get(), "cmdAddram");
  const std::size_t from = SentCount();
  test::Click(window.get(), "cmdSetMapping");
  ASSERT_TRUE(Until([&] { return Idle() && Clickable("cmdSetMapping"); }));
  EXPECT_EQ(Trace(0x1A01, from), (std::vector<std::string>{"0=0", "1=" + Word(8, 0, 0x1234, true), "0=1"}));
  EXPECT_TRUE(messages.empty());
  // SYNC frames and their 0x208 followers reached the controller, each 0x208 after a SYNC.
  auto count = [&](std::uint32_t id) {
    int n = 0;
    for (const sim::LoggedFrame& f : simulator.FrameLog())
      if (f.sequence >= log && f.direction == sim::LoggedFrame::Received && f.frame.identifier == id) ++n;
    return n;
  };
  ASSERT_TRUE(Until([&] { return count(0x208) >= 2; }));
  EXPECT_GE(count(0x080), count(0x208));

  test::Click(window.get(), "cmdStartSync");
  EXPECT_EQ(test::Text(window.get(), "cmdStartSync"), "Sync Start");
  EXPECT_FALSE(window->tmrSync->isActive());

  // "00" starts the timer switch but a 0 ms timer never runs.
  set("00");
  test::Click(window.get(), "cmdStartSync");
  EXPECT_TRUE(window->SyncRunning());
  EXPECT_FALSE(window->tmrSync->isActive());
}

TEST_F(PdoMapWindow, StoreSavesTheDeviceTableAndLoadFillsTheTabs) {
  OpenRead(Controller());
  test::WorkDir dir(false);
  // The edit table is not what Store saves.
  window->Edit1->setText("0042");
  test::Click(window.get(), "cmdAddram");
  test::Responder().QueueFile(dir / "pdos.xml");
  test::Click(window.get(), "cmdStoreMap");
  ASSERT_EQ(errors, (std::vector<std::string>{"XML: Save succesful"}));
  std::vector<SdoPdo> stored;
  ASSERT_EQ(xmlproject::LoadXml(dir / "pdos.xml", stored).code, 0);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].CobId, kTpdo1);
  ASSERT_EQ(stored[0].Mapping.size(), 2u);
  EXPECT_EQ(stored[0].Mapping[1].Kind, 0);

  // Cancelled, or a folder that does not exist: not saved, nothing left behind.
  test::Responder().QueueFile(std::nullopt);
  test::Click(window.get(), "cmdStoreMap");
  test::Responder().QueueFile(dir / "missing" / "pdos.xml");
  test::Click(window.get(), "cmdStoreMap");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[1], "XML: File not saved!");
  EXPECT_EQ(errors[2].rfind("XML: File not saved!", 0), 0u) << errors[2];
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // A hand-written project: TPDO1 maps a RAM cell and an object, TPDO2 nothing.
  const std::string var = "\t\t\t<VARIABLE>\n\t\t\t\t<VAR-DATA>\n\t\t\t\t\t<!--<VAR-CANOPENINDEX>0x%s<VAR-CANOPENINDEX>-->\n"
                          "\t\t\t\t\t<VAR-NAME>%n</VAR-NAME>\n\t\t\t\t\t<VAR-BITLENGTH>0x%l</VAR-BITLENGTH>\n"
                          "\t\t\t\t</VAR-DATA>\n\t\t\t</VARIABLE>\n";
  auto variable = [&](const std::string& index, const std::string& name, const std::string& length) {
    std::string v = var;
    v.replace(v.find("%s"), 2, index);
    v.replace(v.find("%n"), 2, name);
    v.replace(v.find("%l"), 2, length);
    return v;
  };
  const std::string file = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n\n<QRX-PROJECT>\n\t<MUXMASK>\n"
                           "\t\t<MUXVALUE>\n\t\t\t<VAL-DATA>\n\t\t\t\t<VAL-NAME>0x0181</VAL-NAME>\n\t\t\t</VAL-DATA>\n" +
                           variable("5678", "RAM", "10") + variable("3252", "MOTOR TEMP", "08") +
                           "\t\t</MUXVALUE>\n\t\t<MUXVALUE>\n\t\t\t<VAL-DATA>\n\t\t\t\t<VAL-NAME>0x0281</VAL-NAME>\n"
                           "\t\t\t</VAL-DATA>\n\t\t</MUXVALUE>\n\t</MUXMASK>\n</QRX-PROJECT>\n";
  std::ofstream(dir / "hand.xml", std::ios::binary) << file;
  test::Responder().QueueFile(dir / "hand.xml");
  test::Click(window.get(), "cmdLoadMap");
  EXPECT_EQ(errors.back(), "XML: Load succesful!");
  EXPECT_EQ(Row(window->gridPdo[0], 1), (std::vector<std::string>{"RAM", "RAM", "MOTOR TEMP", "", "", "", "", ""}));
  EXPECT_EQ(Row(window->gridPdo[0], 2), (std::vector<std::string>{"0x5678", "0x5678", "0x3252", "", "", "", "", ""}));
  EXPECT_EQ(Row(window->gridPdo[1], 1), std::vector<std::string>(8, ""));
  EXPECT_EQ(window->Model().EditPdoList[0].Mapping[1].SubIndex, 3) << "the newer controller's sub-index";
  // The device row is the controller's until a write.
  EXPECT_EQ(Cell(window->PdoGrid, 1, 1), "BATT CURRENT");

  // Not XML: refused with the reason, the tabs keep what they show.
  std::ofstream(dir / "bad.xml", std::ios::binary) << "<QRX-PROJECT><MUXMASK>";
  test::Responder().QueueFile(dir / "bad.xml");
  test::Click(window.get(), "cmdLoadMap");
  EXPECT_EQ(errors.back().rfind("XML: Unable to load!", 0), 0u) << errors.back();
  EXPECT_EQ(Cell(window->gridPdo[0], 1, 3), "MOTOR TEMP");

  // Five PDOs: the first four load and the message says so.
  std::string five = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<QRX-PROJECT>\n\t<MUXMASK>\n";
  for (const char* id : {"0x0181", "0x0281", "0x0381", "0x0481", "0x0581"})
    five += std::string("\t\t<MUXVALUE>\n\t\t\t<VAL-DATA>\n\t\t\t\t<VAL-NAME>") + id +
            "</VAL-NAME>\n\t\t\t</VAL-DATA>\n" + variable("3252", "MOTOR TEMP", "08") + "\t\t</MUXVALUE>\n";
  five += "\t</MUXMASK>\n</QRX-PROJECT>\n";
  std::ofstream(dir / "five.xml", std::ios::binary) << five;
  test::Responder().QueueFile(dir / "five.xml");
  test::Click(window.get(), "cmdLoadMap");
  EXPECT_EQ(errors.back(), "XML: Load succesful!\r\nThe file holds 5 MUXVALUEs; the first four were used");
  EXPECT_EQ(Cell(window->gridPdo[3], 1, 1), "MOTOR TEMP");
}

TEST_F(PdoMapWindow, ALostConnectionEmptiesTheWindowAndTheNextOpeningReads) {
  OpenRead(Controller());
  engine::WindowsForgetConnection();
  EXPECT_EQ(PdoListRead.load(), 0);
  EXPECT_FALSE(Clickable("cmdSetMapping"));
  EXPECT_FALSE(Clickable("cmdStoreMap"));
  EXPECT_FALSE(window->pdoProp->isEnabled());
  EXPECT_EQ(window->TestGrid->rowCount(), 0);
  EXPECT_EQ(Row(window->PdoGrid, 1), std::vector<std::string>(8, ""));
  EXPECT_EQ(Cell(window->PdoGrid, 1, 0), "");
  window->hide();
  window->show();
  ASSERT_TRUE(Until([&] { return Idle() && PdoListRead.load() && Clickable("cmdSetMapping"); }));
  EXPECT_EQ(Cell(window->PdoGrid, 1, 1), "BATT CURRENT");
}

// Without a controller the window only labels its rows.
TEST(PdoMapWindowAlone, OpeningWithoutAControllerAsksForNothing) {
  ResetWindowRequestsForTesting();
  ResetEngineStateForTesting();
  {
    TFrmPDOMap window;
    window.show();
    ASSERT_TRUE(test::WaitFor([&] { return window.isVisible(); }));
    EXPECT_EQ(Cell(window.PdoGrid, 1, 0), "TPDO1 string");
    EXPECT_EQ(Cell(window.PdoGrid, 8, 0), "TPDO4 value");
    EXPECT_EQ(Cell(window.PdoGrid, 0, 8), "Byte7");
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    EXPECT_EQ(PendingRequests.load(), 0u);
    EXPECT_FALSE(window.cmdStoreMap->isEnabled());
    EXPECT_FALSE(window.TestGrid->isEnabled());
    test::CheckLayout(&window, "PdoMapWindowEmpty");
  }
  ResetWindowRequestsForTesting();
}

}  // namespace
