#include "tests/support/window_test.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

#include "platform/ui/cp1252.h"

namespace test {

ui::AutoResponder& Responder() {
  static ui::AutoResponder responder;
  return responder;
}

QWidget* Find(QWidget* root, const QString& name) {
  if (!root) {
    ADD_FAILURE() << "no window to look for " << name.toStdString() << " in";
    return nullptr;
  }
  if (root->objectName() == name) return root;
  QWidget* found = root->findChild<QWidget*>(name);
  if (!found) ADD_FAILURE() << "no control named " << name.toStdString();
  return found;
}

void Click(QWidget* root, const QString& name) {
  if (root && root->objectName() != name) {
    if (auto* action = root->findChild<QAction*>(name)) {
      action->trigger();
      return;
    }
  }
  QWidget* w = Find(root, name);
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->click();
  } else if (w) {
    ADD_FAILURE() << name.toStdString() << " is not clickable";
  }
}

std::string Text(QWidget* root, const QString& name) {
  QWidget* w = Find(root, name);
  if (auto* label = qobject_cast<QLabel*>(w)) return ui::FromQString(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return ui::FromQString(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return ui::FromQString(button->text());
  if (auto* box = qobject_cast<QGroupBox*>(w)) return ui::FromQString(box->title());
  if (w) return ui::FromQString(w->windowTitle());
  return {};
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() >= deadline.count()) return done();
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void Pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

std::filesystem::path PicturePath(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(CORVAN_BIN_DIR).parent_path() / "test-pictures";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / name;
}

bool SavePng(QWidget* window, const std::filesystem::path& file) {
  if (!window) return false;
  return window->grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace test
