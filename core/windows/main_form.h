#pragma once
// The main window: the connection state and the identity of the connected
// controller, the toolbar, the menus, Start/Stop/Exit, the timers of the
// remote protocol, the 100 ms housekeeping timer, and the timer thread that
// drives the connection engine.

#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/form_timer.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QProgressBar;
namespace os {
class TimerThread;
}
namespace ui {
class LedIndicator;
}

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* owner = nullptr);
  ~TMainForm() override = default;

  // Events of the window.
  void FormShow();
  void FormActivate();
  void FormResize();
  void FormClose();

  // Reduces the window to a stay-on-top strip (true) or restores it.
  void ReduceForm(bool reduce);
  // Whether ReduceForm(true) would reduce the window now ("Multi Window"
  // checked and a function window visible).
  bool CanReduce() const;
  // The zone under the reduced window's strip, in screen coordinates, where
  // a resting pointer brings the whole window back (edges included).
  QRect HoverZone() const;

  void MultiWindowsClick();
  void MemoPositionClick();
  void AlLabelClick() {}  // clicking the alarm, node and serial labels has no effect

  // The connection engine's tick, run by MainTimerThread.
  void MakeConnectionTimer(os::TimerThread* sender);
  // The reconnect prompt's answer: 1 starts a new connection, else offline.
  void Reconnect(std::uint8_t answer);
  // The remote protocol: back to idle (the default-table window), and the
  // next message.
  void GoIdle();
  void MkMsg(const std::string& payload);

  // Commands of the menus, the toolbar and the buttons (main_commands.cpp).
  void Apri1Click();
  void Save1Click();
  void Print1Click();
  void Exit1Click();
  void MostraImpostazioniCAN();
  void StaccaDeviceClick();
  void Password1Click();
  void ChangePwdClick();
  void LanguageClick();
  void LatencyTask1Click();
  void SetNode1Click();
  void Start1Click();
  void Stop1Click();
  void ParameterClick();
  void PcTestClick();
  void AlLogClick();
  void DwlDefClick();
  void ProgVaccClick();
  void MotorDataClick();
  void MonitorCanbus1Click();
  void RamFunClick();
  void EepFunClick();
  void SetExtraHmClick();
  void ClientClick();
  void RemoteControlClick();
  void CheckForUpdates1Click();
  void MotorAcqClick();
  void SensAcqClick();
  void FluxMapClick();
  void RMenuClick();
  void cmdPdoMappingClick();
  void CanControlClick();
  void SwDownloadClick();
  void ReplyTraceClick();
  void KvBackToBackClick();
  void TrbButtonClick();

  // Enables the connection commands once an adapter is open.
  void Abilita_oggetti_comunicazioni();
  // The bus statistics panel of IXXAT VCI V2 adapters (bus_panel_form.cpp).
  void InfoBus(bool enable);
  void TimerInfoBusTimer();
  // Menu codes of the remote protocol's parameter menus.
  int PiuMenu(std::uint8_t& menuCode);
  int NumMenu(std::uint8_t menuCode);

  // Runs when the window has closed and the shutdown is done; the program
  // entry ends the message loop here.
  void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

  // Controls other parts of the program use.
  QToolButton *Apri1Button, *Save1Button, *StaccaDevice, *ComPort1Button, *Password1Button, *SetNodeButton,
      *ParameterButton, *PcTestButton, *AlLogButton, *MotorAcq, *SensAcq, *FluxMap, *RMenu, *cmdPdoMapping,
      *CanControl, *ReplyTrace, *SwDownload, *KvBackToBack, *TrbButton;
  QFrame *Panel4, *PanelMain, *Panel2, *PanelSN, *Panel3, *Panel1, *PanelIxxat, *PanelSlip;
  QLabel *Label1, *Label19, *Label2, *Label3, *Label4, *Label5, *Label6, *LabelSNTitle;
  QLabel *NameLabel, *NodeConLabel, *BatLabel, *ILabel, *HLabel, *AlLabel, *LabelSN, *ConLabel;
  ui::LedIndicator* Ledconnect;
  QPushButton *StartButton, *StopButton, *ExitButton;
  QProgressBar* CGaugeBusLoad;
  QLabel *Lerror_tot, *Lerr_per_s, *LspeedTX, *LspeedRX, *LEDtx, *LEDbusoff, *LEDwarning, *LEDoverrun;
  QPlainTextEdit* DBMemoAlarms;
  QLabel* Logo;

  QMenuBar* MainMenu1;
  QMenu *File1, *Configuration1, *Connection1, *Function1, *Extras1, *Help1;
  QAction *Apri1, *Txfromfile1, *Save1, *Print1, *Exit1;
  QAction *ComPort1, *Password1, *ChangePwd, *Language, *MultiWindows, *MemoPosition, *LatencyTask1;
  QAction *SetNode1, *Start1, *Stop1;
  QAction *Parameter, *PcTest, *AlLog, *DwlDef, *ProgVacc, *MotorData, *MonitorCanbus1, *RamFun, *EepFun;
  QAction* SetExtraHm;
  QAction *Contents_help, *Client, *RemoteControl, *CheckForUpdates1;

  FormTimer *OutTimer, *TxTimer, *RxTimer1, *TimerInfoBus, *Timer100ms;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void BuildToolbar();
  void BuildPanels();
  void BuildMenus();
  void BuildTimers();
  void ShowAlarmDescription();
  void SetFrame(bool reduced);
  // What the reduced window keeps clear of other windows, in screen
  // coordinates: the strip and its hover zone.
  QRect StripBand() const;
  void ConnectCommands();
  void InstallFrontEndSeams();
  void ShowFunctionWindow(QWidget* window);

  // The remote protocol's timers (core/remote/install_remote.cpp).
  void OutTimerTimer();
  void TxTimerTimer();
  void RxTimer1Timer();
  void Timer100msTimer();

  std::function<void()> onClosed_;
  bool closed_ = false;
  bool reshaping_ = false;  // window flags being changed: not a new showing
};

// The main window (the first window the program entry creates).
inline TMainForm* MainForm = nullptr;

// Sets the label's font to 12 points, then makes it a point smaller at a time
// (down to 6) while the label is wider than maxWidth.
void FitLabelFont(QLabel* label, int maxWidth);
