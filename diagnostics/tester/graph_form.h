#pragma once
// The graph window: the tester chart enlarged, with a freeze button, a
// sliding time window, two measuring cursors and their value table, axis
// limits, series colours, the normalised scale, and saving or printing the
// chart. The tester writes every point into it, shown or not.

#include <QDialog>
#include <QWidget>
#include <array>
#include <string>

#include "diagnostics/tester/series_store.h"
#include "diagnostics/tester/tester_slots.h"

class LiveChart;
class QAction;
class QCheckBox;
class QColorDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QSlider;
class QTableWidget;

// The small dialog that asks for an axis limit.
class TChangeValueForm : public QDialog {
  Q_OBJECT

 public:
  explicit TChangeValueForm(QWidget* parent = nullptr);
  QLabel* StaticText1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

class TGraphForm : public QWidget {
  Q_OBJECT

 public:
  explicit TGraphForm(QWidget* parent = nullptr);

  // Points are added while Bgo is shown (not frozen).
  bool Running() const;
  bool Normalized() const;
  bool AutoResetOn() const;
  ChartAxis SelectedAxis() const;

  void CloseButtonClick();
  void AutoMaxCheckBox1Click();
  void AutoMinCheckBox1Click();
  void ChangeMaxButtonClick();
  void ChangeMinButtonClick();
  void ResetZoomButtonClick();
  void ResetPointButtonClick();
  void DefaultGraphClick();
  void SaveButtonClick();
  void PrintButtonClick();
  void BGcolorButtonClick();
  void AxisRadioGroup1Click();
  void FormShow();
  void BufferTimeBarChange();
  void BgoClick();
  void Chart1MouseMove(int x);
  void CursorLineMouseDown(QFrame* line);
  void ColorButtonClick(int series);
  void ActiveRadioClick(int series, bool checked);
  void Cursor11Click();
  void Cursor21Click();
  void NormalizeScaleClick();
  // The point of a series nearest the mouse's x (chart pixels), or -1.
  int ChartFindIndex(int series, int mouseX) const;
  // Saves the chart as an enhanced metafile (".emf" in the name), a Windows
  // metafile (".wmf") or a BMP; false and a message when it cannot be written.
  bool SaveChart(const std::string& fileName);

  QMenuBar* MainMenu1 = nullptr;
  QAction* Save2 = nullptr;
  QAction* Print1 = nullptr;
  QAction* Default1 = nullptr;
  QAction* ResetZoom1 = nullptr;
  QAction* ResetPoints1 = nullptr;
  QAction* AutoReset = nullptr;
  QAction* BGcolor1 = nullptr;
  QAction* NormalizeScale = nullptr;
  QAction* Cursor11 = nullptr;
  QAction* Cursor21 = nullptr;
  LiveChart* Chart1 = nullptr;
  QFrame* CursorLine = nullptr;
  QFrame* CursorLine2 = nullptr;
  QTableWidget* GridValue = nullptr;
  QWidget* Panel2 = nullptr;
  QPushButton* Bstop = nullptr;
  QPushButton* Bgo = nullptr;
  QSlider* BufferTimeBar = nullptr;
  QSlider* BufferTimeShiftBar = nullptr;
  QWidget* Panel1 = nullptr;
  QGroupBox* AxisRadioGroup1 = nullptr;
  QRadioButton* AxisY = nullptr;
  QRadioButton* AxisX = nullptr;
  QCheckBox* AutoMinCheckBox1 = nullptr;
  QCheckBox* AutoMaxCheckBox1 = nullptr;
  QLabel* MinLabel = nullptr;
  QLabel* MaxLabel = nullptr;
  QLineEdit* MinText6 = nullptr;
  QLineEdit* MaxText5 = nullptr;
  QPushButton* ChangeMinButton = nullptr;
  QPushButton* ChangeMaxButton = nullptr;
  QPushButton* TestClose = nullptr;
  QColorDialog* ColorDialog1 = nullptr;
  std::array<QLabel*, kTesterChartSeries> ColorLabels{};
  std::array<QCheckBox*, kTesterChartSeries> ActiveBoxes{};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ChangeLimit(bool maximum);
  void ApplyLimit(bool maximum, const QString& text);
  void SetCursorFollowing(int cursor, bool follow);
  void PlaceCursor(QFrame* line, int x);
  void PlaceGridControls();
  void LayOut();
  void ShowCursorValues(int x, bool second);

  std::array<int, 2> following_{};  // Tag of CursorLine, CursorLine2
  int colorSeries_ = -1;            // the series the colour dialog is open for; -1 the background
};

inline TGraphForm* GraphForm = nullptr;
inline TChangeValueForm* ChangeValueForm = nullptr;
