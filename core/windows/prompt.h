#pragma once
// An empty window without controls or behaviour: created at start-up and
// never shown.

#include <QWidget>

class TFprompt : public QWidget {
 public:
  explicit TFprompt(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) {
    setObjectName("Fprompt");
    setWindowTitle("Fprompt");
  }
};

inline TFprompt* Fprompt = nullptr;
