#pragma once
// The node dialog: the technician picks the controller node (and, with the
// maker's addressing, the sub-node). While it shows, it scans the bus: with
// CANopen addressing it asks every node 1-127 for its identity, with the
// maker's addressing it listens. The found-node list lives in the engine
// (NodeScan) and survives the dialog; the device dialog empties it.

#include <QDialog>
#include <array>
#include <cstdint>

#include "platform/ui/form_timer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QTableWidget;
namespace NodeScan {
struct Entry;
}
namespace ui {
class LedIndicator;
}

class TSetNodeForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSetNodeForm(QWidget* parent = nullptr);

  void FormActivate();
  void FormClose();
  void TSNodeTimer();
  void BitBtn1Click();
  void ScrollBar1Change(int position);
  void WrapGrid1Click(int row);
  void Edit1SubNodeChange();

  // Used when a scan answer is taken (user-interface thread).
  static bool IsNodeFound(std::uint8_t node, std::uint8_t subNode);
  void AddFoundNode(std::uint8_t maker, std::uint8_t node, std::uint8_t subNode);
  void Aggiorna_Griglia();
  void Reset_Griglia();

  bool ScanRunning() const;

  QTableWidget* WrapGrid1 = nullptr;
  std::array<ui::LedIndicator*, 5> LedIsKovo{};
  QLineEdit* Edit1Node = nullptr;
  QComboBox* Edit1SubNode = nullptr;
  QLabel *StaticText1 = nullptr, *StaticText2 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QScrollBar* ScrollBar1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  FormTimer* TSNode = nullptr;

  // Browsing state of the list.
  std::int32_t ScanSelectedIndex = 0;
  std::int32_t ScanSelectedRow = 0;
  std::int32_t ScanLastScrollPos = 1;
  bool ScanIgnoreScroll = false;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ShowRow(int row, int entry);
  void ShowWindowFrom(int first);
  void ShowNode(const NodeScan::Entry& entry);
  void ShowSelectedEntry();
  void SetScrollPosition(int position);
  void DropConnection();
  int firstVisible_ = 0;
  int scanPosition_ = 0;
  bool scanAltRequestSent_ = false;
};

inline TSetNodeForm* SetNodeForm = nullptr;
