// The "Download Default" window: layout items from the receive thread, a
// typed layout, Save's rows and name rule, Stop and Clear.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <thread>

#include "core/engine/default_table_ops.h"
#include "core/engine/engine_state.h"
#include "core/windows/form7.h"
#include "foundation/default_table_model.h"
#include "core/engine/main_globals.h"
#include "parameters/default_table_window.h"
#include "tests/foundation/text_file_fixture.h"
#include "parameters/description_cache.h"
#include "parameters/param_file_writer.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "wiring/parameter_window_links.h"

namespace default_table_window_test {

// Fixture that builds a fresh message window and "Download Default" window for each test, with
// engine and default-table state reset at both ends so no test sees another's table.
class DefaultTableWindowTest : public test::FilesDirFixture {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetDefaultTableForTesting();
    test::Responder().Clear();
    // Form7 must point at this message window before the default window exists, because the tests
    // read the window's reports through Form7->ShownText().
    form7_ = std::make_unique<TForm7>();
    Form7 = form7_.get();
    InstallParameterWindowLinks();
    window_ = std::make_unique<TFrmDefault>();
  }
  void TearDown() override {
    // Teardown runs in reverse: the window goes before its links are removed and before the
    // message window it reports to.
    window_.reset();
    UninstallParameterWindowLinks();
    form7_.reset();
    ResetDefaultTableViewForTesting();
    ResetDefaultTableForTesting();
    ResetEngineStateForTesting();
  }
  std::string Text(const char* name) { return test::Text(window_.get(), name); }

  // Declared first, so it is destroyed last; the global Form7 pointer is restored only after both
  // windows below are gone.
  test::Saved<TForm7*> form7Pointer_{Form7};
  std::unique_ptr<TForm7> form7_;
  std::unique_ptr<TFrmDefault> window_;
};

TEST_F(DefaultTableWindowTest, LayoutItemsFromTheReceiveThreadFillTheEdits) {
  // The six items arrive on a separate thread, as they would from the receive thread, numbered 1
  // to 6.
  std::thread receiver([] {
    const std::int32_t layout[] = {0x4000, 100, 64, 96, 0, 112};
    for (int i = 0; i < 6; ++i) SetTableItem(static_cast<std::uint8_t>(i + 1), layout[i]);
  });
  // Joining only ends the writer. The edits change through the window's event loop, so the test
  // waits until Start is enabled before reading them.
  receiver.join();
  ASSERT_TRUE(test::WaitFor([&] { return window_->cmdStart->isEnabled(); }));
  EXPECT_EQ(Text("txtStartAddress"), "16384");
  EXPECT_EQ(Text("txtNumParWord"), "100");
  EXPECT_EQ(window_->txtQuantiParWord->text().toStdString(), "25");
  EXPECT_EQ(Text("txtQuantiPar4"), "16");
  EXPECT_EQ(Text("txtQuantiPar2"), "16");
  EXPECT_EQ(Text("txtQuantiParW"), "0");
  EXPECT_EQ(Text("txtNumParP2"), "112");
  EXPECT_EQ(Text("txtQuantiParP2"), "8");
}

TEST_F(DefaultTableWindowTest, TypedLayoutIsCheckedBeforeTheDownload) {
  {
    auto lock = DefaultTableLock();
    DefaultTableUnlocked().LayoutFromController = 0;
  }
  window_->EnableInputs(true);
  const char* values[] = {"16384", "6", "8", "8", "x", "0"};
  QLineEdit* edits[] = {window_->txtStartAddress, window_->txtNumParWord, window_->txtNumPar4,
                        window_->txtNumPar2,      window_->txtNumParW,    window_->txtNumParP2};
  // The fifth edit holds "x", which is no number, so this first Start must be refused.
  for (int i = 0; i < 6; ++i) edits[i]->setText(values[i]);
  test::Click(window_.get(), "cmdStart");
  // A refused layout shows the error text and starts nothing: no operation and no active download.
  EXPECT_EQ(Form7->ShownText(), "There are errors ");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(DownloadActive.load(), 0);

  edits[4]->setText("70000");  // beyond a word
  test::Click(window_.get(), "cmdStart");
  // 70000 does not fit in a word and is refused in the same way.
  EXPECT_EQ(CurrentOperation.load(), Op::None);

  edits[4]->setText("11");
  test::Click(window_.get(), "cmdStart");
  // A valid layout starts the download, marks it active and turns Start off.
  EXPECT_EQ(CurrentOperation.load(), Op::DownloadDefaultTable);
  EXPECT_EQ(DownloadActive.load(), 1);
  EXPECT_FALSE(window_->cmdStart->isEnabled());
  // The model is read under the table lock; the 16384 typed in decimal becomes the read address
  // 0x4000.
  auto lock = DefaultTableLock();
  const DefaultTableModel& m = DefaultTableUnlocked();
  EXPECT_EQ(m.DefaultWords.size(), 6u);
  EXPECT_EQ(m.ReadAddress, 0x4000u);
  EXPECT_EQ(m.Par4Count, 2);
  EXPECT_EQ(m.ParWCount, 3);
  lock.unlock();
  // The typed items are shown once the event loop runs; Start stays off
  // while its own download runs.
  QCoreApplication::processEvents();
  EXPECT_EQ(Text("txtNumParP2"), "0");
  EXPECT_FALSE(window_->cmdStart->isEnabled());
}

