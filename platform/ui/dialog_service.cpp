/*
 * Routes every modal request either to an installed Responder or to a real Qt dialog, choosing at
 * each call by whether g_responder is set. The Real* functions build the Qt dialogs, converting
 * texts with the cp1252 helpers. Wrappers such as MessageDlg and AskSaveFile only fill a request
 * and call the primitives, so a responder sees them too. AutoResponder answers from per-kind
 * queues in first-in order and records each request.
 */
#include "platform/ui/dialog_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPrinterInfo>
#include <QSpinBox>

#include "platform/ui/cp1252.h"

namespace ui {
namespace {

// Not owned; the caller keeps the responder alive while it is installed.
Responder* g_responder = nullptr;
QPointer<QWidget> g_parent;

// A QPointer becomes null when its widget is destroyed, so a deleted parent falls back to the
// active window, which may itself be null.
QWidget* Parent() { return g_parent ? g_parent.data() : QApplication::activeWindow(); }

QMessageBox::Icon QtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonMap {
  MsgButton ours;
  QMessageBox::StandardButton qt;
};
// Both the mask-to-buttons step and the result-to-answer step walk this table, so a button missing
// here can never be shown or returned.
constexpr ButtonMap kButtons[] = {
    {Ok, QMessageBox::Ok},       {Cancel, QMessageBox::Cancel}, {Yes, QMessageBox::Yes},
    {No, QMessageBox::No},       {Abort, QMessageBox::Abort},   {Retry, QMessageBox::Retry},
    {Ignore, QMessageBox::Ignore},
};

MsgButton RealMessage(const MessageRequest& r) {
  QMessageBox box(QtIcon(r.icon), ToQString(r.caption), ToQString(r.text), QMessageBox::NoButton, Parent());
  for (const auto& b : kButtons)
    if (r.buttons & b.ours) box.addButton(b.qt);
  // An empty mask still gets an OK button, so the box can be closed.
  if (r.buttons == NoButton) box.addButton(QMessageBox::Ok);
  for (const auto& b : kButtons)
    if (b.ours == r.defaultButton) box.setDefaultButton(b.qt);
  const int result = box.exec();
  // exec() returns the standard button clicked; a result not in the table answers Cancel when the
  // mask offered it, else NoButton.
  for (const auto& b : kButtons)
    if (b.qt == result) return b.ours;
  return (r.buttons & Cancel) ? Cancel : NoButton;
}

std::optional<std::filesystem::path> RealFile(const FileRequest& r) {
  QFileDialog dialog(Parent(), ToQString(r.caption));
  // A save dialog accepts a name that does not exist yet; an open dialog only an existing file.
  dialog.setAcceptMode(r.kind == FileRequest::Kind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(r.kind == FileRequest::Kind::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!r.filter.empty()) dialog.setNameFilter(ToQString(QtFilter(r.filter)));
  if (!r.initialDir.empty()) dialog.setDirectory(QString::fromStdString(r.initialDir.string()));
  if (!r.fileName.empty()) dialog.selectFile(ToQString(r.fileName));
  if (!r.defaultExt.empty()) dialog.setDefaultSuffix(ToQString(r.defaultExt));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // Paths use Qt's UTF-8 conversion, not cp1252, and only the first selection is returned.
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

std::vector<std::filesystem::path> RealFiles(const FileRequest& r) {
  QFileDialog dialog(Parent(), ToQString(r.caption));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  if (!r.filter.empty()) dialog.setNameFilter(ToQString(QtFilter(r.filter)));
  if (!r.initialDir.empty()) dialog.setDirectory(QString::fromStdString(r.initialDir.string()));
  if (!r.defaultExt.empty()) dialog.setDefaultSuffix(ToQString(r.defaultExt));
  std::vector<std::filesystem::path> files;
  if (dialog.exec() != QDialog::Accepted) return files;
  for (const QString& name : dialog.selectedFiles()) files.emplace_back(name.toStdString());
  return files;
}

std::optional<std::string> RealText(const TextRequest& r) {
  bool ok = false;
  const QString value = QInputDialog::getText(Parent(), ToQString(r.caption), ToQString(r.prompt),
                                              r.password ? QLineEdit::Password : QLineEdit::Normal,
                                              ToQString(r.initial), &ok);
  // ok is false when the user cancels; an accepted empty text still returns a value.
  if (!ok) return std::nullopt;
  return FromQString(value);
}

PrinterList RealPrinters() {
  PrinterList list;
  const QString defaultName = QPrinterInfo::defaultPrinterName();
  for (const QString& name : QPrinterInfo::availablePrinterNames()) {
    // The index is taken before the push, so it is the position this name gets. Example: printers
    // A and B with B default give names A, B, PDF file and selected 1.
    if (name == defaultName) list.selected = static_cast<int>(list.names.size());
    list.names.push_back(FromQString(name));
  }
  list.names.push_back(kPdfOutputName);
  // With no default printer the PDF output is preselected; a default name not in the list leaves
  // index 0.
  if (defaultName.isEmpty()) list.selected = static_cast<int>(list.names.size()) - 1;
  return list;
}

// A plain dialog of our own: the printer list is ours (system printers and
// the PDF output), and printing to a file means the layout as text.
std::optional<PrintAnswer> RealPrint(const PrintRequest& r) {
  QDialog dialog(Parent());
  dialog.setWindowTitle(QStringLiteral("Print"));
  auto* printers = new QComboBox(&dialog);
  for (const std::string& name : r.printers.names) printers->addItem(ToQString(name));
  printers->setCurrentIndex(r.printers.selected);
  auto* copies = new QSpinBox(&dialog);
  // QSpinBox clamps setValue to this range, so a requested 0 copies shows as 1.
  copies->setRange(1, 999);
  copies->setValue(r.copies);
  auto* toFile = new QCheckBox(QStringLiteral("Print to file"), &dialog);
  toFile->setVisible(r.printToFileAllowed);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QFormLayout(&dialog);
  layout->addRow(QStringLiteral("Printer"), printers);
  layout->addRow(QStringLiteral("Copies"), copies);
  layout->addRow(toFile);
  layout->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted || printers->currentIndex() < 0) return std::nullopt;
  // When printing to a file is not allowed the box is hidden and toFile is reported false whatever
  // its state.
  return PrintAnswer{printers->currentIndex(), copies->value(), r.printToFileAllowed && toFile->isChecked()};
}

std::string ApplicationTitle() {
  return QApplication::instance() ? FromQString(QApplication::applicationName()) : std::string();
}

}  // namespace

MsgButton Ask(const MessageRequest& request) {
  return g_responder ? g_responder->OnMessage(request) : RealMessage(request);
}

std::optional<std::filesystem::path> AskSaveFile(std::string caption, std::string filter, std::string defaultExt) {
  FileRequest request;
  request.kind = FileRequest::Kind::Save;
  request.caption = std::move(caption);
  request.filter = std::move(filter);
  request.defaultExt = std::move(defaultExt);
  return AskFile(request);
}

std::optional<std::filesystem::path> AskFile(const FileRequest& request) {
  return g_responder ? g_responder->OnFile(request) : RealFile(request);
}

std::vector<std::filesystem::path> AskFiles(const FileRequest& request) {
  return g_responder ? g_responder->OnFiles(request) : RealFiles(request);
}

std::vector<std::filesystem::path> Responder::OnFiles(const FileRequest& request) {
  // Calls the virtual OnFile, so a subclass's single-file answer and its recording are reused.
  auto one = OnFile(request);
  return one ? std::vector<std::filesystem::path>{*one} : std::vector<std::filesystem::path>{};
}

std::optional<std::string> AskText(const TextRequest& request) {
  return g_responder ? g_responder->OnText(request) : RealText(request);
}

std::optional<PrinterList> AskPrinters() { return g_responder ? g_responder->OnPrinters() : RealPrinters(); }

std::optional<PrintAnswer> AskPrint(const PrintRequest& request) {
  return g_responder ? g_responder->OnPrint(request) : RealPrint(request);
}

void ShowMessage(const std::string& text) {
  Ask({ApplicationTitle(), text, MsgIcon::None, Ok, Ok, 0});
}

MsgButton MessageDlg(const std::string& text, MsgIcon icon, unsigned buttons, int helpContext) {
  // Indexed by the MsgIcon value: Question is captioned Confirm, and None takes the application
  // title instead.
  static const char* const kCaptions[] = {"", "Information", "Warning", "Error", "Confirm"};
  MsgButton def = Ok;
  // The default is the first offered button in this order: Yes|No gives Yes, Abort|Retry|Ignore
  // gives Retry, and an empty mask leaves Ok.
  for (MsgButton b : {Ok, Yes, Retry, Abort, No, Cancel, Ignore})
    if (buttons & b) { def = b; break; }
  return Ask({icon == MsgIcon::None ? ApplicationTitle() : kCaptions[int(icon)], text, icon, buttons, def,
              helpContext});
}

void ShowExceptionBox(const std::string& text) {
  Ask({ApplicationTitle(), text, MsgIcon::Error, Ok, Ok, 0});
}

void SetDialogParent(QWidget* parent) { g_parent = parent; }
void SetResponder(Responder* responder) { g_responder = responder; }
Responder* CurrentResponder() { return g_responder; }

MsgButton AutoResponder::OnMessage(const MessageRequest& request) {
  // Recorded before answering, so even an unqueued box appears in Records().
  records_.push_back({Record::Kind::Message, request.caption, request.text, request.icon});
  if (buttons_.empty()) return request.defaultButton;
  const MsgButton answer = buttons_.front();
  buttons_.erase(buttons_.begin());
  return answer;
}

std::optional<std::filesystem::path> AutoResponder::OnFile(const FileRequest& request) {
  records_.push_back({Record::Kind::File, request.caption, request.filter, MsgIcon::None});
  if (files_.empty()) return std::nullopt;
  auto answer = files_.front();
  files_.erase(files_.begin());
  return answer;
}

std::vector<std::filesystem::path> AutoResponder::OnFiles(const FileRequest& request) {
  // With no queued list the base class calls OnFile, which records the request, so recording only
  // after this check keeps one record per call.
  if (fileLists_.empty()) return Responder::OnFiles(request);
  records_.push_back({Record::Kind::File, request.caption, request.filter, MsgIcon::None});
  auto answer = std::move(fileLists_.front());
  fileLists_.erase(fileLists_.begin());
  return answer;
}

std::optional<std::string> AutoResponder::OnText(const TextRequest& request) {
  records_.push_back({Record::Kind::Text, request.caption, request.prompt, MsgIcon::None});
  if (texts_.empty()) return std::nullopt;
  auto answer = texts_.front();
  texts_.erase(texts_.begin());
  return answer;
}

std::optional<PrinterList> Responder::OnPrinters() { return PrinterList{{kPdfOutputName}, 0}; }
std::optional<PrintAnswer> Responder::OnPrint(const PrintRequest&) { return std::nullopt; }

std::optional<PrinterList> AutoResponder::OnPrinters() { return printers_; }

std::optional<PrintAnswer> AutoResponder::OnPrint(const PrintRequest& request) {
  // The request is kept even when no answer is queued, so a test can inspect what a cancelled
  // dialog offered.
  records_.push_back({Record::Kind::Print, "Print", {}, MsgIcon::None});
  lastPrint_ = request;
  if (prints_.empty()) return std::nullopt;
  auto answer = prints_.front();
  prints_.erase(prints_.begin());
  return answer;
}

std::vector<std::string> AutoResponder::MessageTexts() const {
  std::vector<std::string> out;
  for (const auto& r : records_)
    if (r.kind == Record::Kind::Message) out.push_back(r.text);
  return out;
}

void AutoResponder::Clear() {
  records_.clear();
  buttons_.clear();
  files_.clear();
  fileLists_.clear();
  texts_.clear();
  // Restores the same PDF-only list the member initializer sets, not an unset value.
  printers_ = PrinterList{{kPdfOutputName}, 0};
  prints_.clear();
  lastPrint_.reset();
}

std::string QtFilter(const std::string& vclFilter) {
  std::string out;
  std::size_t pos = 0;
  // Each pass consumes one description|patterns pair. Example: "Parameter files|*.csv;*.txt|All
  // files|*.*" gives "Parameter files (*.csv *.txt);;All files (*.*)". A trailing description with
  // no bar is dropped.
  while (pos <= vclFilter.size()) {
    const std::size_t bar1 = vclFilter.find('|', pos);
    if (bar1 == std::string::npos) break;
    std::size_t bar2 = vclFilter.find('|', bar1 + 1);
    // A last pattern list without a closing bar runs to the end; pos then passes the size and the
    // loop stops.
    if (bar2 == std::string::npos) bar2 = vclFilter.size();
    std::string description = vclFilter.substr(pos, bar1 - pos);
    std::string patterns = vclFilter.substr(bar1 + 1, bar2 - bar1 - 1);
    for (char& c : patterns)
      if (c == ';') c = ' ';
    if (!out.empty()) out += ";;";
    out += description + " (" + patterns + ")";
    pos = bar2 + 1;
  }
  return out;
}

}  // namespace ui
