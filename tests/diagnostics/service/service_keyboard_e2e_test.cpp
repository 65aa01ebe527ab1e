// The RAM, EEPROM and EEPROM range windows by keyboard alone, each opened
// twice as the technician opens it, against the simulated controller: every
// opening starts in the first address with its text selected, so that the
// digits typed replace it and the controller is read (or saved) at the
// address typed.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/engine/connection_engine.h"
#include "diagnostics/service/cell_forms.h"
#include "diagnostics/service/eeprom_range_form.h"
#include "tests/core/engine/window_ops_fixture.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

using test::FileText;

std::string FocusName() {
  const QWidget* focus = QApplication::focusWidget();
  return focus ? focus->objectName().toStdString() : std::string("(none)");
}

std::string Selected(QWidget* window, const char* edit) {
  return test::FindAs<QLineEdit>(window, edit)->selectedText().toStdString();
}

class ServiceKeyboard : public test::WindowOpsOnBus {
 protected:
  void SetUp() override {
    WindowOpsOnBus::SetUp();
    test::Responder().Clear();
    ram_ = std::make_unique<TRamForm>();
    eeprom_ = std::make_unique<TE2pForm>();
    range_ = std::make_unique<TEEpSaveR>();
    EEpSaveR = range_.get();
  }
  void TearDown() override {
    range_.reset();
    eeprom_.reset();
    ram_.reset();
    test::Responder().Clear();
    WindowOpsOnBus::TearDown();
  }

  static sim::ControllerConfig Cells() {
    sim::ControllerConfig c = Controller();
    c.windowObjects.ram = {{0x1000, 0xCAFE}, {0x1002, 0xBEEF}, {0x2000, 0x1234}};
    c.windowObjects.eeprom = {{0x0010, 0x1111}, {0x0012, 0x00AA}, {0x0014, 0x00BB}, {0x0016, 0x00CC},
                              {0x0020, 0x2222}, {0x0022, 0x00DD}};
    return c;
  }

  // As the Function menu does: the window shown, its operation current,
  // then the window active (its activation enables the address edits).
  static void Open(QWidget* window, OperationCode operation) {
    window->show();
    CurrentOperation.store(operation);
    window->activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return window->isActiveWindow(); }));
  }

  // Ticks the engine until `done` holds, for at most 30 s: a cell read or a
  // range save takes a few frames, so one that never comes fails here rather
  // than after the fixture's five minutes, which would outlast the test run.
  template <typename Pred>
  bool ServedWithin(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      engine::Tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // What the control holding the keyboard shows.
  static std::string KeyboardText() {
    const auto* edit = qobject_cast<const QLineEdit*>(QApplication::focusWidget());
    return edit ? edit->text().toStdString() : std::string("(no edit)");
  }

  // Closed by its title bar; the engine is free again.
  static void Close(QWidget* window) {
    test::CloseByWindowSystem(window);
    ASSERT_TRUE(test::WaitFor([&] { return !window->isVisible(); }));
  }

  std::unique_ptr<TRamForm> ram_;
  std::unique_ptr<TE2pForm> eeprom_;
  std::unique_ptr<TEEpSaveR> range_;
  test::Saved<TEEpSaveR*> rangeWindow_{EEpSaveR};
};

