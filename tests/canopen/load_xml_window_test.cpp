// The XML PDO decoder window: loading a description, putting signals into
// (fake) tester slots, decoding received frames on its worker, the values
// handed to the user-interface thread bounded and newest per slot; and the
// decoder on the simulated controller's TPDOs.

#include <gtest/gtest.h>

#include <QAction>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "canopen/load_xml_form.h"
#include "core/engine/reply_processor.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/private_bus.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

// Written by hand in the project file's layout: two signals of TPDO1
// (0x181), one of TPDO2 (0x281), attributes after their names; 8-bit
// letters as the file's ISO-8859-1 bytes.
const char* const kProject =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n\r\n"
    "<QRX-PROJECT>\r\n"
    "\t<MUXMASK>\r\n"
    "\t\t<MUXVALUE>\r\n"
    "\t\t\t<VAL-DATA><VAL-NAME>TPDO1</VAL-NAME><VAL-VALUE>0x0181</VAL-VALUE></VAL-DATA>\r\n"
    "\t\t\t<VARIABLE><VAR-DATA><VAR-NAME>SPEED</VAR-NAME><VAR-UNIT>rpm</VAR-UNIT>"
    "<VAR-STARTBIT>0x20</VAR-STARTBIT><VAR-BITLENGTH>0x10</VAR-BITLENGTH><VAR-TYPE>0x00048010</VAR-TYPE>"
    "<VAR-SCALE>1</VAR-SCALE><VAR-OFFSET>0</VAR-OFFSET><VAR-MINVAL>0</VAR-MINVAL><VAR-MAXVAL>65535</VAR-MAXVAL>"
    "</VAR-DATA></VARIABLE>\r\n"
    "\t\t\t<VARIABLE><VAR-DATA><VAR-NAME>TORQUE</VAR-NAME><VAR-UNIT>N\xB7m</VAR-UNIT>"
    "<VAR-STARTBIT>0x30</VAR-STARTBIT><VAR-BITLENGTH>0x10</VAR-BITLENGTH><VAR-TYPE>0x80048012</VAR-TYPE>"
    "</VAR-DATA></VARIABLE>\r\n"
    "\t\t</MUXVALUE>\r\n"
    "\t\t<MUXVALUE>\r\n"
    "\t\t\t<VAL-DATA><VAL-NAME>TPDO2</VAL-NAME><VAL-VALUE>0x0281</VAL-VALUE></VAL-DATA>\r\n"
    "\t\t\t<VARIABLE><VAR-DATA><VAR-NAME>Z\xC4HLER</VAR-NAME>"
    "<VAR-STARTBIT>0x20</VAR-STARTBIT><VAR-BITLENGTH>0x20</VAR-BITLENGTH><VAR-TYPE>0x00048010</VAR-TYPE>"
    "</VAR-DATA></VARIABLE>\r\n"
    "\t\t</MUXVALUE>\r\n"
    "\t</MUXMASK>\r\n"
    "</QRX-PROJECT>\r\n";

// The tester's side: fourteen slots, the first free one taken; what was shown.
class FakeTester {
 public:
  // Installs lambdas capturing this fake into the window's shared hook table, so the fake must
  // outlive every window that calls the hooks.
  FakeTester() {
    XmlDecoderHooks& h = XmlDecoderWindowHooks();
    h.ClearPdoSlots = [this] { rows_ = xmldecoder::NoSlots(); };
    h.ToggleSlot = [this](std::int32_t row, const std::string& name) {
      // Toggling a row that is already held frees its slot by setting it to -1 and returns.
      for (auto& r : rows_)
        if (r == row) {
          r = -1;
          return;
        }
      // Otherwise the first free slot (any negative entry) takes the row and the name is recorded;
      // when no slot is free the request is silently dropped.
      for (auto& r : rows_)
        if (r < 0) {
          r = row;
          names.push_back(name);
          return;
        }
    };
    h.PdoSlotRows = [this] { return rows_; };
    h.ShowSlotValue = [this](int slot, const std::string& text, double) {
      shown[slot].push_back(text);
      // Counts every hand-over, so a test can tell one call carrying the newest value from one
      // call per frame.
      ++calls;
    };
    h.ShowPdoGrid = [this](const std::vector<std::string>& rows) { pdoGrid = rows; };
  }
  // Puts back an empty hook table, so no later window calls into this destroyed fake.
  ~FakeTester() { XmlDecoderWindowHooks() = XmlDecoderHooks{}; }

