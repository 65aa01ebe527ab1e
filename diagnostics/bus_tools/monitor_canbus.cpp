/*
 * Runs the CAN bus monitor. Frames reach one shared MonitorCapture through the CanMonitor store
 * hook this window installs. A 50 ms timer (TimerString) has MonitorDisplay take them in ticks;
 * each tick returns a Change, which both grid models apply, one scrolling and one overview. The
 * capture's ChangedHook posts a refresh to the user-interface thread, and the filter list mirrors
 * the capture's identifier entries. The trigger row and the pre- and post-trigger counts arm the
 * display for a bounded capture. Start, stop, arming and closing each set the capture's atomic
 * flags before the display and models are touched.
 */
#include "diagnostics/bus_tools/monitor_canbus.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QColor>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTime>
#include <atomic>
#include <cstdio>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "platform/os/ticks.h"
#include "platform/os/whole_file.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/form_timer.h"
#include "platform/ui/ui_handoff.h"

namespace {

// The window that receives the capture's changes (UI thread only).
TMonitorCanbus* g_monitorWindow = nullptr;
// Set when a refresh is posted and cleared when it runs, so a burst of changes leads to a single
// posted refresh.
std::atomic<bool> g_changePosted{false};

const QColor kTriggerGreen(0x80, 0xFF, 0x80);

// The store hook: frames reach the capture singleton through here only while a window has it
// installed.
void StoreIntoMonitor(const CanFrame& frame, std::uint16_t kind, double time) {
  MonitorCaptureInstance().Store(frame, kind, time);
}

// Column titles for both grids and for the header line of the saved file.
const char* const kGridHeader[kMonitorColumns] = {"Time(ms)", "ID",    "Len",   "Type",  "Data0", "Data1",
                                                  "Data2",    "Data3", "Data4", "Data5", "Data6", "Data7"};

// Both grids' cells are painted by the window's own rule.
class MonitorCellPainter : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // All painting goes through the window's static rule, which needs only the option and the
  // model's data.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TMonitorCanbus::MonitorGridDrawCell(painter, option, index);
  }
};

QPushButton* MakeMonitorButton(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

MonitorCapture& MonitorCaptureInstance() {
  // Built on the first call and then shared by every monitor window created afterwards.
  static MonitorCapture* capture = [] {
    auto* c = new MonitorCapture;  // never freed: a late frame may still be stored
    // A new filter entry or a fired trigger: one posted refresh at a time.
    c->ChangedHook = [] {
      // exchange returns the previous value, so only a call that finds the flag clear posts. The
      // flag is cleared before the refresh runs, so a change that arrives during the refresh posts
      // again.
      if (g_changePosted.exchange(true)) return;
      ui::PostToUi([] {
        g_changePosted.store(false);
        // The posted call looks for a window only when it runs, because the window may have gone
        // since the post.
        if (g_monitorWindow) g_monitorWindow->TimerStringTimer();
      });
    };
    return c;
  }();
  return *capture;
}

MonitorHooks& MonitorWindowHooks() {
  static MonitorHooks hooks;
  return hooks;
}

// --- grid model ---

MonitorGridModel::MonitorGridModel(const MonitorDisplay& display, bool overview, QObject* parent)
    : QAbstractTableModel(parent), display_(display), overview_(overview) {}

// There is one row more than the entries: the scroll grid writes the end mark in column 0 of that
// extra row.
int MonitorGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_ + 1; }

int MonitorGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kMonitorColumns; }

const MonitorRow* MonitorGridModel::RowAt(int row) const {
  // count_ can lag behind the display until Apply runs, so both sizes are checked.
  if (row < 0 || row >= count_) return nullptr;
  const auto r = static_cast<std::size_t>(row);
  if (overview_) return r < display_.Overview().size() ? &display_.Overview()[r] : nullptr;
  return r < display_.Rows().size() ? &display_.Rows()[r] : nullptr;
}

