// corvan-link-slave, a test helper: the slave side of the PC-to-PC link
// without the whole program, for the link's end-to-end tests and benchmark.
// The CAN front end on an adapter (a stand-in vendor library on a virtual
// bus), the link window as slave, the mirror for pictures and one button to
// click from the master. Until SIGINT or SIGTERM.
//   corvan-link-slave --peer ADDRESS [--bind ADDRESS] [--udp-port N]
//                     [--remote-udp-port N] [--tcp-port N] [--adapter KIND] [--bit-rate CODE]
// Prints what it started and why it stopped, never a frame.

#include <signal.h>
#include <sys/prctl.h>

#include <QCheckBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "core/can/front_end.h"
#include "diagnostics/pc_link/mirror_form.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

std::optional<unsigned> Unsigned(const std::string& text, unsigned maximum) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum) return std::nullopt;
  return value;
}

int Usage(const char* why) {
  if (why) std::fprintf(stderr, "corvan-link-slave: %s\n", why);
  std::fprintf(stderr,
               "usage: corvan-link-slave --peer ADDRESS [--bind ADDRESS] [--udp-port N] [--remote-udp-port N]\n"
               "                         [--tcp-port N] [--adapter KIND] [--bit-rate CODE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  LinkSocketOptions options;
  std::string peer;
  unsigned adapter = static_cast<unsigned>(AdapterKind::Peak);
  unsigned bitRate = 4;  // 500 kbit/s
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(nullptr);
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    const std::string value = argv[++i];
    std::optional<unsigned> number;
    if (arg == "--peer") {
      peer = value;
    } else if (arg == "--bind") {
      options.localAddress = QHostAddress(QString::fromStdString(value));
      if (options.localAddress.isNull()) return Usage("--bind takes an address");
    } else if (arg == "--udp-port" || arg == "--remote-udp-port" || arg == "--tcp-port") {
      if (!(number = Unsigned(value, 65535)) || *number == 0) return Usage((arg + " takes a port").c_str());
      (arg == "--udp-port" ? options.udpPort : arg == "--tcp-port" ? options.tcpPort : options.remoteUdpPort) =
          static_cast<std::uint16_t>(*number);
    } else if (arg == "--adapter") {
      if (!(number = Unsigned(value, 8)) || *number == 0 || *number == 7) return Usage("--adapter takes 1-6 or 8");
      adapter = *number;
    } else if (arg == "--bit-rate") {
      if (!(number = Unsigned(value, 255))) return Usage("--bit-rate takes a code");
      bitRate = *number;
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (peer.empty()) return Usage("--peer is needed");
  // A helper outlives nothing: when the program that started it ends, so does it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  ui::Application application(argc, argv);
  // No one sits at this side to answer a box: each takes its default button.
  ui::AutoResponder responder;
  ui::SetResponder(&responder);
  signal(SIGINT, &OnSignal);
  signal(SIGTERM, &OnSignal);

  const auto kind = static_cast<AdapterKind>(adapter);
  if (const CanResult r = CanFrontEnd::SelectAdapter(kind); r != 0) {
    std::fprintf(stderr, "corvan-link-slave: adapter %u not loaded (%d)\n", adapter, r);
    return 1;
  }
  if (const CanResult r = CanFrontEnd::Start(0, static_cast<std::uint8_t>(bitRate), 0, 0, 0, 0, 1); r != 0) {
    std::fprintf(stderr, "corvan-link-slave: adapter %u not opened (%d)\n", adapter, r);
    return 1;
  }

  FMirror = new TFMirror();
  FRemoteConnection = new TFRemoteConnection();
  FRemoteConnection->SetSocketOptions(options);
  FRemoteConnection->ERemoteHost->setText(QString::fromStdString(peer));
  FRemoteConnection->Master->setChecked(false);
  FRemoteConnection->FormActivate();
  if (!FRemoteConnection->Sockets().UdpBound()) {
    std::fprintf(stderr, "corvan-link-slave: UDP port %u not free\n", options.udpPort);
    return 1;
  }
  FRemoteConnection->BConnectClick();

  // A button over the whole desktop: a click from the master answers in the chat.
  auto* button = new QPushButton("Slave");
  button->setObjectName("SlaveButton");
  if (const QScreen* screen = button->screen()) button->setGeometry(screen->geometry());
  QObject::connect(button, &QPushButton::clicked, [] {
    FRemoteConnection->EMsgSend->setText("clicked");
    FRemoteConnection->EMsgSendKeyDown();
  });
  button->show();

  QTimer stopWatch;
  QObject::connect(&stopWatch, &QTimer::timeout, [] {
    if (g_stop.load()) QApplication::quit();
  });
  stopWatch.start(50);
  std::printf("corvan-link-slave: slave of %s on UDP %u, TCP %u\n", peer.c_str(), options.udpPort, options.tcpPort);
  std::fflush(stdout);
  const int result = QApplication::exec();

  delete button;
  const pclink::LinkSender& sender = FRemoteConnection->Link().Sender();
  std::printf("corvan-link-slave: messages dropped %llu, bytes of unacknowledged blocks dropped %llu\n",
              static_cast<unsigned long long>(sender.DroppedMessages()),
              static_cast<unsigned long long>(sender.DroppedBytes()));
  CanFrontEnd::Stop();
  CanFrontEnd::Unload();
  delete FRemoteConnection;
  FRemoteConnection = nullptr;
  delete FMirror;
  FMirror = nullptr;
  ui::SetResponder(nullptr);
  std::printf("corvan-link-slave: stopped\n");
  return result;
}
