/*
 * Builds the graph window that follows the tester's chart: a LiveChart with two movable cursor
 * lines, a value grid showing each active series' readings at both cursors and their differences,
 * and panels for freeze/run, buffer sliders and axis limits. Most axis and colour changes go
 * through BothCharts, so they reach this chart and, when TestForm exists, the tester's chart too.
 * showEvent calls FormShow, which copies the tester's active series and titles into the chart and
 * grid, lays out and refreshes the axis controls; mouse moves and clicks arrive through
 * eventFilter. TChangeValueForm is the small dialog ChangeLimit opens to read a typed axis limit.
 */
#include "diagnostics/tester/graph_form.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLineSeries>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QTableWidget>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "diagnostics/service_rules.h"
#include "diagnostics/tester/live_chart.h"
#include "diagnostics/tester/metafile.h"
#include "diagnostics/tester/tester_form.h"
#include "platform/os/whole_file.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/window_keys.h"

namespace {

// One height serves the grid rows, its header and the grid height summed in LayOut, so rows line
// up with the colour labels and boxes placed over them.
constexpr int kValueRowHeight = 21;
// Value grid columns; 0 holds the colour label, 1 the active box and 2 the series name, so the
// readings start at 3.
constexpr int kTime1 = 3, kValue1 = 4, kTime2 = 5, kValue2 = 6, kDeltaTime = 7, kDeltaValue = 8;

QString Fixed3(double value) { return QString::number(value, 'f', 3); }

// Truncates toward zero before printing: 12.9 shows as "12" and -3.7 as "-3".
QString IntegerText(double value) { return QString::number(static_cast<long long>(std::trunc(value))); }

// A missing, empty or non-numeric cell yields no value, which lets ShowCursorValues compute
// differences only once both cursors have filled their cells.
std::optional<double> CellNumber(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  if (item == nullptr || item->text().isEmpty()) return std::nullopt;
  bool ok = false;
  const double value = item->text().toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

// QTableWidget cells start without items, so one is created on first write.
void SetGridText(QTableWidget* grid, int row, int column, const QString& text) {
  QTableWidgetItem* item = grid->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem();
    grid->setItem(row, column, item);
  }
  item->setText(text);
}

QString GridText(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? item->text() : QString();
}

// Both charts: this window's and the tester's.
template <typename Fn>
void BothCharts(LiveChart* own, Fn fn) {
  // The window's own chart is always handled; the tester's only while that window exists.
  fn(own);
  if (TestForm != nullptr) fn(TestForm->Chart1);
}

}  // namespace

TChangeValueForm::TChangeValueForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ChangeValueForm");
  setWindowTitle("Change Value");
  StaticText1 = new QLabel("Value", this);
  StaticText1->setObjectName("StaticText1");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  BitBtn1 = new QPushButton("OK", this);
  BitBtn1->setObjectName("BitBtn1");
  // As default button, Return in the value field accepts the dialog.
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton("Cancel", this);
  BitBtn2->setObjectName("BitBtn2");
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  // A Return held on the Change button that opened the dialog must not
  // accept it unread.
  ui::IgnoreHeldEnter(this);
  StaticText1->setGeometry(16, 18, 60, 22);
  Edit1->setGeometry(80, 16, 150, 25);
  BitBtn1->setGeometry(40, 60, 80, 27);
  BitBtn2->setGeometry(136, 60, 80, 27);
  setFixedSize(250, 100);
}

void TChangeValueForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The value field has the keyboard at every opening, the limit shown
  // selected so that typed digits replace it (not the button that closed
  // the dialog last time).
  ui::GiveFirstInput(Edit1);
}