QVariant MonitorGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const MonitorRow* row = RowAt(index.row());
  if (role == Qt::DisplayRole) {
    if (row) return ui::ToQString(MonitorCellText(*row, index.column()));
    if (!overview_ && index.row() == count_ && index.column() == 0) return ui::ToQString(display_.EndMark());
    return {};
  }
  // Entries flagged as trigger frames are filled with the trigger green.
  if (role == Qt::BackgroundRole && row && row->entry.trigger) return kTriggerGreen;
  return {};
}

QVariant MonitorGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kMonitorColumns) return {};
  return QString::fromLatin1(kGridHeader[section]);
}

void MonitorGridModel::Apply(const MonitorDisplay::Change& change) {
  if (overview_) {
    // Overview rows change in place, so all shown rows are repainted; the overview's row count
    // only ever grows.
    if (change.overviewChanged && count_ > 0) Q_EMIT dataChanged(index(0, 0), index(count_ - 1, kMonitorColumns - 1));
    const int target = static_cast<int>(display_.Overview().size());
    if (target > count_) {
      beginInsertRows({}, count_, target - 1);
      count_ = target;
      endInsertRows();
    }
    return;
  }
  // Rows dropped from the front are removed first, then new rows are inserted at the end. Example:
  // count_ 1000, removedFront 50 and a display holding 1000 rows: rows 0-49 go (950 left), then
  // rows 950-999 are inserted.
  if (change.removedFront > 0) {
    // Capped at count_, because the view cannot lose rows it was never told about.
    const int removed = std::min(count_, static_cast<int>(change.removedFront));
    if (removed > 0) {
      beginRemoveRows({}, 0, removed - 1);
      count_ -= removed;
      endRemoveRows();
    }
  }
  const int target = static_cast<int>(display_.Rows().size());
  if (target > count_) {
    beginInsertRows({}, count_, target - 1);
    count_ = target;
    endInsertRows();
  }
  // The end mark sits in the extra row at count_, which now shows the display's EndMark text.
  if (change.ended) Q_EMIT dataChanged(index(count_, 0), index(count_, 0));
}

void MonitorGridModel::ResetRows() {
  beginResetModel();
  // Used after the display is reset: the views drop everything they had and read the new sizes.
  count_ = overview_ ? static_cast<int>(display_.Overview().size()) : static_cast<int>(display_.Rows().size());
  endResetModel();
}

// --- cell painting ---

// The grid repaints its rows in sight 20 times a second while capture runs.
// The style's item path lays each text out several times over (size, elision,
// drawing); here the background is filled and the text drawn once, 2 px in
// from the cell's left and top.
void TMonitorCanbus::MonitorGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
  const QVariant background = index.data(Qt::BackgroundRole);
  if (background.isValid()) painter->fillRect(option.rect, background.value<QColor>());
  // A disabled view draws its text in the palette's disabled colour.
  const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  const QString text = index.data(Qt::DisplayRole).toString();
  if (!text.isEmpty()) {
    painter->setPen(option.palette.color(group, QPalette::Text));
    // Clipped to the cell only when the text would run past it.
    painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  if (option.state & QStyle::State_HasFocus) {
    // The keyboard's cell keeps its frame, as the style's path draws it.
    QStyleOptionFocusRect focus;
    // Copies only the base QStyleOption part (rect, state, palette), then marks it as a
    // keyboard-focused item so the style draws its frame.
    focus.QStyleOption::operator=(option);
    focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    focus.backgroundColor = option.palette.color(group, QPalette::Window);
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
  }
}

// --- filter list ---

