// The tester window and the XML PDO decoder as the program wires them: the
// tester's Load Xml loads the decoder's file and lists its signals in
// PdoGrid, a click there puts the signal into a tester slot, and decoded
// values show in the slot.

#include <gtest/gtest.h>

#include <QAction>
#include <QTableWidget>
#include <fstream>

#include "canopen/load_xml_form.h"
#include "diagnostics/tester/tester_form.h"
#include "tests/diagnostics/tester/tester_windows_fixture.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"
#include "wiring/install_tester.h"

namespace {

TEST(TesterXmlDecoder, PdoGridSlotsAndValuesGoThroughTheWiring) {
  test::WorkDir dir(false);
  std::ofstream(dir / "pdo.xml", std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n\r\n<QRX-PROJECT><MUXMASK><MUXVALUE>"
         "<VAL-DATA><VAL-NAME>TPDO1</VAL-NAME><VAL-VALUE>0x0181</VAL-VALUE></VAL-DATA>"
         "<VARIABLE><VAR-DATA><VAR-NAME>SPEED</VAR-NAME><VAR-STARTBIT>0x20</VAR-STARTBIT>"
         "<VAR-BITLENGTH>0x10</VAR-BITLENGTH><VAR-TYPE>0x00048010</VAR-TYPE></VAR-DATA></VARIABLE>"
         "</MUXVALUE></MUXMASK></QRX-PROJECT>\r\n";
  test::TesterWindows windows;
  FLoadXml = new TFLoadXml();
  InstallTesterWindows();

  test::Responder().QueueFile(dir / "pdo.xml");
  TestForm->BLoadXml->trigger();
  QTableWidget* pdoGrid = TestForm->PdoGrid;
  ASSERT_EQ(pdoGrid->rowCount(), 2);
  EXPECT_EQ(test::Cell(pdoGrid, 1, 0), "TPDO1.SPEED");
  EXPECT_FALSE(pdoGrid->isHidden());

  TestForm->GridSelectCell(pdoGrid, 0, 1);
  EXPECT_EQ(TestForm->Slots.KindOf(0), TesterSlotKind::PdoItem);
  EXPECT_EQ(test::SlotNameText(0), "TPDO1.SPEED");
  ASSERT_TRUE(FLoadXml->DecodingArmed());
  ASSERT_TRUE(test::WaitFor([] {
    CanFrame frame;
    frame.identifier = 0x181;
    frame.length = 2;
    frame.data[0] = 0x10;
    frame.data[1] = 0x27;
    TFLoadXml::Receive(frame);
    return test::SlotValueText(0) == "10000";
  }));

  // The same row again frees the slot, and decoding stops.
  TestForm->GridSelectCell(pdoGrid, 0, 1);
  EXPECT_EQ(TestForm->Slots.KindOf(0), TesterSlotKind::Free);
  EXPECT_FALSE(FLoadXml->DecodingArmed());

  UninstallTesterWindows();
  delete FLoadXml;
  FLoadXml = nullptr;
}

}  // namespace
