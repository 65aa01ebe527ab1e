#pragma once
// Controls the wiring reaches in windows that have no member for them.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace wiring {

// A control of a window that has no member for it, found
// by name once per window and kept while both live.
template <typename T>
class KeptChild {
 public:
  explicit KeptChild(const char* name) : name_(name) {}
  T* Of(QWidget* window) {
    if (window != window_ || (window && !child_)) {
      window_ = window;
      child_ = window ? window->findChild<T*>(QString::fromLatin1(name_)) : nullptr;
    }
    return child_;
  }

 private:
  const char* name_;
  QPointer<QWidget> window_;
  QPointer<T> child_;
};

}  // namespace wiring
