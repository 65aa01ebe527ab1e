// The firmware download window over a fake flash library: what its controls
// show in each state, node editing, the masked password, the panel buttons,
// Escape, and the library released at every close.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/firmware/sw_download_form.h"
#include "platform/ui/secret_text.h"
#include "tests/diagnostics/firmware/fake_flash.h"
#include "tests/support/window_test.h"

namespace {

using swdownload_test::FakeFlash;
using swdownload_test::FakeLibrary;

// Runs the window over the fake flash library, supplied through the MakeLibrary hook. Connection
// stops and node prompts are recorded, and each prompt answers with nodeAnswer.
class SwDownloadWindow : public ::testing::Test {
 protected:
  SwDownloadWindow() {
    DownloadSources& s = DownloadHooks();
    // Every library the window makes is built from the fixture's fake, whose calls and loaded flag
    // the tests read.
    s.MakeLibrary = [this] { return std::make_unique<FakeLibrary>(fake); };
    s.StopConnection = [this] { ++stops; };
    s.AdapterKind = [] { return std::uint8_t{4}; };
    s.AdapterArgs = [] { return AdapterOpenArgs{}; };
    s.DownloadPassword = [this] { return password; };
    // Each prompt is recorded as label|maximum|value, so a test can check exactly what was asked.
    s.InsertValue = [this](const std::string& label, int maximum, int value) -> std::optional<int> {
      asked.push_back(label + "|" + std::to_string(maximum) + "|" + std::to_string(value));
      return nodeAnswer;
    };
    // These are the nodes the fake reports for each package: 5, 6 and 7.
    fake.nodeOf = {{"pkg/a.q47", 5}, {"pkg/b.q47", 6}, {"pkg/c.q47", 7}};
    window = std::make_unique<TFSWDownload>();
  }
  // The window goes first, while its hooks still exist. Then the hooks are reset and queued file
  // answers dropped.
  ~SwDownloadWindow() override {
    window.reset();
    DownloadHooks() = DownloadSources{};
    test::Responder().Clear();
  }

  // The main window's command: the dialog, the start, the window shown.
  void Open(std::vector<std::filesystem::path> files) {
    test::Responder().QueueFiles(std::move(files));
    ASSERT_TRUE(window->OpenDialog.Execute());
    window->Begin();
    window->show();
  }
  // -2 means no machine exists yet, a value none of the tests wait for.
  int State() const { return window->Machine() ? window->Machine()->DownloadState : -2; }
  bool WaitState(int state) {
    return test::WaitFor([&] { return State() == state; });
  }
  // The machine has ended: its timer is off and Close or Abort shows.
  bool WaitEnded() {
    // Both checks are needed: state 256 comes a tick before the close button is shown.
    return test::WaitFor([&] { return State() == 256 && window->Bclose->isVisible(); });
  }
  std::string Cell(int row, int column) const {
    // Rows are 1-based here. A missing item reads as an empty string.
    const QTableWidgetItem* item = window->GridFile->item(row - 1, column);
    return item ? item->text().toStdString() : std::string();
  }

  FakeFlash fake;
  std::optional<std::string> password;
  std::optional<int> nodeAnswer;
  std::vector<std::string> asked;
  int stops = 0;
  std::unique_ptr<TFSWDownload> window;
};

// With b.q47 held in writing, the run is caught midway: a done and b writing with some progress.
// Releasing the hold lets it end with Close, an Accepted result, and CloseFlash, RemoveFlash,
// unload as the last three calls.
TEST_F(SwDownloadWindow, OneFileDoneOneWritingThenClose) {
  fake.holdWritingOf = "pkg/b.q47";
  fake.writeTicks = 4;
  Open({"pkg/a.q47", "pkg/b.q47"});
  ASSERT_TRUE(WaitState(1));
  // The fake reports version 80 unless a test sets another.
  EXPECT_EQ(window->windowTitle().toStdString(), "Download Software Q47 V0.02  Dll V80");
  EXPECT_TRUE(window->PanelConfirm->isVisible());
  EXPECT_FALSE(window->PanelPassWord->isVisible());
  EXPECT_FALSE(window->Bclose->isVisible());
  EXPECT_EQ(Cell(1, 0), "pkg/a.q47");
  EXPECT_EQ(Cell(1, 1), "5");
  EXPECT_EQ(Cell(2, 1), "6");
  EXPECT_EQ(test::Text(window.get(), "Label1"), "Are you sure to the Download?");

  test::Click(window.get(), "Bok");
  ASSERT_TRUE(test::WaitFor([&] {
    const auto& rows = window->Machine()->View().rows;
    return rows[0].status == swdownload::Done && rows[1].status == swdownload::Writing && rows[1].progressWidth > 0;
  }));
  EXPECT_EQ(stops, 1);  // the program's connection stops before the library opens its own
  EXPECT_EQ(Cell(1, 2), "DONE!");
  EXPECT_EQ(Cell(2, 2), "WRITING");
  EXPECT_FALSE(window->PanelConfirm->isVisible());
  // The finished row's bar spans the full width of column 0.
  EXPECT_EQ(window->Machine()->View().rows[0].progressWidth, window->GridFile->columnWidth(0));
  test::CheckLayout(window.get(), "sw_download_writing");

  // Clearing the hold lets b finish writing.
  fake.holdWritingOf.clear();
  ASSERT_TRUE(WaitEnded());
  EXPECT_TRUE(window->Bclose->isVisible());
  EXPECT_EQ(test::Text(window.get(), "Bclose"), "Close");
  EXPECT_FALSE(window->TimerSwDw->isActive());
  test::Click(window.get(), "Bclose");
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->result(), QDialog::Accepted);
  EXPECT_FALSE(fake.loaded);
  ASSERT_GE(fake.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(fake.calls.end() - 3, fake.calls.end()),
            (std::vector<std::string>{"CloseFlash", "RemoveFlash", "unload"}));
}

