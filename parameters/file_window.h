#pragma once
// The file window " Corvan - File Cvs -": shows the opened parameter file,
// starts sending it to the controller (TxFile, operation 13) or comparing the
// controller with it (Verify, operation 17), and shows what the engines
// report: refused or differing rows in red, the progress bar and the status
// label. User-interface thread only.

#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class TFOpenCsV : public QWidget {
  Q_OBJECT
 public:
  explicit TFOpenCsV(QWidget* parent = nullptr);
  ~TFOpenCsV() override;

  // Fills the grid from the file and finds CsvHeaderRow; false when the file
  // holds more rows or columns than a parameter file can.
  bool OpenFile(const std::filesystem::path& path);
  // Marks the n-th parameter row (from 1) red.
  void MarkCellError(int n);
  bool RowMarked(int gridRow) const;

  // What the engines drive during a transfer.
  void SetBar(int position, int maximum);
  void SetCommLabel(const std::string& text);
  void ShowTransferControls(bool show);

  void BverifyClick();
  void TxFileClick();
  void CancClick() { close(); }

  std::int32_t CsvHeaderRow = 0;

  QTableWidget* Grid;
  QLabel* CommLabel;
  QProgressBar* ProgressBar1;
  QWidget* ButtonPanel;
  QPushButton* Bverify;
  QPushButton* TxFile;
  QPushButton* Canc;

  // Grid bounds, above what the writer makes: up to 65535 parameters and
  // as many default-table words, and tables up to 300 elements wide. The
  // cells bound the grid's memory and the time it takes to fill: a
  // controller's parameter rows (15 menus of at most 255) with their tables
  // stay far below it.
  static constexpr int kMaxRows = 140000;
  static constexpr int kMaxColumns = 300;
  static constexpr std::size_t kMaxCells = 400000;
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartTransfer(std::uint16_t operation);
  void ClearMarks();
  void PaintRow(int row);

  std::vector<std::uint8_t> marks_;
};

inline TFOpenCsV* FOpenCsV = nullptr;
