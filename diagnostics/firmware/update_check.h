#pragma once
// The update check: the server's listing read for the profile's release
// marker, the installer fetched (bounded, through a temporary file), its
// signature checked, then handed to the desktop. The FTP client, the worker
// that runs it and the window's boxes are injected. Qt-free.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace update {

struct ListingEntry {
  std::string name;
  std::uint64_t size = 0;
};

// A LIST reply in Unix ("-rw-r--r-- 1 o g 1234 Jan 01 12:00 name") or DOS
// ("01-31-24  10:15AM  1234 name", "<DIR>" for folders) form; folders and
// lines of neither form are left out. At most `maxEntries` entries.
std::vector<ListingEntry> ParseListing(std::string_view text, std::size_t maxEntries = 10000);

// The marker that names a profile's release: "<PROFILE>ZUVEDODERIVAV".
inline constexpr char kMarker[] = "ZUVEDODERIVAV";
inline constexpr char kSignatureSuffix[] = ".sig";
inline constexpr std::uint64_t kMaxSignatureBytes = 4096;
// No installer is larger than the signature check reads: a listing that
// announces more is not fetched, and no download writes more.
inline constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{512} << 20;

struct Release {
  std::string text;       // as listed
  long number = 0;
  std::string installer;  // the listing's own spelling
  std::uint64_t size = 0;
  std::string signature;  // "<installer>.sig" as listed; empty when not listed
  std::uint64_t signatureSize = 0;
};

// The first marker entry of the profile (both compared in upper case); none
// when there is none, the number does not read, or the installer is missing
// from the listing or is no plain file name.
std::optional<Release> FindRelease(const std::vector<ListingEntry>& listing, std::string_view profileName);
// A name that stays inside the download folder.
bool PlainFileName(std::string_view name);
// "2.13" -> 213.
long OwnReleaseNumber(std::string_view release);

// Asked while an operation runs, also while its server is silent: true ends it.
using Stopped = std::function<bool()>;

// The FTP operations; each blocks until done, failed or stopped. Download
// writes at most `maxBytes` to `local`; `progress` gets the bytes so far and
// returns false to stop. Disconnect ends the session the operations share.
class FtpClient {
 public:
  virtual ~FtpClient() = default;
  virtual bool Connect(const Stopped& stopped) = 0;
  virtual std::optional<std::vector<ListingEntry>> List(const Stopped& stopped) = 0;
  virtual bool Download(const std::string& remote, const std::filesystem::path& local, std::uint64_t maxBytes,
                        const std::function<bool(std::uint64_t)>& progress) = 0;
  virtual void Disconnect() = 0;
  // From any thread: the operation in progress asks its stop now rather than
  // when it next wakes.
  virtual void Wake() {}
};

// A client that fails every operation: there is no account to log in with.
class FailingFtpClient final : public FtpClient {
 public:
  bool Connect(const Stopped&) override { return false; }
  std::optional<std::vector<ListingEntry>> List(const Stopped&) override { return std::nullopt; }
  bool Download(const std::string&, const std::filesystem::path&, std::uint64_t,
                const std::function<bool(std::uint64_t)>&) override {
    return false;
  }
  void Disconnect() override {}
};

enum FtpCommand : int { CommandNone = 0, CommandConnect = 1, CommandList = 2, CommandDownload = 3 };
enum FtpEvent : int { EventNothing = 0, EventSuccess = 1, EventFailure = 2, EventListRequested = 16 };

// Runs one FTP operation at a time, in the order posted; Post returns at
// once and the result arrives as an event.
class FtpRunner {
 public:
  virtual ~FtpRunner() = default;
  virtual void Post(std::function<void()> job) = 0;
  virtual void Stop() = 0;
};

// One worker thread waiting on a condition; started by the first job. Its
// jobs own what they use, so the worker may outlive the runner.
class ThreadFtpRunner final : public FtpRunner {
 public:
  // Stops the worker and waits for it at most kEndWait; a worker still in a
  // job then ends on its own, so that no one waits on a server.
  ~ThreadFtpRunner() override;
  void Post(std::function<void()> job) override;
  void Stop() override;  // the worker ends once the jobs posted are done

  static constexpr std::chrono::milliseconds kEndWait{2000};

 private:
  struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool ended = true;  // no worker, or its last job done
  };
  static void Run(const std::shared_ptr<Queue>& queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};

enum class BoxKind { Error, Information };

struct UpdateHooks {
  std::function<std::string()> profileName;
  std::function<void(BoxKind, const std::string&)> message;
  std::function<bool(const std::string&)> ask;  // Yes
  std::function<void(bool)> showWindow;
  std::function<void(const std::string&)> action;  // LAction
  std::function<void(std::uint64_t maximum, std::uint64_t position)> gauge;
  // Verifies `file` against its detached signature file.
  std::function<bool(const std::filesystem::path& file, const std::filesystem::path& signature)> verify;
  std::function<bool(const std::filesystem::path& file)> launch;  // the desktop's default handler
  std::function<void()> closeProgram;                              // TMainForm::FormClose, then exit
};

enum UpdateState : int { Start = 0, Connecting = 1, Failed = 2, Listing = 3, End = 4, Downloading = 5 };

class UpdateMachine {
 public:
  UpdateMachine(std::shared_ptr<FtpClient> client, FtpRunner& runner, UpdateHooks hooks,
                std::filesystem::path installFolder, std::string ownRelease = "2.13");
  // A check still running is cancelled first. While a job of an earlier
  // check has not ended (a cancelled transfer stopping), the new check waits
  // for it, at most kWaitTicks, and is then refused with kStillEnding.
  void CheckUpdate();
  void Timer1Timer();  // 100 ms
  // The user closed the window: the operation in progress stops at once,
  // the timer's work ends and nothing further is asked or installed. A
  // cancelled job never takes up its work again.
  void Cancel();
  // A job posted has not ended yet.
  bool Busy() const;

  static constexpr int kWaitTicks = 200;
  static constexpr char kStillEnding[] = "The last update check is still ending. Try again later.";

  int State() const { return state_; }
  bool TimerOn() const { return timerOn_; }
  int Countdown() const { return countdown_; }
  const std::optional<Release>& Found() const { return found_; }

 private:
  // What one posted job shares with the machine: the abort that only this
  // job reads, and its end.
  struct Job {
    std::atomic<bool> abort{false};
    std::atomic<bool> done{false};
  };
  // What the jobs write and the timer reads. The jobs hold it and the client
  // with the machine, so that one still running after the machine has gone
  // touches nothing of it.
  struct Results {
    std::atomic<int> event{EventNothing};
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> firstPacket{false};
    std::mutex listingLock;
    std::vector<ListingEntry> listing;
  };
  std::shared_ptr<Job> PostJob(std::function<void(const Job&)> work);
  void Post(int command);
  void Finish();
  // Both temporary files of the download go.
  void RemoveParts() const;
  bool Install();  // true once the installer was handed over
  std::filesystem::path Part(const std::string& name) const;

  std::shared_ptr<FtpClient> client_;
  FtpRunner& runner_;
  UpdateHooks hooks_;
  std::filesystem::path folder_;
  std::string ownRelease_;
  int state_ = Start;
  int countdown_ = 0;
  bool timerOn_ = false;
  int waitTicks_ = 0;
  std::shared_ptr<Results> results_ = std::make_shared<Results>();
  std::shared_ptr<Job> current_;  // the job whose event the states wait for
  std::shared_ptr<Job> last_;     // the job posted last: the worker is busy until it ends
  std::uint64_t gaugeMax_ = 20, gaugePos_ = 0;
  std::optional<Release> found_;
};

}  // namespace update
