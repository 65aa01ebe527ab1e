/*
 * The parameter-file window. OpenFile reads the file row by row into a bounded list, lays it into
 * the grid from row 1 and finds CsvHeaderRow. The constructor plugs the window into the file hooks
 * and the engines' ParameterView seams, and the destructor clears them. Verify and TxFile set
 * CurrentOperation after their checks; the engine then reports back through the seams, marking
 * rows in marks_, which MarkDelegate reads to paint them red.
 */
#include "parameters/file_window.h"

#include <QCloseEvent>
#include <algorithm>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/can/front_end_seams.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_view.h"
#include "foundation/file_params.h"
#include "parameters/param_file_commands.h"
#include "foundation/param_file_format.h"
#include "foundation/text_file.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/ui_handoff.h"

namespace {

// Rows marked "1" are red; the selection never shows.
class MarkDelegate : public QStyledItemDelegate {
 public:
  MarkDelegate(const TFOpenCsV* window, QObject* parent) : QStyledItemDelegate(parent), window_(window) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // option.state is ignored, which is what hides the selection and focus highlight.
    const QColor fill = window_->RowMarked(index.row()) ? QColor(Qt::red) : option.palette.color(QPalette::Base);
    painter->fillRect(option.rect, fill);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(option.rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
  }

 private:
  // Not owned: the delegate is a child of the grid, itself a child of the window, so it cannot
  // outlive it.
  const TFOpenCsV* window_;
};

constexpr int kColumnWidths[] = {50, 120, 50, 50, 50, 70, 80, 50, 50, 50};

bool IsHeaderRow(const std::string& row) {
  // Release 0 files are recognised too, so their rows can be marked.
  return row == ParamFileHeader(2) || row == ParamFileHeader(1) || row == ParamFileHeader(0);
}

}  // namespace

TFOpenCsV::TFOpenCsV(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FOpenCsV");
  setWindowTitle(ui::ToQString(" Corvan - File Cvs -"));
  resize(800, 600);
  setMinimumSize(800, 480);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  Grid = new QTableWidget(this);
  Grid->setObjectName("StringGrid1");
  Grid->setItemDelegate(new MarkDelegate(this, Grid));
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->horizontalHeader()->hide();
  Grid->verticalHeader()->hide();
  CommLabel = new QLabel(this);
  CommLabel->setObjectName("CommLabel");
  CommLabel->hide();
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->hide();
  ButtonPanel = new QWidget(this);
  ButtonPanel->setObjectName("Panel1");
  ButtonPanel->setFixedHeight(41);
  Bverify = new QPushButton("Verify", ButtonPanel);
  Bverify->setObjectName("Bverify");
  TxFile = new QPushButton("TxFile", ButtonPanel);
  TxFile->setObjectName("TxFile");
  Canc = new QPushButton("Close", ButtonPanel);
  Canc->setObjectName("Canc");
  // Every button starts at x 0; resizeEvent spreads them across the panel.
  for (QPushButton* b : {Bverify, TxFile, Canc}) b->setGeometry(0, 8, 120, 25);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Grid, 1);
  layout->addWidget(CommLabel);
  layout->addWidget(ProgressBar1);
  layout->addWidget(ButtonPanel);

  connect(Bverify, &QPushButton::clicked, this, &TFOpenCsV::BverifyClick);
  connect(TxFile, &QPushButton::clicked, this, &TFOpenCsV::TxFileClick);
  connect(Canc, &QPushButton::clicked, this, &TFOpenCsV::CancClick);

  // marks_ must keep one entry per grid row, because MarkCellError indexes it after checking only
  // rowCount.
  Grid->setRowCount(2);
  Grid->setColumnCount(1);
  marks_.assign(2, 0);

  ParamFileHooks().ShowFileWindow = [this](const std::filesystem::path& path) {
    show();
    // On failure nothing of the file stays loaded, so TxFile and Verify are then refused by the
    // FileLoaded check.
    if (OpenFile(path)) return;
    // A grid cut short would not show what would be sent.
    ReleaseFileParams();
    FileLoaded = 0;
    close();
    ui::ShowInMessageWindow("The file " + path.string() + " is too large to be shown");
  };
  CanFrontEnd::FrontEndSeams().CloseParameterFileWindow = [this] { close(); };
  InstallParameterFileCommands();
  // What both engines show here during a transfer.
  ParameterView& view = ParameterViewHooks();
  view.FileMarkCellError = [this](int row) { MarkCellError(row); };
  view.FileParamBar = [this](int position, int maximum) { SetBar(position, maximum); };
  view.ShowFileProgress = [this](bool visible) { ShowTransferControls(visible); };
  view.FileCommLabel = [this](const std::string& text) { SetCommLabel(text); };
  view.FileRelease = [] { return static_cast<int>(FileRelease); };
}

