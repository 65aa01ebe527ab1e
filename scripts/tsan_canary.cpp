// Races that ThreadSanitizer must report with scripts/tsan.supp in force: a
// thread of ours hands data to the user-interface thread without a lock, the
// way the receive thread hands frames over. scripts/sanitize tsan builds this
// and fails when a mode passes unreported, so no suppression can grow to hide
// our own races behind the Qt frames around them.
#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <cstdlib>
#include <thread>

namespace {
int count = 0;
QString text;
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int mode = argc > 1 ? std::atoi(argv[1]) : 0;
  std::thread writer([mode] {
    if (mode == 0) count = 1;
    if (mode == 1) text = QString::number(42);
  });
  QTimer::singleShot(0, &app, [&] {
    if (mode == 0) count += 2;
    if (mode == 1) {
      const QString copy = text;
      static_cast<void>(copy);
    }
    writer.join();
    app.quit();
  });
  const int status = app.exec();
  return status != 0 || count < 0;  // reads the count, so its stores stay
}
