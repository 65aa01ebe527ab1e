#pragma once
// Secrets typed into line edits: their characters are overwritten where they
// lie before Qt lets the memory go, which it would free with the text still in it.

#include <QLineEdit>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <Qt>

class QContextMenuEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QWidget;

namespace ui {

// Overwrites the whole buffer `text` holds, and so the text of every QString
// that shares it, then empties `text`. A literal's text (no buffer) is left.
void WipeText(QString& text);

// A line edit for a password or a code. A plain QLineEdit keeps a record of
// every typed character for its undo, and lets each text it replaces go as
// it is; this one makes every change itself, with nothing to undo, and
// overwrites the text it replaces and the text of the key that typed it.
// Every key with text is either typed by it (what a plain line edit would
// type: format and private-use characters, characters outside the Basic
// Multilingual Plane and AltGr's Ctrl+Alt text too) or has its text refused;
// the line edit itself never sees a key's text. Typing, Backspace, Delete
// (Ctrl with either: to the start or the end), the arrows, Home, End and
// selecting work as in any edit, and Enter, Escape, Tab and Shift+Tab do in
// a dialog what they do there; paste, cut, copy, undo, drops and the context
// menu are refused, and an input method is told nothing of the text. Never
// call clear() or insert(): they record what they remove; WipeLineEdit()
// empties it.
class SecretLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit SecretLineEdit(QWidget* parent = nullptr);

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  // Hides QLineEdit's invokable, which an input method may ask by name.
  Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Puts `with` (as much as the edit's length allows) in place of the
  // characters from `from` to `to`, as the user's own edit.
  void Replace(qsizetype from, qsizetype to, QStringView with);
  // Hands a key that edits nothing to the line edit, without its text.
  void PassOn(QKeyEvent* event);
};

// Overwrites the edit's text in its own buffer, then empties the edit.
void WipeLineEdit(SecretLineEdit& edit);

}  // namespace ui
