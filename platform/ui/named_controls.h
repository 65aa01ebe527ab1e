#pragma once
// Reaching a window's controls by their object names: the access rules and
// the language texts set controls of windows built in other parts of the
// program without depending on their classes. A name a window does not have
// is skipped.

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

}  // namespace controls
