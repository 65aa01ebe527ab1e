#pragma once
// The update check window: a gauge and a status line while the update
// machine logs in, reads the listing and, on the user's Yes, fetches the
// installer, checks its signature and hands it to the desktop.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "diagnostics/firmware/update_check.h"

class QLabel;
class QProgressBar;
class QTimer;

// What the window takes from outside; the wiring fills CloseProgram, tests
// the rest. An empty hook takes the default each line names.
struct UpdateSources {
  // The FTP client; default: libcurl with the account of the data file beside the program.
  std::function<std::unique_ptr<update::FtpClient>()> MakeClient;
  // Opens the installer; default: the desktop's default handler.
  std::function<bool(const std::filesystem::path& installer)> Launch;
  // The main window's close handler, then the program's end. Empty: nothing.
  std::function<void()> CloseProgram;
  // The selected profile's name; default: the applied profile's.
  std::function<std::string()> ProfileName;
  // The maker's public key file; default: beside the program.
  std::filesystem::path KeyFile;
  // Where the installer goes; default: "Install" in the working directory.
  std::filesystem::path InstallFolder;
};
UpdateSources& UpdateHooks();

inline constexpr char kUpdateAccountFile[] = "update_account.dat";
inline constexpr char kUpdateKeyFile[] = "update_key.dat";

class TFCheckUpdates : public QWidget {
 public:
  explicit TFCheckUpdates(QWidget* parent = nullptr);
  ~TFCheckUpdates() override;

  void CheckUpdate();
  void Timer1Timer();
  update::UpdateMachine* Machine() { return machine_.get(); }

  QProgressBar* CGauge;
  QLabel* LAction;
  QTimer* Timer1;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Gauge(std::uint64_t maximum, std::uint64_t position);
  void Release();

  // The worker's jobs share the client; the machine posts to the runner.
  std::shared_ptr<update::FtpClient> client_;
  std::unique_ptr<update::UpdateMachine> machine_;
  std::unique_ptr<update::ThreadFtpRunner> runner_;
};

inline TFCheckUpdates* FCheckUpdates = nullptr;
