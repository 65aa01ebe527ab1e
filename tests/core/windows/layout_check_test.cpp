// The layout check of the window tests, on small windows built here with the
// faults a user would see: it must name each one and pass a tidy window.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/window_test.h"

namespace {

// Returns true when some fault text contains a, and also contains b unless b is empty. A case
// therefore passes on the control's name plus one key word, such as "needs", without matching the
// whole message.
bool Mentions(const std::vector<std::string>& faults, const std::string& a, const std::string& b = {}) {
  for (const std::string& f : faults)
    if (f.find(a) != std::string::npos && (b.empty() || f.find(b) != std::string::npos)) return true;
  return false;
}

// Creates a named button at a fixed place. The object name is what the layout report is expected
// to quote.
QPushButton* Button(QWidget* parent, const char* name, const char* text, QRect place) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setGeometry(place);
  return b;
}

// Builds a 200x80 grid with both headers hidden and one column of the given width. The text goes
// in row 1, so a column narrower than the text cuts it.
QTableWidget* Grid(QWidget* parent, int columnWidth, const char* text) {
  auto* grid = new QTableWidget(2, 1, parent);
  grid->setObjectName("Grid");
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->setGeometry(10, 60, 200, 80);
  grid->setColumnWidth(0, columnWidth);
  grid->setItem(1, 0, new QTableWidgetItem(text));
  return grid;
}

TEST(LayoutCheck, NamesWhatAUserWouldSeeWrong) {
  struct Case {
    const char* fault;
    std::function<void(QWidget*)> build;
    // The first string is the control or column the report must name, and the second is a word
    // that the same fault message must also hold.
    std::string first, second;  // what the report names
  };
  const std::vector<Case> cases = {
      {"buttons on top of each other",
       [](QWidget* w) {
         Button(w, "Receive", "Receive", {0, 0, 100, 30});
         // Close starts at x 50, y 10, so it covers a 50 by 20 pixel part of Receive's 0..100 by
         // 0..30 area.
         Button(w, "Close", "Close", {50, 10, 100, 30});
       },
       "Receive", "Close"},
      {"text wider than its button",
       [](QWidget* w) { Button(w, "Store", "Store the parameters in the controller", {0, 0, 60, 30}); }, "Store",
       "needs"},
      {"text wider than its label",
       [](QWidget* w) {
         auto* l = new QLabel("CONNECTION STATUS: NOT CONNECTED", w);
         l->setObjectName("Status");
         l->setGeometry(0, 0, 40, 20);
       },
       "Status", "needs"},
      {"check box text cut",
       [](QWidget* w) {
         auto* c = new QCheckBox("Multi Window", w);
         c->setObjectName("Multi");
         c->setGeometry(0, 0, 30, 20);
       },
       "Multi", "needs"},
      {"grid column narrower than its text",
       [](QWidget* w) { Grid(w, 60, "NODE  9.2 KV LIFT"); }, "Grid column 0", "needs"},
      {"grid column past the grid's edge, no scroll bar to reach it",
       [](QWidget* w) {
         QTableWidget* grid = Grid(w, 150, "NODE  9.2");
         // With the scroll bar off, two 150-pixel columns (300 in all) in a 200-pixel grid leave
         // column 1 out of reach.
         grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
         grid->setColumnCount(2);
         grid->setColumnWidth(1, 150);
         grid->setItem(1, 1, new QTableWidgetItem("KV LIFT 48V 300A"));
       },
       "Grid column 1", "edge"},
      {"control outside its window",
       [](QWidget* w) { Button(w, "Far", "Far", {380, 10, 60, 30}); }, "Far", "not inside the window"},
      {"control cut by its panel",
       [](QWidget* w) {
         auto* panel = new QWidget(w);
         panel->setGeometry(0, 100, 200, 40);
         // The panel is 40 pixels high, and the button runs from y 20 to 50, so its bottom 10
         // pixels fall outside the panel.
         Button(panel, "Low", "Low", {10, 20, 60, 30});
       },
       "Low", "cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case builds a fresh 400x200 window, so faults from one case can't appear in the next.
    QWidget window;
    window.resize(400, 200);
    c.build(&window);
    window.show();
    const std::vector<std::string> faults = test::LayoutFaults(&window);
    // On failure the message shows the first fault found, or says that none was found.
    EXPECT_TRUE(Mentions(faults, c.first, c.second)) << (faults.empty() ? "no fault found" : faults.front());
  }
}

TEST(LayoutCheck, ATidyWindowPasses) {
  QWidget window;
  window.resize(400, 200);
  Button(&window, "Receive", "&Receive", {10, 10, 100, 30});
  Button(&window, "Close", "&Close", {120, 10, 100, 30});
  // A hidden control may sit anywhere.
  Button(&window, "Freeze", "Freeze", {10, 10, 100, 30})->hide();
  // At width 150 the column holds the same text whose 60-pixel column failed above.
  Grid(&window, 150, "NODE  9.2 KV LIFT");
  window.show();
  EXPECT_EQ(test::LayoutFaults(&window), std::vector<std::string>{});
}

}  // namespace