TGraphForm::TGraphForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("GraphForm");
  setWindowTitle("Graph");

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  QMenu* file = MainMenu1->addMenu("File");
  Save2 = file->addAction("Save");
  Print1 = file->addAction("Print");
  QMenu* setting = MainMenu1->addMenu("Setting");
  Default1 = setting->addAction("Default");
  ResetZoom1 = setting->addAction("Reset Zoom");
  ResetPoints1 = setting->addAction("Reset Points");
  AutoReset = setting->addAction("AutoReset");
  BGcolor1 = setting->addAction("BGColor");
  NormalizeScale = setting->addAction("Normalize Scale");
  QMenu* cursors = MainMenu1->addMenu("LineCursor");
  Cursor11 = cursors->addAction("Cursor 1");
  Cursor21 = cursors->addAction("Cursor 2");
  const std::pair<QAction*, const char*> named[] = {
      {Save2, "Save2"},         {Print1, "Print1"},       {Default1, "Default1"}, {ResetZoom1, "ResetZoom1"},
      {ResetPoints1, "ResetPoints1"}, {AutoReset, "AutoReset"}, {BGcolor1, "BGcolor1"},
      {NormalizeScale, "NormalizeScale"}, {Cursor11, "Cursor11"}, {Cursor21, "Cursor21"}};
  // Object names let the actions be found by name like the window's other widgets.
  for (const auto& [action, name] : named) action->setObjectName(name);
  // AutoReset toggles its check mark like the window's other check items.
  for (QAction* check : {AutoReset, NormalizeScale, Cursor11, Cursor21}) check->setCheckable(true);
  connect(Save2, &QAction::triggered, this, [this] { SaveButtonClick(); });
  connect(Print1, &QAction::triggered, this, [this] { PrintButtonClick(); });
  connect(Default1, &QAction::triggered, this, [this] { DefaultGraphClick(); });
  connect(ResetZoom1, &QAction::triggered, this, [this] { ResetZoomButtonClick(); });
  connect(ResetPoints1, &QAction::triggered, this, [this] { ResetPointButtonClick(); });
  connect(BGcolor1, &QAction::triggered, this, [this] { BGcolorButtonClick(); });
  // The handlers toggle their own check marks (they are also called directly).
  connect(NormalizeScale, &QAction::triggered, this, [this] {
    NormalizeScale->setChecked(!NormalizeScale->isChecked());  // undo Qt's toggle: the handler toggles
    NormalizeScaleClick();
  });
  connect(Cursor11, &QAction::triggered, this, [this] {
    // Same undo as for NormalizeScale: Cursor11Click flips the check mark itself.
    Cursor11->setChecked(!Cursor11->isChecked());
    Cursor11Click();
  });
  connect(Cursor21, &QAction::triggered, this, [this] {
    Cursor21->setChecked(!Cursor21->isChecked());
    Cursor21Click();
  });

  Chart1 = new LiveChart(this);
  Chart1->setObjectName("Chart1");
  Chart1->chart()->axes(Qt::Horizontal).front()->setTitleText("Sec.");
  Chart1->setRubberBand(QChartView::RectangleRubberBand);
  Chart1->setMouseTracking(true);
  Chart1->viewport()->setMouseTracking(true);
  // Mouse moves over the viewport reach eventFilter, which drives the following cursor; tracking
  // must be on for moves without a pressed button.
  Chart1->viewport()->installEventFilter(this);
  for (int i = 0; i < kTesterChartSeries; ++i) Chart1->Line(i)->setPointsVisible(false);
  CursorLine = new QFrame(Chart1);
  CursorLine->setObjectName("CursorLine");
  CursorLine2 = new QFrame(Chart1);
  CursorLine2->setObjectName("CursorLine2");
  // Each cursor is a filled frame over the chart, blue for the first and cyan for the second,
  // hidden until its menu item turns it on; the filter receives presses on it.
  for (auto [line, color] : {std::pair{CursorLine, QColor(0, 0, 255)}, std::pair{CursorLine2, QColor(0, 255, 255)}}) {
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, color);
    line->setPalette(p);
    line->setCursor(Qt::SizeHorCursor);
    line->installEventFilter(this);
    line->hide();
  }

  // Six rows of nine columns; row 0 only holds titles and is hidden, and series i uses row i + 1.
  GridValue = new QTableWidget(6, 9, this);
  GridValue->setObjectName("GridValue");
  GridValue->verticalHeader()->hide();
  GridValue->verticalHeader()->setDefaultSectionSize(kValueRowHeight);
  GridValue->verticalHeader()->setMinimumSectionSize(kValueRowHeight);
  GridValue->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridValue->setSelectionMode(QAbstractItemView::NoSelection);
  GridValue->setFocusPolicy(Qt::NoFocus);
  GridValue->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridValue->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridValue->setHorizontalHeaderLabels({"", "", "NAME", "TIME1", "VALUE1", "TIME2", "VALUE2", "D.TIME", "D.VALUE"});
  GridValue->horizontalHeader()->setFixedHeight(kValueRowHeight);
  GridValue->setRowHidden(0, true);  // the titles stand in the header
  const int widths[] = {19, 21, 174, 100, 100, 100, 100, 100, 100};
  for (int c = 0; c < 9; ++c) GridValue->setColumnWidth(c, widths[c]);
  GridValue->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Each series gets a colour label and an active box laid over the grid's viewport;
  // PlaceGridControls moves them onto columns 0 and 1 of its row.
  for (int i = 0; i < kTesterChartSeries; ++i) {
    auto* label = new QLabel(GridValue->viewport());
    label->setObjectName(QStringLiteral("ColorLabel%1").arg(i + 1));
    label->setAutoFillBackground(true);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(this);
    label->hide();
    ColorLabels[static_cast<std::size_t>(i)] = label;
    auto* box = new QCheckBox(GridValue->viewport());
    box->setObjectName(QStringLiteral("ActiveBox%1").arg(i + 1));
    box->setChecked(true);
    box->hide();
    // Unchecking a box hides that series on this chart only; the tester's chart keeps it.
    connect(box, &QCheckBox::clicked, this, [this, i](bool checked) { ActiveRadioClick(i, checked); });
    ActiveBoxes[static_cast<std::size_t>(i)] = box;
  }

  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Bstop = new QPushButton("Stop", Panel2);
  Bstop->setObjectName("Bstop");
  Bgo = new QPushButton("Go", Panel2);
  Bgo->setObjectName("Bgo");
  // Bgo is the one shown while running: pressing it freezes.
  Bgo->setText("Freeze");
  Bstop->setText("Run");
  Bstop->hide();
  // Both buttons share one handler; BgoClick swaps which of the two is visible, and that
  // visibility is the running state.
  connect(Bgo, &QPushButton::clicked, this, [this] { BgoClick(); });
  connect(Bstop, &QPushButton::clicked, this, [this] { BgoClick(); });
  BufferTimeBar = new QSlider(Qt::Horizontal, Panel2);
  BufferTimeBar->setObjectName("BufferTimeBar");
  BufferTimeShiftBar = new QSlider(Qt::Horizontal, Panel2);
  BufferTimeShiftBar->setObjectName("BufferTimeShiftBar");
  // Both sliders run 0 to 100 and start at 100; moving either turns off the bottom axis automatic
  // limits.
  for (QSlider* bar : {BufferTimeBar, BufferTimeShiftBar}) {
    bar->setRange(0, 100);
    bar->setValue(100);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setTickInterval(10);
    connect(bar, &QSlider::valueChanged, this, [this] { BufferTimeBarChange(); });
  }

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  AxisRadioGroup1 = new QGroupBox(" Axis ", Panel1);
  AxisRadioGroup1->setObjectName("AxisRadioGroup1");
  AxisY = new QRadioButton("Y", AxisRadioGroup1);
  AxisY->setObjectName("AxisRadioGroup1Y");
  AxisX = new QRadioButton("X", AxisRadioGroup1);
  AxisX->setObjectName("AxisRadioGroup1X");
  // Y selects the left axis, the one DefaultGraphClick also resets.
  AxisY->setChecked(true);
  connect(AxisY, &QRadioButton::clicked, this, [this] { AxisRadioGroup1Click(); });
  connect(AxisX, &QRadioButton::clicked, this, [this] { AxisRadioGroup1Click(); });
  AutoMinCheckBox1 = new QCheckBox("Auto", Panel1);
  AutoMinCheckBox1->setObjectName("AutoMinCheckBox1");
  AutoMaxCheckBox1 = new QCheckBox("Auto", Panel1);
  AutoMaxCheckBox1->setObjectName("AutoMaxCheckBox1");
  AutoMinCheckBox1->setChecked(true);
  AutoMaxCheckBox1->setChecked(true);
  connect(AutoMinCheckBox1, &QCheckBox::clicked, this, [this] { AutoMinCheckBox1Click(); });
  connect(AutoMaxCheckBox1, &QCheckBox::clicked, this, [this] { AutoMaxCheckBox1Click(); });
  MinLabel = new QLabel("Minimum:", Panel1);
  MinLabel->setObjectName("MinLabel");
  MaxLabel = new QLabel("Maximum:", Panel1);
  MaxLabel->setObjectName("MaxLabel");
  MinText6 = new QLineEdit("0", Panel1);
  MinText6->setObjectName("MinText6");
  MaxText5 = new QLineEdit("0", Panel1);
  MaxText5->setObjectName("MaxText5");
  // The limit texts are only written by code; a new limit is typed in the dialog opened by the
  // Change buttons.
  MinText6->setReadOnly(true);
  MaxText5->setReadOnly(true);
  ChangeMinButton = new QPushButton("Change", Panel1);
  ChangeMinButton->setObjectName("ChangeMinButton");
  ChangeMaxButton = new QPushButton("Change", Panel1);
  ChangeMaxButton->setObjectName("ChangeMaxButton");
  // A Change button is usable only while its Auto box is unchecked.
  ChangeMinButton->setEnabled(false);
  ChangeMaxButton->setEnabled(false);
  connect(ChangeMinButton, &QPushButton::clicked, this, [this] { ChangeMinButtonClick(); });
  connect(ChangeMaxButton, &QPushButton::clicked, this, [this] { ChangeMaxButtonClick(); });
  TestClose = new QPushButton("&Close", Panel1);
  TestClose->setObjectName("TestClose");
  connect(TestClose, &QPushButton::clicked, this, [this] { CloseButtonClick(); });

  ColorDialog1 = new QColorDialog(this);
  ColorDialog1->setObjectName("ColorDialog1");
  ColorDialog1->setOption(QColorDialog::DontUseNativeDialog);
  // colorSeries_ says what the dialog colours: -1, set by BGcolorButtonClick, means this chart's
  // background only; a series index recolours that series on both charts and repaints the grid
  // labels.
  connect(ColorDialog1, &QColorDialog::colorSelected, this, [this](const QColor& color) {
    if (colorSeries_ < 0) {
      Chart1->chart()->setBackgroundBrush(color);
      return;
    }
    BothCharts(Chart1, [&](LiveChart* c) { c->SetColor(colorSeries_, color); });
    PlaceGridControls();
  });

  // Defaults come first; then each series takes the tester's colour, or the default tester colour
  // when no tester window exists, so both charts match.
  DefaultGraphClick();
  for (int i = 0; i < kTesterChartSeries; ++i)
    Chart1->SetColor(i, TestForm != nullptr ? TestForm->Chart1->Color(i) : TesterSeriesColor(i));
  resize(834, 655);
  // Centred on the screen that holds the window.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

