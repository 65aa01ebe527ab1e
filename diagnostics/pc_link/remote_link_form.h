#pragma once
// The PC-to-PC link window: the slave sits at the vehicle with a real CAN
// adapter, the master works through adapter kind 7; frames, chat, status and
// mirror pictures travel between them (the rules in remote_link.h, the
// sockets in link_sockets.h).

#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "diagnostics/pc_link/chat_inbox.h"
#include "diagnostics/pc_link/link_sockets.h"
#include "diagnostics/pc_link/remote_link.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class FormTimer;

// What the link needs of the main window; installed by the wiring.
struct RemoteLinkHooks {
  std::function<void()> Abilita_oggetti_comunicazioni;  // the main window's connection controls on
  // Asked before a peer that announced itself is taken; empty: the user is asked.
  std::function<bool(const std::string& address)> AcceptPeer;
  // Milliseconds that space those questions and meter received chat texts;
  // empty: the steady clock.
  std::function<std::uint32_t()> Now;
  // Starts looking a host name up beside the window's thread; `answer` is
  // called on the window's thread, at once or later, with its first IPv4
  // address (empty: not found); an answer for a lookup no longer wanted is
  // dropped. Empty: the system's resolver.
  std::function<void(const std::string& name, std::function<void(const std::string& address)> answer)> LookUpHost;
};
RemoteLinkHooks& RemoteLinkWindowHooks();

class TFRemoteConnection : public QWidget {
 public:
  explicit TFRemoteConnection(QWidget* parent = nullptr);
  ~TFRemoteConnection() override;

  // Ports and the local address, before the window is first shown (tests,
  // the slave helper).
  void SetSocketOptions(const LinkSocketOptions& options);

  void FormActivate();
  void BConnectClick();
  void BstopClick();
  void StatusTimerTimer();
  void EMsgSendKeyDown();  // Enter
  void MirrorClick();
  // Looks the typed host up: once per connection attempt (Connect, or the
  // reconnection after a TCP error), never on a datagram's behalf. A name is
  // looked up beside the window's thread, at most kLookUpLimitMs; the attempt
  // starts with the answer, while the text typed is still the one looked up
  // and neither Stop nor a close came between.
  void ResolveRemoteHost();
  bool LookingUp() const { return lookUp_.has_value(); }
  static constexpr int kLookUpLimitMs = 10000;
  void NMUDPInvalidHost();
  void NMTCP_SERVERAccept();
  void NMTCPDisconnect();
  void NMTCPError();

  void PrepareMsgSocket(int type, const CanFrame& frame = {}, std::uint16_t kind = 5, double time = 0);
  // The frame-log hook: any thread, a short lock, no window touched.
  static void ForwardFrameToMaster(const CanFrame& frame, std::uint16_t kind, double time);

  pclink::RemoteLink& Link() { return *link_; }
  LinkSockets& Sockets() { return *sockets_; }
  const std::string& RemoteHost() const { return remoteHost_; }
  int MirrorTag() const { return link_->mirrorTag; }
  bool Receiving() const { return receiving_; }

  QLabel* LmyHostName;
  QLineEdit* ERemoteHost;
  QLabel* LRemoteHostIp;
  QPushButton* BConnect;
  QPushButton* Bstop;
  QCheckBox* Master;
  QCheckBox* Mirror;
  QLabel* Lstatus;
  QLabel* Lotherstatus;
  QLabel* Ldataspeed;
  QProgressBar* PackBar;
  QPlainTextEdit* Memo;
  QLineEdit* EMsgSend;
  FormTimer* StatusTimer;
  FormTimer* ChatTimer;  // shows the received chat texts in batches

  // The chat log's bounds: lines, and characters for long ones.
  static constexpr int kChatLogLines = 2000;
  static constexpr int kChatLogCharacters = 512 * 1024;
  std::uint64_t DroppedChatTexts() const { return chatInbox_.Dropped(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  pclink::LinkSinks Sinks();
  bool AcceptPeer(const std::string& address);
  // The address the typed host stands for without a lookup: a typed address,
  // or what the last attempt found for the text typed now; empty otherwise.
  std::string TypedHostAddress() const;
  void HostFound(const QString& text, const std::string& address);
  void CancelLookUp();
  void StartAttempt();  // Connect once the host is known
  bool OpenPort();      // the UDP port, or a note in the log that it is taken
  void KeepTicking();   // the status timer on while the link has a wait to end
  void ShowStates();
  void Stopped();
  // The received texts in one change of the log, and the own text after them.
  void ShowChat(const QString* own = nullptr);
  // Notes the own texts lost since the last note.
  void NoteLostOwnChats();
  void TrimChatLog();

  LinkSockets* sockets_;
  std::unique_ptr<pclink::RemoteLink> link_;
  std::string remoteHost_;
  QString resolvedText_;  // the typed text remoteHost_ was found for
  // The lookup running: the text looked up, and the system resolver's id.
  struct LookUp {
    QString text;
    int id = -1;
  };
  std::optional<LookUp> lookUp_;
  std::uint64_t lookUps_ = 0;  // an answer is taken only for the latest
  QTimer* lookUpLimit_;
  bool receiving_ = false;
  bool asking_ = false;
  // One question in each gap, whoever calls then; refused addresses are
  // kept up to the bound, the oldest forgotten first.
  static constexpr std::uint32_t kQuestionGapMs = 3000;
  static constexpr std::size_t kMaxRefusedPeers = 256;
  std::optional<std::uint32_t> lastQuestion_;
  std::set<std::string> refusedPeers_;
  std::deque<std::string> refusedOrder_;
  pclink::ChatInbox chatInbox_;
  std::uint64_t notedLost_ = 0;  // own texts lost, noted in the log
};

inline TFRemoteConnection* FRemoteConnection = nullptr;
