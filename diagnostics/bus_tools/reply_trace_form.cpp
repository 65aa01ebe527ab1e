/*
 * Builds the trace-replay window and drives a replay. Loading a file reads the file-trigger and
 * resend grids into a ReplayLoader, which fills load_ with the frames to send. The trigger button
 * is enabled only when that load met its trigger and kept frames. Arming sets the shared
 * ReplayOnline, which the frame hook feeds. When a received frame completes the online trigger,
 * the timer callback sends the loaded frames one at a time as their offsets come due, then re-arms
 * through BtriggerClick. g_replayWindow links work posted by the static hook back to the live
 * window.
 */
#include "diagnostics/bus_tools/reply_trace_form.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <string>
#include <vector>

#include "core/can/front_end.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "foundation/bounded_file.h"
#include "foundation/language_texts.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/ui_handoff.h"

namespace {

// Set by the constructor and cleared by the destructor of the window that installed the frame
// hook. Posted work checks it before touching any widget.
TFReplyTrace* g_replayWindow = nullptr;  // UI thread only
const QColor kReplayMatched(0x80, 0xFF, 0x80);

// The clock is monotonic with an arbitrary origin, so only differences are used: the start time
// set on receipt against the timer's current time.
double ReplayNowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// widths gives the widths of the first columns, and its last value repeats for the rest: {68, 35}
// makes ID 68 wide and B0-B7 35 wide. Each column is widened to at least its header text plus 12,
// and widths must not be empty. Every cell gets an item, which ReadPattern, ReadResend and
// PaintTriggers rely on.
QTableWidget* MakeReplayGrid(QWidget* parent, const char* name, const QStringList& header, const std::vector<int>& widths) {
  auto* grid = new QTableWidget(2, static_cast<int>(header.size()), parent);
  grid->setObjectName(name);
  grid->setHorizontalHeaderLabels(header);
  grid->horizontalHeader()->setStyleSheet("QHeaderView::section { background-color: #FF915B; }");
  grid->verticalHeader()->hide();
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  int width = 2 * grid->frameWidth();
  for (int c = 0; c < grid->columnCount(); ++c) {
    const int w = std::max(widths[static_cast<std::size_t>(std::min<int>(c, static_cast<int>(widths.size()) - 1))],
                           grid->fontMetrics().horizontalAdvance(header[c]) + 12);
    grid->setColumnWidth(c, w);
    width += w;
    for (int r = 0; r < 2; ++r) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(Qt::AlignCenter);
      grid->setItem(r, c, item);
    }
  }
  // The scroll bars are off and the size is fixed to the header plus both rows, so the two rows
  // always show in full.
  grid->setFixedSize(width, grid->horizontalHeader()->sizeHint().height() + 2 * grid->rowHeight(0) +
                                2 * grid->frameWidth());
  return grid;
}

QLabel* MakeReplayLabel(QWidget* parent, const char* name, const char* text, bool bold = false) {
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->setObjectName(name);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

}  // namespace

// Created on the first call and shared by the window and the frame hook.
ReplayOnline& ReplayOnlineInstance() {
  static ReplayOnline* online = new ReplayOnline;  // never freed: the receive thread may still read it
  return *online;
}

// PdoReplyTraceON sends through Transmit instead of the front end when Transmit is set.
ReplayHooks& ReplayWindowHooks() {
  static ReplayHooks hooks;
  return hooks;
}