TFOpenCsV::~TFOpenCsV() {
  // Each hook captures this, so it must be cleared before the window is gone.
  ParamFileHooks().ShowFileWindow = nullptr;
  CanFrontEnd::FrontEndSeams().CloseParameterFileWindow = nullptr;
  ParameterView& view = ParameterViewHooks();
  view.FileMarkCellError = nullptr;
  view.FileParamBar = nullptr;
  view.ShowFileProgress = nullptr;
  view.FileCommLabel = nullptr;
  view.FileRelease = nullptr;
}

bool TFOpenCsV::OpenFile(const std::filesystem::path& path) {
  Grid->clearContents();
  Grid->setRowCount(2);
  marks_.assign(2, 0);
  std::vector<std::string> rows;
  bool withinBounds = true;
  std::size_t bytes = 0, cells = 0;
  // Rows after "[Stop]" are no part of the file; the rest is bounded.
  auto keep = [&](std::string row) {
    bytes += row.size();
    // A row has one cell more than its separators: "a;b;" counts three.
    cells += 1 + static_cast<std::size_t>(std::count(row.begin(), row.end(), ';'));
    // The check precedes the push, so at most kMaxRows - 1 rows are kept and the grid with its
    // blank row 0 stays within kMaxRows; the refused row still adds to the byte and cell totals.
    if (rows.size() == static_cast<std::size_t>(kMaxRows - 1) || bytes > kMaxBytes || cells > kMaxCells) {
      withinBounds = false;
      return false;
    }
    // "[Stop]" itself is kept and shown, but nothing after it is read.
    const bool stop = row == "[Stop]";
    rows.push_back(std::move(row));
    return !stop;
  };
  // Only a result of 1 counts as opened; otherwise rows stays empty and the grid shows two blank
  // rows.
  if (ApriFileLongRowsAt(path) == 1) {
    bool more = true;
    while (more && ReadRow()) more = keep(RowText());
    // A row too long to hold is no file to show: its cut would pass for
    // the whole row and the rows after it would be missing.
    if (more && RowTooLong()) withinBounds = more = false;
    // A last row without its line feed still counts.
    if (more && !RowText().empty()) keep(RowText());
    ChiudiFile();
  }
  // A file too large to show fills nothing: it is not kept loaded.
  if (!withinBounds) return false;
  int columns = 1;
  for (const std::string& row : rows) {
    const int separators = static_cast<int>(std::count(row.begin(), row.end(), ';'));
    // A row with more separators than kMaxColumns makes the result false, and the caller then
    // closes the window.
    columns = std::max(columns, std::min(separators, kMaxColumns));
    if (separators > kMaxColumns) withinBounds = false;
  }
  Grid->setUpdatesEnabled(false);
  Grid->setColumnCount(columns);
  // Grid row 0 stays empty and file row r goes to grid row r + 1, hence the extra row.
  Grid->setRowCount(std::max<int>(2, static_cast<int>(rows.size()) + 1));
  marks_.assign(static_cast<std::size_t>(Grid->rowCount()), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string_view> fields = SplitFields(rows[r]);
    for (std::size_t c = 0; c < fields.size() && c < static_cast<std::size_t>(columns); ++c)
      Grid->setItem(static_cast<int>(r) + 1, static_cast<int>(c),
                    new QTableWidgetItem(ui::ToQString(std::string(fields[c]))));
  }
  // Without a recognised header, CsvHeaderRow lies past the last row: with 5 rows it is 6, the
  // grid has rows 0 to 5, and MarkCellError finds no row to mark.
  CsvHeaderRow = static_cast<std::int32_t>(rows.size()) + 1;
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (IsHeaderRow(rows[r])) {
      CsvHeaderRow = static_cast<std::int32_t>(r) + 1;
      break;
    }
  for (int c = 0; c < columns && c < 10; ++c) Grid->setColumnWidth(c, kColumnWidths[c]);
  // The 130-pixel column is 9 for release 0 or below and 10 otherwise, and is set only when it
  // exists.
  const int wide = FileRelease <= 0 ? 9 : 10;
  if (wide < columns) Grid->setColumnWidth(wide, 130);
  Grid->setUpdatesEnabled(true);
  return withinBounds;
}

