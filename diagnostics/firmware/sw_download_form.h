#pragma once
// The firmware download window: the chosen packages in a grid, each row's
// progress, node and status, and the download machine driven one state per
// tick of its 40 ms timer. The flash library is loaded at every opening and
// released when the window closes.

#include <QDialog>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/can/can_types.h"
#include "diagnostics/firmware/sw_download.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QTableWidget;
class QTimer;
namespace ui {
class SecretLineEdit;
}

// What the window needs of other windows and of the CAN front end; the wiring
// fills InsertValue, tests replace the rest. An empty hook takes the
// program's own source.
struct DownloadSources {
  // The selected profile's download password; none when it has none.
  // Default: the applied profile's.
  std::function<std::optional<std::string>()> DownloadPassword;
  // The value dialog (InsertValue) with its label, maximum and value; none
  // when it was not confirmed. Empty: nodes are not edited.
  std::function<std::optional<int>(const std::string& label, int maximum, int value)> InsertValue;
  std::function<void()> StopConnection;  // default: CommunicationError at level 2, code 0
  std::function<std::uint8_t()> AdapterKind;
  std::function<AdapterOpenArgs()> AdapterArgs;
  std::function<std::unique_ptr<swdownload::FlashLibrary>()> MakeLibrary;  // default: libburnex.so
};
DownloadSources& DownloadHooks();

// The multiple-selection open dialog for packages.
struct PackageOpenDialog {
  bool Execute();  // true when at least one file was chosen
  std::vector<std::string> Files;
};

class TFSWDownload;

// Draws the rows: the lime progress under the file name, the node centred,
// the status in its text and colour.
class DownloadGridDelegate : public QStyledItemDelegate {
 public:
  explicit DownloadGridDelegate(TFSWDownload* form);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TFSWDownload* form_;
};

class TFSWDownload : public QDialog {
 public:
  explicit TFSWDownload(QWidget* parent = nullptr);
  ~TFSWDownload() override;

  // The opening after the dialog: state -1 at once, then the timer.
  void Begin();
  void TimerSwDwTimer();
  void PanelConfermClick(QPushButton* sender);
  void GridFileSelectCell(int column, int row);
  void GridFileClick();
  void GridFileMouseMove(int x, int y);
  // Paints one cell of data row `row` (1-based).
  void GridFileDrawCell(int column, int row, QPainter* painter, const QRect& rect) const;
  // The row's drawn state goes with its row.
  void GridFileRemoveObj(int row);
  void FormClose();

  swdownload::DownloadMachine* Machine() { return machine_.get(); }

  QTableWidget* GridFile;
  QFrame* PanelPassWord;
  QLabel* StaticText1;
  ui::SecretLineEdit* MaskPassword;
  QCheckBox* FastDownload;
  QFrame* PanelConfirm;
  QLabel* Label1;
  QPushButton* Bok;
  QPushButton* Bno;
  QPushButton* Badd;
  QPushButton* Bremove;
  QLabel* Lerror;
  QLabel* Lerror_code;
  QPushButton* Bclose;
  PackageOpenDialog OpenDialog;
  QTimer* TimerSwDw;

 protected:
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowView();  // the machine's view onto the controls
  void Repaint();

  std::unique_ptr<swdownload::DownloadMachine> machine_;
  std::vector<std::string> pickedFiles_;
  int selectedColumn_ = -1, selectedRow_ = -1;
  bool ticking_ = false;  // a tick's own dialog does not let the next tick in
};

inline TFSWDownload* FSWDownload = nullptr;