TFReplyTrace::TFReplyTrace(QWidget* parent) : QWidget(parent, Qt::Window), load_(std::make_unique<ReplayLoad>()) {
  setObjectName("FReplyTrace");
  setWindowTitle("Replay Trace");
  LDescription = MakeReplayLabel(this, "LDescription",
                           "Permette di caricare un tracciato canbus nel formato IXXAT. Individuare il trigger nel file "
                           "in ordine di tempo. La traccia viene inviata, un volta armato il trigger e verificato il "
                           "trigger online. Vengono inviati solo gli ID in RESEND");
  LDescription->setWordWrap(true);
  Label1 = MakeReplayLabel(this, "Label1", "TRIGGER FRAME ON FILE", true);
  Label9 = MakeReplayLabel(this, "Label9", "TRIGGER FRAME ONLINE", true);
  Label3 = MakeReplayLabel(this, "Label3", "RESEND ID", true);
  const QStringList triggerHeader{"ID", "B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7"};
  GridTrigger = MakeReplayGrid(this, "GridTrigger", triggerHeader, {68, 35});
  GridTriggerOnline = MakeReplayGrid(this, "GridTriggerOnline", triggerHeader, {68, 35});
  GridResend = MakeReplayGrid(this, "GridResend", {"ID ON FILE", "ID TO SEND"}, {69, 71});
  // Both trigger grids start as all wildcards, then get a default identifier and last byte. The
  // resend grid gets one default mapping, so its empty second row reads as identifier 0 on file,
  // sent as 0.
  for (QTableWidget* grid : {GridTrigger, GridTriggerOnline})
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 9; ++c) grid->item(r, c)->setText("X");
  GridTrigger->item(0, 0)->setText("3A0");
  GridTrigger->item(0, 8)->setText("FF");
  GridTriggerOnline->item(0, 0)->setText("3D0");
  GridTriggerOnline->item(0, 8)->setText("FF");
  GridResend->item(0, 0)->setText("18B");
  GridResend->item(0, 1)->setText("18C");
  Label10 = MakeReplayLabel(this, "Label10", "Total Frame = ");
  LtotFrames = MakeReplayLabel(this, "LtotFrames", "0");
  Label4 = MakeReplayLabel(this, "Label4", "Frames to send =");
  LframeToSend = MakeReplayLabel(this, "LframeToSend", "0");
  Label2 = MakeReplayLabel(this, "Label2", "Trigger Row = ");
  LtriggerRow = MakeReplayLabel(this, "LtriggerRow", "NONE");
  BLoad = new QPushButton("LOAD FILE ", this);
  BLoad->setObjectName("BLoad");
  Btrigger = new QPushButton("TRIGGER", this);
  Btrigger->setObjectName("Btrigger");
  // The trigger button stays disabled until a load has met the file trigger and kept frames.
  Btrigger->setEnabled(false);
  Gauge = new QProgressBar(this);
  Gauge->setObjectName("Gauge");
  Gauge->hide();

  auto* column = new QVBoxLayout(this);
  column->addWidget(LDescription);
  auto* grids = new QGridLayout;
  grids->addWidget(Label1, 0, 0);
  grids->addWidget(GridTrigger, 1, 0);
  grids->addWidget(Label9, 2, 0);
  grids->addWidget(GridTriggerOnline, 3, 0);
  grids->addWidget(Label3, 0, 1);
  grids->addWidget(GridResend, 1, 1, Qt::AlignTop);
  auto* counts = new QGridLayout;
  counts->addWidget(Label10, 0, 0);
  counts->addWidget(LtotFrames, 0, 1);
  counts->addWidget(Label4, 1, 0);
  counts->addWidget(LframeToSend, 1, 1);
  counts->addWidget(Label2, 2, 0);
  counts->addWidget(LtriggerRow, 2, 1);
  counts->setColumnStretch(1, 1);
  grids->addLayout(counts, 3, 1);
  column->addLayout(grids);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BLoad);
  buttons->addWidget(Btrigger);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  column->addWidget(Gauge);
  resize(620, 420);

  connect(BLoad, &QPushButton::clicked, this, [this] { FileClick(); });
  connect(Btrigger, &QPushButton::clicked, this, [this] { BtriggerClick(Btrigger); });
  // Edits to the online grid reach the shared online pattern at once. The file-trigger and resend
  // grids are read only when a file is loaded.
  connect(GridTriggerOnline, &QTableWidget::itemChanged, this,
          [this] { ReplayOnlineInstance().SetPattern(ReadPattern(GridTriggerOnline)); });

  // The timer callback polls for the next due frame. BtriggerClick starts and stops the timer.
  timer_ = std::make_unique<os::TimerThread>(true);
  timer_->Interval = 1;
  timer_->SetOnTimer([this](os::TimerThread*) { PdoReplyTraceON(); });

  // The shared online state is disarmed, reset and given this grid's pattern before the hook is
  // installed, so the first hooked frame sees a consistent state.
  ReplayOnline& online = ReplayOnlineInstance();
  online.armed.store(false);
  online.trigger.Reset();
  online.SetPattern(ReadPattern(GridTriggerOnline));
  // Set before the hook is installed, so a trigger posted from the first frame finds the window.
  g_replayWindow = this;
  SetFrameHook(FrameHook::TraceReplay, &TFReplyTrace::Receive);
}

TFReplyTrace::~TFReplyTrace() {
  // Only the window that holds the registration removes the hook. Disarming and hiding the online
  // state below makes Receive ignore frames in any case.
  if (g_replayWindow == this) {
    SetFrameHook(FrameHook::TraceReplay, nullptr);
    g_replayWindow = nullptr;
  }
  ReplayOnlineInstance().armed.store(false);
  ReplayOnlineInstance().visible.store(false);
  // The timer is destroyed in the destructor's body, before load_ and the widgets its callback
  // reads are destroyed.
  timer_.reset();
}