class MonitorFilterModel : public QAbstractListModel {
 public:
  // Keeps a copy of the capture's filter entries for the list view; checking a row writes through
  // to the capture.
  MonitorFilterModel(MonitorCapture& capture, QObject* parent) : QAbstractListModel(parent), capture_(capture) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& entry = entries_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString::fromStdString(entry.text);
    if (role == Qt::CheckStateRole) return entry.checked ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) return false;
    // The capture is told first, then the cached copy and the view follow, so they show what the
    // capture now holds.
    const bool checked = value.toInt() == Qt::Checked;
    capture_.SetFilterChecked(static_cast<std::size_t>(index.row()), checked);
    entries_[static_cast<std::size_t>(index.row())].checked = checked;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
  }
  // New entries are appended; anything else (sorted, cleared, all checked) is read again.
  void Refresh(bool whole) {
    std::vector<MonitorCapture::FilterEntry> now = capture_.FilterEntries();
    // A whole refresh, or a list that got shorter, resets the view. A list of equal length counts
    // as unchanged, so a check changed only in the capture shows after a whole refresh. Example: 5
    // cached and 7 now, so rows 5-6 are inserted.
    if (whole || now.size() < entries_.size()) {
      beginResetModel();
      entries_ = std::move(now);
      endResetModel();
      return;
    }
    if (now.size() == entries_.size()) return;
    beginInsertRows({}, rowCount(), static_cast<int>(now.size()) - 1);
    entries_ = std::move(now);
    endInsertRows();
  }

 private:
  MonitorCapture& capture_;
  std::vector<MonitorCapture::FilterEntry> entries_;
};

// --- window ---

