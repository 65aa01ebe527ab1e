/*
 * Shows the controller's alarm logbook in a fixed grid whose row 0 holds the titles. The engine
 * fills the other rows through the AlarmPort calls, registered in the constructor and withdrawn in
 * the destructor. The window asks for a read or a clear only while a controller is connected and
 * nothing else stands in the way; the engine then enables Update and Clear. A written cell text
 * widens its column when needed, and AzzeraTabella restores the widths. Save, the print and
 * EntryRows all read the grid as shown.
 */
#include "diagnostics/service/alarm_form.h"

#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QVariant>
#include <ctime>

#include "core/engine/engine_state.h"
#include "core/engine/window_requests.h"
#include "diagnostics/service/service_hooks.h"
#include "foundation/language_texts.h"
#include "platform/os/whole_file.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

namespace {

// The alarm name takes what the number and the figures do not need, so that
// names as long as "CONTROLLER TEMPERATURE HIGH" show whole beside them.
constexpr int kWidths[kLogbookColumns] = {40, 226, 100, 119, 116};

// True when nothing runs or when the running operation is the logbook's own read or clear, so
// Update and Clear stay usable during them.
bool LogbookFree() {
  const OperationCode current = CurrentOperation.load();
  return current == Op::None || current == Op::ReadLogbook || current == Op::ClearLogbook;
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  char buffer[64] = {};
  std::tm local{};
  // localtime_r fills a tm owned here. The zeroed 64-character buffer holds the roughly
  // 25-character ctime-like text.
  localtime_r(&now, &local);
  // The C library's ctime form, with its own line break.
  std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y\n", &local);
  return buffer;
}

}  // namespace

