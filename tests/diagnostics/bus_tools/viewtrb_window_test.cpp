/*
 * Checks the troubleshooting window against a help folder built per test. The fixture writes the
 * pages, points the files directory provider at the work directory and creates the form. The calls
 * run in order: SelectTroubleFile chooses the page, FindAlarmHelp finds the alarm, ShowTroubleHelp
 * applies the style file and LoadTroubleLink shows the page at the anchor. The tests check
 * colours, text decoding, scrolling to the anchor, and that links and resources stay inside the
 * help folder.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "diagnostics/bus_tools/viewtrb_form.h"
#include "foundation/text_file.h"
#include "tests/support/window_test.h"
#include "tests/support/work_dir.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// A help page long enough to scroll: alarms 1-30, each with a paragraph;
// the heading of alarm 7 carries cp1252 text.
std::string LongPage() {
  // One link leaves the folder through "..", and another points into other.htm at alarm 2's
  // anchor.
  std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\r\n<a href=\"../outside.htm\">out</a> "
                     "<a href=\"other.htm#" "\xE7" "alarm002\">other</a>\r\n";
  for (int alarm = 1; alarm <= 30; ++alarm) {
    const std::string anchor = AlarmAnchor(static_cast<std::uint8_t>(alarm));
    page += "<h3><a name=\"" + anchor + "\">Alarm " + std::to_string(alarm) +
            (alarm == 7 ? " \xAB" "Sovratensione\xBB" : "") + "</a></h3>\r\n";
    // Six paragraphs per alarm make the page taller than the viewer, so that showing alarm 7 must
    // scroll.
    for (int line = 0; line < 6; ++line) page += "<p>Check the wiring and the fuse of the power stage.</p>\r\n";
  }
  return page + "</body></html>\r\n";
}

class ViewtrbWindow : public ::testing::Test {
 protected:
  ViewtrbWindow() {
    // The folder's letter case differs from the name the viewer asks for.
    fs::create_directory(dir_ / "TRBHELP");
    // This page has no anchors, so no alarm is found in it.
    Write(dir_ / "TRBHELP" / "AC2+.htm", "<html>" + std::string(40, ' ') + "</html>");
    Write(dir_ / "TRBHELP" / "ac3+.HTM", LongPage());
    Write(dir_ / "TRBHELP" / "other.htm", "<html><body><a name=\"\xE7" "alarm002\">Other page</a></body></html>");
    Write(dir_ / "outside.htm", "<html><body>outside the help folder</body></html>");
    // The viewer finds its folder through this provider, which the destructor clears after the
    // window is gone.
    SetFilesDirectoryProvider([path = dir_.Path()] { return path; });
    window_ = std::make_unique<TFViewtrbForm>();
  }
  ~ViewtrbWindow() override {
    window_.reset();
    SetFilesDirectoryProvider(nullptr);
    test::Responder().Clear();
  }

  test::WorkDir dir_{false};
  std::unique_ptr<TFViewtrbForm> window_;
};

// Blue in the file's colour number is the high byte: 255 is red, 16711680 blue.
TEST_F(ViewtrbWindow, ShowsThePageAtTheAlarmsAnchorInTheStyleColours) {
  // BACKGROUND 255 is 0x0000FF, which is red in the low byte. FONTCOLOR 16711680 is 0xFF0000,
  // which is blue in the high byte.
  Write(dir_ / "TRBHELP" / "stile.trs",
        "[BACKGROUND]\r\nBACKGROUND=255\r\n[FONTCOLOR]\r\nFONTCOLOR=16711680\r\n[FONTSIZE]\r\nFONTSIZE=11\r\n");
  window_->SelectTroubleFile("AC3X");
  // The three .htm files are listed, and stile.trs is not.
  EXPECT_EQ(window_->FileListBox1->count(), 3) << "the listing holds every help file";
  ASSERT_TRUE(window_->FindAlarmHelp(7));
  ASSERT_TRUE(window_->ShowTroubleHelp());
  window_->LoadTroubleLink();
  window_->show();
  ASSERT_TRUE(test::WaitFor([&] { return window_->isVisible(); }));
  test::Pump();
  EXPECT_EQ(window_->windowTitle(), " TroubleShooting");
  EXPECT_FALSE(window_->FileListBox1->isVisible());

  ASSERT_EQ(test::FindAs<QTextBrowser>(window_.get(), "htmlLite1"), window_->htmlLite1);
  TroubleBrowser* viewer = window_->htmlLite1;
  EXPECT_EQ(viewer->palette().color(QPalette::Base), QColor(255, 0, 0));
  EXPECT_EQ(viewer->palette().color(QPalette::Text), QColor(0, 0, 255));
  EXPECT_EQ(window_->palette().color(QPalette::Window), QColor(255, 0, 0));
  EXPECT_EQ(viewer->document()->defaultFont().pointSize(), 11);
  EXPECT_TRUE(viewer->toPlainText().contains(QString::fromUtf8("Alarm 7 «Sovratensione»")))
      << "the page is read as cp1252 whatever it declares";
  EXPECT_GT(viewer->verticalScrollBar()->value(), 0) << "shown at alarm 7, not at the top";
  const QImage picture = viewer->grab().toImage();
  // A pixel near the lower-right corner shows the style background filling the viewer.
  EXPECT_EQ(QColor(picture.pixel(picture.width() - 3, picture.height() - 3)), QColor(255, 0, 0));
  test::CheckLayout(window_.get(), "TroubleShootingAtAnchor");

  // Links: inside the folder followed, outside refused.
  viewer->anchorClicked(QUrl("../outside.htm"));
  EXPECT_EQ(viewer->Shown(), fs::weakly_canonical(dir_ / "TRBHELP" / "ac3+.HTM"));
  viewer->anchorClicked(QUrl::fromLocalFile(QString::fromStdString((dir_ / "outside.htm").string())));
  EXPECT_EQ(viewer->Shown(), fs::weakly_canonical(dir_ / "TRBHELP" / "ac3+.HTM"));
  // A web link loads nothing.
  viewer->anchorClicked(QUrl("https://example.com/help.htm"));
  EXPECT_FALSE(viewer->toPlainText().contains("outside the help folder"));
  // Pictures and style sheets the page names load from the folder only.
  EXPECT_FALSE(viewer->loadResource(QTextDocument::ImageResource, QUrl("../outside.htm")).isValid());
  EXPECT_FALSE(viewer->loadResource(QTextDocument::ImageResource, QUrl("http://example.com/a.png")).isValid());
  // A name inside the folder loads as a resource.
  EXPECT_TRUE(viewer->loadResource(QTextDocument::ImageResource, QUrl("other.htm")).isValid());
  viewer->anchorClicked(QUrl("other.htm"));
  EXPECT_TRUE(viewer->toPlainText().contains("Other page"));

  test::Click(window_.get(), "BitBtn1");
  EXPECT_TRUE(test::WaitFor([&] { return !window_->isVisible(); }));
}

TEST_F(ViewtrbWindow, AStyleValueThatIsNoNumberStopsThePageAfterTheKeysBeforeIt) {
  // The style file is found despite its upper-case name. BACKGROUND is applied before the bad
  // FONTCOLOR stops the reading.
  Write(dir_ / "TRBHELP" / "STILE.TRS", "[BACKGROUND]\nBACKGROUND=255\n[FONTCOLOR]\nFONTCOLOR=white\n");
  window_->SelectTroubleFile("AC3X");
  ASSERT_TRUE(window_->FindAlarmHelp(7));
  const QColor text = window_->htmlLite1->palette().color(QPalette::Text);
  EXPECT_FALSE(window_->ShowTroubleHelp());
  // The reader's error text is shown in exactly one message box.
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"'white' is not a valid integer value"});
  EXPECT_EQ(window_->htmlLite1->palette().color(QPalette::Base), QColor(255, 0, 0)) << "read before the bad value";
  EXPECT_EQ(window_->htmlLite1->palette().color(QPalette::Text), text);
}

TEST_F(ViewtrbWindow, ASmallFileOrAnotherControllerHasNoHelp) {
  window_->SelectTroubleFile("AC2");
  EXPECT_FALSE(window_->FindAlarmHelp(7)) << "a page without the anchor";
  window_->SelectTroubleFile("HP");
  EXPECT_FALSE(window_->FindAlarmHelp(7));
  window_->SelectTroubleFile("AC3");
  EXPECT_TRUE(window_->FindAlarmHelp(12));
  // The long page holds alarms 1 to 30 only.
  EXPECT_FALSE(window_->FindAlarmHelp(31));
}

}  // namespace
