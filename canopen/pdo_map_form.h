#pragma once
// The PDO mapping window: the controller's four TPDOs with their mapping and
// live values, the user's edits of one TPDO's mapping or communication
// parameters, writing them back through the engine, the XML project file and
// the SYNC sender. The window sends no SDO request itself: it asks the engine
// for operations 26, 28, 29 and 30 and the engine calls its port back.

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "canopen/pdo_map_model.h"
#include "core/engine/engine_state.h"
#include "core/engine/window_ports.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class FormTimer;
namespace ui {
class LedIndicator;
}

// What the window needs of windows in other folders; the wiring fills it.
struct PdoMapHooks {
  // The message window's error box (text, caption); unset: the program's
  // message window with the caption before the text.
  std::function<void(const std::string& text, const std::string& caption)> ShowError;
};
PdoMapHooks& PdoMapWindowHooks();

class TFrmPDOMap : public QDialog, public ports::PdoMapPort {
 public:
  explicit TFrmPDOMap(QWidget* parent = nullptr);
  ~TFrmPDOMap() override;

  // The engine's hooks.
  bool Visible() override;
  void ProgressPdo(int position, int maximum) override;
  void ShowObjectList() override;
  void RefreshDevicePdos() override;
  void CommitWrittenPdo(int pdo) override;
  void cmdUndoClick(bool byEngine) override;
  void ReloadPdos() override;
  void ShowPdoValues(int n) override;
  // ClearPdoWindow and DisablePdoEditing together, as a lost or restarted
  // connection calls them.
  void ClearPdoWindow() override;

  void ClearPdoTables();
  void DisablePdoEditing();
  void RequestPdoRead();
  void ShowDevicePdos();
  void ShowEditMapping(int n);
  void ShowDevicePdoNames(int n);
  void EnableEditing(bool on);
  void EnableGrids(bool on);
  void FormActivate();

  void cmdAddClick();
  void cmdAddramClick();
  void cmdRemoveClick();
  void cmdSetMappingClick();
  void cmdSendConfigClick();
  void cmdStoreMapClick();
  void cmdLoadMapClick();
  void cmdStartSyncClick();
  void tmrSyncTimer();
  void TestCloseClick();
  void Button1Click();

  // The active tab of pdoProp (0-3).
  int ActiveTpdo() const;
  pdomap::PdoMapModel& Model() { return model_; }
  bool SyncRunning() const { return syncRunning_; }
  bool UndoByEngine() const { return undoByEngine_; }

  QTableWidget* PdoGrid;
  QTabWidget* pdoProp;
  std::array<QWidget*, 4> TabSheet{};
  std::array<QTableWidget*, 4> gridPdo{};
  std::array<QWidget*, 4> pnlPdo{};
  std::array<QLineEdit*, 4> txtTransTypePdo{};
  std::array<QLineEdit*, 4> txtInhibPdo{};
  std::array<QLineEdit*, 4> txtEventPdo{};
  std::array<QCheckBox*, 4> isValidPdo{};
  std::array<QCheckBox*, 4> isRtrPdo{};
  std::array<QLineEdit*, 4> IdPdo{};
  QPushButton* cmdRemove;
  QPushButton* cmdUndo;
  QPushButton* cmdSetMapping;
  QPushButton* cmdSendConfig;
  QPushButton* cmdStoreMap;
  QPushButton* cmdLoadMap;
  QPushButton* TestClose;
  QGroupBox* GroupBox1;
  QTableWidget* TestGrid;
  QPushButton* cmdAdd;
  QGroupBox* gbRAM;
  QLineEdit* Edit1;
  QRadioButton* rbOneByte;
  QRadioButton* rbTwoByte;
  QRadioButton* rbTriByte;
  QPushButton* cmdAddram;
  QPushButton* cmdStartSync;
  QLineEdit* txtTimerSync;
  ui::LedIndicator* LedSync;
  FormTimer* tmrSync;
  QProgressBar* ProgressPdoBar;  // the control "ProgressPdo"
  QPushButton* Button1;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* BuildTab(int n);
  void ShowError(const std::string& text, const std::string& caption);
  void SetCell(QTableWidget* grid, int row, int column, const std::string& text);
  void ClearGridRow(QTableWidget* grid, int row);
  void SelectMappingCell(int n, int row, int column);
  void TestGridSelected(int row);
  void Edit1Edited(const QString& text);
  // SendMapping and SendConfig: usable while editing is on and no TPDO
  // transfer is asked for or running.
  void UpdateSendButtons();
  void SendTpdo(OperationCode code, const SdoPdo& pdo);
  void SendSyncFollowUp();

  pdomap::PdoMapModel model_;
  bool editing_ = false;
  bool syncRunning_ = false;
  bool undoByEngine_ = false;
  // Watches a write sent to the engine until the transfer ends (a time-out
  // ends it without calling the window).
  QTimer* transferWatch_;
  // The 0x208 frame that follows each SYNC.
  QTimer* syncFollow_;
};

inline TFrmPDOMap* FrmPDOMap = nullptr;