// Running while Bgo (Freeze) is shown; Bstop (Run) is shown while frozen.
bool TGraphForm::Running() const { return !Bgo->isHidden(); }
bool TGraphForm::Normalized() const { return NormalizeScale->isChecked(); }
bool TGraphForm::AutoResetOn() const { return AutoReset->isChecked(); }
ChartAxis TGraphForm::SelectedAxis() const {
  return AxisX->isChecked() ? LiveChart::Axis::Bottom : LiveChart::Axis::Left;
}

// --- Layout --------------------------------------------------------------------

void TGraphForm::LayOut() {
  // Stacks from the bottom up: Panel1 (64 px), Panel2 (40 px), the grid, and the chart filling the
  // rest below the menu. At height 655 with six rows, panelsTop is 551, the grid is 128 px high
  // and starts at 421.
  const int w = width();
  const int menu = MainMenu1->sizeHint().height();
  MainMenu1->setGeometry(0, 0, w, menu);
  const int panel1 = 64, panel2 = 40;
  const int gridHeight = GridValue->rowCount() * kValueRowHeight + 2;
  const int panelsTop = height() - panel1 - panel2;
  const int gridTop = panelsTop - gridHeight - 2;
  Chart1->setGeometry(0, menu, w, gridTop - menu - 2);
  GridValue->setGeometry(0, gridTop, std::min(w, 816), gridHeight);
  Panel2->setGeometry(0, panelsTop, w, panel2);
  Bgo->setGeometry(8, 7, 90, 27);
  Bstop->setGeometry(8, 7, 90, 27);
  // The two sliders split the width left after the buttons: width 834 gives 352 px each.
  const int barWidth = (w - 130) / 2;
  BufferTimeBar->setGeometry(110, 4, barWidth, 32);
  BufferTimeShiftBar->setGeometry(120 + barWidth, 4, barWidth, 32);
  Panel1->setGeometry(0, panelsTop + panel2, w, panel1);
  AxisRadioGroup1->setGeometry(8, 2, 110, 58);
  AxisY->setGeometry(12, 26, 40, 24);
  AxisX->setGeometry(60, 26, 40, 24);
  MinLabel->setGeometry(132, 6, 80, 24);
  MinText6->setGeometry(214, 6, 80, 24);
  AutoMinCheckBox1->setGeometry(302, 6, 70, 24);
  ChangeMinButton->setGeometry(378, 5, 80, 26);
  MaxLabel->setGeometry(132, 34, 80, 24);
  MaxText5->setGeometry(214, 34, 80, 24);
  AutoMaxCheckBox1->setGeometry(302, 34, 70, 24);
  ChangeMaxButton->setGeometry(378, 33, 80, 26);
  TestClose->setGeometry(w - 100, 18, 90, 27);
  PlaceGridControls();
  // A visible cursor is placed again at the same x so it spans the new plot height; x() + 1 undoes
  // the one-pixel offset PlaceCursor applies.
  for (int k = 0; k < 2; ++k) {
    QFrame* line = k == 0 ? CursorLine : CursorLine2;
    if (line->isVisible()) PlaceCursor(line, line->x() + 1);
  }
}

void TGraphForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void TGraphForm::PlaceGridControls() {
  for (int i = 0; i < kTesterChartSeries; ++i) {
    QLabel* label = ColorLabels[static_cast<std::size_t>(i)];
    QCheckBox* box = ActiveBoxes[static_cast<std::size_t>(i)];
    const int row = i + 1;
    // A row counts as named when it holds a series title, as FormShow writes for active series.
    const bool named = row < GridValue->rowCount() && !GridText(GridValue, row, 2).isEmpty();
    // Series with no row in the grid keep their controls hidden.
    if (row >= GridValue->rowCount()) {
      label->hide();
      box->hide();
      continue;
    }
    const QRect cell0 = GridValue->visualRect(GridValue->model()->index(row, 0));
    const QRect cell1 = GridValue->visualRect(GridValue->model()->index(row, 1));
    label->setGeometry(cell0.left(), cell0.top() + 4, GridValue->columnWidth(0), cell0.height() - 8);
    // Unnamed rows get a label painted in the grid's base colour, so it looks empty, and a Tag of
    // -1, which ColorButtonClick ignores.
    const QColor color = named ? Chart1->Color(i) : GridValue->palette().color(QPalette::Base);
    label->setStyleSheet(QStringLiteral("background-color: %1").arg(color.name()));
    label->setProperty("Tag", named ? i : -1);
    label->show();
    box->setGeometry(cell1.left() + 4, cell1.top() + 2, GridValue->columnWidth(1) - 4, cell1.height() - 4);
    box->setVisible(named);
  }
}

// --- Showing and closing ---------------------------------------------------------

