#pragma once
// Every modal box, question, text prompt and file dialog of the program goes
// through here. Tests install a Responder that records each request and
// answers it, so no test ever blocks on a modal window.
// Call on the user-interface thread only. Texts are cp1252.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace ui {

enum class MsgIcon { None, Information, Warning, Error, Question };

// Buttons of a box, combinable as a mask; the answer is one of them.
enum MsgButton : unsigned {
  NoButton = 0,
  Ok = 1,
  Cancel = 2,
  Yes = 4,
  No = 8,
  Abort = 16,
  Retry = 32,
  Ignore = 64,
};

struct MessageRequest {
  std::string caption;
  std::string text;
  MsgIcon icon = MsgIcon::None;
  unsigned buttons = Ok;
  MsgButton defaultButton = Ok;
  int helpContext = 0;
};

struct FileRequest {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string caption;
  // Filter in "description|pattern|description|pattern" form; patterns
  // separated by ';' ("Parameter files|*.csv|All files|*.*").
  std::string filter;
  std::filesystem::path initialDir;
  std::string fileName;    // proposed name
  std::string defaultExt;  // without dot, appended when the name has none
};

struct TextRequest {
  std::string caption;
  std::string prompt;
  std::string initial;
  bool password = false;
};

// The printers a print may go to: the system's printers, then the PDF output.
inline constexpr const char* kPdfOutputName = "PDF file";
struct PrinterList {
  std::vector<std::string> names;
  int selected = 0;  // the default printer's index
};

// The print dialog: a printer of the list, the copies, and printing to a file.
struct PrintRequest {
  PrinterList printers;
  int copies = 1;
  bool printToFileAllowed = true;
};
struct PrintAnswer {
  int printer = 0;  // index into the request's list
  int copies = 1;
  bool toFile = false;
};

// The modal primitives.
MsgButton Ask(const MessageRequest& request);
std::optional<std::filesystem::path> AskFile(const FileRequest& request);
// An open dialog that takes several files; empty when cancelled.
std::vector<std::filesystem::path> AskFiles(const FileRequest& request);
// A save dialog as the file commands ask it.
std::optional<std::filesystem::path> AskSaveFile(std::string caption, std::string filter, std::string defaultExt = {});
std::optional<std::string> AskText(const TextRequest& request);
// The printer list; nothing when it cannot be read.
std::optional<PrinterList> AskPrinters();
// Nothing when the dialog is cancelled.
std::optional<PrintAnswer> AskPrint(const PrintRequest& request);

// Conveniences for the common shapes.
void ShowMessage(const std::string& text);  // OK box captioned with the application title
MsgButton MessageDlg(const std::string& text, MsgIcon icon, unsigned buttons, int helpContext = 0);
// The box an exception shows when it reaches an event boundary.
void ShowExceptionBox(const std::string& text);

// The window modal boxes are centred on; null = the active window.
void SetDialogParent(QWidget* parent);

// What answers the primitives: the real dialogs, or a test's responder.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual MsgButton OnMessage(const MessageRequest& request) = 0;
  virtual std::optional<std::filesystem::path> OnFile(const FileRequest& request) = 0;
  // Several files; by default the one file OnFile answers.
  virtual std::vector<std::filesystem::path> OnFiles(const FileRequest& request);
  virtual std::optional<std::string> OnText(const TextRequest& request) = 0;
  // Printing; by default only the PDF output is offered and the dialog is cancelled.
  virtual std::optional<PrinterList> OnPrinters();
  virtual std::optional<PrintAnswer> OnPrint(const PrintRequest& request);
};

// Installs a responder (not owned); null restores the real dialogs.
void SetResponder(Responder* responder);
Responder* CurrentResponder();

// A responder that records every request and answers from queues; an empty
// queue answers with the request's default button, no file and no text.
class AutoResponder : public Responder {
 public:
  struct Record {
    enum class Kind { Message, File, Text, Print } kind;
    std::string caption;
    std::string text;  // message text, file filter, or text prompt
    MsgIcon icon = MsgIcon::None;
  };

  MsgButton OnMessage(const MessageRequest& request) override;
  std::optional<std::filesystem::path> OnFile(const FileRequest& request) override;
  // A queued list of files, else the next queued single file.
  std::vector<std::filesystem::path> OnFiles(const FileRequest& request) override;
  void QueueFiles(std::vector<std::filesystem::path> answer) { fileLists_.push_back(std::move(answer)); }
  std::optional<std::string> OnText(const TextRequest& request) override;
  // The printer list (unset: only the PDF output) and the print dialog's
  // answers from a queue (empty: cancelled). The request asked last is kept.
  std::optional<PrinterList> OnPrinters() override;
  std::optional<PrintAnswer> OnPrint(const PrintRequest& request) override;
  void SetPrinters(std::optional<PrinterList> printers) { printers_ = std::move(printers); }
  void QueuePrint(std::optional<PrintAnswer> answer) { prints_.push_back(answer); }
  const std::optional<PrintRequest>& LastPrintRequest() const { return lastPrint_; }

  void QueueButton(MsgButton answer) { buttons_.push_back(answer); }
  void QueueFile(std::optional<std::filesystem::path> answer) { files_.push_back(std::move(answer)); }
  void QueueText(std::optional<std::string> answer) { texts_.push_back(std::move(answer)); }

  const std::vector<Record>& Records() const { return records_; }
  std::vector<std::string> MessageTexts() const;
  void Clear();

 private:
  std::vector<Record> records_;
  std::vector<MsgButton> buttons_;
  std::vector<std::optional<std::filesystem::path>> files_;
  std::vector<std::vector<std::filesystem::path>> fileLists_;
  std::vector<std::optional<std::string>> texts_;
  std::optional<PrinterList> printers_ = PrinterList{{kPdfOutputName}, 0};
  std::vector<std::optional<PrintAnswer>> prints_;
  std::optional<PrintRequest> lastPrint_;
};

// Converts a "description|pattern|..." filter to Qt's form.
std::string QtFilter(const std::string& vclFilter);

}  // namespace ui