bool TFOpenCsV::RowMarked(int gridRow) const {
  return gridRow >= 0 && static_cast<std::size_t>(gridRow) < marks_.size() && marks_[gridRow] != 0;
}

void TFOpenCsV::PaintRow(int row) {
  // Only the row's span from first to last column is repainted.
  if (isVisible()) Grid->viewport()->update(Grid->visualRect(Grid->model()->index(row, 0)).united(
                        Grid->visualRect(Grid->model()->index(row, Grid->columnCount() - 1))));
}

void TFOpenCsV::MarkCellError(int n) {
  // Parameter n sits n rows below the header: with the header at grid row 3, n = 2 marks row 5.
  // The 64-bit sum keeps a large n from overflowing.
  const std::int64_t row = static_cast<std::int64_t>(CsvHeaderRow) + n;
  if (n < 1 || row >= Grid->rowCount()) return;
  marks_[static_cast<std::size_t>(row)] = 1;
  PaintRow(static_cast<int>(row));
}

void TFOpenCsV::ClearMarks() {
  std::fill(marks_.begin(), marks_.end(), 0);
  if (isVisible()) Grid->viewport()->update();
}

void TFOpenCsV::SetBar(int position, int maximum) {
  ProgressBar1->setMaximum(std::max(maximum, 0));
  // A negative maximum counts as 0 and the position is clamped into 0 to maximum.
  ProgressBar1->setValue(std::clamp(position, 0, std::max(maximum, 0)));
}

void TFOpenCsV::SetCommLabel(const std::string& text) { CommLabel->setText(ui::ToQString(text)); }

void TFOpenCsV::ShowTransferControls(bool show) {
  CommLabel->setVisible(show);
  ProgressBar1->setVisible(show);
}

void TFOpenCsV::StartTransfer(std::uint16_t operation) {
  // No controller, no loaded file or another operation running: the click then does nothing
  // visible.
  if (!ControllerConnected.load() || !FileLoaded || CurrentOperation.load() != Op::None) return;
  ClearMarks();
  FileTransferActive = 1;
  // Sending consumes the loaded file, so another TxFile needs FileLoaded set again; Verify leaves
  // it.
  if (operation == Op::SendParameterFile) FileLoaded = 0;
  CurrentOperation.store(operation);
  SetBar(0, FileParamCount());
  ShowTransferControls(true);
}

void TFOpenCsV::TxFileClick() { StartTransfer(Op::SendParameterFile); }

void TFOpenCsV::BverifyClick() { StartTransfer(Op::VerifyParameterFile); }

void TFOpenCsV::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The three 120-pixel buttons share width - 360 as four equal gaps: at 800 pixels each gap is
  // 110, placing them at x 110, 340 and 570.
  const int w = (width() - 360) / 4;
  Bverify->move(w, Bverify->y());
  TxFile->move(2 * w + 120, TxFile->y());
  Canc->move(3 * w + 240, Canc->y());
}

void TFOpenCsV::closeEvent(QCloseEvent* event) {
  // Any close, the engine's CloseParameterFileWindow seam included, clears FileTransferActive.
  FileTransferActive = 0;
  QWidget::closeEvent(event);
}
