#pragma once
// What ties each tuning window to the connection engine, the same for the
// three: the port the engine calls at every cycle, the reply hook whose
// claimed replies the window decodes on the user-interface thread, and the
// window's FormClose when it is closed.

#include <QCloseEvent>
#include <QWidget>
#include <vector>

#include "core/engine/reply_processor.h"
#include "tuning/tuning_frame.h"
#include "tuning/tuning_link.h"

namespace tuningui {

// `Window` derives from this and has Refresh() and FormClose(); `ModelT` has
// NoComunication(), DrainReplies() and FillRequestFields().
template <typename Window, typename ModelT, typename Port>
class EngineWindow : public QWidget, public Port {
 public:
  EngineWindow(const EngineWindow&) = delete;
  EngineWindow& operator=(const EngineWindow&) = delete;

  void NoComunication() override {
    model_.NoComunication();
    Self().Refresh();
  }
  // Receive thread: claims the reply for the window and hands its decoding over.
  static bool ReceiveReply(const SdoReplyRecord& record) { return Target().Receive(record); }

  ModelT& Model() { return model_; }

 protected:
  using Claim = bool (ModelT::*)(const SdoReplyRecord& record, int currentOperation);
  using SetPort = void (*)(Port* port);

  explicit EngineWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}
  // The port and the hook go before the window does.
  ~EngineWindow() override {
    if (setPort_) setPort_(nullptr);
    Target().Detach();
  }

  // Last in the window's constructor: from here on the engine reaches it.
  void AttachToEngine(ReplyHook hook, Claim claim, SetPort setPort) {
    Target().Attach(
        this, hook, &EngineWindow::ReceiveReply, relay_,
        [this, claim](const SdoReplyRecord& record, int operation) { return (model_.*claim)(record, operation); },
        [this] {
          model_.DrainReplies();
          Self().Refresh();
        });
    setPort_ = setPort;
    setPort(this);
  }

  // Sends the model's requests with its fields, then shows its state.
  void SendAndRefresh(const std::vector<tuning::TuningRequest>& requests) {
    SendFrom(model_, requests);
    Self().Refresh();
  }

  void closeEvent(QCloseEvent* event) override {
    Self().FormClose();
    QWidget::closeEvent(event);
  }

  ModelT model_;

 private:
  // The engine's hook takes a plain function: one target for each kind of window.
  static ReplyTarget& Target() {
    static ReplyTarget target;
    return target;
  }
  Window& Self() { return static_cast<Window&>(*this); }

  ReplyRelay relay_;
  SetPort setPort_ = nullptr;
};

}  // namespace tuningui