void TFReplyTrace::Receive(const CanFrame& frame) {
  // Only the frame that completes the online trigger gets past this test. The widget work is
  // posted to the UI thread, where the window may already be gone.
  if (!ReplayOnlineInstance().Receive(frame, ReplayNowMs())) return;
  ui::PostToUi([] {
    if (!g_replayWindow) return;
    g_replayWindow->Gauge->setValue(0);
    g_replayWindow->PaintTriggers();
  });
}

ReplayPattern TFReplyTrace::ReadPattern(QTableWidget* grid) const {
  ReplayPattern pattern;
  for (int r = 0; r < 2; ++r) {
    std::array<std::string, 9> cells;
    // As typed: only a capital "X" is a wildcard; the reader takes digits in either case.
    for (int c = 0; c < 9; ++c) cells[static_cast<std::size_t>(c)] = ui::FromQString(grid->item(r, c)->text());
    pattern[static_cast<std::size_t>(r)] = ReadReplayRow(cells);
  }
  return pattern;
}

ResendRows TFReplyTrace::ReadResend() const {
  ResendRows rows;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = ui::FromQString(GridResend->item(r, c)->text());
  return rows;
}

void TFReplyTrace::PaintTriggers() {
  // Bit 1 of a state marks row 0 as matched and bit 2 marks row 1. The file state comes from the
  // current load and the online state from the shared trigger.
  const std::uint8_t states[2] = {load_->fileTrigger.State(), ReplayOnlineInstance().trigger.State()};
  QTableWidget* grids[2] = {GridTrigger, GridTriggerOnline};
  for (int g = 0; g < 2; ++g) {
    // Setting a background emits itemChanged. Blocking the signal keeps the online grid from
    // sending its pattern again on every repaint.
    const QSignalBlocker block(grids[g]);
    for (int r = 0; r < 2; ++r) {
      const bool matched = (states[g] & (1 << r)) != 0;
      for (int c = 0; c < 9; ++c) grids[g]->item(r, c)->setBackground(matched ? QBrush(kReplayMatched) : QBrush());
    }
  }
}

