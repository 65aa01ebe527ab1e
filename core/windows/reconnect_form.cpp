#include "core/windows/reconnect_form.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QRect>

#include "core/windows/main_form.h"
#include "platform/ui/first_input.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/window_keys.h"

TFormReConnect::TFormReConnect(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormReConnect");
  setWindowTitle("Corvan - Recconect");
  resize(240, 110);
  lblReconnect = new QLabel("Chopper not responding.\nTry to Reconnect?", this);
  lblReconnect->setObjectName("lblReconnect");
  lblReconnect->setGeometry(20, 10, 200, 40);
  cmdReconnect = new QPushButton("Yes", this);
  cmdReconnect->setObjectName("cmdReconnect");
  cmdReconnect->setGeometry(30, 65, 80, 26);
  cmdOk = new QPushButton("No", this);
  cmdOk->setObjectName("cmdOk");
  cmdOk->setGeometry(130, 65, 80, 26);
  // Return, as Space, answers with the button that has the keyboard; a held
  // Return answers once.
  for (QPushButton* b : {cmdReconnect, cmdOk}) b->setAutoDefault(true);
  ui::IgnoreHeldEnter(this);
  connect(cmdReconnect, &QPushButton::clicked, this, [this] {
    Answer = 1;
    close();
  });
  connect(cmdOk, &QPushButton::clicked, this, [this] {
    Answer = 0;
    close();
  });
}

void TFormReConnect::ShowOver(QWidget* owner) {
  if (owner != nullptr) owner = owner->window();
  const bool shown = isVisible();
  if (!shown) {
    // Placed by the frame it will have, title bar included; clear of a band
    // kept on the screen (the main window's strip and the zone under it
    // that brings the whole window back), as the other windows are.
    const QRect area = ui::ScreenArea(owner != nullptr ? owner : this);
    QRect frame(QPoint(0, 0), size().grownBy(ui::FrameMarginsEstimate(this)));
    frame.moveCenter(owner != nullptr ? ui::FrameOf(owner).center() : area.center());
    frame = ui::PlaceInArea(frame, area, false);
    if (frame.intersects(ui::ReservedBand(this)))
      frame = ui::PlaceInArea(frame, ui::BelowReservedBand(this, area), false);
    ui::MoveFrameTo(this, frame.topLeft());
    // Each showing asks anew: a close by the title bar answers No, whatever
    // an earlier showing was answered.
    Answer = 0;
  }
  // Modal to the whole program and above all its windows, not only the
  // owner: a click on a function window beside the main window, or one
  // brought forward, cannot bury it.
  ui::ShowModalOverTheProgram(this);
  // The first button has the keyboard at each showing.
  if (!shown) ui::GiveFirstInput(cmdReconnect);
}

void TFormReConnect::closeEvent(QCloseEvent* event) {
  event->accept();
  if (MainForm) MainForm->Reconnect(Answer);
}

// Escape closes the prompt as its title bar does: No. Return is the focused
// button's own key.
void TFormReConnect::keyPressEvent(QKeyEvent* event) {
  if (!ui::TakeWindowKey(this, event, nullptr)) QWidget::keyPressEvent(event);
}