TEST_F(SwDownloadWindow, SecondOfThreeFailsAtConnect) {
  // Only b.q47 fails to connect, with 57, so c is never tried and its status cell stays empty.
  fake.connectResultOf["pkg/b.q47"] = 57;
  Open({"pkg/a.q47", "pkg/b.q47", "pkg/c.q47"});
  ASSERT_TRUE(WaitState(1));
  test::Click(window.get(), "Bok");
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(Cell(1, 2), "DONE!");
  EXPECT_EQ(Cell(2, 2), "FAIL!");
  EXPECT_EQ(Cell(3, 2), "");
  EXPECT_TRUE(window->Lerror->isVisible());
  EXPECT_EQ(test::Text(window.get(), "Lerror"), "ERROR: ");
  EXPECT_EQ(test::Text(window.get(), "Lerror_code"), "PASSWORD_ERROR");
  EXPECT_EQ(test::Text(window.get(), "Bclose"), "Abort");
  test::CheckLayout(window.get(), "sw_download_failure");
  test::Click(window.get(), "Bclose");
  // Abort gives result 3 rather than Accepted.
  EXPECT_EQ(window->result(), 3);  // Abort
  EXPECT_FALSE(fake.loaded);
}

// Before OK, the node cell shows a hand cursor and a click opens the prompt. After OK, neither
// happens.
TEST_F(SwDownloadWindow, NodesAreEditedOnlyBeforeOk) {
  nodeAnswer = 9;
  Open({"pkg/a.q47"});
  ASSERT_TRUE(WaitState(1));
  QTableWidget* grid = window->GridFile;
  const QRect node = grid->visualRect(grid->model()->index(0, 1));
  const QRect name = grid->visualRect(grid->model()->index(0, 0));
  window->GridFileMouseMove(node.center().x(), node.center().y());
  EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
  window->GridFileMouseMove(name.center().x(), name.center().y());
  EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::ArrowCursor);

  // A click on the name does nothing; one on the node asks for it.
  window->GridFileSelectCell(0, 1);
  window->GridFileClick();
  EXPECT_TRUE(asked.empty());
  window->GridFileSelectCell(1, 1);
  window->GridFileClick();
  // The prompt shows its label, a maximum of 127 and the current node 5; the answer 9 replaces the
  // cell text.
  EXPECT_EQ(asked, std::vector<std::string>{" Insert Node: |127|5"});
  EXPECT_EQ(Cell(1, 1), "9");

  // Writing is held so the grid can be checked in state 5 while it is locked.
  fake.holdWritingOf = "pkg/a.q47";
  test::Click(window.get(), "Bok");
  ASSERT_TRUE(WaitState(5));
  EXPECT_TRUE(std::find(fake.calls.begin(), fake.calls.end(), "SetIDInOut 1545 1417 9") != fake.calls.end());
  window->GridFileMouseMove(node.center().x(), node.center().y());
  EXPECT_EQ(grid->viewport()->cursor().shape(), Qt::ArrowCursor);
  // A click after OK asks nothing: asked keeps its single entry.
  window->GridFileClick();
  EXPECT_EQ(asked.size(), 1u);
  test::CheckLayout(window.get(), "sw_download_node_edited");
  // Closing the window in the middle of a write still unloads the library.
  window->close();
  EXPECT_FALSE(fake.loaded);
}

