#include "core/windows/reconnect_form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QRect>

#include "core/windows/main_form.h"
#include "platform/ui/modal_window.h"
#include "platform/ui/screen_fit.h"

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
  if (!isVisible()) {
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
  }
  // Transient for the owner: the window manager stacks it above the owner,
  // in the owner's layer (above the strip, which stays on top).
  if (owner != nullptr) ui::KeepAbove(this, owner);
  show();
  raise();
}

void TFormReConnect::closeEvent(QCloseEvent* event) {
  event->accept();
  if (MainForm) MainForm->Reconnect(Answer);
}