void TGraphForm::FormShow() {
  for (int i = 0; i < kTesterChartSeries; ++i) {
    const bool active = TestForm != nullptr && TestForm->Chart1->IsActive(i);
    const QString title = TestForm != nullptr ? TestForm->Chart1->Title(i) : QString();
    Chart1->SetActive(i, active, title);
    if (active) {
      // Row count follows the active series, never below six: series 0 gives 6 rows, series 6
      // gives 8, so row i + 1 exists.
      GridValue->setRowCount(std::max(i, 4) + 2);
      SetGridText(GridValue, i + 1, 2, title);
      ActiveBoxes[static_cast<std::size_t>(i)]->setChecked(true);
    } else if (i + 1 < GridValue->rowCount()) {
      for (int c = 0; c < GridValue->columnCount(); ++c) SetGridText(GridValue, i + 1, c, {});
    }
  }
  // Rows beyond the shown ones keep nothing of an earlier showing.
  for (int r = 1; r < GridValue->rowCount(); ++r)
    if (r - 1 >= kTesterChartSeries || !Chart1->IsActive(r - 1))
      for (int c = 0; c < GridValue->columnCount(); ++c) SetGridText(GridValue, r, c, {});
  // Layout runs after the row count is final; AxisRadioGroup1Click then refreshes the Auto boxes,
  // buttons and limit texts for the selected axis.
  LayOut();
  AxisRadioGroup1Click();
}

void TGraphForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TGraphForm::CloseButtonClick() { close(); }

void TGraphForm::closeEvent(QCloseEvent* event) {
  if (Bgo->isHidden()) BgoClick();  // closing always resumes
  QWidget::closeEvent(event);
}

void TGraphForm::BgoClick() {
  // The new state is the opposite of the current one: shown Bgo (running) becomes hidden,
  // freezing, and the reverse.
  const bool running = !Bgo->isHidden();
  Bgo->setVisible(!running);
  Bstop->setVisible(running);
}

void TGraphForm::BufferTimeBarChange() {
  // A slider change turns off automatic bottom-axis limits on this chart only.
  Chart1->SetAutoMinimum(LiveChart::Axis::Bottom, false);
  Chart1->SetAutoMaximum(LiveChart::Axis::Bottom, false);
}

// --- Axes ------------------------------------------------------------------------

void TGraphForm::AxisRadioGroup1Click() {
  const LiveChart::Axis axis = SelectedAxis();
  // The controls mirror the chart: the Auto boxes take the axis's automatic flags, and each Change
  // button is enabled only when its limit is fixed.
  AutoMinCheckBox1->setChecked(Chart1->AutoMinimum(axis));
  AutoMaxCheckBox1->setChecked(Chart1->AutoMaximum(axis));
  ChangeMinButton->setEnabled(!AutoMinCheckBox1->isChecked());
  ChangeMaxButton->setEnabled(!AutoMaxCheckBox1->isChecked());
  Chart1->Redraw();
  // Limits are shown truncated to integers, as ChangeLimit and ApplyLimit also treat them.
  MaxText5->setText(IntegerText(Chart1->Maximum(axis)));
  MinText6->setText(IntegerText(Chart1->Minimum(axis)));
}

void TGraphForm::AutoMaxCheckBox1Click() {
  const bool on = AutoMaxCheckBox1->isChecked();
  // Both charts get the same automatic flag for the axis selected in this window.
  BothCharts(Chart1, [&](LiveChart* c) { c->SetAutoMaximum(SelectedAxis(), on); });
  ChangeMaxButton->setEnabled(!on);
}

void TGraphForm::AutoMinCheckBox1Click() {
  const bool on = AutoMinCheckBox1->isChecked();
  BothCharts(Chart1, [&](LiveChart* c) { c->SetAutoMinimum(SelectedAxis(), on); });
  ChangeMinButton->setEnabled(!on);
}

void TGraphForm::ChangeMaxButtonClick() { ChangeLimit(true); }
void TGraphForm::ChangeMinButtonClick() { ChangeLimit(false); }

void TGraphForm::ChangeLimit(bool maximum) {
  // With no dialog instance there is nothing to open.
  if (ChangeValueForm == nullptr) return;
  const LiveChart::Axis axis = SelectedAxis();
  const double now = maximum ? Chart1->Maximum(axis) : Chart1->Minimum(axis);
  ChangeValueForm->Edit1->setText(IntegerText(now));
  ChangeValueForm->setWindowTitle(QStringLiteral("%1 %2 Value")
                                      .arg(maximum ? "Maximum" : "Minimum",
                                           axis == LiveChart::Axis::Bottom ? "Bottom" : "Left"));
  // Connections from an earlier opening are dropped first, so one acceptance applies only the
  // limit being changed now.
  ChangeValueForm->disconnect(this);
  connect(ChangeValueForm, &QDialog::accepted, this,
          [this, maximum] { ApplyLimit(maximum, ChangeValueForm->Edit1->text()); });
  ui::ShowModal(ChangeValueForm, this);
}