TEST_F(DefaultTableWindowTest, ClosingTheWindowKeepsTheTableForFilesAndTheCache) {
  // The counts 2, 0, 3 and 1 add up to the six words given, so the table is whole.
  TakeOverDefaultTable({{2, 0, 3, 1}, 6, {1, 2, 3, 4, 5, 0xABCD}});
  DefaultTableValid = 1;
  window_->show();
  // Showing and then closing the window must not clear the table that the file and cache writers
  // read.
  window_->close();

  const std::optional<DefaultTableData> table = ValidDefaultTable();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Words.size(), 6u);

  std::vector<ParameterRecord> list(1);
  list[0].Name = "Alpha";
  list[0].Code = 1;
  ParamFileBody body;
  body.Records = &list;
  body.Defaults = table;
  ASSERT_TRUE(WriteParameterFile(dir_ / "p.csv", ParamFileHead{}, body).ok);
  // In the parameter file the first Par4 word, 1, is written as 0x0001 followed by a blank and a
  // comma, where Save's own file uses a tab.
  EXPECT_NE(Read("p.csv").find("[DEFAULT]\r\nPar4\r\n0x0001 ,\r\n"), std::string::npos);

  const std::filesystem::path cache = dir_ / "cache" / "c.tmp";
  // The cache must bring back the same words when it is read.
  ASSERT_TRUE(SaveCacheFile(cache, list, 1, {}, table));
  const CacheFileContent back = ReadCacheFile(cache);
  EXPECT_EQ(back.status, CacheFileContent::Status::Valid);
  ASSERT_TRUE(back.defaults);
  EXPECT_EQ(back.defaults->Words, table->Words);
}

TEST_F(DefaultTableWindowTest, ATableWithoutItsWordsIsWrittenNowhere) {
  // Sections of six words but no words: what a cleared table looked like.
  TakeOverDefaultTable({{2, 0, 3, 1}, 6, {}});
  DefaultTableValid = 1;
  // The counts promise six words but none are held, so no valid table is offered.
  EXPECT_FALSE(ValidDefaultTable());
  std::vector<ParameterRecord> list(1);
  list[0].Name = "Alpha";
  ParamFileBody body;
  body.Records = &list;
  // The raw snapshot is passed here instead of ValidDefaultTable, and both writers must still
  // leave out the [DEFAULT] section.
  body.Defaults = DefaultTableSnapshot();
  ASSERT_TRUE(WriteParameterFile(dir_ / "p.csv", ParamFileHead{}, body).ok);
  EXPECT_EQ(Read("p.csv").find("[DEFAULT]"), std::string::npos);
  const std::filesystem::path cache = dir_ / "cache" / "c.tmp";
  ASSERT_TRUE(SaveCacheFile(cache, list, 1, {}, DefaultTableSnapshot()));
  EXPECT_EQ(Read("cache/c.tmp").find("[DEFAULT]"), std::string::npos);
}

TEST_F(DefaultTableWindowTest, SaveWritesTheSectionsAndNamesTheFile) {
  TakeOverDefaultTable({{2, 0, 3, 1}, 6, {1, 2, 3, 4, 5, 0xABCD}});
  window_->cmdSave->setEnabled(true);  // as after a download
  // The save dialog's answer is queued. "table" has no extension, so the file is written as
  // table.txt.
  test::Responder().QueueFile(dir_ / "table");
  test::Click(window_.get(), "cmdSave");
  // Each section name is followed by its words, split by the counts: two under Par4, none under
  // Par2, three under ParW and the last one under ParP2.
  EXPECT_EQ(Read("table.txt"),
            "Par4\r\n0x0001\t,\r\n0x0002\t,\r\nPar2\r\nParW\r\n0x0003\t,\r\n0x0004\t,\r\n0x0005\t,\r\n"
            "ParP2\r\n0xABCD\t,\r\n");
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"File Saved"});
  // As these cases show, "a.txt.bak" is kept as it is, while "/d/b.csv" gains ".txt" after its own
  // extension.
  EXPECT_EQ(DefaultTableFileName("a.txt.bak"), std::filesystem::path("a.txt.bak"));
  EXPECT_EQ(DefaultTableFileName("/d/b.csv"), std::filesystem::path("/d/b.csv.txt"));

  // A folder in the file's place: an error, no "File Saved".
  std::filesystem::create_directories(dir_ / "busy.txt" / "x");
  test::Responder().Clear();
  test::Responder().QueueFile(dir_ / "busy.txt");
  test::Click(window_.get(), "cmdSave");
  // Exactly one message appears, and it is not the success text.
  ASSERT_EQ(test::Responder().MessageTexts().size(), 1u);
  EXPECT_NE(test::Responder().MessageTexts()[0], "File Saved");
}

TEST_F(DefaultTableWindowTest, StopAndClearGoesIdle) {
  // Everything a running download sets is raised first, so that Button1 has something to clear.
  SdoSession = 1;
  DownloadActive = 1;
  ConnectionState = 171;
  CurrentOperation = Op::DownloadDefaultTable;
  DefaultAskedByUser = 1;
  test::Click(window_.get(), "Button1");
  EXPECT_EQ(DownloadActive.load(), 0);
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(DefaultTableValid.load(), 1);
  // Stopping also clears the user's request, enables Ask again and empties the layout edits.
  EXPECT_EQ(DefaultAskedByUser, 0);
  EXPECT_TRUE(window_->cmdAsk->isEnabled());
  EXPECT_TRUE(Text("txtNumParWord").empty());
}

}  // namespace default_table_window_test
