/*
 * Shows the help pages in a text browser that is kept inside the help folder, and wraps
 * TroubleHelp in a dialog. Every page, link and embedded resource goes through InsideFolder before
 * any read, with the same size limit as the anchor search. The form chooses the file, asks about
 * alarms, applies the style file and then loads the stored link at its anchor.
 */
#include "diagnostics/bus_tools/viewtrb_form.h"

#include <QBoxLayout>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTextDocument>
#include <system_error>

#include "foundation/bounded_file.h"
#include "foundation/text_file.h"
#include "platform/os/paths.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"

namespace fs = std::filesystem;

namespace {

QColor ColorOf(std::int32_t number) {
  // The low byte is red: the number 255 gives QColor(255, 0, 0).
  const Rgb rgb = ColorNumberToRgb(static_cast<std::uint32_t>(number));
  return QColor(rgb.r, rgb.g, rgb.b);
}

// `path` made absolute and plain (no "." or ".."), following the links that exist.
fs::path PlainPath(const fs::path& path) {
  std::error_code ec;
  fs::path plain = fs::weakly_canonical(path, ec);
  // When weakly_canonical fails, lexical normalisation still removes "." and "..", but it leaves
  // links unresolved.
  return ec ? path.lexically_normal() : plain;
}

}  // namespace

TroubleBrowser::TroubleBrowser(QWidget* parent) : QTextBrowser(parent) {
  setFrameShape(QFrame::NoFrame);
  // Both scroll bars are off; movement within the page comes from scrollToAnchor.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Links are followed here, inside the help folder only.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  // Because setOpenLinks is false, every click arrives here, and nothing is loaded without the
  // folder check.
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { FollowLink(url); });
}

fs::path TroubleBrowser::InsideFolder(const QUrl& url) const {
  if (folder_.empty()) return {};
  fs::path path;
  if (url.isRelative()) {
    if (url.path().isEmpty()) return {};
    const fs::path relative(url.path().toStdString());
    if (relative.is_absolute()) return {};
    // A relative link resolves against the shown page's directory, or against the folder before
    // any page is shown. Example: folder /h, page /h/a/p.htm and "../../x.htm" give /x.htm, which
    // is then refused.
    path = (shown_.empty() ? folder_ : shown_.parent_path()) / relative;
  } else if (url.isLocalFile()) {
    path = fs::path(url.toLocalFile().toStdString());
  } else {
    return {};
  }
  path = PlainPath(path);
  const fs::path relative = path.lexically_relative(PlainPath(folder_));
  // An empty relative path (another root) or one starting with ".." lies outside the folder.
  if (relative.empty() || *relative.begin() == "..") return {};
  return path;
}

bool TroubleBrowser::LoadFromFile(const fs::path& file, std::string_view anchor) {
  // The file is sent through a file URL, so it takes the same check as a clicked link.
  const fs::path inside = InsideFolder(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  std::string bytes;
  if (inside.empty() ||
      foundation::ReadBoundedFile(inside, kMaxHelpFileBytes, bytes) != foundation::FileReadResult::kOk)
    return false;
  // shown_ and the base URL are set before setHtml. setHtml fetches the page's resources through
  // loadResource, and relative names are resolved against these.
  shown_ = inside;
  document()->setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(inside.string())));
  // The same code page the anchor search used, whatever the page declares.
  setHtml(ui::ToQString(bytes));
  // The scroll comes after setHtml because the anchor only exists once the document is built.
  if (!anchor.empty()) scrollToAnchor(ui::ToQString(anchor));
  return true;
}

void TroubleBrowser::FollowLink(const QUrl& url) {
  // A link that is only a fragment scrolls within the current page and does not read the file
  // again.
  if (url.isRelative() && url.path().isEmpty()) {
    if (url.hasFragment()) scrollToAnchor(url.fragment(QUrl::FullyDecoded));
    return;
  }
  const fs::path file = InsideFolder(url);
  if (file.empty()) return;
  LoadFromFile(file, ui::FromQString(url.fragment(QUrl::FullyDecoded)));
}