TAlarmForm::TAlarmForm(QWidget* parent) : ServiceWindow(parent) {
  setObjectName(QStringLiteral("AlarmForm"));
  setWindowTitle(QStringLiteral("KOVO Corvan - ALARM LOGBOOK -"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  setFixedSize(637, 467);
  setProperty("helpContext", 17);

  Log1Label = service::MakeLabel(this, "Log1Label", "CURRENT  ALARM : ", 8, 12, 150, 20);
  Log2Label = service::MakeLabel(this, "Log2Label", "", 160, 12, 470, 20);

  // Every cell gets an item here, so WriteLogRow can write into item(row, column) without a null
  // check.
  LogGrid = new QTableWidget(kLogbookRows, kLogbookColumns, this);
  LogGrid->setObjectName(QStringLiteral("LogGrid"));
  LogGrid->setGeometry(6, 40, 625, 225);
  LogGrid->horizontalHeader()->hide();
  LogGrid->verticalHeader()->hide();
  LogGrid->verticalHeader()->setDefaultSectionSize(20);
  LogGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LogGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int column = 0; column < kLogbookColumns; ++column) LogGrid->setColumnWidth(column, kWidths[column]);
  for (int row = 0; row < kLogbookRows; ++row)
    for (int column = 0; column < kLogbookColumns; ++column) LogGrid->setItem(row, column, new QTableWidgetItem);
  connect(LogGrid, &QTableWidget::cellClicked, this, [this](int row, int column) { LogGridSelectCell(row, column); });
  // A longer text than its column was made for widens the column (the grid
  // then scrolls sideways); the title row is written straight into the grid.
  connect(LogGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { WidenFor(item); });

  UpButton = service::MakeButton(this, "UpButton", "&Update", 16, 290, 110, 30);
  ClrButton = service::MakeButton(this, "ClrButton", "C&lear", 140, 290, 110, 30);
  AlarmPrn = service::MakeButton(this, "AlarmPrn", "&Print", 264, 290, 110, 30);
  Save = service::MakeButton(this, "Save", "&Save", 388, 290, 110, 30);
  OutButton = service::MakeButton(this, "OutButton", "&Close", 512, 290, 110, 30);
  // Update and Clear stay off until the engine enables them through EnableLogButtons.
  UpButton->setEnabled(false);
  ClrButton->setEnabled(false);
  connect(UpButton, &QAbstractButton::clicked, this, [this] { UpButtonClick(); });
  connect(ClrButton, &QAbstractButton::clicked, this, [this] { ClrButtonClick(); });
  connect(Save, &QAbstractButton::clicked, this, [this] { SaveClick(); });
  connect(OutButton, &QAbstractButton::clicked, this, [this] { close(); });
  connect(AlarmPrn, &QAbstractButton::clicked, this, [this] {
    if (const auto& print = ServiceHooks().Print) print(AlarmPrn);
  });
  // The hourglass tells that a save waits for the running operation.
  Save->setMouseTracking(true);
  Save->installEventFilter(this);

  DBMemoAlLogbook = new QTextEdit(this);
  DBMemoAlLogbook->setObjectName(QStringLiteral("DBMemoAlLogbook"));
  DBMemoAlLogbook->setGeometry(6, 335, 625, 120);
  DBMemoAlLogbook->setReadOnly(true);
  DBMemoAlLogbook->setProperty("helpContext", 24);
  DBMemoAlLogbook->hide();

  // From here on the engine can reach this window; the destructor unregisters it.
  ports::SetAlarmPort(this);
}

TAlarmForm::~TAlarmForm() { ports::SetAlarmPort(nullptr); }

bool TAlarmForm::eventFilter(QObject* watched, QEvent* e) {
  // The wait cursor shows whenever any operation runs, the same test that makes SaveClick refuse.
  if (watched == Save && (e->type() == QEvent::Enter || e->type() == QEvent::MouseMove ||
                          e->type() == QEvent::MouseButtonRelease))
    Save->setCursor(CurrentOperation.load() != Op::None ? Qt::WaitCursor : Qt::ArrowCursor);
  return ServiceWindow::eventFilter(watched, e);
}

void TAlarmForm::AzzeraTabella() {
  // Row 0, the titles, is kept. Clearing a text raises itemChanged, which WidenFor ignores because
  // the text is empty.
  for (int row = 1; row < LogGrid->rowCount(); ++row)
    for (int column = 0; column < kLogbookColumns; ++column)
      if (QTableWidgetItem* item = LogGrid->item(row, column)) item->setText({});
  // Back to the designed widths, as wide as the titles need.
  for (int column = 0; column < kLogbookColumns; ++column) {
    LogGrid->setColumnWidth(column, kWidths[column]);
    WidenFor(LogGrid->item(0, column));
  }
}

// Columns only grow here; only AzzeraTabella narrows them. Example: a text 180 pixels wide with a
// style margin of 2 needs 180 + 2*(2+1) + 6 = 192 pixels, so column 3, at 119, becomes 192.
void TAlarmForm::WidenFor(const QTableWidgetItem* item) {
  if (!item || item->text().isEmpty()) return;
  const QVariant font = item->data(Qt::FontRole);
  // The item's own font measures the text when it has one; otherwise the grid's font does.
  const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : LogGrid->font());
  // The cell's text margins on both sides, and a little air.
  const int margin = 2 * (LogGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, LogGrid) + 1) + 6;
  const int need = metrics.horizontalAdvance(item->text()) + margin;
  if (need > LogGrid->columnWidth(item->column())) LogGrid->setColumnWidth(item->column(), need);
}

void TAlarmForm::WriteLogRow(int row, const std::array<std::string, 5>& cells) {
  // Row 0 and rows past the grid are ignored, so the engine cannot overwrite the titles.
  if (row < 1 || row >= LogGrid->rowCount()) return;
  for (int column = 0; column < kLogbookColumns; ++column)
    LogGrid->item(row, column)->setText(ui::ToQString(cells[static_cast<std::size_t>(column)]));
}

void TAlarmForm::EnableLogButtons(bool enabled) {
  UpButton->setEnabled(enabled);
  ClrButton->setEnabled(enabled);
}

