#include "platform/ui/secret_text.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <algorithm>
#include <utility>

namespace ui {

namespace {

// Texts an input method could ask for: a hidden text's are not told.
bool TellsText(Qt::InputMethodQuery query) {
  return query == Qt::ImSurroundingText || query == Qt::ImCurrentSelection || query == Qt::ImTextBeforeCursor ||
         query == Qt::ImTextAfterCursor;
}

// Text a key types, as a line edit takes it: printable, Ctrl not held.
bool Types(const QKeyEvent& event) {
  const QString text = event.text();
  return !text.isEmpty() && text.front().isPrint() && !(event.modifiers() & Qt::ControlModifier);
}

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

SecretLineEdit::SecretLineEdit(QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
  setContextMenuPolicy(Qt::NoContextMenu);
  setDragEnabled(false);
  setAcceptDrops(false);
}

void SecretLineEdit::Replace(qsizetype from, qsizetype to, QStringView with) {
  QString old = text();  // the edit's own buffer, shared
  const qsizetype kept = old.size() - (to - from);
  with = with.first(std::clamp<qsizetype>(maxLength() - kept, 0, with.size()));
  if (from == to && with.isEmpty()) return;
  // A new buffer each time: the edit takes it as it is, and the one it
  // gives up is overwritten here, never left to be freed as it is.
  QString next;
  next.reserve(kept + with.size());
  next.append(QStringView(old).first(from)).append(with).append(QStringView(old).sliced(to));
  setText(next);
  setCursorPosition(static_cast<int>(from + with.size()));
  WipeText(old);
  setModified(true);
  Q_EMIT textEdited(text());
}

void SecretLineEdit::keyPressEvent(QKeyEvent* event) {
  for (const QKeySequence::StandardKey refused :
       {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Undo, QKeySequence::Redo}) {
    if (event->matches(refused)) return event->accept();
  }
  if (isReadOnly()) return QLineEdit::keyPressEvent(event);
  const QString shown = text();
  const qsizetype size = shown.size();
  const bool selected = hasSelectedText();
  qsizetype from = selected ? selectionStart() : cursorPosition();
  qsizetype to = selected ? selectionEnd() : from;
  if (Types(*event)) {
    QString typed = event->text();
    Replace(from, to, typed);
    WipeText(typed);  // and so the key event's text
    return event->accept();
  }
  if (event->matches(QKeySequence::DeleteCompleteLine)) {
    from = 0;
    to = size;
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    // A hidden text is one word.
    if (!selected) from = 0;
  } else if (event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine)) {
    if (!selected) to = size;
  } else if (event->key() == Qt::Key_Backspace) {
    if (!selected && from > 0) {
      --from;
      if (from > 0 && shown[from].isLowSurrogate() && shown[from - 1].isHighSurrogate()) --from;
    }
  } else if (event->key() == Qt::Key_Delete) {
    if (!selected && to < size) {
      ++to;
      if (to < size && shown[to].isLowSurrogate() && shown[to - 1].isHighSurrogate()) ++to;
    }
  } else {
    // Moving, selecting, Enter and the rest change no text.
    return QLineEdit::keyPressEvent(event);
  }
  Replace(from, to, {});
  event->accept();
}

void SecretLineEdit::keyReleaseEvent(QKeyEvent* event) {
  // The release of a typed key carries the character too.
  if (Types(*event)) {
    QString typed = event->text();
    WipeText(typed);
  }
  QLineEdit::keyReleaseEvent(event);
}

void SecretLineEdit::inputMethodEvent(QInputMethodEvent* event) {
  // Only committed text is taken; a composition in progress is not shown.
  QString committed = event->commitString();
  if (!isReadOnly() && !committed.isEmpty()) {
    const qsizetype from = hasSelectedText() ? selectionStart() : cursorPosition();
    Replace(from, hasSelectedText() ? selectionEnd() : from, committed);
  }
  WipeText(committed);
  event->accept();
}

QVariant SecretLineEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  return TellsText(query) ? QVariant(QString()) : QLineEdit::inputMethodQuery(query);
}

QVariant SecretLineEdit::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const {
  return TellsText(query) ? QVariant(QString()) : QLineEdit::inputMethodQuery(query, std::move(argument));
}

void SecretLineEdit::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the selection where the system has one.
  if (event->button() == Qt::MiddleButton) return event->accept();
  QLineEdit::mouseReleaseEvent(event);
}

void SecretLineEdit::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void WipeLineEdit(SecretLineEdit& edit) {
  QString text = edit.text();  // the edit's own buffer, shared
  WipeText(text);
  edit.setText(QString());
}

}  // namespace ui
