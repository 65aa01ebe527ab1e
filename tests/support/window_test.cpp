/*
 * Test helpers for Qt windows: finding controls by object name, clicking, typing, waiting on the
 * event loop, saving pictures, and checking a window's layout. LayoutCheck collects the shown
 * controls of one window, counting compound widgets as one. It checks each control's place, text
 * room and grid columns, then checks every pair of controls for overlap. LayoutFaults,
 * UnreachableControls, CheckLayout and CheckFitted build on it and pump pending events first, so
 * geometry is settled before it is measured. Missing windows or controls are recorded as non-fatal
 * failures, so a test goes on and reports further faults.
 */
#include "tests/support/window_test.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFocusFrame>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTableWidget>
#include <QListView>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRubberBand>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSlider>
#include <QSplitterHandle>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "platform/ui/cp1252.h"
#include "platform/ui/screen_fit.h"

namespace test {

// One responder for the whole test program, made on first use; the test main installs it before
// any test runs.
ui::AutoResponder& Responder() {
  static ui::AutoResponder responder;
  return responder;
}

// Root itself is tried first, then its descendants by object name; a missing root or control
// records a failure and yields null.
QWidget* Find(QWidget* root, const QString& name) {
  if (!root) {
    ADD_FAILURE() << "no window to look for " << name.toStdString() << " in";
    return nullptr;
  }
  if (root->objectName() == name) return root;
  QWidget* found = root->findChild<QWidget*>(name);
  if (!found) ADD_FAILURE() << "no control named " << name.toStdString();
  return found;
}

// A QAction of that name is tried before any widget, since menu entries are actions rather than
// widgets; when root itself bears the name, it is taken as the widget. A found widget that is not
// a button fails the test and is not clicked.
void Click(QWidget* root, const QString& name) {
  if (root && root->objectName() != name) {
    if (auto* action = root->findChild<QAction*>(name)) {
      action->trigger();
      return;
    }
  }
  QWidget* w = Find(root, name);
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->click();
  } else if (w) {
    ADD_FAILURE() << name.toStdString() << " is not clickable";
  }
}

