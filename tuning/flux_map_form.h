#pragma once
// The flux map window: created at start-up with its caption, and nothing in it.

#include <QWidget>

class TFFluxMap : public QWidget {
 public:
  explicit TFFluxMap(QWidget* parent = nullptr);
};

inline TFFluxMap* FFluxMap = nullptr;
