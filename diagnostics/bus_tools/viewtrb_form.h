#pragma once
// The troubleshooting viewer: the help page of the alarm the connected
// controller reports, shown at the alarm's anchor. The remote protocol picks
// the help file and asks for each alarm; the main window's trouble-shooting
// button shows the page modally.

#include <QDialog>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "diagnostics/bus_tools/trouble_help.h"

class QListWidget;
class QPushButton;

// A text browser that shows only files of its help folder: resources and
// links outside it (another folder, another scheme) are refused.
class TroubleBrowser : public QTextBrowser {
 public:
  explicit TroubleBrowser(QWidget* parent = nullptr);
  void SetFolder(const std::filesystem::path& folder) { folder_ = folder; }
  // Shows a help file (cp1252 bytes) at the anchor (cp1252 bytes, may be
  // empty); false when the file is outside the folder or cannot be read.
  bool LoadFromFile(const std::filesystem::path& file, std::string_view anchor);
  // The file shown, empty before the first.
  const std::filesystem::path& Shown() const { return shown_; }
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  // The local file `url` names inside the folder (relative to the page
  // shown), or empty.
  std::filesystem::path InsideFolder(const QUrl& url) const;
  void FollowLink(const QUrl& url);

  std::filesystem::path folder_;
  std::filesystem::path shown_;
};

class TFViewtrbForm : public QDialog {
 public:
  explicit TFViewtrbForm(QWidget* parent = nullptr);
  ~TFViewtrbForm() override;

  void SelectTroubleFile(const std::string& name);
  bool FindAlarmHelp(std::uint8_t code);
  // Applies the style file; false (after the error box) when a value in it
  // is not a number: the page is then not shown.
  bool ShowTroubleHelp();
  // Loads the page of the last alarm found into the viewer, at its anchor.
  void LoadTroubleLink();
  void BitBtn1Click();
  void FormDestroy();

  TroubleHelp& Help() { return help_; }

  TroubleBrowser* htmlLite1;
  QPushButton* BitBtn1;
  QListWidget* FileListBox1;

 private:
  void ApplyStyle(const TroubleStyle& style);
  TroubleHelp help_;
};

inline TFViewtrbForm* FViewtrbForm = nullptr;