void TAlarmForm::FormActivate() {
  service::ApplyTexts(this);
  // Without a controller, only the texts are refreshed and nothing is asked.
  if (!ControllerConnected.load()) return;
  // Idle: the read is taken at once (the engine enables the buttons); while
  // another operation runs, a clear included, the read waits for it.
  if (CurrentOperation.load() == Op::ReadLogbook) EnableLogButtons(true);
  AskOperation(Op::ReadLogbook);
}

void TAlarmForm::FormDeactivate() {
  EnableLogButtons(false);
  // Leaving the window withdraws a read that is still waiting, and the buttons stay off until the
  // next activation.
  WithdrawRequest(Op::ReadLogbook);
}

void TAlarmForm::UpButtonClick() {
  if (!LogbookFree() || !ControllerConnected.load()) return;
  // The old rows are cleared before the read, so a shorter logbook leaves no stale entries behind.
  AzzeraTabella();
  AskOperation(Op::ReadLogbook);
}

void TAlarmForm::ClrButtonClick() {
  ui::MessageRequest request;
  request.text = service::Text(TxtClearLogbookQuery);
  request.caption = service::Text(TxtCaptionClearLogbook);
  request.icon = ui::MsgIcon::Warning;
  request.buttons = ui::Ok | ui::Cancel;
  request.defaultButton = ui::Cancel;
  if (ui::Ask(request) != ui::Ok) return;
  // Checked again after the question, because an operation may have started, or the controller
  // gone, while the dialog was open.
  if (!LogbookFree() || !ControllerConnected.load()) return;
  AskOperation(Op::ClearLogbook);
}

LogbookGrid TAlarmForm::GridCells() const {
  LogbookGrid grid;
  // Bounded by both the declared row count and the grid's. A cell without an item keeps its
  // default text.
  for (int row = 0; row < kLogbookRows && row < LogGrid->rowCount(); ++row)
    for (int column = 0; column < kLogbookColumns; ++column)
      if (const QTableWidgetItem* item = LogGrid->item(row, column))
        grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = ui::FromQString(item->text());
  return grid;
}

std::vector<std::array<std::string, 4>> TAlarmForm::EntryRows(int count) const {
  const LogbookGrid grid = GridCells();
  std::vector<std::array<std::string, 4>> rows;
  // Entry rows start at 1, after the titles, and column 0 is left out. A count of zero or less
  // gives no rows.
  for (int row = 1; row <= count && row < kLogbookRows; ++row) {
    const auto& cells = grid[static_cast<std::size_t>(row)];
    rows.push_back({cells[1], cells[2], cells[3], cells[4]});
  }
  return rows;
}

void TAlarmForm::SaveClick() {
  // While any operation runs, the click does nothing.
  if (CurrentOperation.load() != Op::None) return;
  const std::optional<std::filesystem::path> path = ui::AskSaveFile({}, "csv|*.csv");
  if (!path) return;
  // Without a ControllerName hook the file is written with an empty name.
  const std::string name = ServiceHooks().ControllerName ? ServiceHooks().ControllerName() : std::string();
  os::WholeFileWriter file;
  bool written = file.Open(*path);
  if (written) {
    file.Write(LogbookFileText(name, LocalTimeText(), GridCells()));
    written = file.Commit();
  }
  // A failed open and a failed commit both end here, with the writer's error text.
  if (!written) ui::MessageDlg("The logbook could not be saved: " + file.Error(), ui::MsgIcon::Error, ui::Ok);
}

void TAlarmForm::LogGridSelectCell(int row, int column) {
  const QTableWidgetItem* item = LogGrid->item(row, column);
  const auto& describe = ServiceHooks().AlarmItemDescription;
  if (!describe) return;
  // A click outside any item gives the describer an empty string. Without the hook, the memo is
  // left as it was.
  DBMemoAlLogbook->setPlainText(ui::ToQString(describe(item ? ui::FromQString(item->text()) : std::string())));
}
