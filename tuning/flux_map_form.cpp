/*
 * Gives the empty flux map window its name, caption and size.
 */
#include "tuning/flux_map_form.h"

#include <QString>

TFFluxMap::TFFluxMap(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("FFluxMap"));
  setWindowTitle(QStringLiteral("Flux Map"));
  resize(480, 320);
}