// The text is read by widget kind, in this order: label, line edit, button, group-box title, and
// otherwise the window title. Each is converted with ui::FromQString; a missing control gives an
// empty string after Find has recorded the failure.
std::string Text(QWidget* root, const QString& name) {
  QWidget* w = Find(root, name);
  if (auto* label = qobject_cast<QLabel*>(w)) return ui::FromQString(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return ui::FromQString(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return ui::FromQString(button->text());
  if (auto* box = qobject_cast<QGroupBox*>(w)) return ui::FromQString(box->title());
  if (w) return ui::FromQString(w->windowTitle());
  return {};
}

// A cell without an item gives an empty string; `grid` must not be null.
std::string Cell(QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? ui::FromQString(item->text()) : std::string();
}

// Between checks a nested event loop runs for about a millisecond, so timers and queued signals
// make progress. At the deadline the condition is tested once more. With a zero deadline, done()
// is called twice and no events run.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() >= deadline.count()) return done();
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Delivers the events already posted, then processes whatever else is pending, without waiting for
// new ones.
void Pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

namespace {

// Keys and mouse clicks go to the top-level window's QWindow, which exists only once the window
// has been shown.
QWindow* HandleOf(QWidget* widget) {
  QWindow* handle = widget ? widget->window()->windowHandle() : nullptr;
  if (!handle) ADD_FAILURE() << "no shown window for " << (widget ? widget->objectName().toStdString() : "null");
  return handle;
}

}  // namespace

// Each character becomes a key click on the window, so it lands on whichever widget there holds
// the focus.
void TypeInto(QWidget* window, const QString& keys) {
  QWindow* handle = HandleOf(window);
  if (!handle) return;
  for (const QChar c : keys) QTest::keyClick(handle, c.toLatin1());
}

void PressKeyIn(QWidget* window, Qt::Key key) {
  if (QWindow* handle = HandleOf(window)) QTest::keyClick(handle, key);
}

// The ASSERT returns only from this helper; the calling test goes on with a fatal failure
// recorded.
void PressKey(Qt::Key key) {
  QWindow* keys = QGuiApplication::focusWindow();
  ASSERT_NE(keys, nullptr) << "no window holds the keyboard";
  QTest::keyClick(keys, key);
}

// Compares the top-level widget itself, so a child widget never counts as holding the keyboard.
bool HoldsTheKeyboard(const QWidget* window) { return QApplication::activeWindow() == window; }

// The centre of the control is mapped into its top-level window's coordinates, because the click
// is sent to that window's handle.
void ClickOn(QWidget* control) {
  QWindow* handle = HandleOf(control);
  if (!handle) return;
  QTest::mouseClick(handle, Qt::LeftButton, {}, control->mapTo(control->window(), control->rect().center()));
}

// `at` is in the control's own coordinates.
void DoubleClickAt(QWidget* control, QPoint at) {
  QWindow* handle = HandleOf(control);
  if (!handle) return;
  QTest::mouseDClick(handle, Qt::LeftButton, {}, control->mapTo(control->window(), at));
}

// Asks the QWindow to close, the way a close from the window system arrives, rather than calling
// the widget's close.
void CloseByWindowSystem(QWidget* window) {
  if (QWindow* handle = HandleOf(window)) handle->close();
}

// A folder named test-pictures beside the binary directory, created when needed; a creation error
// is ignored and only shows when a file is written.
std::filesystem::path PicturePath(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(CORVAN_BIN_DIR).parent_path() / "test-pictures";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / name;
}

// False for a null window or a failed save.
bool SavePng(QWidget* window, const std::filesystem::path& file) {
  if (!window) return false;
  return window->grab().save(QString::fromStdString(file.string()), "PNG");
}

namespace {

// Names a widget in fault messages: its object name, else its class name, plus a button's text or
// the first 30 characters of a label's text.
QString Describe(const QWidget* w) {
  QString text = w->objectName();
  if (text.isEmpty()) text = QString::fromLatin1(w->metaObject()->className());
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text += " \"" + b->text() + "\"";
  if (auto* l = qobject_cast<const QLabel*>(w)) text += " \"" + l->text().left(30) + "\"";
  return text;
}

// The text as drawn: "&x" underlines x, "&&" is one ampersand.
QString WithoutMnemonic(const QString& text) {
  // "&Save" gives "Save" and "A&&B" gives "A&B"; a lone '&' at the end is kept.
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// "ab\nabcd" is as wide as "abcd".
int LinesWidth(const QFontMetrics& fm, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// Such a viewport's children may lie outside it and are reached by scrolling, so they are not
// judged by its edges.
bool IsScrollViewport(const QWidget* w) {
  auto* area = w ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
  return area && area->viewport() == w;
}

struct Control {
  QWidget* widget;
  QRect visible;  // in window coordinates, clipped by its ancestors
  // Where it lies in the content the window scrolls (clipped by its
  // ancestors inside it), or in the window as `visible` when not scrolled.
  QRect placed;
  // True for a control inside the scrolled content; a pair of such controls is then compared by
  // `placed`.
  bool scrolled;
};

// The content a window too large for its screen was moved into.
QWidget* ScrolledContent(QWidget* window) {
  // Null when the window has no scroll area.
  const QScrollArea* scroll = ui::ScrollOf(window);
  return scroll ? scroll->widget() : nullptr;
}

// Controls() and Run() both call Collect into the same list, so one object serves one of them,
// once; a second call would add every control again.
class LayoutCheck {
 public:
  explicit LayoutCheck(QWidget* window) : window_(window), content_(ScrolledContent(window)) {}

  std::vector<Control> Controls() {
    Collect(window_);
    return controls_;
  }

  // Each control is checked alone; then each unordered pair is checked once. A pair where one
  // control contains the other is skipped, since a container holds its children.
  std::vector<std::string> Run() {
    Collect(window_);
    for (const Control& c : controls_) {
      CheckPlace(c.widget);
      CheckText(c.widget);
      if (auto* view = qobject_cast<QAbstractItemView*>(c.widget)) CheckGrid(view);
    }
    for (std::size_t i = 0; i < controls_.size(); ++i)
      for (std::size_t j = i + 1; j < controls_.size(); ++j) {
        const Control& a = controls_[i];
        const Control& b = controls_[j];
        if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
        // Controls of scrolled content meet where they lie in it, seen or not.
        const QRect both = a.scrolled && b.scrolled ? a.placed & b.placed : a.visible & b.visible;
        if (!both.isEmpty())
          Fault(Describe(a.widget) + " and " + Describe(b.widget) + " overlap at " + Rect(both));
      }
    return faults_;
  }

 private:
  static QString Rect(const QRect& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  }

  void Fault(const QString& text) { faults_.push_back(text.toStdString()); }

  // The widget's rectangle is cut by each ancestor up to `in`, then by `in` itself. For example, a
  // 100-wide button at x 90 in a 150-wide parent keeps 60 px of width.
  QRect VisibleRect(QWidget* w, QWidget* in) const {
    QRect r(w->mapTo(in, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p && p != in; p = p->parentWidget())
      r &= QRect(p->mapTo(in, QPoint(0, 0)), p->size());
    return r & in->rect();
  }

  // Always false when the window is not scrolled.
  bool Scrolled(const QWidget* w) const { return content_ && content_->isAncestorOf(w); }

  // For scrolled controls `placed` is relative to the content, so the overlap test does not depend
  // on the current scroll position.
  void Add(QWidget* w) {
    const QRect visible = VisibleRect(w, window_);
    const bool scrolled = Scrolled(w);
    controls_.push_back({w, visible, scrolled ? VisibleRect(w, content_) : visible, scrolled});
  }

  // Controls are the widgets a user reads or works; compound controls (a
  // grid, a combo box, a spin box) count as one, with the widgets placed in
  // a grid's cells as controls of their own.
  void Collect(QWidget* parent) {
    // Only direct children are taken, so each level decides whether to descend. Windows, hidden
    // widgets and Qt's helper widgets (splitter handles, size grips, rubber bands, focus frames)
    // are skipped.
    for (QWidget* w : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->isWindow() || !w->isVisibleTo(window_)) continue;
      if (qobject_cast<QSplitterHandle*>(w) || qobject_cast<QSizeGrip*>(w) || qobject_cast<QRubberBand*>(w) ||
          qobject_cast<QFocusFrame*>(w))
        continue;
      // An item view counts once; widgets placed in its cells live in the viewport and are
      // collected from there.
      if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        Add(w);
        Collect(view->viewport());
        continue;
      }
      if (auto* label = qobject_cast<QLabel*>(w)) {
        // A label with neither text nor a pixmap is passed over, together with any children it
        // has.
        if (!label->text().isEmpty() || !label->pixmap().isNull()) Add(w);
        continue;
      }
      if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QMenuBar*>(w) || qobject_cast<QTabBar*>(w) ||
          qobject_cast<QAbstractSlider*>(w) || qobject_cast<QProgressBar*>(w) ||
          qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)) {
        Add(w);
        continue;
      }
      if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
        Add(w);  // a text box, or a scrolled panel with controls inside
        Collect(area->viewport());
        continue;
      }
      // A titled group box counts as a control and its children are collected as well, since the
      // group box always falls through to Collect below.
      if (auto* box = qobject_cast<QGroupBox*>(w); box && !box->title().isEmpty()) Add(w);
      // A childless widget of a class of its own counts as a control; a plain QWidget or QFrame,
      // or any widget with children, is a container and is descended into.
      if (w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty() && !qobject_cast<QGroupBox*>(w) &&
          w->metaObject() != &QWidget::staticMetaObject && w->metaObject() != &QFrame::staticMetaObject)
        Add(w);  // a control of its own kind (an indicator, a chart)
      else
        Collect(w);
    }
  }

  void CheckPlace(QWidget* w) {
    // What a window scrolls only has to lie inside what it scrolls.
    QWidget* within = Scrolled(w) ? content_ : window_;
    const QRect inWindow(w->mapTo(within, QPoint(0, 0)), w->size());
    if (!within->rect().contains(inWindow))
      Fault(Describe(w) + " at " + Rect(inWindow) + " is not inside the window " + Rect(within->rect()));
    // The parent's edges are not checked for the window itself or a scroll viewport, because the
    // window check above covers those controls, or scrolling does.
    QWidget* parent = w->parentWidget();
    if (parent && parent != window_ && !IsScrollViewport(parent) && !parent->rect().contains(w->geometry()))
      Fault(Describe(w) + " at " + Rect(w->geometry()) + " is cut off by " + Describe(parent) + " " +
            Rect(parent->rect()));
  }

  void CheckText(QWidget* w) {
    const QFontMetrics fm = w->fontMetrics();
    // Check and radio buttons are judged by their size hint, because the indicator takes room
    // besides the text.
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      if (w->sizeHint().width() > w->width())
        Fault(Describe(w) + " needs " + QString::number(w->sizeHint().width()) + " px, has " +
              QString::number(w->width()));
      return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // An icon-only tool button has no text to fit.
      if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly &&
                                                      !tool->icon().isNull())
        return;
      const QString text = WithoutMnemonic(button->text());
      if (text.isEmpty()) return;
      // 8 px of slack for the button's frame, plus the icon and 4 px of spacing: text 60 px wide
      // with a 16 px icon needs 60+8+16+4 = 88 px.
      int need = LinesWidth(fm, text) + 8;
      if (!button->icon().isNull()) need += button->iconSize().width() + 4;
      if (need > w->width() || fm.height() > w->height())
        Fault(Describe(w) + " text needs " + QString::number(need) + "x" + QString::number(fm.height()) +
              " px, the button is " + QString::number(w->width()) + "x" + QString::number(w->height()));
      return;
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) return;
      const QRect room = label->contentsRect();
      // A word-wrapped label only has to be tall enough at its current width.
      if (label->wordWrap()) {
        const int need = label->heightForWidth(label->width());
        if (need > label->height())
          Fault(Describe(w) + " wraps to " + QString::number(need) + " px high, has " +
                QString::number(label->height()));
        return;
      }
      // Plain text is measured directly; rich text uses the size hint, because measuring it as
      // plain text would count its markup.
      const QSize need = label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text())
                             ? fm.boundingRect(QRect(), Qt::AlignLeft, label->text()).size()
                             : label->sizeHint();
      if (need.width() > room.width() || need.height() > room.height())
        Fault(Describe(w) + " text needs " + QString::number(need.width()) + "x" + QString::number(need.height()) +
              " px, has " + QString::number(room.width()) + "x" + QString::number(room.height()));
    }
  }

  // Every shown cell's text on one line inside its column, and every column
  // that holds text inside the grid when it cannot be scrolled to.
  void CheckGrid(QAbstractItemView* view) {
    QAbstractItemModel* model = view->model();
    if (!model) return;
    // The focus frame's margin plus one pixel, on each side: a metric of 1 gives 2*(1+1) = 4 px.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    auto* table = qobject_cast<QTableView*>(view);
    auto* tree = qobject_cast<QTreeView*>(view);
    const QModelIndex root = view->rootIndex();
    for (int column = 0; column < model->columnCount(root); ++column) {
      if (table && table->isColumnHidden(column)) continue;
      if (tree && tree->isColumnHidden(column)) continue;
      // A list measures against its viewport, with its one column starting at 0.
      int width = view->viewport()->width();
      int left = 0;
      if (table) {
        width = table->columnWidth(column);
        left = table->columnViewportPosition(column);
      } else if (tree) {
        width = tree->columnWidth(column);
        left = tree->header()->sectionViewportPosition(column);
      } else if (column > 0) {
        continue;  // a list shows its first column only
      }
      int widest = 0;
      int widestRow = -1;
      // The widest text among the shown rows, each measured in the cell's own font when it has
      // one.
      for (int row = 0; row < model->rowCount(root); ++row) {
        if (table && table->isRowHidden(row)) continue;
        const QModelIndex index = model->index(row, column, root);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) continue;
        const QVariant font = index.data(Qt::FontRole);
        const QFontMetrics fm(font.isValid() ? font.value<QFont>() : view->font());
        const int need = LinesWidth(fm, text) + margin;
        if (need > widest) {
          widest = need;
          widestRow = row;
        }
      }
      // A visible header's text must also fit the column.
      if (table && table->horizontalHeader()->isVisible()) {
        const QString text = model->headerData(column, Qt::Horizontal).toString();
        widest = std::max(widest, LinesWidth(table->horizontalHeader()->fontMetrics(), text) + margin);
      }
      if (widest == 0) continue;
      // Text exactly as wide as the column fails as well.
      if (widest >= width)
        Fault(Describe(view) + " column " + QString::number(column) + " is " + QString::number(width) +
              " px, its text (row " + QString::number(widestRow) + ") needs " + QString::number(widest));
      // Running past the grid's edge is only a fault when the grid cannot scroll sideways;
      // min(width, widest) is as far as the column's text reaches.
      const bool scrolls = view->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
                           view->horizontalScrollBar()->maximum() > 0;
      if (!scrolls && left + std::min(width, widest) > view->viewport()->width())
        Fault(Describe(view) + " column " + QString::number(column) + " runs past the grid's edge");
    }
  }

  QWidget* window_;
  QWidget* content_;
  std::vector<Control> controls_;
  std::vector<std::string> faults_;
};

}  // namespace

