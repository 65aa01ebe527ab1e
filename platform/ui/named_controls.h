#pragma once
// Reaching a window's controls by their object names: the access rules and
// the language texts set controls of windows built in other parts of the
// program without depending on their classes. A name a window does not have
// is skipped.

#include <cstddef>
#include <initializer_list>
#include <string>

class QObject;
class QWidget;

namespace controls {

// The child (widget, action or menu) of `window` with that object name.
QObject* Find(QWidget* window, const char* name);
// The top-level window with that object name, or null.
QWidget* TopLevel(const char* objectName);

void SetVisible(QWidget* window, const char* name, bool visible);
void SetEnabled(QWidget* window, const char* name, bool enabled);
bool IsVisible(QWidget* window, const char* name);  // as set, whether or not the window shows
// Caption of a button, label, action, menu or group box (cp1252 text).
void SetText(QWidget* window, const char* name, const std::string& text);
void SetHint(QWidget* window, const char* name, const std::string& text);

// A control and the row of a text table that is its caption.
struct TextBinding {
  const char* name;
  int row;
};
// The window's title from row `captionRow` (none when negative) and each
// bound control's caption from its row of `rows` (`count` texts).
void ApplyRows(QWidget* window, const std::string* rows, std::size_t count, int captionRow,
               std::initializer_list<TextBinding> bindings);

}  // namespace controls
