#pragma once
// The two macros that declare a window shell: a hidden top-level window with
// its class, its global form pointer (an inline variable) and its caption.
// Each folder lists its shells in its window_shells.h, one line per window.

#include <QDialog>
#include <QWidget>

#include "platform/ui/cp1252.h"

namespace shell {

// A shell is a hidden top-level window with its caption and a plain size.
inline void Prepare(QWidget* window, const char* pointerName, const char* caption) {
  window->setObjectName(QString::fromLatin1(pointerName));
  window->setWindowTitle(ui::ToQString(caption));
  window->resize(480, 320);
}

}  // namespace shell

// A non-modal window.
#define CORVAN_SHELL_WINDOW(Class, Pointer, Caption)                                      \
  class Class : public QWidget {                                                          \
   public:                                                                                \
    explicit Class(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) {             \
      shell::Prepare(this, #Pointer, Caption);                                                      \
    }                                                                                     \
  };                                                                                      \
  inline Class* Pointer = nullptr;

// A window shown modally.
#define CORVAN_SHELL_DIALOG(Class, Pointer, Caption)                                      \
  class Class : public QDialog {                                                          \
   public:                                                                                 \
    explicit Class(QWidget* parent = nullptr) : QDialog(parent) { shell::Prepare(this, #Pointer, Caption); } \
  };                                                                                      \
  inline Class* Pointer = nullptr;