// With or without a profile password the field is masked and has no context menu. Only the text in
// the field at OK goes to the library, and nothing is left in the field or the view after Close.
TEST_F(SwDownloadWindow, PasswordStaysMaskedAndGoesOnlyToTheLibrary) {
  struct Case {
    const char* name;
    std::optional<std::string> profile;
    bool fastChecked;
  } cases[] = {{"no password", std::nullopt, true}, {"password, fast", "Pw-1", true}, {"password, slow", "Pw-1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is reset for each case so its calls and password matches start empty.
    fake = FakeFlash{};
    password = c.profile;
    Open({"pkg/a.q47"});
    ASSERT_TRUE(WaitState(1));
    EXPECT_EQ(window->PanelPassWord->isVisible(), c.profile.has_value());
    QLineEdit* edit = window->MaskPassword;
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->contextMenuPolicy(), Qt::NoContextMenu);
    if (c.profile) {
      EXPECT_EQ(edit->text().toStdString(), *c.profile);
      test::CheckLayout(window.get(), "sw_download_password");
      // The user's own text goes to the library at OK.
      edit->setText("");
      QTest::keyClicks(edit, "Other-2");
      // expectedPassword tells the fake which text to count as a match in passwordMatches.
      fake.expectedPassword = "Other-2";
    }
    window->FastDownload->setChecked(c.fastChecked);
    test::Click(window.get(), "Bok");
    ASSERT_TRUE(WaitEnded());
    // With no profile password no match is counted.
    EXPECT_EQ(fake.passwordMatches, c.profile ? 1 : 0);
    const bool fast = std::find(fake.calls.begin(), fake.calls.end(), "SetWait 0") != fake.calls.end();
    // The FastDownload checkbox alone decides whether SetWait 0 is called.
    EXPECT_EQ(fast, c.fastChecked);
    test::Click(window.get(), "Bclose");
    // Nothing of the password stays with the closed window.
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(window->Machine()->View().password.empty());
  }
}

TEST_F(SwDownloadWindow, PanelButtonsAndEscape) {
  Open({"pkg/a.q47"});
  ASSERT_TRUE(WaitState(1));
  // Add takes its files from the responder; c.q47 lands as row 3 with node 7.
  test::Responder().QueueFiles({"pkg/b.q47", "pkg/c.q47"});
  test::Click(window.get(), "Badd");
  ASSERT_TRUE(test::WaitFor([&] { return window->GridFile->rowCount() == 3; }));
  EXPECT_EQ(Cell(3, 1), "7");
  // Remove drops the last row: c goes and b stays as row 2.
  test::Click(window.get(), "Bremove");
  ASSERT_TRUE(test::WaitFor([&] { return window->GridFile->rowCount() == 2; }));
  EXPECT_EQ(Cell(2, 0), "pkg/b.q47");
  // A file that does not read when added fails its row.
  fake.configResult["pkg/bad.q47"] = 56;
  test::Responder().QueueFiles({"pkg/bad.q47"});
  test::Click(window.get(), "Badd");
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(Cell(3, 2), "FAIL!");
  EXPECT_EQ(test::Text(window.get(), "Lerror_code"), "CONFIG_FLASH_ERROR");
  // Escape after a failed run hides the window and unloads the library.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(fake.loaded);

  // Reopened: loaded again; Escape on the confirmation is No.
  Open({"pkg/a.q47"});
  ASSERT_TRUE(WaitState(1));
  EXPECT_TRUE(fake.loaded);
  // Escape on the confirmation acts as No. No connection stop is counted, because OK was never
  // pressed in either opening.
  QApplication::sendEvent(window.get(), &escape);
  ASSERT_TRUE(test::WaitFor([&] { return !window->isVisible(); }));
  EXPECT_FALSE(fake.loaded);
  EXPECT_EQ(stops, 0);
}

// When the fake cannot load, the run ends before any package is listed. It shows the
// missing-library text and Abort.
TEST_F(SwDownloadWindow, MissingLibraryShowsItsText) {
  fake.loadable = false;
  Open({"pkg/a.q47"});
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(test::Text(window.get(), "Lerror_code"), "Not found burnex file!");
  EXPECT_EQ(test::Text(window.get(), "Bclose"), "Abort");
  EXPECT_EQ(Cell(1, 0), "");
  test::Click(window.get(), "Bclose");
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
