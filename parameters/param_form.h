#pragma once
// The parameter window: the controller's parameters on up to 15 tabs, one per
// controller menu, each a grid of name, value and an editing control with a
// scroll bar of its own; the commands that read, store and close; the +/-,
// combo, acquire and table editing of the rows. What the grids hold is decided
// by param_grid_model (Qt-free); the window draws it. It never talks to the
// controller: it asks the connection engine through CurrentOperation and
// PendingRequests.

#include <QIcon>
#include <QTableWidget>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ui/form_timer.h"
#include "parameters/param_editing_rules.h"
#include "parameters/param_grid_model.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QTabWidget;

// One menu's grid: row 0 is the heading row and stays on top; scrolling hides
// the rows above the top row. Its tag is its menu index.
class ParamGrid : public QTableWidget {
 public:
  ParamGrid(QWidget* parent, int tag);
  int Tag() const { return tag_; }
  int TopRow() const { return topRow_; }
  void SetTopRow(int row);
  int DefaultRowHeight() const;
  // Fully visible rows, the heading row included.
  int VisibleRowCount() const;

  std::function<void(QPoint)> onDoubleClick, onMouseMove;
  std::function<void(int delta)> onWheel;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int tag_;
  int topRow_ = 1;
};

class TParamForm : public QWidget {
 public:
  explicit TParamForm(QWidget* parent = nullptr);
  ~TParamForm() override;

  // Grids.
  void ScriviParametri_corvan(bool defer);
  // Remote protocol: the first six grids from the list, the records keeping
  // their rows in the controller's menus.
  void ScriviParametri(bool defer);
  // Remote protocol: a record's value read back shown in its row; a combo
  // box that waited for its texts gets them.
  void RefreshParamRow(std::int32_t index);
  void TimerGraphicElaborationTimer();
  void OkGriglia();
  void KoGriglia();
  void CancellaGriglia();
  void CancRigheVuote();
  struct MenuPointers {
    QWidget* sheet = nullptr;
    std::uint8_t sdoCode = 0;
    std::uint8_t remoteCode = 0;
    QScrollBar* scrollBar = nullptr;
    ParamGrid* grid = nullptr;
  };
  MenuPointers PuntatoriMenu(int index) const;
  int MenuFromPuntaGridPuntatoriMenu(const QObject* grid) const;
  void InsertButton(int row, int menu);
  void InsertAcquire(int row, int menu);
  void InsertComBox(int row, int menu);
  void InsertTab(int row, int menu);
  void hide_obj(ParamGrid* grid);
  void destroy_obj(int row, ParamGrid* grid);
  void UpdateGridSelection(bool clear, ParamGrid* grid, int row);
  void SetGridMouseMove(ParamGrid* grid, QPoint pos);
  void SetGridSelectCell(ParamGrid* grid, int column, int row);
  void VscrollChange(int menu);
  void GridMouseWheel(ParamGrid* grid);
  void ParamControlChange();
  void FormResize();
  void GridResize();
  // The tabs shown (SetVisibleSheet).
  void SetVisibleSheet(bool allMenus, bool firstSixOnly);
  // Column 1 of a row shows a value (the engine after a write).
  void SetGridValue(int menu, int row, const std::string& text);
  // Remote protocol: the in-grid controls of rows 1 to MenuParameterCount + 1
  // of every menu whose count is known, on or off.
  void EnableGridControls(bool enable);
  void EnableRowControls(int row, bool enable, ParamGrid* grid);

  // Editing.
  void ButtonChange(std::int32_t tag);
  void ButtonContChange(std::int32_t tag, bool hasMouseUp);
  void ButtonContStop();
  void StopTimer();
  void TimerPremutoTimer();
  void BoxChange(std::int32_t tag, int itemIndex, const std::string& text);
  void PChGridDblClick(ParamGrid* grid, QPoint windowPos);
  void RipristinaParam();