TMonitorCanbus::TMonitorCanbus(QWidget* parent)
    : QWidget(parent, Qt::Window), capture_(MonitorCaptureInstance()) {
  setObjectName("MonitorCanbus");
  setWindowTitle(" Monitor Canbus");
  setMinimumSize(800, 620);

  MonitorGrid = new QTableView(this);
  MonitorGrid->setObjectName("MonitorGrid");
  MonitorGridOver = new QTableView(this);
  MonitorGridOver->setObjectName("MonitorGridOver");
  // Both models read the same display_; only the overview flag differs.
  gridModel_ = new MonitorGridModel(display_, false, this);
  overModel_ = new MonitorGridModel(display_, true, this);
  MonitorGrid->setModel(gridModel_);
  MonitorGridOver->setModel(overModel_);
  const QFontMetrics metrics(font());
  // The designed widths, widened where a text they show would not fit.
  const int widths[kMonitorColumns] = {
      std::max(93, metrics.horizontalAdvance("stop for maxstring") + 12),
      std::max(67, metrics.horizontalAdvance("536870911") + 12), 48, 48, 48, 48, 48, 48, 48, 48, 48, 48};
  for (QTableView* grid : {MonitorGrid, MonitorGridOver}) {
    grid->setItemDelegate(new MonitorCellPainter(grid));
    grid->verticalHeader()->hide();
    // Fixed 20 px rows let the view place rows without measuring their contents.
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    // Columns 0 and 1 take their designed width or the shown text plus 12 px, whichever is wider;
    // the data columns stay at 48.
    for (int c = 0; c < kMonitorColumns; ++c) grid->setColumnWidth(c, widths[c]);
  }
  // The scroll grid shows first; BoverviewClick swaps the two grids.
  MonitorGridOver->hide();

  auto* staticText1 = new QLabel("VISIBLE ID", this);
  staticText1->setObjectName("StaticText1");
  Filter = new QListView(this);
  Filter->setObjectName("Filter");
  filterModel_ = new MonitorFilterModel(capture_, this);
  Filter->setModel(filterModel_);
  Filter->setFixedWidth(150);
  Bfil = MakeMonitorButton(this, "Bfil", "None");
  BSortFilter = MakeMonitorButton(this, "BSortFilter", "");
  BSortFilter->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  BSortFilter->setToolTip("Sort");
  BFilterClear = MakeMonitorButton(this, "BFilterClear", "Clear");

  BStop = MakeMonitorButton(this, "BStop", "Start");
  BDecHex = MakeMonitorButton(this, "BDecHex", "Dec");
  BRelative = MakeMonitorButton(this, "BRelative", "Absolute");
  BtimeType = MakeMonitorButton(this, "BtimeType", "ss.ms");
  Breset = MakeMonitorButton(this, "Breset", "Reset");
  Btrigger = MakeMonitorButton(this, "Btrigger", "Trigger");
  Btrigger->setCheckable(true);
  Btrigger->setStyleSheet(
      "QPushButton { background-color: green; color: white; padding: 4px 10px; }"
      " QPushButton:checked { background-color: lime; color: black; }");
  Boverview = MakeMonitorButton(this, "Boverview", "OverView");
  Bsave = MakeMonitorButton(this, "Bsave", "Save");
  BClose = MakeMonitorButton(this, "BClose", "Close");

  GridTrigger = new QTableWidget(1, 9, this);
  GridTrigger->setObjectName("GridTrigger");
  QStringList header{"ID"};
  for (int i = 0; i < 8; ++i) header << QString("Data%1").arg(i);
  GridTrigger->setHorizontalHeaderLabels(header);
  GridTrigger->verticalHeader()->hide();
  GridTrigger->horizontalHeader()->setStyleSheet("QHeaderView::section { background-color: #FF915B; }");
  GridTrigger->setColumnWidth(0, 84);
  for (int c = 1; c < 9; ++c) GridTrigger->setColumnWidth(c, 58);
  for (int c = 0; c < 9; ++c) {
    // The trigger row starts as ID "FFFF" with "X" in every data cell; the capture's pattern is
    // read from these cells after each edit.
    auto* item = new QTableWidgetItem(c == 0 ? "FFFF" : "X");
    item->setTextAlignment(Qt::AlignCenter);
    GridTrigger->setItem(0, c, item);
  }
  GridTrigger->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridTrigger->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Sized to exactly nine columns and one row, since both scroll bars are off.
  GridTrigger->setFixedSize(84 + 8 * 58 + 2 * GridTrigger->frameWidth(),
                            GridTrigger->horizontalHeader()->sizeHint().height() + GridTrigger->rowHeight(0) +
                                2 * GridTrigger->frameWidth());

  Label1 = new QLabel(" Frames PreTrigger", this);
  Label1->setObjectName("Label1");
  Label2 = new QLabel(" Frames PostTrigger", this);
  Label2->setObjectName("Label2");
  GaugePreTrig = new QProgressBar(this);
  GaugePreTrig->setObjectName("GaugePreTrig");
  GaugePostTrig = new QProgressBar(this);
  GaugePostTrig->setObjectName("GaugePostTrig");
  EPreFrame = new QLineEdit("1000", this);
  EPreFrame->setObjectName("EPreFrame");
  EPostFrame = new QLineEdit("1000", this);
  EPostFrame->setObjectName("EPostFrame");
  LDropped = new QLabel("Dropped: 0", this);
  LDropped->setObjectName("LDropped");
  for (QLineEdit* edit : {EPreFrame, EPostFrame}) {
    // Digits only, so a count cannot be negative. An empty text is still allowed, and
    // BtriggerClick refuses it.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    edit->setMaximumWidth(90);
    // textEdited fires only for typing, not for setText. So a count changed by hand disarms the
    // trigger, while BtriggerClick's own corrections do not.
    connect(edit, &QLineEdit::textEdited, this, [this] { EKeyPress(); });
  }
  // Starts disabled. BStopClick and BtriggerClick enable it while capture runs.
  TimerString = new FormTimer(this, "TimerString", 50, false);

  // Layout: grids and filter on top, commands, then the trigger.
  auto* filterColumn = new QVBoxLayout;
  filterColumn->addWidget(staticText1);
  filterColumn->addWidget(Filter, 1);
  auto* filterButtons = new QHBoxLayout;
  filterButtons->addWidget(Bfil);
  filterButtons->addWidget(BSortFilter);
  filterButtons->addWidget(BFilterClear);
  filterColumn->addLayout(filterButtons);
  auto* top = new QHBoxLayout;
  top->addWidget(MonitorGrid, 1);
  top->addWidget(MonitorGridOver, 1);
  top->addLayout(filterColumn);
  auto* commands = new QHBoxLayout;
  for (QPushButton* b : {BStop, BDecHex, BRelative, BtimeType, Breset, Btrigger, Boverview, Bsave}) commands->addWidget(b);
  commands->addStretch(1);
  commands->addWidget(BClose);
  auto* gauges = new QGridLayout;
  gauges->addWidget(Label1, 0, 0);
  gauges->addWidget(GaugePreTrig, 1, 0);
  gauges->addWidget(EPreFrame, 2, 0);
  gauges->addWidget(Label2, 0, 1);
  gauges->addWidget(GaugePostTrig, 1, 1);
  gauges->addWidget(EPostFrame, 2, 1);
  gauges->addWidget(LDropped, 3, 0, 1, 2);
  auto* trigger = new QHBoxLayout;
  trigger->addWidget(GridTrigger, 0, Qt::AlignTop);
  trigger->addLayout(gauges, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top, 1);
  column->addLayout(commands);
  column->addLayout(trigger);
  resize(1000, 680);

  connect(BStop, &QPushButton::clicked, this, [this] { BStopClick(); });
  connect(Btrigger, &QPushButton::clicked, this, [this] { BtriggerClick(); });
  connect(Bsave, &QPushButton::clicked, this, [this] { BsaveClick(); });
  connect(Breset, &QPushButton::clicked, this, [this] { BresetClick(); });
  connect(Bfil, &QPushButton::clicked, this, [this] { BfilClick(); });
  connect(BSortFilter, &QPushButton::clicked, this, [this] { BSortFilterClick(); });
  connect(BFilterClear, &QPushButton::clicked, this, [this] { BFilterClearClick(); });
  connect(BDecHex, &QPushButton::clicked, this, [this] { BDecHexClick(); });
  connect(BRelative, &QPushButton::clicked, this, [this] { BRelativeClick(); });
  connect(BtimeType, &QPushButton::clicked, this, [this] { BtimeTypeClick(); });
  connect(Boverview, &QPushButton::clicked, this, [this] { BoverviewClick(); });
  connect(BClose, &QPushButton::clicked, this, [this] { close(); });
  connect(TimerString, &QTimer::timeout, this, [this] { TimerStringTimer(); });
  connect(GridTrigger, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    const QString upper = item->text().toUpper();
    if (upper != item->text()) {
      item->setText(upper);  // comes back here once
      return;
    }
    // Only an edit that arrives here already in upper case sets the flag that GridTriggerClick
    // waits for.
    triggerEdited_ = true;
    GridTriggerClick();
  });

  // A fresh window: the capture starts stopped with the grid's preset trigger.
  capture_.Stopped.store(true);
  capture_.Ended.store(false);
  capture_.TriggerOn.store(false);
  capture_.TriggerFired.store(false);
  capture_.Relative.store(false);
  capture_.SetPattern(TriggerPattern{});
  capture_.ClearFilter();
  capture_.FilterFull.store(false);
  // Makes the same reference-time request as BresetClick, with RefTime set back to zero.
  CanMonitor::RefTimeRequest.store(1);
  CanMonitor::RefTime.store(0);
  // The window is registered before the store hook goes in, so the first posted refresh already
  // finds it.
  g_monitorWindow = this;
  CanMonitor::SetStoreHook(&StoreIntoMonitor);
  ShowGauges();
}