void TGraphForm::ApplyLimit(bool maximum, const QString& text) {
  // Disconnecting at once means a later use of the dialog cannot apply this limit again.
  ChangeValueForm->disconnect(this);
  bool ok = false;
  // Surrounding spaces are allowed, but only an integer is taken: " 250 " gives 250, while "2.5"
  // or "" fails with a message.
  const int value = text.trimmed().toInt(&ok);
  if (!ok) {
    ui::ShowExceptionBox("'" + ui::FromQString(text) + "' is not a valid integer value");
    return;
  }
  const LiveChart::Axis axis = SelectedAxis();
  // The chart would take a crossed range silently; refuse it as a message.
  if (maximum ? value <= Chart1->Minimum(axis) : value >= Chart1->Maximum(axis)) {
    ui::ShowExceptionBox(maximum ? "Axis maximum must be greater than its minimum"
                                 : "Axis minimum must be less than its maximum");
    return;
  }
  BothCharts(Chart1, [&](LiveChart* c) {
    if (maximum)
      c->SetMaximum(axis, value);
    else
      c->SetMinimum(axis, value);
  });
  (maximum ? MaxText5 : MinText6)->setText(IntegerText(maximum ? Chart1->Maximum(axis) : Chart1->Minimum(axis)));
}

void TGraphForm::DefaultGraphClick() {
  // Back to defaults: Y selected, left axis automatic on both charts, and the bottom axis
  // automatic with a 0 to 100 range.
  AxisY->setChecked(true);
  BothCharts(Chart1, [](LiveChart* c) {
    c->SetAutoMinimum(LiveChart::Axis::Left, true);
    c->SetAutoMaximum(LiveChart::Axis::Left, true);
  });
  AutoMinCheckBox1->setChecked(true);
  AutoMaxCheckBox1->setChecked(true);
  ChangeMinButton->setEnabled(false);
  ChangeMaxButton->setEnabled(false);
  // The limit texts read 0 until AxisRadioGroup1Click writes the chart's limits.
  MinText6->setText("0");
  MaxText5->setText("0");
  BothCharts(Chart1, [](LiveChart* c) {
    c->SetAutoMinimum(LiveChart::Axis::Bottom, true);
    c->SetAutoMaximum(LiveChart::Axis::Bottom, true);
    c->SetMaximum(LiveChart::Axis::Bottom, 100);
    c->SetMinimum(LiveChart::Axis::Bottom, 0);
  });
  Chart1->chart()->zoomReset();
}

void TGraphForm::ResetZoomButtonClick() { Chart1->chart()->zoomReset(); }

void TGraphForm::ResetPointButtonClick() {
  // This chart is always cleared; the tester's chart is also cleared, its time restarted and both
  // of its axes set automatic.
  Chart1->ClearPoints();
  if (TestForm == nullptr) return;
  TestForm->Chart1->ClearPoints();
  TestForm->UpdateChartTime(true);
  for (auto axis : {LiveChart::Axis::Left, LiveChart::Axis::Bottom}) {
    TestForm->Chart1->SetAutoMinimum(axis, true);
    TestForm->Chart1->SetAutoMaximum(axis, true);
  }
}

void TGraphForm::NormalizeScaleClick() {
  // The handler flips the check mark itself, since it is also called directly (the menu lambda
  // undoes Qt's own toggle first).
  NormalizeScale->setChecked(!NormalizeScale->isChecked());
  const bool on = NormalizeScale->isChecked();
  if (on) {
    // Normalised series fit a fixed left axis from -101 to 101 on both charts; only this window's
    // chart and controls are switched off automatic.
    BothCharts(Chart1, [](LiveChart* c) {
      c->SetMinimum(LiveChart::Axis::Left, -101);
      c->SetMaximum(LiveChart::Axis::Left, 101);
    });
    MinText6->setText("-101");
    MaxText5->setText("101");
    Chart1->SetAutoMinimum(LiveChart::Axis::Left, false);
    Chart1->SetAutoMaximum(LiveChart::Axis::Left, false);
    AutoMinCheckBox1->setChecked(false);
    AutoMaxCheckBox1->setChecked(false);
    ChangeMinButton->setEnabled(true);
    ChangeMaxButton->setEnabled(true);
  }
  // No point is added while the series are rescaled.
  const bool wasRunning = !Bgo->isHidden();
  // Hiding Bgo makes Running() false while the tester rescales its series, then the previous state
  // is restored.
  Bgo->setVisible(false);
  if (TestForm != nullptr) TestForm->NormalizeSeries(on);
  Bgo->setVisible(wasRunning);
}

// --- Cursors -------------------------------------------------------------------------

void TGraphForm::SetCursorFollowing(int cursor, bool follow) {
  // At most one cursor follows the mouse: turning one on stops the other. The lines' Tag
  // properties mirror this state.
  following_[static_cast<std::size_t>(cursor)] = follow ? 1 : 0;
  if (follow) following_[static_cast<std::size_t>(1 - cursor)] = 0;
  CursorLine->setProperty("Tag", following_[0]);
  CursorLine2->setProperty("Tag", following_[1]);
}

void TGraphForm::PlaceCursor(QFrame* line, int x) {
  const QRectF plot = Chart1->chart()->plotArea();
  const QPoint top = Chart1->mapFromScene(plot.topLeft());
  const QPoint bottom = Chart1->mapFromScene(plot.bottomLeft());
  // The line is 3 px wide and centred on x, spanning the plot area from top to bottom in view
  // coordinates.
  line->setGeometry(x - 1, top.y(), 3, bottom.y() - top.y());
  line->raise();
}