// The two cell windows share their shape: an address typed at the first
// opening, and once it is read the next address typed into the same field
// replaces it (the full field would refuse it), Tab on to the next control,
// and at the second opening the first address again, holding the address
// typed before, selected.
TEST_F(ServiceKeyboard, EachOpeningReadsTheAddressesTyped) {
  struct Typed {
    const char* keys;    // at the keyboard where it is
    const char* edit;    // the value edit that shows the cell
    const char* value;   // the cell there
  };
  struct Case {
    const char* window;
    OperationCode operation;
    const char* first;        // the first input
    const char* startText;    // its text at the first opening
    Typed firstOpening[3];    // each after the one before was read (none: keys "")
    Typed secondOpening;
    const char* shownAgain;   // the first input's text at the second opening
  };
  const Case cases[] = {
      {"RamForm", Op::RamCells, "ARam1Edit", "FF00",
       {{"1000", "VRam1Edit", "CAFE"}, {"\t1002", "VRam2Edit", "BEEF"}, {"1000", "VRam2Edit", "CAFE"}},
       {"2000", "VRam1Edit", "1234"}, "1000"},
      {"E2pForm", Op::EepromCell, "AEepEdit", "0000",
       {{"0010", "VEepEdit", "1111"}, {"0012", "VEepEdit", "00AA"}, {"", nullptr, nullptr}},
       {"0020", "VEepEdit", "2222"}, "0012"},
  };
  ASSERT_TRUE(Connect(Cells()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    QWidget* window = std::string(c.window) == "RamForm" ? static_cast<QWidget*>(ram_.get()) : eeprom_.get();
    Open(window, c.operation);
    EXPECT_EQ(FocusName(), c.first);
    EXPECT_EQ(Selected(window, c.first), c.startText);
    for (const Typed& t : c.firstOpening) {
      if (!t.edit) continue;
      test::TypeInto(window, t.keys);
      // The digits replaced the address (appended to it they are refused);
      // otherwise no read comes, and the test ends here.
      ASSERT_EQ(KeyboardText(), std::string(t.keys).substr(t.keys[0] == '\t' ? 1 : 0));
      EXPECT_TRUE(ServedWithin([&] { return test::Text(window, t.edit) == t.value; }))
          << t.keys << " read " << test::Text(window, t.edit);
    }
    Close(window);
    EXPECT_EQ(CurrentOperation.load(), Op::None);

    Open(window, c.operation);
    EXPECT_EQ(FocusName(), c.first) << "not the control used last";
    EXPECT_EQ(Selected(window, c.first), c.shownAgain);
    test::TypeInto(window, c.secondOpening.keys);
    ASSERT_EQ(KeyboardText(), c.secondOpening.keys);
    EXPECT_TRUE(ServedWithin([&] { return test::Text(window, c.secondOpening.edit) == c.secondOpening.value; }))
        << "read " << test::Text(window, c.secondOpening.edit);
    Close(window);
  }
}

// The range save as the EEPROM window opens it (modally, by its button): at
// each opening START holds the keyboard, selected; "12 Tab 16 Return" saves
// 0012 to 0016, Escape closes. The second opening shows the last range,
// START selected, and saves the range typed over it.
TEST_F(ServiceKeyboard, EachOpeningOfTheRangeSaveSavesTheRangeTyped) {
  test::WorkDir dir{false};
  struct Opening {
    const char* keys;
    const char* startShown;  // START's text, selected, at the opening
    const char* range;       // START and END after the save
    const char* file;
    const char* lines;
  };
  const Opening openings[] = {
      {"12\t16", "0000", "0012-0016", "first.txt", "0012;00AA;\r\n0014;00BB;\r\n0016;00CC;\r\n"},
      {"20\t22", "0012", "0020-0022", "second.txt", "0020;2222;\r\n0022;00DD;\r\n"},
  };
  ASSERT_TRUE(Connect(Cells()));
  Open(eeprom_.get(), Op::EepromCell);
  ASSERT_TRUE(eeprom_->EepromRngBtn->isEnabled());
  for (const Opening& o : openings) {
    SCOPED_TRACE(o.keys);
    const std::filesystem::path file = dir / o.file;
    // Run inside the dialog's own loop; whatever happens it is closed after.
    QTimer::singleShot(0, range_.get(), [&] {
      range_->activateWindow();
      if (test::WaitFor([&] { return range_->isActiveWindow(); })) {
        EXPECT_EQ(FocusName(), "Estart");
        EXPECT_EQ(Selected(range_.get(), "Estart"), o.startShown);
        test::Responder().QueueFile(file);
        test::TypeInto(range_.get(), o.keys);
        test::PressKeyIn(range_.get(), Qt::Key_Return);
        EXPECT_FALSE(range_->Bsave->isEnabled()) << "Return saves";
        // The engine serves the save while the window is open, as it does
        // from its own timer in the program.
        EXPECT_TRUE(ServedWithin([&] { return range_->Bsave->isEnabled(); }));
        test::PressKeyIn(range_.get(), Qt::Key_Escape);
      } else {
        ADD_FAILURE() << "the range window did not become active";
      }
      if (range_->isVisible()) range_->reject();
    });
    test::ClickOn(eeprom_->EepromRngBtn);  // runs the dialog until it closes
    EXPECT_FALSE(range_->isVisible());
    EXPECT_EQ(FileText(file), o.lines);
    EXPECT_EQ(test::Text(range_.get(), "Estart") + "-" + test::Text(range_.get(), "Eend"), o.range);
  }
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  Close(eeprom_.get());
}

}  // namespace
