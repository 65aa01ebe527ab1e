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

// Text a key types, as a standard line edit takes it: a format character
// (ZWNJ, a direction mark) with any modifiers; otherwise a printable or
// private-use character, or one outside the Basic Multilingual Plane, unless
// Ctrl (with or without Shift) alone is held. Ctrl+Alt is AltGr on some
// keyboards: its text is typed.
bool Types(const QKeyEvent& event) {
  const QString text = event.text();
  if (text.isEmpty()) return false;
  const QChar c = text.front();
  if (c.category() == QChar::Other_Format) return true;
  const Qt::KeyboardModifiers held = event.modifiers();
  if (held == Qt::ControlModifier || held == (Qt::ControlModifier | Qt::ShiftModifier)) return false;
  return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
         (c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate());
}

// The same key without its text: what the line edit itself is given, so
// that no key it is handed can type into it (and into its undo history).
QKeyEvent WithoutText(const QKeyEvent& event) {
  return QKeyEvent(event.type(), event.key(), event.modifiers(), event.nativeScanCode(), event.nativeVirtualKey(),
                   event.nativeModifiers(), QString(), event.isAutoRepeat(), event.count(), event.device());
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
  qsizetype room = std::clamp<qsizetype>(maxLength() - kept, 0, with.size());
  // Never half of a character outside the Basic Multilingual Plane.
  if (room > 0 && room < with.size() && with[room - 1].isHighSurrogate() && with[room].isLowSurrogate()) --room;
  with = with.first(room);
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
  if (isReadOnly()) return PassOn(event);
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
    // Moving, selecting, Enter, Escape and the rest change no text.
    return PassOn(event);
  }
  Replace(from, to, {});
  event->accept();
}

void SecretLineEdit::PassOn(QKeyEvent* event) {
  // Its text refused: a key with text the edit did not take (Return,
  // Escape, Ctrl+letter) keeps what it does, but types nothing.
  QKeyEvent bare = WithoutText(*event);
  QLineEdit::keyPressEvent(&bare);
  event->setAccepted(bare.isAccepted());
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
