#include "diagnostics/firmware/check_updates_form.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <utility>

#include "core/access/access_rules.h"
#include "diagnostics/firmware/ftp_client.h"
#include "diagnostics/firmware/signature_check.h"
#include "platform/os/paths.h"
#include "platform/ui/dialog_service.h"

namespace {

std::unique_ptr<update::FtpClient> DefaultClient() {
  auto account = update::ReadFtpAccount(os::ProgramDirectory() / kUpdateAccountFile);
  if (!account) return std::make_unique<update::FailingFtpClient>();  // the account file is missing or bad
  return std::make_unique<update::CurlFtpClient>(std::move(*account));
}

bool OpenWithDesktop(const std::filesystem::path& installer) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(installer.string())));
}

}  // namespace

UpdateSources& UpdateHooks() {
  static UpdateSources sources;
  return sources;
}

TFCheckUpdates::TFCheckUpdates(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FCheckUpdates");
  setWindowTitle("Update Tool");
  CGauge = new QProgressBar(this);
  CGauge->setObjectName("CGauge");
  CGauge->setTextVisible(false);
  CGauge->setRange(0, 20);
  CGauge->setValue(0);
  LAction = new QLabel("Checking for Update", this);
  LAction->setObjectName("LAction");
  QFont large = LAction->font();
  large.setPointSize(large.pointSize() + 6);
  large.setBold(true);
  LAction->setFont(large);
  LAction->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(LAction);
  layout->addWidget(CGauge);
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TFCheckUpdates::Timer1Timer);
  resize(380, 110);
}

TFCheckUpdates::~TFCheckUpdates() {
  Timer1->stop();
  Release();
}

void TFCheckUpdates::Release() {
  // Told to stop, the job in progress ends at once. A worker that still
  // has not ended after a short wait is left to end on its own (its jobs
  // hold what they use): the window never waits on a server.
  if (machine_) machine_->Cancel();
  runner_.reset();
  machine_.reset();
  client_.reset();
}

void TFCheckUpdates::closeEvent(QCloseEvent* event) {
  // Closing ends the check: a download stops rather than running on unseen.
  Timer1->stop();
  if (machine_) machine_->Cancel();
  QWidget::closeEvent(event);
}

void TFCheckUpdates::Gauge(std::uint64_t maximum, std::uint64_t position) {
  // The bar counts in int: large sizes go in kilobytes.
  const std::uint64_t scale = maximum > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? 1024 : 1;
  CGauge->setMaximum(static_cast<int>(maximum / scale));
  CGauge->setValue(static_cast<int>(std::min(position, maximum) / scale));
}

void TFCheckUpdates::CheckUpdate() {
  Timer1->stop();
  if (machine_ && machine_->Busy()) {
    // The last check's transfer is still ending: the new check waits for it
    // on the same worker instead of holding the window until it has.
    machine_->CheckUpdate();
    Timer1->start();
    return;
  }
  Release();
  const UpdateSources& sources = UpdateHooks();
  client_ = sources.MakeClient ? sources.MakeClient() : DefaultClient();
  runner_ = std::make_unique<update::ThreadFtpRunner>();
  update::UpdateHooks hooks;
  hooks.profileName = [] {
    const UpdateSources& s = UpdateHooks();
    return s.ProfileName ? s.ProfileName() : Access.Profile.ProfileName;
  };
  hooks.message = [](update::BoxKind kind, const std::string& text) {
    ui::MessageDlg(text, kind == update::BoxKind::Error ? ui::MsgIcon::Error : ui::MsgIcon::Information, ui::Ok);
  };
  hooks.ask = [](const std::string& text) {
    return ui::MessageDlg(text, ui::MsgIcon::Question, ui::Yes | ui::No) == ui::Yes;
  };
  hooks.showWindow = [this](bool shown) { shown ? show() : hide(); };
  hooks.action = [this](const std::string& text) { LAction->setText(QString::fromStdString(text)); };
  hooks.gauge = [this](std::uint64_t maximum, std::uint64_t position) { Gauge(maximum, position); };
  hooks.verify = [](const std::filesystem::path& file, const std::filesystem::path& signature) {
    const UpdateSources& s = UpdateHooks();
    const auto keyFile = s.KeyFile.empty() ? os::ProgramDirectory() / kUpdateKeyFile : s.KeyFile;
    const auto key = update::ReadPublicKey(keyFile);
    return key && update::VerifyFileSignature(file, signature, *key);
  };
  hooks.launch = [](const std::filesystem::path& installer) {
    const UpdateSources& s = UpdateHooks();
    return s.Launch ? s.Launch(installer) : OpenWithDesktop(installer);
  };
  hooks.closeProgram = [] {
    if (const auto& close = UpdateHooks().CloseProgram) close();
  };
  const auto folder = sources.InstallFolder.empty() ? os::CurrentDirectory() / "Install" : sources.InstallFolder;
  machine_ = std::make_unique<update::UpdateMachine>(client_, *runner_, std::move(hooks), folder);
  machine_->CheckUpdate();
  Timer1->start();
}

void TFCheckUpdates::Timer1Timer() {
  if (!machine_) return;
  machine_->Timer1Timer();
  // A box of this tick may have run the next ticks and a new check.
  if (machine_ && !machine_->TimerOn()) Timer1->stop();
}