  std::string Last(int slot) const {
    const auto it = shown.find(slot);
    // Returns an empty string for a slot that was never shown, which no decoded value equals.
    return it == shown.end() || it->second.empty() ? std::string() : it->second.back();
  }

  xmldecoder::SlotRows rows_ = xmldecoder::NoSlots();
  std::vector<std::string> names;
  std::map<int, std::vector<std::string>> shown;
  int calls = 0;
  std::vector<std::string> pdoGrid;
};

CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> bytes) {
  CanFrame f;
  f.identifier = id;
  // The length is the vector size, while only the first eight bytes are copied.
  f.length = static_cast<std::uint8_t>(bytes.size());
  for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) f.data[i] = bytes[i];
  return f;
}

using test::Cell;

class LoadXmlWindow : public testing::Test {
 protected:
  void SetUp() override {
    // Binary mode keeps the CR LF endings and the 8-bit ISO-8859-1 bytes exactly as written.
    std::ofstream(dir / "project.xml", std::ios::binary) << kProject;
    window = std::make_unique<TFLoadXml>();
    // Clears queued dialog answers and recorded messages from earlier tests.
    test::Responder().Clear();
  }
  void TearDown() override {
    window.reset();
    test::Responder().Clear();
  }

  test::WorkDir dir{false};
  FakeTester tester;
  // Declared after the tester, so on destruction the window goes before the hooks it calls are
  // reset.
  std::unique_ptr<TFLoadXml> window;
};

TEST_F(LoadXmlWindow, LoadsHoldsADecodedRowAndFreesItAgain) {
  window->show();
  EXPECT_FALSE(window->Grid->isEnabled());
  test::Responder().QueueFile(dir / "project.xml");
  window->Load1->trigger();
  ASSERT_TRUE(window->Grid->isEnabled());
  // One header row plus the three signals: SPEED, TORQUE and the counter.
  ASSERT_EQ(window->Grid->rowCount(), 4);
  EXPECT_EQ(Cell(window->Grid, 0, 0), "     Pdo Name");
  EXPECT_EQ(Cell(window->Grid, 0, 5), "Lenght");
  EXPECT_EQ(Cell(window->Grid, 1, 1), "0x0181");
  EXPECT_EQ(Cell(window->Grid, 2, 2), "TORQUE");
  EXPECT_EQ(Cell(window->Grid, 2, 6), "0x80048012");
  // The grid shows the unit converted from the file's ISO-8859-1 bytes to Unicode, while the
  // tester still gets the 8-bit bytes.
  EXPECT_EQ(window->Grid->item(2, 3)->text(), QString::fromUtf8("N\u00B7m"));
  EXPECT_EQ(window->Grid->item(3, 2)->text(), QString::fromUtf8("Z\u00C4HLER"));
  EXPECT_EQ(tester.pdoGrid,
            (std::vector<std::string>{"     Pdo Name.Variable", "TPDO1.SPEED", "TPDO1.TORQUE", "TPDO2.Z\xC4HLER"}))
      << "the program's 8-bit texts";
  EXPECT_FALSE(window->DecodingArmed());

  window->GridSelectCell(0, 0);  // the header: nothing
  EXPECT_FALSE(window->DecodingArmed());
  // GridSelectCell takes the column first and the row second; rows 1 and 2 take the first two free
  // slots.
  window->GridSelectCell(2, 1);
  window->GridSelectCell(2, 2);
  EXPECT_EQ(tester.names, (std::vector<std::string>{"TPDO1.SPEED", "TPDO1.TORQUE"}));
  ASSERT_TRUE(window->DecodingArmed());

  // A frame that comes while the mailbox is full is not decoded: each is
  // offered until it was. Another identifier decodes nothing.
  TFLoadXml::Receive(Frame(0x182, {1, 2, 3, 4}));
  ASSERT_TRUE(test::WaitFor([&] {
    TFLoadXml::Receive(Frame(0x181, {0x34, 0x12, 0xFF, 0xFF}));
    // Bytes 0-1, 0x34 0x12, give SPEED 0x1234 = 4660; bytes 2-3, 0xFFFF, give the signed TORQUE
    // -1. The frame is resent on every poll because a send into a full mailbox is dropped.
    return tester.Last(0) == "4660" && tester.Last(1) == "-1";
  }));
  // A short frame: a field past its bytes reads 0.
  ASSERT_TRUE(test::WaitFor([&] {
    TFLoadXml::Receive(Frame(0x181, {0x02, 0x00}));
    return tester.Last(0) == "2";
  }));
  // TORQUE lies wholly past the two bytes received, so it reads 0.
  EXPECT_EQ(tester.Last(1), "0");

  // The mouse over row 3 while rows 1 and 2 are held.
  const QRect cell = window->Grid->visualItemRect(window->Grid->item(3, 0));
  QMouseEvent move(QEvent::MouseMove, QPointF(cell.center()), QPointF(window->Grid->viewport()->mapToGlobal(cell.center())),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window->Grid->viewport(), &move);
  test::CheckLayout(window.get(), "XmlDecoderHeldRow");

  window->GridSelectCell(0, 1);
  window->GridSelectCell(0, 2);
  // Selecting rows 1 and 2 again frees both slots, and with no slot held decoding is disarmed.
  EXPECT_FALSE(window->DecodingArmed()) << "no PDO slot left: decoding stops";
  const std::uint64_t taken = xmldecoder::DecoderMailbox().Taken();
  TFLoadXml::Receive(Frame(0x181, {1, 0, 0, 0}));
  // An unchanged Taken count shows the frame never entered the mailbox while disarmed.
  EXPECT_EQ(xmldecoder::DecoderMailbox().Taken(), taken);
}