TMonitorCanbus::~TMonitorCanbus() {
  capture_.Stopped.store(true);
  // Only the window that installed the hook removes it, so destroying an older window leaves a
  // newer window's hook in place.
  if (g_monitorWindow == this) {
    CanMonitor::SetStoreHook(nullptr);
    g_monitorWindow = nullptr;
  }
}

void TMonitorCanbus::SetTriggerOn(bool on) {
  // Keeps the button's checked look and the capture's flag together.
  Btrigger->setChecked(on);
  capture_.TriggerOn.store(on);
}

void TMonitorCanbus::BStopClick() {
  // Starting disarms any trigger and hides sorting, which BSortFilterClick also refuses while
  // capture runs; stopping shows the sort button again.
  if (capture_.Stopped.load()) {
    SetTriggerOn(false);
    BStop->setText("Stop");
    capture_.Stopped.store(false);
    TimerString->SetEnabled(true);
    BSortFilter->hide();
  } else {
    capture_.Stopped.store(true);
    BStop->setText("Start");
    TimerString->SetEnabled(false);
    BSortFilter->show();
  }
}

void TMonitorCanbus::BtriggerClick() {
  // The trigger is disarmed first, whichever way the button went, so nothing fires while the
  // counts are read.
  capture_.TriggerOn.store(false);
  if (!Btrigger->isChecked()) {
    BStop->setText("Start");
    return;
  }
  // An empty count would arm a trigger that never ends: say so, stay off.
  if (EPreFrame->text().isEmpty() || EPostFrame->text().isEmpty()) {
    ui::MessageDlg("Type the numbers of frames before and after the trigger", ui::MsgIcon::Warning, ui::Ok);
    SetTriggerOn(false);
    return;
  }
  int counts[2] = {0, 0};
  QLineEdit* edits[2] = {EPreFrame, EPostFrame};
  for (int i = 0; i < 2; ++i) {
    bool ok = false;
    const qlonglong value = edits[i]->text().toLongLong(&ok);
    // toLongLong fails on digits past its range. Any count that does not read, or that exceeds
    // kMonitorMaxTriggerFrames, becomes that maximum, both in the field and in the count.
    if (!ok || value > kMonitorMaxTriggerFrames) {
      edits[i]->setText(QString::number(kMonitorMaxTriggerFrames));
      counts[i] = kMonitorMaxTriggerFrames;
    } else {
      counts[i] = static_cast<int>(value);
    }
  }
  capture_.Stopped.store(true);
  std::vector<MonitorEntry> stale;
  capture_.Take(stale);  // frames from before arming are not pre-trigger frames
  display_.Arm(counts[0], counts[1]);
  BresetClick();
  capture_.TriggerFired.store(false);
  capture_.TriggerOn.store(true);
  capture_.Stopped.store(false);
  TimerString->SetEnabled(true);
  // "Wait" marks an armed trigger that has not yet fired; CaptureChanged turns it into "TRIG" when
  // it fires.
  BStop->setText("Wait");
  BSortFilter->hide();
  ShowGauges();
  PaintTriggerRow();
}

