#pragma once
// The program's help: HTML pages of our own in the folder "help" of the
// working directory, one page per help context ("context_<n>.html") and a
// contents page ("index.html"). Only files inside that folder are shown.

#include <QDialog>
#include <filesystem>

class QTextBrowser;
class QUrl;
class QWidget;

namespace help {

inline constexpr int kContents = 0;  // the contents page

// Where the pages are looked for (default: "help" in the working directory).
void SetHelpFolder(const std::filesystem::path& folder);
std::filesystem::path HelpFolder();

// The page for a context: its own page when there is one, else the contents.
std::filesystem::path PageFor(int context);

// Opens the help viewer on the page of a context.
void ShowContext(int context);

// Help context of a control; F1 shows the context of the focused control (or
// of its nearest parent that has one). Menus answer F1 while they are open.
void SetContext(QWidget* widget, int context);
int ContextOf(const QWidget* widget);
void InstallF1(QWidget* window);

class HelpViewer : public QDialog {
 public:
  explicit HelpViewer(QWidget* parent = nullptr);
  void ShowPage(const std::filesystem::path& page);
  QTextBrowser* Browser() const { return browser_; }

 private:
  void FollowLink(const QUrl& url);
  QTextBrowser* browser_;
};

// The one viewer (created on first use); null before.
HelpViewer* Viewer();

}  // namespace help
