/*
 * Runs the tester window, where items picked from the item grids are bound to slots whose live
 * values are shown in the value grid, drawn on the chart and optionally recorded to a CSV file.
 * Clicking a row in Test1Grid toggles its slot through Slots, and both item grids repaint from
 * Slots through TesterGridDelegate. Values arrive through ShowSlotValue from any thread, are
 * handed to the UI thread and go on to the grid cell, to Chart1 (and the GraphForm chart when that
 * window exists) and to recorder_. Window activation asks the engine for the item list or for live
 * values, and deactivation or closing ends those requests. Geometry is not held by layouts:
 * FormResize places every widget, and it runs on show, on resize and after any change of grid
 * widths.
 */
#include "diagnostics/tester/tester_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTime>
#include <algorithm>
#include <ctime>
#include <string>

#include "core/can/front_end.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/main_globals.h"
#include "core/engine/window_requests.h"
#include "diagnostics/tester/graph_form.h"
#include "diagnostics/tester/live_chart.h"
#include "diagnostics/tester/tester_advanced.h"
#include "diagnostics/tester/tester_hooks.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/form_timer.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/ui_handoff.h"

// One hook set, built on the first call and shared by every caller; each hook is tested before
// use, so a hook that was never set is simply skipped.
TesterHooks& TesterWindowHooks() {
  static TesterHooks hooks;
  return hooks;
}

namespace {

// Row height of both item grids, used as default and minimum so rows cannot shrink below it.
constexpr int kItemRowHeight = 18;
// Row count of the value grid, including its title row 0.
constexpr int kValueGridRows = 6;
// Height of the bottom button panel; FormResize lays everything else out above it.
constexpr int kPanelHeight = 41;
constexpr int kButtonWidth = 75;
// Height of the strip above the button panel that holds the recording label and progress bar.
constexpr int kStripHeight = 22;
// Fill of item rows that hold a slot; it takes precedence over the hover colour below.
const QColor kSlotRowColor(255, 145, 91);
const QColor kHoverRowColor(251, 188, 142);

// Milliseconds since midnight; this is the clock handed to the recorder and used for the chart's
// time origin, so it wraps to 0 at midnight.
double NowMsOfDay() {
  const QTime now = QTime::currentTime();
  return MsOfDay(now.hour(), now.minute(), now.second(), now.msec());
}

// The first character of the system decimal point, or '.' when the locale gives none; recorded
// numbers use it so the CSV opens with the local convention.
char LocaleDecimalSeparator() {
  const QString point = QLocale::system().decimalPoint();
  return point.isEmpty() ? '.' : ui::FromQString(point.left(1)).front();
}

// ctime_r writes a line ending in a newline into the buffer (26 bytes are enough, 64 are given);
// on failure a lone newline keeps the header line break.
std::string CtimeNow() {
  const std::time_t now = std::time(nullptr);
  char text[64] = {};
  if (ctime_r(&now, text) == nullptr) return "\n";
  return text;
}

// Parent owns the button; the object name lets it be found by name.
QPushButton* NamedButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(ui::ToQString(text), parent);
  button->setObjectName(name);
  return button;
}

// Starts with two rows: row 0 is the title row and row 1 the first item. Mouse tracking on the
// viewport makes MouseMove arrive without a pressed button, which the hover highlight in
// eventFilter needs.
QTableWidget* ItemGrid(QWidget* parent, const char* name, int columns) {
  auto* grid = new QTableWidget(2, columns, parent);
  grid->setObjectName(name);
  grid->horizontalHeader()->hide();
  grid->verticalHeader()->hide();
  grid->verticalHeader()->setDefaultSectionSize(kItemRowHeight);
  grid->verticalHeader()->setMinimumSectionSize(kItemRowHeight);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setMouseTracking(true);
  grid->viewport()->setMouseTracking(true);
  return grid;
}

// The live-value grid's columns have fixed widths: a value too wide for its
// cell is drawn in a smaller font rather than cut ("1000 rpm", not "10...").
class FittingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Starts from the size QFontInfo reports, which is real even for a font set in pixels, and steps
  // down 0.5 pt until the text fits or the size reaches 5. Example: a 9 pt text 70 px wide in a
  // cell with 62 px of room is tried at 8.5, 8.0 and so on until its width is 62 or less.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem fitted(option);
    const QString text = index.data(Qt::DisplayRole).toString();
    const int room = option.rect.width() - 8;  // the style's text margins
    QFont font = fitted.font;
    for (qreal size = QFontInfo(font).pointSizeF(); size > 5 && QFontMetrics(font).horizontalAdvance(text) > room;) {
      size -= 0.5;
      font.setPointSizeF(size);
    }
    fitted.font = font;
    // The metrics are replaced too, so the style measures and elides with the smaller font rather
    // than the original one.
    fitted.fontMetrics = QFontMetrics(font);
    QStyledItemDelegate::paint(painter, fitted, index);
  }
};

}  // namespace