void TMonitorCanbus::BresetClick() {
  // Both models are reset to the emptied display, and the reference-time request is raised again.
  display_.Reset();
  gridModel_->ResetRows();
  overModel_->ResetRows();
  capture_.Ended.store(false);
  CanMonitor::RefTimeRequest.store(1);
}

void TMonitorCanbus::BfilClick() {
  // The label names what the next click does: after all entries are checked, it offers "None".
  filterAll_ = !filterAll_;
  capture_.SetAllFilterChecked(filterAll_);
  Bfil->setText(filterAll_ ? "None" : "All");
  filterModel_->Refresh(true);
}

void TMonitorCanbus::BSortFilterClick() {
  // Sorting reorders the capture's entries, so it is refused while capture runs.
  if (!capture_.Stopped.load()) return;
  capture_.SortFilter();
  filterModel_->Refresh(true);
}

void TMonitorCanbus::BFilterClearClick() {
  capture_.ClearFilter();
  filterModel_->Refresh(true);
}

void TMonitorCanbus::BDecHexClick() {
  // The label names the base that the next click switches to; BtimeTypeClick follows the same
  // rule.
  display_.modes.decimal = !display_.modes.decimal;
  BDecHex->setText(display_.modes.decimal ? "Hex" : "Dec");
}

void TMonitorCanbus::BRelativeClick() {
  const bool relative = !capture_.Relative.load();
  capture_.Relative.store(relative);
  BRelative->setText(relative ? "Relative" : "Absolute");
}

