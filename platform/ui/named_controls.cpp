/*
 * Looks up a child of a window by its object name, then acts on it according to the Qt class it
 * turns out to be. A null window or an unknown name gives a null object, every cast fails, and the
 * call does nothing (IsVisible answers false). Captions arrive as std::string and go through
 * ui::ToQString. ApplyRows fills a window's title and control captions from a table of texts, row
 * by row.
 */
#include "platform/ui/named_controls.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include "platform/ui/cp1252.h"

namespace controls {

QObject* Find(QWidget* window, const char* name) {
  if (window == nullptr) return nullptr;
  return window->findChild<QObject*>(QString::fromLatin1(name));
}

QWidget* TopLevel(const char* objectName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(objectName)) return w;
  return nullptr;
}

void SetVisible(QWidget* window, const char* name, bool visible) {
  QObject* o = Find(window, name);
  // QMenu is tested before QAction and QWidget because a menu is also a QWidget. Its entry in a
  // parent menu or menu bar is its menuAction, so that action is what gets shown or hidden.
  if (auto* menu = qobject_cast<QMenu*>(o))
    menu->menuAction()->setVisible(visible);
  else if (auto* action = qobject_cast<QAction*>(o))
    action->setVisible(visible);
  else if (auto* widget = qobject_cast<QWidget*>(o))
    widget->setVisible(visible);
}

void SetEnabled(QWidget* window, const char* name, bool enabled) {
  QObject* o = Find(window, name);
  if (auto* menu = qobject_cast<QMenu*>(o))
    menu->menuAction()->setEnabled(enabled);
  else if (auto* action = qobject_cast<QAction*>(o))
    action->setEnabled(enabled);
  else if (auto* widget = qobject_cast<QWidget*>(o))
    widget->setEnabled(enabled);
}

bool IsVisible(QWidget* window, const char* name) {
  QObject* o = Find(window, name);
  if (auto* menu = qobject_cast<QMenu*>(o)) return menu->menuAction()->isVisible();
  if (auto* action = qobject_cast<QAction*>(o)) return action->isVisible();
  // isHidden reports the state as it was set, whereas isVisible would be false for every control
  // of a window that is not shown.
  if (auto* widget = qobject_cast<QWidget*>(o)) return !widget->isHidden();
  return false;
}

void SetText(QWidget* window, const char* name, const std::string& text) {
  QObject* o = Find(window, name);
  const QString q = ui::ToQString(text);
  // Only these five classes take a caption. Any other object found under the name keeps its text.
  if (auto* menu = qobject_cast<QMenu*>(o))
    menu->setTitle(q);
  else if (auto* action = qobject_cast<QAction*>(o))
    action->setText(q);
  else if (auto* button = qobject_cast<QAbstractButton*>(o))
    button->setText(q);
  else if (auto* label = qobject_cast<QLabel*>(o))
    label->setText(q);
  else if (auto* group = qobject_cast<QGroupBox*>(o))
    group->setTitle(q);
}

void SetHint(QWidget* window, const char* name, const std::string& text) {
  QObject* o = Find(window, name);
  if (auto* action = qobject_cast<QAction*>(o))
    action->setToolTip(ui::ToQString(text));
  else if (auto* widget = qobject_cast<QWidget*>(o))
    widget->setToolTip(ui::ToQString(text));
}

void ApplyRows(QWidget* window, const std::string* rows, std::size_t count, int captionRow,
               std::initializer_list<TextBinding> bindings) {
  if (window == nullptr) return;
  // An index outside 0..count-1 yields an empty string, so a binding past the end of the table
  // blanks that caption rather than reading beyond `rows`.
  const auto row = [rows, count](int n) -> std::string {
    return n >= 0 && static_cast<std::size_t>(n) < count ? rows[n] : std::string();
  };
  // A negative captionRow leaves the existing window title untouched.
  if (captionRow >= 0) window->setWindowTitle(ui::ToQString(row(captionRow)));
  for (const TextBinding& b : bindings) SetText(window, b.name, row(b.row));
}

}  // namespace controls
