#pragma once
// What the parameter windows read from and do to the main window and its
// small dialogs, which live in a folder this one may not include. The wiring
// fills the link at start; a missing member reads as no main window: empty
// texts, nothing shown, nothing done. User-interface thread.

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

struct MainWindowLink {
  // The main window (MainForm), or null.
  std::function<QWidget*()> MainWindow;
  // Its Start command (Start1Click), as unfreezing restarts the connection.
  std::function<void()> Start;
  // Its part of a freeze: reply and transmit timers off, the connection
  // label showing `notConnected`, PDO mapping disabled, LED purple, Start
  // enabled.
  std::function<void(const std::string& notConnected)> ShowFrozen;
  // The message window (Form7): an error of the window `owner`, shown above
  // it and closed with it; a status with its kind.
  std::function<void(QWidget* owner, const char* text, const char* caption)> ShowErrorFor;
  std::function<void(const char* text, const char* caption, std::uint8_t withoutOk)> ShowStatus;
  std::function<void()> HideStatus;
  // The text dialog (EditForm) run modally; its text, empty without one.
  std::function<std::string()> AskText;
  // The selected customer profile's name.
  std::function<std::string()> ProfileName;
};
MainWindowLink& MainWindowLinks();

// The text of the main window's label `name` ("NameLabel", "NodeConLabel",
// "BatLabel", "ILabel"), empty without a main window.
std::string MainLabelText(const char* name);
// The main window's caption, empty without one.
std::string MainWindowCaption();