// Pending events run before and after the layout is activated, so resizes and layout changes are
// in place before anything is measured.
std::vector<std::string> LayoutFaults(QWidget* window) {
  if (!window) return {"no window"};
  Pump();
  if (QLayout* layout = window->layout()) layout->activate();
  Pump();
  return LayoutCheck(window).Run();
}

// The picture is saved even when there are faults, so a failed run can be looked at; it goes into
// a folder named screenshots beside the binary directory.
void CheckLayout(QWidget* window, const std::string& picture) {
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible()) << picture << ": the window is not shown";
  const std::vector<std::string> faults = LayoutFaults(window);
  const std::filesystem::path folder = std::filesystem::path(CORVAN_BIN_DIR).parent_path() / "screenshots";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  EXPECT_TRUE(SavePng(window, folder / (picture + ".png"))) << picture;
  for (const std::string& fault : faults) ADD_FAILURE() << picture << ": " << fault;
}

// A control counts as reachable when as much of it shows as the room allows; scrolled content is
// first scrolled to the control. For example, a control 300 px tall in a 200 px viewport needs 200
// px seen.
std::vector<std::string> UnreachableControls(QWidget* window) {
  if (!window) return {"no window"};
  Pump();
  QScrollArea* scroll = ui::ScrollOf(window);
  QWidget* content = scroll ? scroll->widget() : nullptr;
  std::vector<std::string> faults;
  for (const Control& c : LayoutCheck(window).Controls()) {
    QWidget* w = c.widget;
    // Inside a grid or text box of its own: that one scrolls to it.
    bool inner = false;
    // A scroll viewport between the control and the window or content means that inner view
    // scrolls to the control instead.
    for (QWidget* p = w->parentWidget(); p && p != window && p != content; p = p->parentWidget())
      if (IsScrollViewport(p)) inner = true;
    if (inner) continue;
    QSize room = window->size();
    if (content && content->isAncestorOf(w)) {
      scroll->ensureWidgetVisible(w, 0, 0);
      Pump();
      room = scroll->viewport()->size();
    }
    QRect seen(w->mapTo(window, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
      seen &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    seen &= window->rect();
    const QSize want = w->size().boundedTo(room);
    if (seen.width() < want.width() || seen.height() < want.height())
      faults.push_back((Describe(w) + " shows " + QString::number(seen.width()) + "x" +
                        QString::number(seen.height()) + " of " + QString::number(w->width()) + "x" +
                        QString::number(w->height()) + " at best")
                           .toStdString());
  }
  // The scroll position goes back to the top left, so later checks and pictures start from the
  // unscrolled view.
  if (scroll) {
    scroll->horizontalScrollBar()->setValue(0);
    scroll->verticalScrollBar()->setValue(0);
    Pump();
  }
  return faults;
}

// Fits the window into `area` and checks its framed size against that area. Then it checks that
// every control can be reached and checks the layout. A scrolled window gets a second picture,
// scrolled to its far corner.
void CheckFitted(QWidget* window, const QRect& area, const std::string& picture) {
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->isVisible()) << picture << ": the window is not shown";
  ui::FitToArea(window, area);
  Pump();
  if (QLayout* layout = window->layout()) layout->activate();
  Pump();
  // The window's size plus the estimated frame margins is what must fit into `area`.
  const QSize frame = window->size().grownBy(ui::FrameMarginsEstimate(window));
  EXPECT_LE(frame.width(), area.width()) << picture;
  EXPECT_LE(frame.height(), area.height()) << picture;
  for (const std::string& fault : UnreachableControls(window))
    ADD_FAILURE() << picture << ": cannot be seen: " << fault;
  CheckLayout(window, picture);
  if (QScrollArea* scroll = ui::ScrollOf(window)) {
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    Pump();
    EXPECT_TRUE(SavePng(window, std::filesystem::path(CORVAN_BIN_DIR).parent_path() / "screenshots" /
                                    (picture + "Scrolled.png")))
        << picture;
    // Scrolled back to the start for whatever the test does next.
    scroll->horizontalScrollBar()->setValue(0);
    scroll->verticalScrollBar()->setValue(0);
    Pump();
  }
}

}  // namespace test