  // Commands.
  void ChPcClick(QObject* sender);
  void PcChClick();
  void CaReClick();
  void CancClick();
  void FreezeButtonClick();
  void CustomerClick();
  void RestoreParameters1Click();
  void FormActivate();
  void FormClose();
  void KoPulsanti();
  void OkPulsanti(bool all);
  bool Frozen() const { return freezeTag_ == 1; }
  void EndFreeze();  // the engine or a bus error: tag 0, caption "Freeze"

  // The record shown in a grid row (position in ParameterList), or -1.
  std::int32_t RecordAt(int menu, int row) const;
  int SelectedRow() const { return selectedRow_; }
  const paramgrid::GridBuild& Build() const { return build_; }

  // What Restore Default Parameters runs (the EEPROM window's ClearEEprom).
  static std::function<void()>& ClearEepromHook();

  // Controls.
  QMenuBar* MainMenu;
  QMenu *File, *Memory;
  QAction *File_Open, *File_Save, *File_Saveas, *File_Print, *File_Txfromfile, *Receive_extended, *Save_extended,
      *Receive_allext, *SaveALLEXT;
  QAction *Memory_Receive, *Memory_Store, *Memory_Restore, *RestoreParameters1, *Customer;
  QTabWidget* ParamControl;
  std::array<QGroupBox*, paramgrid::kMenuCount> Sheets{};
  std::array<ParamGrid*, paramgrid::kMenuCount> Grids{};
  std::array<QScrollBar*, paramgrid::kMenuCount> Scrolls{};
  QFrame *ButtonPanel, *AlarmPanel, *PanelChk;
  QPushButton *ChPc, *ButtonReceiveCache, *FreezeButton, *Canc, *PcCh;
  QPlainTextEdit* DBMemoParam;
  QLabel *AlarmTitle, *AlSecLabel, *ChkTitle, *LabelChk, *CommLabel;
  QProgressBar* ParamBar;
  FormTimer *TimerPremuto, *TimerGraphicElaboration;
  std::array<QIcon, 2> ImageList1;  // plus, minus

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void AddKindMarker(int row, ParamGrid* grid, paramgrid::Control kind);
  void BuildMenus();
  void BuildSheets();
  void BuildPanels();
  void ConnectCommands();
  void SyncSheetCaptions();
  void ItemTableToFirstRow();
  void ApplyControlVisibility();
  void ShowGrid(int menu, const paramgrid::MenuGrid& grid);
  // The build runs from TimerGraphicElaboration: tag 0 the SDO dialect's, 1 the remote protocol's.
  void BuildLater(int tag);
  // build_ on the first `menus` grids, the first present menu's tab active.
  void ShowBuild(int menus);
  void UpdateScrollBar(int menu);
  void SetHeading(ParamGrid* grid);
  void PaintRow(ParamGrid* grid, int row, bool selected);
  QWidget* RowContainer(int row, ParamGrid* grid);
  void SdoButtonChange(const paramgrid::TagFields& f);
  void RemoteButtonChange(const paramgrid::TagFields& f);
  bool EditGate() const;

  struct RowControls {
    paramgrid::Control kind = paramgrid::Control::None;  // KindMarker's tag
    QWidget* main = nullptr;
    QWidget* plus = nullptr;
  };
  std::array<std::vector<RowControls>, paramgrid::kMenuCount> controls_{};
  paramgrid::GridBuild build_;
  editing::AutoRepeat repeat_;
  int timerGraphicTag_ = 0;
  int freezeTag_ = 0;
  int selectedRow_ = -1;
  int previousSelectedRow_ = -1;
  ParamGrid* selectedGrid_ = nullptr;
};

inline TParamForm* ParamForm = nullptr;

// The saving-to-EEPROM notice (no command shows it).
class TEepForm : public QWidget {
 public:
  explicit TEepForm(QWidget* parent = nullptr);
  QLabel* Label1;

 protected:
  bool event(QEvent* event) override;
};

inline TEepForm* EepForm = nullptr;