QVariant TroubleBrowser::loadResource(int type, const QUrl& name) {
  (void)type;
  // `type` is ignored: images, style sheets and every other resource pass the same folder check
  // and size limit, and a refusal returns an empty QVariant.
  const fs::path file = InsideFolder(name);
  std::string bytes;
  if (file.empty() || foundation::ReadBoundedFile(file, kMaxHelpFileBytes, bytes) != foundation::FileReadResult::kOk)
    return {};
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TFViewtrbForm::TFViewtrbForm(QWidget* parent) : QDialog(parent) {
  setObjectName("FViewtrbForm");
  setWindowTitle(" TroubleShooting");
  // The browser is given this same folder, so the pages that TroubleHelp picks and the links they
  // hold are confined to one directory.
  help_.SetFolder(os::ResolveInDirectory(FilesDirectory(), "trbHelp"));

  htmlLite1 = new TroubleBrowser(this);
  htmlLite1->setObjectName("htmlLite1");
  htmlLite1->SetFolder(help_.Folder());
  htmlLite1->document()->setDefaultFont(QFont("Tahoma", 8));
  QPalette page = htmlLite1->palette();
  page.setColor(QPalette::Text, Qt::black);
  htmlLite1->setPalette(page);
  htmlLite1->document()->setDefaultStyleSheet("pre { font-family: \"Tahoma\"; }");

  BitBtn1 = new QPushButton("&Close", this);
  BitBtn1->setObjectName("BitBtn1");
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  FileListBox1 = new QListWidget(this);
  FileListBox1->setObjectName("FileListBox1");
  // Stays hidden; SelectTroubleFile fills it with the same listing the selection uses.
  FileListBox1->hide();

  auto* column = new QVBoxLayout(this);
  column->addWidget(htmlLite1, 1);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  foot->addWidget(BitBtn1);
  column->addLayout(foot);
  resize(640, 480);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Dropping the loaded help text here frees its memory when the dialog goes.
TFViewtrbForm::~TFViewtrbForm() { FormDestroy(); }

void TFViewtrbForm::SelectTroubleFile(const std::string& name) {
  FileListBox1->clear();
  for (const std::string& file : ListTroubleFiles(help_.Folder())) FileListBox1->addItem(ui::ToQString(file));
  help_.Select(name);
}

bool TFViewtrbForm::FindAlarmHelp(std::uint8_t code) { return help_.Find(code); }

bool TFViewtrbForm::ShowTroubleHelp() {
  TroubleStyle style;
  std::string error;
  const bool read = ReadTroubleStyle(os::ResolveInDirectory(help_.Folder(), "stile.trs"), style, error);
  // Each key takes effect as it is read: those before a bad value stay applied.
  ApplyStyle(style);
  if (!read) ui::MessageDlg(error, ui::MsgIcon::Error, ui::Ok);
  return read;
}

void TFViewtrbForm::ApplyStyle(const TroubleStyle& style) {
  if (style.background) {
    const QColor color = ColorOf(*style.background);
    QPalette page = htmlLite1->palette();
    page.setColor(QPalette::Base, color);
    // The colour goes both to the browser's Base and to the dialog's Window. setAutoFillBackground
    // is needed for the dialog to paint its Window colour.
    htmlLite1->setPalette(page);
    QPalette form = palette();
    form.setColor(QPalette::Window, color);
    setPalette(form);
    setAutoFillBackground(true);
  }
  if (style.fontColor) {
    QPalette page = htmlLite1->palette();
    page.setColor(QPalette::Text, ColorOf(*style.fontColor));
    htmlLite1->setPalette(page);
  }
  QFont font = htmlLite1->document()->defaultFont();
  // A size of zero or less keeps the current point size.
  if (style.fontSize && *style.fontSize > 0) font.setPointSize(*style.fontSize);
  if (style.font) {
    const QString name = QString::number(*style.font);
    // The number's decimal text becomes the family, so 12 gives "12". The pre rule is rewritten as
    // well, because the default style sheet would otherwise keep preformatted text in Tahoma.
    font.setFamilies(QStringList{name});
    htmlLite1->document()->setDefaultStyleSheet(QString("pre { font-family: \"%1\"; }").arg(name));
  }
  htmlLite1->document()->setDefaultFont(font);
}

void TFViewtrbForm::LoadTroubleLink() {
  // The link stays empty until a Find has succeeded; LoadFromFile checks the folder again before
  // reading.
  if (help_.LinkFile().empty()) return;
  htmlLite1->LoadFromFile(help_.LinkFile(), help_.LinkAnchor());
}

void TFViewtrbForm::BitBtn1Click() { close(); }

void TFViewtrbForm::FormDestroy() { help_.Free(); }