TEST_F(LoadXmlWindow, FilesThatGiveNoSignalsShowFileError) {
  // A VAR-NAME with no PDO around it, and a PDO name with no variables: neither gives a signal.
  std::ofstream(dir / "broken.xml", std::ios::binary) << "<QRX-PROJECT><VAR-NAME>x</QRX-PROJECT>";
  std::ofstream(dir / "empty.xml", std::ios::binary) << "<QRX-PROJECT><VAL-NAME>TPDO1</VAL-NAME></QRX-PROJECT>";
  for (const char* name : {"missing.xml", "broken.xml", "empty.xml"}) {
    SCOPED_TRACE(name);
    test::Responder().Clear();
    EXPECT_FALSE(window->LoadFile(dir / name));
    EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"File Error"});
  }
  EXPECT_FALSE(window->Grid->isEnabled());
  // No load has succeeded yet, so the decoder worker has not started.
  EXPECT_FALSE(window->DecoderThread()->Running()) << "the worker starts with the first good load";
  // A cancelled dialog does nothing.
  test::Responder().Clear();
  // Nothing was queued for the dialog, so it is cancelled.
  window->Load1Click();
  EXPECT_TRUE(test::Responder().MessageTexts().empty());

  // A bad file after a good one leaves the loaded table and its slots alone.
  ASSERT_TRUE(window->LoadFile(dir / "project.xml"));
  // Holds the counter row, so the test can check that a failed load keeps it.
  window->GridSelectCell(0, 3);
  EXPECT_FALSE(window->LoadFile(dir / "broken.xml"));
  EXPECT_EQ(window->Grid->rowCount(), 4);
  EXPECT_TRUE(window->DecodingArmed());
  // A good load frees the PDO slots; the armed flag follows the slots.
  ASSERT_TRUE(window->LoadFile(dir / "project.xml"));
  EXPECT_FALSE(window->DecodingArmed());
}

TEST_F(LoadXmlWindow, ValuesReachTheUserInterfaceBoundedAndNewest) {
  ASSERT_TRUE(window->LoadFile(dir / "project.xml"));
  // Bytes 0-3 are read whole as the 32-bit counter.
  window->GridSelectCell(0, 3);  // the counter: all 32 bits of bytes 0-3
  ASSERT_TRUE(window->DecodingArmed());
  // Thousands of frames while the user-interface thread does not run: one
  // hand-over waits, holding the newest value.
  const xmldecoder::DecoderWorker* worker = window->DecoderThread();
  const std::uint64_t taken = xmldecoder::DecoderMailbox().Taken();
  for (std::uint32_t i = 1; i <= 5000; ++i)
    TFLoadXml::Receive(Frame(0x281, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0}));
  // The last frame, sent until the mailbox had room for it; once the worker
  // decoded every frame taken, it decoded that one last.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::uint64_t before = xmldecoder::DecoderMailbox().Taken();
    TFLoadXml::Receive(Frame(0x281, {0x78, 0x56, 0x34, 0x12}));
    // Stops when this one frame was taken or after ten seconds; Taken counts only frames the
    // mailbox accepted.
    if (xmldecoder::DecoderMailbox().Taken() > before || std::chrono::steady_clock::now() > deadline) break;
  }
  // Only the accepted frames count, since the 5000 sent in the flood may have been partly dropped.
  const std::uint64_t sent = xmldecoder::DecoderMailbox().Taken() - taken;
  while (worker->Decoded() < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(worker->Decoded(), sent);
  EXPECT_EQ(tester.calls, 0) << "nothing reaches the tester while the user-interface thread is busy";
  // Bytes 78 56 34 12 read little-endian give 0x12345678 = 305419896, the last frame's value.
  ASSERT_TRUE(test::WaitFor([&] { return tester.Last(0) == "305419896"; }));
  EXPECT_EQ(tester.calls, 1) << "one hand-over with the newest value, not one per frame";
}