void TGraphForm::Cursor11Click() {
  Cursor11->setChecked(!Cursor11->isChecked());
  const bool on = Cursor11->isChecked();
  CursorLine->setVisible(on);
  // A new cursor appears 2 px inside the plot's left edge and starts following the mouse.
  if (on) PlaceCursor(CursorLine, Chart1->mapFromScene(Chart1->chart()->plotArea().topLeft()).x() + 2);
  SetCursorFollowing(0, on);
}

void TGraphForm::Cursor21Click() {
  Cursor21->setChecked(!Cursor21->isChecked());
  const bool on = Cursor21->isChecked();
  CursorLine2->setVisible(on);
  if (on) PlaceCursor(CursorLine2, Chart1->mapFromScene(Chart1->chart()->plotArea().topLeft()).x() + 2);
  SetCursorFollowing(1, on);
}

void TGraphForm::CursorLineMouseDown(QFrame* line) {
  const int cursor = line == CursorLine ? 0 : 1;
  // A click on a line toggles whether it follows: one click picks it up, the next sets it down.
  SetCursorFollowing(cursor, following_[static_cast<std::size_t>(cursor)] == 0);
}

int TGraphForm::ChartFindIndex(int series, int mouseX) const {
  // Maps the mouse x to an axis value and hands the free ChartFindIndex only the points inside the
  // bottom axis range, found by binary search over points in ascending x order.
  const auto& points = Chart1->Points(series).Points();
  if (points.empty()) return -1;
  const QRectF plot = Chart1->chart()->plotArea();
  // The plot's vertical centre is used so that only the horizontal position matters.
  const QPointF scene = Chart1->mapToScene(QPoint(mouseX, static_cast<int>(plot.center().y())));
  const double x = Chart1->chart()->mapToValue(scene, Chart1->Line(series)).x();
  const double min = Chart1->Minimum(LiveChart::Axis::Bottom);
  const double max = Chart1->Maximum(LiveChart::Axis::Bottom);
  const auto byX = [](const ChartPoint& p, double v) { return p.x < v; };
  const auto begin = std::lower_bound(points.begin(), points.end(), min, byX);
  const auto end = std::upper_bound(points.begin(), points.end(), max,
                                    [](double v, const ChartPoint& p) { return v < p.x; });
  // No point lies inside the visible range.
  if (begin >= end) return -1;
  // Only the visible points are handed over; their index is offset back.
  std::vector<double> xs;
  xs.reserve(static_cast<std::size_t>(end - begin));
  for (auto it = begin; it != end; ++it) xs.push_back(it->x);
  const int found = ::ChartFindIndex(xs, 0, static_cast<int>(xs.size()) - 1, x, min, max);
  // The index into the visible points is turned back into a series index: if visible points start
  // at 40 and 5 is found, 45 is returned.
  return found < 0 ? -1 : found + static_cast<int>(begin - points.begin());
}

void TGraphForm::ShowCursorValues(int x, bool second) {
  for (int i = 0; i < kTesterChartSeries; ++i) {
    // Inactive series and series without a grid row are skipped.
    if (!Chart1->IsActive(i) || i + 1 >= GridValue->rowCount()) continue;
    const int index = ChartFindIndex(i, x);
    if (index < 0) continue;
    const ChartPoint& p = Chart1->Points(i).Points()[static_cast<std::size_t>(index)];
    const int row = i + 1;
    // The first cursor fills TIME1 and VALUE1, the second TIME2 and VALUE2, each time to three
    // decimals.
    SetGridText(GridValue, row, second ? kTime2 : kTime1, Fixed3(p.x));
    // Eight significant digits: fifteen do not fit the 100-pixel column.
    SetGridText(GridValue, row, second ? kValue2 : kValue1, QString::number(p.y, 'g', 8));
    const auto t1 = CellNumber(GridValue, row, kTime1), t2 = CellNumber(GridValue, row, kTime2);
    const auto v1 = CellNumber(GridValue, row, kValue1), v2 = CellNumber(GridValue, row, kValue2);
    // Differences are second minus first and appear only once both cursors have filled this row.
    if (t1 && t2 && v1 && v2) {
      SetGridText(GridValue, row, kDeltaTime, Fixed3(*t2 - *t1));
      SetGridText(GridValue, row, kDeltaValue, Fixed3(*v2 - *v1));
    }
  }
}

void TGraphForm::Chart1MouseMove(int x) {
  // Only one cursor follows at a time; with none following, mouse moves do nothing.
  QFrame* line = following_[1] ? CursorLine2 : (following_[0] ? CursorLine : nullptr);
  if (line == nullptr) return;
  const QRectF plot = Chart1->chart()->plotArea();
  const int left = Chart1->mapFromScene(plot.topLeft()).x();
  const int right = Chart1->mapFromScene(plot.topRight()).x();
  // Moves outside the plot area leave the cursor where it is.
  if (x < left || x > right) return;
  PlaceCursor(line, x);
  ShowCursorValues(x, line == CursorLine2);
}

// --- Colours, saving, printing ------------------------------------------------------

void TGraphForm::ColorButtonClick(int series) {
  // A negative series comes from an unnamed row's label and opens no dialog.
  if (series < 0) return;
  colorSeries_ = series;
  ColorDialog1->setCurrentColor(Chart1->Color(series));
  ColorDialog1->open();
}

void TGraphForm::ActiveRadioClick(int series, bool checked) {
  // The series keeps its title and changes activity on this chart only.
  Chart1->SetActive(series, checked, Chart1->Title(series));
}

void TGraphForm::BGcolorButtonClick() {
  // -1 tells the colour handler to paint the background instead of a series.
  colorSeries_ = -1;
  ColorDialog1->setCurrentColor(Chart1->chart()->backgroundBrush().color());
  ColorDialog1->open();
}

bool TGraphForm::SaveChart(const std::string& fileName) {
  Chart1->Redraw();
  std::string lower = fileName;
  // The format is chosen from the lower-cased name, so ".EMF" and ".emf" both give an enhanced
  // metafile; any name without ".emf" or ".wmf" is saved as a bitmap grab.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (lower.find(".emf") != std::string::npos)
    buffer.write(metafile::Render(*Chart1, metafile::Kind::Enhanced));
  else if (lower.find(".wmf") != std::string::npos)
    buffer.write(metafile::Render(*Chart1, metafile::Kind::Placeable));
  else
    Chart1->grab().toImage().save(&buffer, "BMP");
  std::string error;
  const QByteArray& bytes = buffer.data();
  // An empty rendering or a failed write reports the file name and any error text, and returns
  // false.
  if (bytes.isEmpty() ||
      !os::WriteWholeFile(fileName, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                          &error)) {
    ui::MessageDlg("The picture could not be saved to " + fileName + (error.empty() ? "" : ": " + error),
                   ui::MsgIcon::Error, ui::Ok);
    return false;
  }
  return true;
}

void TGraphForm::SaveButtonClick() {
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Save;
  request.filter =
      "Widows or OS/2 Bitmap(*.bmp)|*.bmp|Windows Meta File(*.wmf)|*.wmf|Windows Enhanced Meta File(*.emf)|*.emf";
  request.fileName = "graph.emf";
  const std::optional<std::filesystem::path> file = ui::AskFile(request);
  if (file) SaveChart(file->string());
}

void TGraphForm::PrintButtonClick() {
  const std::optional<ui::PrinterList> printers = ui::AskPrinters();
  // Without any printer the dialog is not shown.
  if (!printers || printers->names.empty()) return;
  ui::PrintRequest request;
  request.printers = *printers;
  request.printToFileAllowed = false;
  const std::optional<ui::PrintAnswer> answer = ui::AskPrint(request);
  // A cancelled dialog or an index outside the printer list prints nothing.
  if (!answer || answer->printer < 0 || answer->printer >= static_cast<int>(printers->names.size())) return;
  const std::string& name = printers->names[static_cast<std::size_t>(answer->printer)];
  Chart1->Redraw();
  std::filesystem::path target, partial;
  QPrinter printer(QPrinter::HighResolution);
  // PDF output is written to a ".partial" file beside the chosen one and renamed only after
  // painting succeeds, so the chosen name never holds a half-written file.
  if (name == ui::kPdfOutputName) {
    const auto path = ui::AskSaveFile("Print to PDF", "PDF File (*.pdf)|*.pdf|All files|*.*", "pdf");
    if (!path) return;
    target = *path;
    partial = target;
    partial += ".partial";
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(partial.string()));
  } else {
    printer.setPrinterName(ui::ToQString(name));
  }
  printer.setPageOrientation(QPageLayout::Landscape);
  bool printed = false;
  {
    QPainter painter;
    if (painter.begin(&printer)) {
      // The chart is scaled to the page's printable area in device pixels, in landscape.
      const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
      Chart1->render(&painter, QRectF(0, 0, page.width(), page.height()));
      printed = painter.end();
    }
  }
  std::error_code error;
  // The rename only applies to PDF output; a failed print or rename falls through to removing the
  // partial file and reporting.
  if (printed && !target.empty()) std::filesystem::rename(partial, target, error);
  if (printed && !error) return;
  if (!partial.empty()) std::filesystem::remove(partial, error);
  ui::MessageDlg("The chart could not be printed.", ui::MsgIcon::Error, ui::Ok);
}

// --- Events --------------------------------------------------------------------------

bool TGraphForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Chart1->viewport() && event->type() == QEvent::MouseMove) {
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    // Viewport coordinates are mapped to Chart1's, where the cursor lines are placed.
    Chart1MouseMove(Chart1->viewport()->mapTo(Chart1, at).x());
  } else if ((watched == CursorLine || watched == CursorLine2) && event->type() == QEvent::MouseButtonPress) {
    CursorLineMouseDown(static_cast<QFrame*>(watched));
    // The press is consumed so it does not reach the chart under the line.
    return true;
  } else if (event->type() == QEvent::MouseButtonRelease) {
    for (int i = 0; i < kTesterChartSeries; ++i)
      if (watched == ColorLabels[static_cast<std::size_t>(i)]) {
        ColorButtonClick(ColorLabels[static_cast<std::size_t>(i)]->property("Tag").toInt());
        return true;
      }
  }
  // Everything else, including the viewport's mouse moves, goes on to normal handling.
  return QWidget::eventFilter(watched, event);
}
