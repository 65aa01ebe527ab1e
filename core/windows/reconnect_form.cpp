#include "core/windows/reconnect_form.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "core/windows/main_form.h"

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

void TFormReConnect::closeEvent(QCloseEvent* event) {
  event->accept();
  if (MainForm) MainForm->Reconnect(Answer);
}