void TMonitorCanbus::BtimeTypeClick() {
  display_.modes.seconds = !display_.modes.seconds;
  BtimeType->setText(display_.modes.seconds ? "ss.ms" : "hh:mm:ss.ms");
}

void TMonitorCanbus::BoverviewClick() {
  // While the window is hidden both grids report not visible, so a click then picks the overview.
  const bool overview = MonitorGrid->isVisible() || !MonitorGridOver->isVisible();
  MonitorGridOver->setVisible(overview);
  MonitorGrid->setVisible(!overview);
  Boverview->setText(overview ? "Scroll" : "OverView");
}

void TMonitorCanbus::GridTriggerClick() {
  // Runs only after an edit flagged by the itemChanged handler. The flag is cleared at once, so
  // each edit is read only once.
  if (!triggerEdited_) return;
  triggerEdited_ = false;
  std::array<std::string, 9> cells;
  for (int c = 0; c < 9; ++c) {
    const QTableWidgetItem* item = GridTrigger->item(0, c);
    cells[static_cast<std::size_t>(c)] = item ? ui::FromQString(item->text().toUpper()) : std::string();
  }
  const TriggerGridRead read = ReadTriggerGrid(cells);
  // The pattern goes to the capture even when it is invalid; its valid flag is kept to paint the
  // row red.
  capture_.SetPattern(read.pattern);
  triggerValid_ = read.pattern.valid;
  PaintTriggerRow();
  if (!triggerValid_) {
    ui::MessageRequest request;
    request.text = "Frame Error";
    request.icon = ui::MsgIcon::Error;
    ui::Ask(request);
  }
}

void TMonitorCanbus::PaintTriggerRow() {
  QColor colour;
  // Red for an invalid pattern, green while the trigger is armed and has fired, otherwise the
  // default brush.
  if (!triggerValid_) colour = Qt::red;
  else if (capture_.TriggerFired.load() && capture_.TriggerOn.load()) colour = kTriggerGreen;
  // setBackground emits itemChanged, so the grid's signals are blocked to keep this painting from
  // being read as an edit.
  const QSignalBlocker block(GridTrigger);
  for (int c = 0; c < 9; ++c)
    if (QTableWidgetItem* item = GridTrigger->item(0, c)) item->setBackground(colour.isValid() ? QBrush(colour) : QBrush());
}

void TMonitorCanbus::ShowGauges() {
  // A maximum of at least 1 keeps the bar out of QProgressBar's busy display, which a 0-0 range
  // shows; the value is capped at the maximum.
  GaugePreTrig->setMaximum(std::max(1, display_.preMaximum));
  GaugePreTrig->setValue(std::min(display_.prePosition, GaugePreTrig->maximum()));
  GaugePostTrig->setMaximum(std::max(1, display_.postMaximum));
  GaugePostTrig->setValue(std::min(display_.postPosition, GaugePostTrig->maximum()));
  LDropped->setText(QString("Dropped: %1").arg(static_cast<qulonglong>(capture_.Dropped())));
}

// Any typed change to a count disarms the trigger and unchecks its button.
void TMonitorCanbus::EKeyPress() { SetTriggerOn(false); }

void TMonitorCanbus::CaptureChanged() {
  filterModel_->Refresh(false);
  // Told once per window, because nothing here clears filterFullTold_.
  if (capture_.FilterFull.load() && !filterFullTold_) {
    filterFullTold_ = true;
    ui::ShowInMessageWindow("Monitor Canbus: the filter list is full (" +
                            std::to_string(MonitorCapture::kMaxFilterEntries) +
                            " identifiers); frames of further identifiers are shown unfiltered");
  }
  // Checking for "Wait" makes the switch to "TRIG" happen once per arming.
  if (capture_.TriggerOn.load() && capture_.TriggerFired.load() && BStop->text() == "Wait") {
    BStop->setText("TRIG");
    PaintTriggerRow();
  }
}

