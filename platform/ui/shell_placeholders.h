#pragma once
// Window shells that already carry the named controls the access rules and
// the language texts set, so that the windows built later keep those names.
// Each placeholder is a button or, when its name is marked as a menu item,
// an action of the window.

#include <QAction>
#include <QBoxLayout>
#include <QPushButton>
#include <initializer_list>

#include "platform/ui/shell_window.h"

namespace shell {

struct Placeholder {
  const char* name;
  const char* text;
  bool menuItem = false;
};

// The buttons stand in a row at the window's foot, each as wide as its text.
inline void AddPlaceholders(QWidget* window, std::initializer_list<Placeholder> placeholders) {
  auto* row = new QHBoxLayout;
  auto* column = new QVBoxLayout(window);
  column->addStretch(1);
  column->addLayout(row);
  for (const Placeholder& p : placeholders) {
    if (p.menuItem) {
      auto* action = new QAction(ui::ToQString(p.text), window);
      action->setObjectName(p.name);
      window->addAction(action);
    } else {
      auto* button = new QPushButton(ui::ToQString(p.text), window);
      button->setObjectName(p.name);
      row->addWidget(button);
    }
  }
  row->addStretch(1);
}

}  // namespace shell

// A non-modal window shell with named placeholder controls.
#define CORVAN_SHELL_WINDOW_WITH(Class, Pointer, Caption, ...)                \
  class Class : public QWidget {                                              \
   public:                                                                    \
    explicit Class(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) { \
      shell::Prepare(this, #Pointer, Caption);                                        \
      shell::AddPlaceholders(this, {__VA_ARGS__});                            \
    }                                                                         \
  };                                                                          \
  inline Class* Pointer = nullptr;
