/*
 * Holds the single link to the main window and reads two of its texts through it; an unset
 * MainWindow member, or one returning null, gives empty strings.
 */
#include "parameters/main_window_link.h"

#include <QLabel>
#include <QString>
#include <QWidget>

#include "platform/ui/cp1252.h"

MainWindowLink& MainWindowLinks() {
  static MainWindowLink link;
  return link;
}

namespace {

QWidget* LinkedMainWindow() {
  const auto& main = MainWindowLinks().MainWindow;
  return main ? main() : nullptr;
}

}  // namespace

std::string MainLabelText(const char* name) {
  QWidget* main = LinkedMainWindow();
  // The label is searched by object name among all descendants; a missing label gives the empty
  // string.
  const QLabel* label = main ? main->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
  return label ? ui::FromQString(label->text()) : std::string();
}

std::string MainWindowCaption() {
  QWidget* main = LinkedMainWindow();
  return main ? ui::FromQString(main->windowTitle()) : std::string();
}