void TMonitorCanbus::TimerStringTimer() {
  // The posted changed-hook refresh also arrives here while the timer is off; then only the gauges
  // and the filter list are updated.
  if (TimerString->Enabled() && !capture_.Ended.load()) {
    const MonitorDisplay::Change change = display_.Tick(capture_);
    gridModel_->Apply(change);
    overModel_->Apply(change);
    // An ended display stops the timer. Rows are appended at the bottom, so the grid scrolls to
    // follow them.
    if (change.ended) TimerString->SetEnabled(false);
    if (change.appended > 0 || change.ended) MonitorGrid->scrollToBottom();
  }
  ShowGauges();
  CaptureChanged();
}

void TMonitorCanbus::BsaveClick() {
  const auto path = ui::AskSaveFile("Save", "Text file (*.txt)|*.txt", "txt");
  if (!path) return;
  const auto& hooks = MonitorWindowHooks();
  std::string text;
  // Lines end in CRLF. Header lines start with "; ", followed by the column titles and one line
  // per row, with each cell followed by ";".
  const auto line = [&text](const std::string& row) { text += row + "\r\n"; };
  line("; " + (hooks.MainCaption ? hooks.MainCaption() : std::string()));
  const QTime now = QTime::currentTime();
  char hour[32];
  // The hour is written as h:mm:ss.mmm, for example 9:05:07.042.
  std::snprintf(hour, sizeof hour, "%d:%02d:%02d.%03d", now.hour(), now.minute(), now.second(), now.msec());
  line("; Date: " + ui::FromQString(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)) +
       "  Hour: " + hour);
  line("; Baudrate=" + MonitorBaudText(CanFrontEnd::AdapterArgs.bitRate) + "  Time Type: " +
       (capture_.Relative.load() ? "Relative" : "Absolute") + "  Time Format: " +
       (display_.modes.seconds ? "SS.MS" : "HH:MM:SS.MS"));
  std::string row;
  for (const char* cell : kGridHeader) row += std::string(cell) + ";";
  line(row);
  for (const MonitorRow& r : display_.Rows()) {
    row.clear();
    for (int c = 0; c < kMonitorColumns; ++c) row += MonitorCellText(r, c) + ";";
    line(row);
  }
  // The end mark is written as a final row, with empty cells filling the remaining columns.
  row = display_.EndMark() + ";";
  for (int c = 1; c < kMonitorColumns; ++c) row += ";";
  line(row);
  std::string error;
  // The text is built whole first and written in one call; a failed write is reported with its
  // path and error.
  if (!os::WriteWholeFile(*path, text, &error)) ui::MessageDlg("Cannot write " + path->string() + ": " + error, ui::MsgIcon::Error, ui::Ok);
}

void TMonitorCanbus::StopMonitor() {
  // From any other thread the stop is posted to the user-interface thread, and the posted call
  // looks for a window when it runs.
  if (!ui::OnUiThread()) {
    ui::PostToUi([] {
      if (g_monitorWindow) g_monitorWindow->StopMonitor();
    });
    return;
  }
  // An already stopped capture is left alone, and the window stays open.
  if (capture_.Stopped.load()) return;
  TimerString->SetEnabled(false);
  capture_.Stopped.store(true);
  BStop->setText("Start");
  // Closing runs closeEvent, which finds Stopped already set and goes straight to the reset.
  close();
  os::BusyWait(100);
}

void TMonitorCanbus::closeEvent(QCloseEvent* event) {
  // A running capture is stopped through BStopClick so the buttons and timer follow. The display
  // is then emptied, so a reopened window starts blank.
  if (!capture_.Stopped.load()) BStopClick();
  BresetClick();
  QWidget::closeEvent(event);
}

void TMonitorCanbus::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }
