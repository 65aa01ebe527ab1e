#include "platform/ui/secret_text.h"

#include <QLineEdit>
#include <algorithm>

namespace ui {

namespace {
// Room kept for an edit's text, at most (an edit allows 32767 characters).
constexpr qsizetype kMostRoom = 256;
}  // namespace

void WipeText(QString& text) {
  // Writing through the shared data, not a detached copy, is the point:
  // the other sharers' text is the secret too.
  QString::DataPointer& d = text.data_ptr();
  if (d.isMutable()) {
    volatile char16_t* start = d.data() - d.freeSpaceAtBegin();
    const qsizetype room = d.constAllocatedCapacity();
    for (qsizetype i = 0; i < room; ++i) start[i] = 0;
  }
  text = QString();
}

void WipeLineEdit(QLineEdit& edit) {
  QString text = edit.text();  // the edit's own buffer, shared
  WipeText(text);
  QString room;
  room.reserve(std::min<qsizetype>(edit.maxLength(), kMostRoom));
  // Unlike clear(), setText() empties the undo history too.
  edit.setText(room);
}

}  // namespace ui