TEST_F(LoadXmlWindow, AReloadWhileFramesStreamIn) {
  ASSERT_TRUE(window->LoadFile(dir / "project.xml"));
  std::atomic<bool> stop{false};
  std::thread receive([&stop] {
    std::uint8_t n = 0;
    while (!stop.load()) {
      ++n;
      // n is 8-bit and wraps, so the values keep changing for as long as the thread runs.
      TFLoadXml::Receive(Frame(0x181, {n, 0, n, 0}));
      TFLoadXml::Receive(Frame(0x281, {n, n, n, n}));
    }
  });
  // Each pass holds two rows, lets queued events run, then reloads, which frees the slots while
  // frames are still arriving on the other thread.
  for (int i = 0; i < 30; ++i) {
    window->GridSelectCell(0, 1 + i % 3);
    window->GridSelectCell(0, 1 + (i + 1) % 3);
    test::Pump();
    ASSERT_TRUE(window->LoadFile(dir / "project.xml"));
  }
  // After the last reload no slot is held, so a row is held again to show that decoding still
  // reaches the tester.
  window->GridSelectCell(0, 1);
  const int calls = tester.calls;
  EXPECT_TRUE(test::WaitFor([&] { return tester.calls > calls; }));
  stop.store(true);
  receive.join();
}

TEST(LoadXmlOnSim, DecodesTheSimulatedControllersTpdo) {
  test::PrivateBus bus("xmldec");
  sim::ControllerConfig config;
  config.name = "SIM TRACTION";
  config.node = 1;
  config.statusFrames = false;
  sim::TesterItemConfig speed;
  speed.index = 0x3250;
  speed.code = 5;
  speed.value = 0x1234;
  speed.step = 0;
  sim::TesterItemConfig torque = speed;
  torque.index = 0x3251;
  torque.value = 0xFFFE;
  config.windowObjects.testerItems = {speed, torque};
  sim::TpdoConfig& tpdo = config.windowObjects.tpdos[0];
  tpdo.cobId = 0x181;
  tpdo.valid = true;
  tpdo.transType = 255;
  tpdo.eventTimer = 10;
  // Both tester items are mapped as 16 bits into TPDO1 at 0x181, the identifier that the
  // description's TPDO1 names, sent on its event timer every 10.
  tpdo.mapping = {{false, 0x3250, 0, 16}, {false, 0x3251, 0, 16}};

  sim::Simulator simulator;
  std::string error;
  ASSERT_GE(simulator.AddController(config, &error), 0) << error;
  ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
  test::EngineBusLink link;
  auto peer = bus.Peer(config.bitRate);
  ASSERT_TRUE(peer);
  link.Start(std::move(peer));

  test::WorkDir dir(false);
  std::ofstream(dir / "project.xml", std::ios::binary) << kProject;
  FakeTester tester;
  {
    // Scoped so the window is destroyed before the bus link and the simulator stop.
    TFLoadXml window;
    ASSERT_TRUE(window.LoadFile(dir / "project.xml"));
    window.GridSelectCell(0, 1);
    window.GridSelectCell(0, 2);
    // 0x1234 shows as 4660; 0xFFFE read as a signed 16-bit TORQUE shows as -2.
    EXPECT_TRUE(test::WaitFor([&] { return tester.Last(0) == "4660" && tester.Last(1) == "-2"; }));
  }
  link.Stop();
  simulator.Stop();
}

}  // namespace
