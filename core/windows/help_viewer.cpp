/*
 * Shows help pages in one shared viewer window, created on first use. Widgets carry an integer
 * context in a dynamic property. F1 walks from the focused widget (or, inside a menu, the menu) up
 * its parents to the first context. PageFor maps that context to context_<n>.html in the help
 * folder, falling back to index.html. Pages and clicked links open only when they are regular
 * files inside the help folder.
 */
#include "core/windows/help_viewer.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>
#include <string>

#include "core/engine/main_globals.h"
#include "platform/os/paths.h"

namespace help {
namespace fs = std::filesystem;
namespace {

constexpr const char* kContextProperty = "helpContext";
// Empty until SetHelpFolder is called; while empty, HelpFolder uses the help directory under the
// working path.
fs::path g_folder;
HelpViewer* g_viewer = nullptr;

// F1 inside an open menu: the menu's own context.
class MenuF1Filter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
      if (auto* w = qobject_cast<QWidget*>(watched)) {
        ShowContext(ContextOf(w));
        return true;
      }
    }
    return false;
  }
};

bool Inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path f = fs::weakly_canonical(file, ec);
  const fs::path d = fs::weakly_canonical(folder, ec);
  // Inside when every component of the resolved folder matches the file's leading components:
  // help/a.html is inside help, help2/a.html is not.
  auto [end, ignored] = std::mismatch(d.begin(), d.end(), f.begin(), f.end());
  return end == d.end();
}

}  // namespace

void SetHelpFolder(const fs::path& folder) { g_folder = folder; }

fs::path HelpFolder() {
  if (!g_folder.empty()) return g_folder;
  return os::ResolveInDirectory(WorkingPath(), "help");
}

fs::path PageFor(int context) {
  const fs::path folder = HelpFolder();
  if (context != kContents) {
    const fs::path page = os::ResolveInDirectory(folder, "context_" + std::to_string(context) + ".html");
    if (fs::is_regular_file(page)) return page;
  }
  return os::ResolveInDirectory(folder, "index.html");
}

HelpViewer* Viewer() { return g_viewer; }

void ShowContext(int context) {
  if (!g_viewer) g_viewer = new HelpViewer();
  g_viewer->ShowPage(PageFor(context));
  g_viewer->show();
  g_viewer->raise();
}

void SetContext(QWidget* widget, int context) {
  widget->setProperty(kContextProperty, context);
  if (auto* menu = qobject_cast<QMenu*>(widget)) menu->installEventFilter(new MenuF1Filter(menu));
}

int ContextOf(const QWidget* widget) {
  // The nearest ancestor with a context wins; with none up to the top, kContents.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kContextProperty);
    if (v.isValid()) return v.toInt();
  }
  return kContents;
}

void InstallF1(QWidget* window) {
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), window);
  f1->setContext(Qt::WindowShortcut);
  QObject::connect(f1, &QShortcut::activated, window, [window] {
    QWidget* focus = QApplication::focusWidget();
    // The focused widget counts only when it lies in this window; otherwise the window's own
    // context is used.
    ShowContext(ContextOf(focus && window->isAncestorOf(focus) ? focus : window));
  });
}

HelpViewer::HelpViewer(QWidget* parent) : QDialog(parent) {
  setObjectName("HelpViewer");
  setWindowTitle("Help");
  resize(640, 480);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("HelpBrowser");
  // Links are followed here, and only to pages of the help folder.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { FollowLink(url); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
}

void HelpViewer::ShowPage(const fs::path& page) {
  if (fs::is_regular_file(page) && Inside(page, HelpFolder())) {
    browser_->setSearchPaths({QString::fromStdString(page.parent_path().string())});
    browser_->setSource(QUrl::fromLocalFile(QString::fromStdString(page.string())));
  } else {
    browser_->setHtml("<p>No help is available for this topic.</p>");
  }
}

void HelpViewer::FollowLink(const QUrl& url) {
  // A URL with any scheme other than a local file is dropped; relative links have no scheme and
  // pass.
  if (!url.scheme().isEmpty() && !url.isLocalFile()) return;  // nothing from outside
  if (url.path().isEmpty() && url.hasFragment()) {
    browser_->scrollToAnchor(url.fragment());
    return;
  }
  // Relative links resolve against the current page before the folder check.
  const QUrl resolved = browser_->source().resolved(url);
  const fs::path file = resolved.toLocalFile().toStdString();
  if (!fs::is_regular_file(file) || !Inside(file, HelpFolder())) return;
  browser_->setSource(resolved);
}

}  // namespace help