void TFReplyTrace::Load(const std::filesystem::path& path) {
  // A fresh load clears the previous file's frames, trigger state, record and error, even when
  // this read fails. The loader takes the grids as they are now, so later edits apply only on the
  // next load.
  load_ = std::make_unique<ReplayLoad>();
  ReplayLoader loader(ReadPattern(GridTrigger), ReadResend());
  std::string bytes;
  const foundation::FileReadResult read = foundation::ReadBoundedFile(path, kMaxTraceFileBytes, bytes);
  // The format is chosen by ".tr0" appearing anywhere in the file name, case-sensitively; any
  // other file is read as CSV.
  const bool tr0 = path.filename().string().find(".tr0") != std::string::npos;
  if (read != foundation::FileReadResult::kOk) {
    if (tr0) ui::Ask({"", "File Error", ui::MsgIcon::Error});
    else ui::MessageDlg(ShownLanguageText(TxtFileNotFound), ui::MsgIcon::Error, ui::Ok);
    return;
  }
  if (tr0) {
    LoadFrameTR0Ixxat({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, loader, *load_);
    if (load_->fileError) ui::Ask({"", "File Error", ui::MsgIcon::Error});
  } else {
    // Comment rows ("*", ";") and empty rows are not records.
    std::vector<std::string> rows;
    for (std::string_view row : foundation::SplitRows(bytes))
      if (!row.empty() && row.front() != '*' && row.front() != ';') rows.emplace_back(row);
    LoadFrameCsvIxxat(rows, loader, *load_);
  }
}

void TFReplyTrace::FileClick() {
  ui::FileRequest request;
  request.caption = "Open";
  request.filter = "CSV IXXAT File (*.csv)|*.csv|TR0 IXXAT File(*.tr0)|*.tr0";
  request.defaultExt = "csv";
  // A cancelled request leaves the load unchanged; the steps after this block run either way.
  if (const auto path = ui::AskFile(request)) {
    Gauge->setValue(0);
    Gauge->show();
    Btrigger->setEnabled(false);
    // A new trace needs the online trigger to be met again.
    ReplayOnlineInstance().trigger.Reset();
    Load(*path);
    LtotFrames->setText(QString::number(load_->totalFrames));
    LtriggerRow->setText(load_->triggerRecord ? QString::number(*load_->triggerRecord) : QString("NONE"));
    LframeToSend->setText(QString::number(load_->frames.size()));
    // The gauge maximum is at least 1, because a maximum of 0 would turn the bar into a busy
    // indicator.
    Gauge->setMaximum(std::max<int>(1, static_cast<int>(load_->frames.size())));
  }
  Gauge->hide();
  Btrigger->setEnabled(!load_->frames.empty() && load_->fileTrigger.Met());
  PaintTriggers();
  // The front end is stopped and restarted when AdapterReinitDone is still 0, and afterwards
  // whenever the adapter is not open. This happens even when the file request was cancelled.
  if (AdapterReinitDone == 0 || CanFrontEnd::AdapterOpen.load() == 0) {
    CanFrontEnd::Stop();
    AdapterReinitDone = 1;
    CanFrontEnd::Restart();
  }
}

void TFReplyTrace::BtriggerClick(QObject* sender) {
  // Only a click on the button toggles tag_. A call with any other sender, as when a replay
  // finishes, re-applies the current state: the trigger and sent count are reset and, while armed,
  // the replay stays armed for the next online trigger.
  if (sender == Btrigger) tag_ = tag_ == 0 ? 1 : 0;
  ReplayOnline& online = ReplayOnlineInstance();
  online.trigger.Reset();
  sent_ = 0;
  online.armed.store(tag_ == 1);
  if (tag_ == 1) {
    Gauge->setValue(0);
    timer_->SetRunning(1);
    Btrigger->setText("TRIGGER ON");
    // Loading stays disabled while armed, so load_ is not replaced while the timer reads it.
    BLoad->setEnabled(false);
  } else {
    timer_->SetRunning(0);
    Btrigger->setText("TRIGGER OFF");
    BLoad->setEnabled(true);
  }
  PaintTriggers();
}

void TFReplyTrace::PdoReplyTraceON() {
  ReplayOnline& online = ReplayOnlineInstance();
  // Nothing is sent until the online trigger is met, and nothing once every frame is sent.
  if (!online.trigger.Met() || sent_ >= load_->frames.size()) return;
  // Offsets and elapsed time both in milliseconds.
  const double elapsedMs = ReplayNowMs() - online.startMs.load();
  Gauge->show();
  const ReplayFrame& next = load_->frames[sent_];
  // At most one frame goes out per call, so frames due together leave on successive timer calls. A
  // frame with offset 12.5 goes out on the first call at least 12.5 ms after the trigger.
  if (ReplayDue(next.offsetMs, elapsedMs)) {
    if (const auto& transmit = ReplayWindowHooks().Transmit) transmit(next.frame);
    else CanFrontEnd::Transmit(0, next.frame);
    ++sent_;
    Btrigger->setText("TRIGGERED");
    // The value is clamped to the gauge maximum, which FileClick keeps at least 1.
    Gauge->setValue(static_cast<int>(std::min<std::size_t>(sent_, static_cast<std::size_t>(Gauge->maximum()))));
  }
  // After the last frame, the still-armed state is re-applied: the trigger is reset and sent_ goes
  // back to 0, ready for the next online trigger.
  if (sent_ >= load_->frames.size()) BtriggerClick(this);
}

void TFReplyTrace::FormClose(QObject* sender) {
  // Only other senders close the window's replay: null, the window itself and its two buttons
  // return at once.
  if (!sender || sender == this || sender == Btrigger || sender == BLoad) return;
  // Disarmed first, so no new online trigger starts a replay while the timer is being stopped.
  ReplayOnlineInstance().armed.store(false);
  if (timer_) {
    timer_->SetRunning(0);
    os::BusyWait(10);
    timer_.reset();
  }
  // A fresh load and a zero sent count leave nothing to send.
  load_ = std::make_unique<ReplayLoad>();
  sent_ = 0;
}

void TFReplyTrace::showEvent(QShowEvent* event) {
  // The online trigger is recognised only while the window is shown.
  ReplayOnlineInstance().visible.store(true);
  QWidget::showEvent(event);
  // Each opening types into the file trigger's identifier, selected; left to
  // itself the window would type into the cell used last, a data byte.
  GridTrigger->setCurrentCell(0, 0);
  ui::GiveFirstInput(GridTrigger);
}

void TFReplyTrace::hideEvent(QHideEvent* event) {
  // Received frames are ignored while the window is hidden, but armed stays as it was.
  ReplayOnlineInstance().visible.store(false);
  QWidget::hideEvent(event);
}