// The item grids: rows held by a slot and the row under the mouse are
// coloured; a selection never shows.
class TesterGridDelegate : public QStyledItemDelegate {
 public:
  // The grid is the Qt parent and owns the delegate; kind selects which Slots entries colour the
  // rows.
  TesterGridDelegate(TTestForm* form, QTableWidget* grid, TesterSlotKind kind)
      : QStyledItemDelegate(grid), form_(form), grid_(grid), kind_(kind) {}

  // Fill precedence: title row 0 in button colour, then a row bound to a slot, then the hover row.
  // The base paint is never called, so no selection or focus frame is drawn and the text sits 2 px
  // from the top left.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    QColor fill = grid_->palette().color(QPalette::Base);
    // Hover rows are indexed 1 for PdoGrid and 0 for Test1Grid, the same split OMouseMove uses for
    // hoverRow_.
    if (row == 0)
      fill = grid_->palette().color(QPalette::Button);
    else if (form_->Slots.FindSlot(kind_, row) >= 0)
      fill = kSlotRowColor;
    else if (form_->HoverRow(kind_ == TesterSlotKind::PdoItem ? 1 : 0) == row)
      fill = kHoverRowColor;
    painter->fillRect(option.rect, fill);
    // Text is drawn in the disabled colour while the grid is disabled, so a list that cannot be
    // clicked looks greyed.
    painter->setPen(grid_->palette().color(grid_->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                           QPalette::Text));
    painter->drawText(option.rect.adjusted(2, 2, -1, 0), Qt::AlignLeft | Qt::AlignTop,
                      index.data(Qt::DisplayRole).toString());
  }

 private:
  TTestForm* form_;
  QTableWidget* grid_;
  TesterSlotKind kind_;
};

// Builds every widget by hand, clears the slots in mode 2 and starts the chart clock at 0. It
// registers itself as the tester port only at the end, so engine calls never reach a half-built
// form.
TTestForm::TTestForm(QWidget* parent)
    : QWidget(parent, Qt::Window), recorder_(std::make_unique<TesterRecorder>(NowMsOfDay)) {
  setObjectName("TestForm");
  setWindowTitle("KOVO Corvan - Tester -");

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  BLoadXml = MainMenu1->addAction("Load Xml");
  BLoadXml->setObjectName("BLoadXml");
  // Hidden but connected; BloadxmlClick runs only if the action is shown elsewhere.
  BLoadXml->setVisible(false);
  ErrorFrames1 = MainMenu1->addAction(" ErrorFrames");
  ErrorFrames1->setObjectName("ErrorFrames1");
  connect(BLoadXml, &QAction::triggered, this, [this] { BloadxmlClick(); });
  connect(ErrorFrames1, &QAction::triggered, this, [this] { ErrorFrames1Click(); });

  Test1Grid = ItemGrid(this, "Test1Grid", 2);
  Test1Grid->setColumnHidden(1, true);  // the list index of each row
  Test1Grid->setColumnWidth(0, 168);
  Test1Grid->setItemDelegate(new TesterGridDelegate(this, Test1Grid, TesterSlotKind::TesterItem));
  Test1Grid->setEnabled(false);
  PdoGrid = ItemGrid(this, "PdoGrid", 1);
  PdoGrid->setItemDelegate(new TesterGridDelegate(this, PdoGrid, TesterSlotKind::PdoItem));
  PdoGrid->setVisible(false);
  // Each viewport's filter feeds hover tracking; a clicked cell reaches GridSelectCell with its
  // column before its row.
  for (QTableWidget* grid : {Test1Grid, PdoGrid}) {
    grid->viewport()->installEventFilter(this);
    connect(grid, &QTableWidget::cellClicked, this, [this, grid](int row, int column) {
      GridSelectCell(grid, column, row);
    });
  }
  SetCell(Test1Grid, 0, 0, "     " + ShownLanguageText(TxtTestName));
  // Index 0 belongs to Test1Grid and any other index to PdoGrid. The ">>" label sits on the
  // viewport over the title row, and its mouse release reaches CheckBoxGridClick through
  // eventFilter.
  for (std::size_t k = 0; k < gridLabels_.size(); ++k) {
    QTableWidget* grid = k == 0 ? Test1Grid : PdoGrid;
    auto* label = new QLabel(">>", grid->viewport());
    label->setObjectName(k == 0 ? "Test1GridLabel" : "PdoGridLabel");
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSize(10);
    label->setFont(bold);
    label->setCursor(Qt::PointingHandCursor);
    label->adjustSize();
    label->move(1, 1);
    label->installEventFilter(this);
    label->raise();
    gridLabels_[k] = label;
  }

  // Six columns form three name/value pairs; SlotCellOf maps a slot to its row and pair. Row 0 is
  // the title row, painted in button colour below.
  Test2Grid = new QTableWidget(kValueGridRows, 6, this);
  Test2Grid->setObjectName("Test2Grid");
  Test2Grid->horizontalHeader()->hide();
  Test2Grid->verticalHeader()->hide();
  Test2Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Test2Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Test2Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Test2Grid->setSelectionMode(QAbstractItemView::NoSelection);
  Test2Grid->setFocusPolicy(Qt::NoFocus);
  Test2Grid->setItemDelegate(new FittingDelegate(Test2Grid));
  for (int c = 0; c < 6; ++c) {
    auto* title = new QTableWidgetItem();
    title->setBackground(palette().color(QPalette::Button));
    Test2Grid->setItem(0, c, title);
  }

  Chart1 = new LiveChart(this);
  Chart1->setObjectName("Chart1");

  PanelChk = new QWidget(this);
  PanelChk->setObjectName("PanelChk");
  // The caption and AlSecLabel share the bold font set here.
  AlarmCaption = new QLabel("ALARM:", PanelChk);
  AlarmCaption->setObjectName("PanelChkCaption");
  QFont bold = AlarmCaption->font();
  bold.setBold(true);
  AlarmCaption->setFont(bold);
  AlSecLabel = new QLabel(PanelChk);
  AlSecLabel->setObjectName("AlSecLabel");
  AlSecLabel->setFont(bold);

  RecLabelCtl = new QLabel(this);
  RecLabelCtl->setObjectName("RecLabel");
  RecLabelCtl->setAlignment(Qt::AlignCenter);
  ProgressRecTestCtl = new QProgressBar(this);
  ProgressRecTestCtl->setObjectName("ProgressRecTest");
  // The stop timer advances the bar by 1 each tick, so 100 ticks span the maximum recording time.
  ProgressRecTestCtl->setRange(0, 100);
  ProgressRecTestCtl->setValue(0);
  ProgressRecTestCtl->setTextVisible(false);
  ProgressRecTestCtl->setVisible(false);
  // Hidden and read-only; it receives the item descriptions from the DescribeItem hook while the
  // alarm table is open.
  DBMemoTester = new QPlainTextEdit(this);
  DBMemoTester->setObjectName("DBMemoTester");
  DBMemoTester->setReadOnly(true);
  DBMemoTester->setVisible(false);

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  TestPrn = NamedButton(Panel1, "TestPrn", "&Print");
  TestPrn->setEnabled(false);
  StartRecordButton = NamedButton(Panel1, "StartRecordButton", "Start Rec.");
  StopRecordButton = NamedButton(Panel1, "StopRecordButton", "Stop Rec.");
  StopRecordButton->setEnabled(false);
  Button1 = NamedButton(Panel1, "Button1", "&Advanced");
  EnlargeButton = NamedButton(Panel1, "EnlargeButton", "Enlarge");
  EnlargeButton->setEnabled(false);
  ResetGraph = NamedButton(Panel1, "ResetGraph", "Reset");
  TestClose = NamedButton(Panel1, "TestClose", "&Close");
  connect(TestPrn, &QPushButton::clicked, this, [this] { SDDSClick(); });
  connect(StartRecordButton, &QPushButton::clicked, this, [this] { StartRecordButtonClick(); });
  connect(StopRecordButton, &QPushButton::clicked, this, [this] { StopRecordButtonClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(EnlargeButton, &QPushButton::clicked, this, [this] { EnlargeButtonClick(); });
  connect(ResetGraph, &QPushButton::clicked, this, [this] { ResetGraphClick(); });
  connect(TestClose, &QPushButton::clicked, this, [this] { TestCloseClick(); });

  // Starts disabled at 1000 ms; StartRecordButtonClick sets the real interval from the maximum
  // recording time.
  TimerStopData = new FormTimer(this, "TimerStopData", 1000, false);
  connect(TimerStopData, &QTimer::timeout, this, [this] { TimerStopDataTimer(); });

  setProperty("HelpContext", 16);
  DBMemoTester->setProperty("HelpContext", 24);
  resize(792, 611);
  // Centres the window on the screen's available area, if the widget has a screen yet.
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  ClearTesterSlots(2);
  UpdateChartTime(true);
  ports::SetTesterPort(this);
}

// The port is cleared first, so no engine call reaches a form that is being destroyed.
TTestForm::~TTestForm() {
  ports::SetTesterPort(nullptr);
  // Rows still buffered when the program ends are written.
  if (Recording() || recorder_->File().IsOpen()) recorder_->Stop();
}

// The flag is atomic, so this can be read whichever thread set it.
bool TTestForm::Recording() const { return recorder_->TesterRecording.load() != 0; }

// Cells start without items, so one is created on first write and the grid takes ownership of it.
void TTestForm::SetCell(QTableWidget* grid, int row, int column, const std::string& text) {
  QTableWidgetItem* item = grid->item(row, column);
  if (item == nullptr) {
    item = new QTableWidgetItem();
    grid->setItem(row, column, item);
  }
  item->setText(ui::ToQString(text));
}

// --- Slots -----------------------------------------------------------------

void TTestForm::ClearTesterSlots(std::uint8_t mode) { Slots.ClearTesterSlots(mode, *this); }

// Leaves only the title row and an empty row 1; rowItems_ keeps its -1 placeholder for row 0, so
// rowItems_[row] lines up with grid rows.
void TTestForm::ResetItemList() {
  ClearTesterSlots(0);
  Test1Grid->setRowCount(2);
  SetCell(Test1Grid, 1, 0, {});
  SetCell(Test1Grid, 1, 1, {});
  rowItems_.assign(1, -1);
  Test1Grid->setEnabled(false);
}

// Both viewports are repainted because the row colours come from Slots in TesterGridDelegate, not
// from the items themselves.
void TTestForm::ToggleTesterSlot(TesterSlotKind kind, std::int32_t row, const std::string& name) {
  Slots.ToggleTesterSlot(kind, row, name, SdoSession.load() != 0, *this);
  Test1Grid->viewport()->update();
  PdoGrid->viewport()->update();
}

// The chart series takes the item's name; the GraphForm chart mirrors it when that window exists.
void TTestForm::ShowSlotAssignment(int slot, const std::string& name, bool active) {
  const SlotCell cell = SlotCellOf(slot, Test2Grid->rowCount());
  SetCell(Test2Grid, cell.row, cell.nameColumn, name);
  SetCell(Test2Grid, cell.row, cell.valueColumn, {});
  Chart1->SetActive(slot, active, ui::ToQString(name));
  if (GraphForm) GraphForm->Chart1->SetActive(slot, active, ui::ToQString(name));
}

void TTestForm::EmptySlot(int slot) {
  const SlotCell cell = SlotCellOf(slot, Test2Grid->rowCount());
  SetCell(Test2Grid, cell.row, cell.nameColumn, {});
  SetCell(Test2Grid, cell.row, cell.valueColumn, {});
  Chart1->SetActive(slot, false, {});
  if (GraphForm) GraphForm->Chart1->SetActive(slot, false, {});
}

void TTestForm::DivideSeries(int slot, double divisor) {
  Chart1->DivideSeries(slot, divisor);
  if (GraphForm) GraphForm->Chart1->DivideSeries(slot, divisor);
}

// The flag is ignored; the Enlarge button follows whether any chart series is active.
void TTestForm::SeriesInUse(bool) { IsSeriesActive(); }

void TTestForm::IsSeriesActive() { EnlargeButton->setEnabled(Chart1->AnyActive()); }

// One row per slot, in slot order, holding the name and value texts; a cell without an item gives
// an empty string.
std::vector<std::array<std::string, 2>> TTestForm::PrintRows() const {
  std::vector<std::array<std::string, 2>> rows;
  for (int slot = 0; slot < kTesterSlotCount; ++slot) {
    const SlotCell cell = SlotCellOf(slot, Test2Grid->rowCount());
    const auto text = [&](int column) {
      const QTableWidgetItem* item = Test2Grid->item(cell.row, column);
      return item ? ui::FromQString(item->text()) : std::string();
    };
    rows.push_back({text(cell.nameColumn), text(cell.valueColumn)});
  }
  return rows;
}

// --- Engine port -------------------------------------------------------------

std::optional<std::int32_t> TTestForm::GetSlotItem(int slot) {
  // Uses the low byte of the capability word and the row-to-list-index map built in
  // FillTesterItemList to find the list entry of a slot; it gives nothing when the slot has no
  // item.
  return SlotItemIndex(Slots, slot, static_cast<std::uint8_t>(CapabilityWord.load() & 0xFF), rowItems_,
                       TesterList.size());
}

// TesterItemRows filters the list by hidden flag, item count, SDO session and capabilities; each
// shown row keeps its list index in hidden column 1 and in rowItems_. Column 0 only widens, to the
// longest name plus 20 px, and never narrows.
void TTestForm::FillTesterItemList() {
  std::vector<TesterListEntry> entries;
  entries.reserve(TesterList.size());
  for (const ParameterRecord& record : TesterList) entries.push_back({record.Name, record.Hidden != 0});
  const auto rows = TesterItemRows(entries, TesterItemCount, SdoSession.load() != 0,
                                   static_cast<std::uint8_t>(CapabilityWord.load() & 0xFF));
  Test1Grid->setRowCount(static_cast<int>(rows.size()) + 1);
  SetCell(Test1Grid, 0, 0, "     " + ShownLanguageText(TxtTestName));
  // Reset to the title-row placeholder before the pushes, so rowItems_[r] is the list index of
  // grid row r.
  rowItems_.assign(1, -1);
  const QFontMetrics metrics(Test1Grid->font());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    SetCell(Test1Grid, row, 0, rows[i].name);
    SetCell(Test1Grid, row, 1, std::to_string(rows[i].listIndex));
    rowItems_.push_back(rows[i].listIndex);
    const int wanted = metrics.horizontalAdvance(ui::ToQString(rows[i].name)) + 20;
    if (Test1Grid->columnWidth(0) < wanted) Test1Grid->setColumnWidth(0, wanted);
  }
  EnableLiveValues(true);
  FormResize();
}

void TTestForm::RecLabel(const std::string& text, bool visible) {
  RecLabelCtl->setText(ui::ToQString(text));
  RecLabelCtl->setVisible(visible);
}

// A maximum of 0 or less keeps the bar's current maximum.
void TTestForm::ProgressRecTest(int position, int maximum, bool visible) {
  if (maximum > 0) ProgressRecTestCtl->setMaximum(maximum);
  ProgressRecTestCtl->setValue(position);
  ProgressRecTestCtl->setVisible(visible);
}

void TTestForm::EnableLiveValues(bool enabled) {
  // A recording keeps them disabled: a slot assigned now would not be recorded.
  const bool on = enabled && !Recording();
  Test1Grid->setEnabled(on);
  TestPrn->setEnabled(on);
}

// The error-frame slot is refreshed on every call, whatever slot is asked. It shows the change in
// the counter since the last reading, and the reading is then stored for the next delta.
void TTestForm::UpdateTesterSlot(int slot) {
  const std::int32_t errorSlot = Slots.ErrorFrameSlot;
  if (errorSlot >= 0 && Slots.KindOf(errorSlot) == TesterSlotKind::ErrorFrames) {
    const std::uint32_t counter = CanFrontEnd::ErrorFrameCounter(2);
    const std::uint32_t delta = ErrorFrameDelta(counter, LastErrorFrameCount);
    ShowSlotValueHere(errorSlot, std::to_string(delta), static_cast<double>(delta));
    LastErrorFrameCount = counter;
  }
  // A slot without a list item shows nothing new.
  const std::optional<std::int32_t> item = GetSlotItem(slot);
  if (!item) return;
  const ParameterRecord& record = TesterList[static_cast<std::size_t>(*item)];
  ShowSlotValueHere(slot, record.ValueText, SlotNumber(record.NumberText));
}

// --- Values ------------------------------------------------------------------

void TTestForm::ShowSlotValue(int slot, const std::string& text, double value) {
  // Callable from any thread: off the UI thread the text is captured by value and posted, and the
  // QPointer drops the call if the form is gone by the time it runs.
  if (ui::OnUiThread()) {
    ShowSlotValueHere(slot, text, value);
    return;
  }
  ui::PostToUi([form = QPointer<TTestForm>(this), slot, text, value] {
    if (form) form->ShowSlotValueHere(slot, text, value);
  });
}

// Order matters: the cell is written first, then the chart and finally the recorder, whose answer
// may stop the recording in the middle of this call.
void TTestForm::ShowSlotValueHere(int slot, const std::string& text, std::optional<double> value) {
  if (slot < 0 || slot >= kTesterSlotCount) return;
  // A value handed over before its slot was freed shows nowhere.
  if (Slots.KindOf(slot) == TesterSlotKind::Free) return;
  const SlotCell cell = SlotCellOf(slot, Test2Grid->rowCount());
  SetCell(Test2Grid, cell.row, cell.valueColumn, text);
  // A number text that does not read is shown, but neither drawn nor recorded.
  if (!value) return;
  AddPointToChart(slot, static_cast<float>(*value));
  switch (recorder_->RecordSample(slot, *value)) {
    case TesterRecorder::SampleResult::None: break;
    case TesterRecorder::SampleResult::StopNow: StopRecordButtonClick(); break;
    case TesterRecorder::SampleResult::WriteFailed:
      StopRecordingWithMessage("The recording could not be written to its file; it has been stopped.");
      break;
  }
}

// With restart the origin becomes now and the elapsed time 0. Otherwise the elapsed time is
// measured from the origin, for example origin 1000 ms and now 3500 ms give 2500 ms.
void TTestForm::UpdateChartTime(bool restart) {
  const double now = NowMsOfDay();
  if (restart) {
    chartOrigin_ = now;
    ChartElapsedMs = 0;
    return;
  }
  ChartElapsedMs = static_cast<std::uint32_t>(ElapsedMsOfDay(now, chartOrigin_));
}

// Example: 500 ms after midnight with 2000 ms elapsed gives an origin of -1500, moved to 86398499
// in the day before.
void TTestForm::SetChartElapsed(std::uint32_t elapsedMs) {
  chartOrigin_ = NowMsOfDay() - elapsedMs;
  // Before midnight: the origin lies in the day before, as ElapsedMsOfDay counts it.
  if (chartOrigin_ < 0) chartOrigin_ += 86399999.0;
  ChartElapsedMs = elapsedMs;
}

// A point is added only when no graph window exists or that graph is running. Even while it is
// paused, the graph's bottom window follows the scroll bars.
void TTestForm::AddPointToChart(int slot, float value) {
  TGraphForm* graph = GraphForm;
  if (graph == nullptr || graph->Running()) {
    if (graph && graph->AutoResetOn() &&
        ChartElapsedMs / 1000 >= static_cast<std::uint32_t>(std::max(0.0, graph->Chart1->Maximum(LiveChart::Axis::Bottom))))
      graph->ResetPointButtonClick();
    UpdateChartTime(false);
    if (graph && graph->Normalized()) value = Slots.NormalizeValue(slot, value, *this);
    // The x value is the elapsed time in seconds, the same on both charts.
    const double x = ChartElapsedMs * 0.001;
    Chart1->AddPoint(slot, x, value);
    if (graph) graph->Chart1->AddPoint(slot, x, value);
  }
  if (graph == nullptr) return;
  const TimeWindow window =
      VisibleTimeWindow(ChartElapsedMs * 0.001, graph->BufferTimeShiftBar->value(), graph->BufferTimeBar->value());
  graph->Chart1->FollowBottomWindow(window.start, window.end);
}

void TTestForm::NormalizeSeries(bool on) { Slots.NormalizeSeries(on, *this); }

// --- Handlers ------------------------------------------------------------------

void TTestForm::FormActivate() {
  // The ErrorFrames menu entry shows only when the adapter was opened with error frames on.
  ErrorFrames1->setVisible(CanFrontEnd::AdapterArgs.errorFrames != 0);
  if (const auto& texts = TesterWindowHooks().SetTextsTestForm) texts(this);
  // Coming back from the save dialog that started it, the recording still shows.
  if (Recording()) RecLabelCtl->setText(ui::ToQString(ShownLanguageText(TxtRecordingData)));
  if (AlarmTableOpen != 0) {
    if (const auto& describe = TesterWindowHooks().DescribeItem) DBMemoTester->setPlainText(ui::ToQString(describe({})));
  }
  if (ControllerConnected.load() != 0) {
    // While the item list is not loaded, any other running operation is cancelled and the list
    // read is requested. The progress strip is shown only when nothing else was running or the
    // read was already under way.
    if (TesterLoaded.load() == 0) {
      const OperationCode current = CurrentOperation.load();
      if (current != Op::ReadTesterList) CancellaTester();
      if (current == Op::None || current == Op::ReadTesterList) {
        RecLabelCtl->setVisible(true);
        ProgressRecTestCtl->setValue(0);
        ProgressRecTestCtl->setVisible(true);
      }
      AskOperation(Op::ReadTesterList);
    } else {
      const OperationCode current = CurrentOperation.load();
      // Live values are enabled at once only when the engine is idle or already serving them;
      // otherwise they wait for the requested operation.
      if (current == Op::None || current == Op::TesterLiveValues) EnableLiveValues(true);
      AskOperation(Op::TesterLiveValues);
    }
  }
  // A running recording keeps its buttons.
  StartRecordButton->setEnabled(!Recording());
  StopRecordButton->setEnabled(Recording());
  FormResize();
}

// Stops the live values and withdraws a list read that has not started, then disables the item
// grid and print button until the next activation.
void TTestForm::FormDeactivate() {
  EndOperation(Op::TesterLiveValues);
  WithdrawRequest(Op::ReadTesterList);
  Test1Grid->setEnabled(false);
  TestPrn->setEnabled(false);
  if (AlarmTableOpen != 0) {
    if (const auto& describe = TesterWindowHooks().DescribeItem) describe({});
  }
}

// The window is never narrower than the main window's width when that hook is set.
void TTestForm::FormResize() {
  int width = this->width();
  if (const auto& mainWidth = TesterWindowHooks().MainWindowWidth) {
    const int least = mainWidth();
    if (least > width) {
      resize(least, height());
      width = least;
    }
  }
  const int menu = MainMenu1->sizeHint().height();
  MainMenu1->setGeometry(0, 0, width, menu);
  const int bottom = height() - kPanelHeight;
  Panel1->setGeometry(0, bottom, width, kPanelHeight);
  // 525 is seven 75 px buttons, and the remaining width is split into eight gaps. Example: width
  // 792 gives g = 33, so button 0 is at x = 33 and button 6 at 681.
  const int g = (width - 525) / 8;
  const std::array<QPushButton*, 7> buttons = {TestPrn,       StartRecordButton, StopRecordButton, Button1,
                                               EnlargeButton, ResetGraph,        TestClose};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const int n = static_cast<int>(i);
    buttons[i]->setGeometry((n + 1) * g + n * 75, 8, kButtonWidth, 25);
  }

  const int top = menu + 2;
  // The list is as wide as its column plus any visible scroll bar, but never more than half the
  // window.
  Test1Grid->setGeometry(0, top, std::min(Test1Grid->columnWidth(0) + 4 + (Test1Grid->verticalScrollBar()->isVisible() ? Test1Grid->verticalScrollBar()->width() : 0), width / 2),
                         bottom - top);
  int left = Test1Grid->geometry().right() + 3;
  if (!PdoGrid->isHidden()) {
    // As wide as its column: the PDO and variable names ("Pdo Name.Variable").
    const int bar = PdoGrid->verticalScrollBar()->isVisible() ? PdoGrid->verticalScrollBar()->width() : 0;
    PdoGrid->setGeometry(left, top, std::min(PdoGrid->columnWidth(0) + 4 + bar, width / 3), bottom - top);
    left = PdoGrid->geometry().right() + 3;
  }
  const int right = width - 2;
  PanelChk->setGeometry(left, top, right - left, 24);
  AlarmCaption->setGeometry(4, 2, AlarmCaption->sizeHint().width(), 20);
  AlSecLabel->setGeometry(AlarmCaption->geometry().right() + 8, 2, PanelChk->width() - AlarmCaption->width() - 16, 20);
  const int gridTop = top + 26;
  // Six 20 px rows plus 2 px of frame, that is 122 px.
  const int gridHeight = kValueGridRows * 20 + 2;
  Test2Grid->setGeometry(left, gridTop, right - left, gridHeight);
  for (int r = 0; r < kValueGridRows; ++r) Test2Grid->setRowHeight(r, 20);
  const int inner = Test2Grid->viewport()->width();
  // Name columns take 23% and value columns 10% of the viewport, 99% for the three pairs; at 500
  // px they are 115 and 50 px.
  for (int c = 0; c < 6; ++c) Test2Grid->setColumnWidth(c, inner * (c % 2 == 0 ? 23 : 10) / 100);
  const int stripTop = bottom - kStripHeight;
  const int chartTop = gridTop + gridHeight + 2;
  Chart1->setGeometry(left, chartTop, right - left, stripTop - chartTop - 2);
  const int half = (right - left) / 2;
  RecLabelCtl->setGeometry(left, stripTop, half, kStripHeight - 2);
  ProgressRecTestCtl->setGeometry(left + half + 4, stripTop + 3, right - left - half - 8, kStripHeight - 8);
  // Kept 1x1 and hidden at the chart's corner.
  DBMemoTester->setGeometry(left, chartTop, 1, 1);
}

// PdoGrid clicks go only to the PdoGridSelect hook. In Test1Grid the title row and a disabled grid
// are ignored, and live values are asked for before the slot is toggled.
void TTestForm::GridSelectCell(QTableWidget* grid, int column, int row) {
  if (grid == PdoGrid) {
    if (const auto& select = TesterWindowHooks().PdoGridSelect) select(column, row);
    return;
  }
  if (grid != Test1Grid || !Test1Grid->isEnabled() || row <= 0) return;
  AskOperation(Op::TesterLiveValues);
  const QTableWidgetItem* item = Test1Grid->item(row, 0);
  const std::string name = item ? ui::FromQString(item->text()) : std::string();
  ToggleTesterSlot(TesterSlotKind::TesterItem, row, name);
  Test1Grid->clearSelection();
  if (AlarmTableOpen != 0) {
    if (const auto& describe = TesterWindowHooks().DescribeItem) DBMemoTester->setPlainText(ui::ToQString(describe(name)));
  }
}

// The label text holds the state. ">>" collapses column 0 to the label's width without a scroll
// bar; "<<" restores it to its contents, at least 140 px.
void TTestForm::CheckBoxGridClick(QLabel* label) {
  QTableWidget* grid = label == gridLabels_[0] ? Test1Grid : PdoGrid;
  if (label->text() == ">>") {
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setColumnWidth(0, label->width() + 2);
    label->setText("<<");
  } else {
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid->resizeColumnToContents(0);
    grid->setColumnWidth(0, std::max(140, grid->columnWidth(0)));
    label->setText(">>");
  }
  FormResize();
}

// Repaints only when the hover row changes; row 0 means no hover, because the delegate paints row
// 0 as the title row first.
void TTestForm::OMouseMove(QTableWidget* grid, int row) {
  const std::size_t k = grid == PdoGrid ? 1 : 0;
  if (hoverRow_[k] == row) return;
  hoverRow_[k] = row;
  grid->viewport()->update();
}

// A label's mouse release is consumed. Viewport moves and leaves are passed on after updating the
// hover row, and rowAt's -1 below the last row counts as 0.
bool TTestForm::eventFilter(QObject* watched, QEvent* event) {
  for (std::size_t k = 0; k < gridLabels_.size(); ++k)
    if (watched == gridLabels_[k] && event->type() == QEvent::MouseButtonRelease) {
      CheckBoxGridClick(gridLabels_[k]);
      return true;
    }
  for (QTableWidget* grid : {Test1Grid, PdoGrid}) {
    if (watched != grid->viewport()) continue;
    if (event->type() == QEvent::MouseMove) {
      const int row = grid->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
      OMouseMove(grid, row > 0 ? row : 0);
    } else if (event->type() == QEvent::Leave) {
      OMouseMove(grid, 0);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TTestForm::TestCloseClick() {
  // Stopping first flushes the file before the window closes.
  if (Recording()) StopRecordButtonClick();
  close();
}

void TTestForm::SDDSClick() {
  if (const auto& print = TesterWindowHooks().PrintCommand) print(TestPrn);
}

void TTestForm::Button1Click() {
  ui::ShowModal(TestAdvanced, this);
}

void TTestForm::EnlargeButtonClick() {
  ui::ShowModal(GraphForm, this);
}

// Without a graph window the form clears its own chart and restarts the clock; with one, the
// graph's reset is used instead.
void TTestForm::ResetGraphClick() {
  if (GraphForm)
    GraphForm->ResetPointButtonClick();
  else {
    Chart1->ClearPoints();
    UpdateChartTime(true);
  }
}

void TTestForm::BloadxmlClick() {
  if (const auto& load = TesterWindowHooks().LoadXml) load();
  FormResize();
}

void TTestForm::ErrorFrames1Click() {
  // Error frames have no grid row, so row -1 is passed.
  ToggleTesterSlot(TesterSlotKind::ErrorFrames, -1, std::string(kErrorFramesName));
}

// --- Recording -----------------------------------------------------------------

void TTestForm::StartRecordButtonClick() {
  // The flag is cleared first, so a refused or cancelled start leaves no recording running; at
  // least one slot must be in use.
  recorder_->TesterRecording.store(0);
  if (!Slots.AnyInUse()) {
    ui::MessageDlg(ShownLanguageText(TxtNoTesterItem), ui::MsgIcon::Warning, ui::Ok);
    return;
  }
  ui::FileRequest request;
  request.kind = ui::FileRequest::Kind::Save;
  request.filter = "Excel Files (*.csv)|*.csv|All Files (*.*)|*.*";
  request.defaultExt = "csv";
  const std::optional<std::filesystem::path> file = ui::AskFile(request);
  if (!file) return;

  std::array<std::string, kTesterSlotCount> names;
  for (int s = 0; s < kTesterSlotCount; ++s) names[static_cast<std::size_t>(s)] = GetSlotName(s);
  // The separator, slot names, controller name and start time are taken now, before Start writes
  // the file header.
  recorder_->decimalSeparator = LocaleDecimalSeparator();
  const std::string chopper = TesterWindowHooks().ControllerName ? TesterWindowHooks().ControllerName() : std::string();
  if (recorder_->Start(*file, chopper, CtimeNow(), names) != TesterRecorder::StartResult::Started) {
    // Recording into nothing would look like success: say so and stay idle.
    ui::MessageDlg("The file " + file->string() + " could not be opened for writing; nothing is recorded.",
                   ui::MsgIcon::Error, ui::Ok);
    return;
  }
  RecLabelCtl->setText(ui::ToQString(ShownLanguageText(TxtRecordingData)));
  RecLabelCtl->setVisible(true);
  ProgressRecTestCtl->setRange(0, 100);
  ProgressRecTestCtl->setValue(0);
  const double maximum = recorder_->MaximumTimeS;
  ProgressRecTestCtl->setVisible(maximum != 0);
  // Interval is maximum × 10 ms, so the 100 timer ticks take the maximum time: 30 s gives 300 ms
  // per tick. A maximum of 0 leaves the timer off and hides the progress bar.
  TimerStopData->SetInterval(static_cast<int>(maximum * 10));
  TimerStopData->SetEnabled(maximum != 0);
  // Slots cannot change while recording, so the item grid and the buttons that could change them
  // or leave the window are disabled.
  for (QWidget* w : std::initializer_list<QWidget*>{TestPrn, TestClose, Button1, Test1Grid, StartRecordButton})
    w->setEnabled(false);
  StopRecordButton->setEnabled(true);
}

void TTestForm::StopRecordButtonClick() {
  // Stop reports whether the end of the file was written; the controls are restored either way
  // before the message appears.
  const bool written = recorder_->Stop();
  TimerStopData->SetEnabled(false);
  RecLabelCtl->setVisible(false);
  ProgressRecTestCtl->setVisible(false);
  StopRecordButton->setEnabled(false);
  for (QWidget* w : std::initializer_list<QWidget*>{StartRecordButton, TestPrn, TestClose, Button1, Test1Grid})
    w->setEnabled(true);
  RecLabelCtl->setText({});
  if (!written) ui::MessageDlg("The end of the recording could not be written to its file.", ui::MsgIcon::Error, ui::Ok);
}

void TTestForm::StopRecordingWithMessage(const std::string& text) {
  // The recording is stopped before the dialog, so no further samples arrive while it is open.
  StopRecordButtonClick();
  ui::MessageDlg(text, ui::MsgIcon::Error, ui::Ok);
}

void TTestForm::TimerStopDataTimer() {
  // At the 100th tick the bar is filled and the recording stopped; earlier ticks add 1.
  if (ProgressRecTestCtl->value() >= 99) {
    ProgressRecTestCtl->setValue(100);
    StopRecordButtonClick();
    TimerStopData->SetEnabled(false);
  } else {
    ProgressRecTestCtl->setValue(ProgressRecTestCtl->value() + 1);
  }
}

// --- Window events ---------------------------------------------------------------

void TTestForm::changeEvent(QEvent* event) {
  // activeNow_ pairs each FormActivate with one FormDeactivate, however many activation changes
  // arrive.
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  if (isActiveWindow()) {
    // A late activation of a window already closed asks for nothing.
    if (!activeNow_ && isVisible()) {
      activeNow_ = true;
      FormActivate();
    }
    return;
  }
  // The tester's own graph and settings windows keep its live values going.
  QWidget* now = QApplication::activeWindow();
  // Focus moving to the graph, advanced settings or change-value window keeps the tester active,
  // so live values are not ended.
  if (now != nullptr && (now == GraphForm || now == TestAdvanced || now == ChangeValueForm)) return;
  if (activeNow_) {
    activeNow_ = false;
    FormDeactivate();
  }
}

void TTestForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormResize();
}

// The recording is stopped, the description cleared and the form deactivated before the main
// window is shown again.
void TTestForm::closeEvent(QCloseEvent* event) {
  if (Recording()) StopRecordButtonClick();
  if (AlarmTableOpen != 0) {
    if (const auto& describe = TesterWindowHooks().DescribeItem) describe({});
  }
  if (activeNow_) {
    activeNow_ = false;
    FormDeactivate();
  }
  if (const auto& showMain = TesterWindowHooks().ShowMainWindow) showMain();
  QWidget::closeEvent(event);
}

void TTestForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}
