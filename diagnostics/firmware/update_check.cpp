/*
 * Turns FTP directory listings in DOS or Unix form into file names and sizes, and finds the
 * profile's release entry, its installer and an optional signature. UpdateMachine is a state
 * machine advanced by Timer1Timer: start, connect, list, compare with the program's own release,
 * ask the user, download the installer and signature to .part files, then verify, rename and
 * launch. Network work runs as jobs on ThreadFtpRunner's single worker thread. Each Job carries
 * its own abort and done flags, and results come back through the shared results_ object, which
 * the timer polls.
 */
#include "diagnostics/firmware/update_check.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <utility>

namespace update {

namespace {

// Each byte is passed to toupper as unsigned char, so bytes above 0x7F do not go in as negative
// values.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Case-insensitive comparison; the length check skips the copying for names that cannot match.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && Upper(a) == Upper(b); }

std::optional<std::uint64_t> Digits(std::string_view text) {
  // 19 digits at most, so any accepted value is below 10^19 and fits in uint64_t; signs, blanks
  // and trailing text are rejected.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits off `count` blank-separated words; the rest (spaces kept) stays in `line`.
std::vector<std::string_view> Words(std::string_view& line, std::size_t count) {
  std::vector<std::string_view> words;
  while (words.size() < count) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  // The remainder loses its leading blanks but keeps inner ones: "a  b   c d" with count 2 gives
  // the words a and b and leaves "c d".
  const std::size_t start = line.find_first_not_of(" \t");
  line = start == std::string_view::npos ? std::string_view{} : line.substr(start);
  return words;
}

// Accepts the shape NN-NN-NN or NN-NN-NNNN, made only of digits and dashes.
bool DosDate(std::string_view w) {
  return (w.size() == 8 || w.size() == 10) && w[2] == '-' && w[5] == '-' &&
         std::all_of(w.begin(), w.end(), [](char c) { return c == '-' || std::isdigit(static_cast<unsigned char>(c)); });
}

std::optional<ListingEntry> ParseLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  std::string_view rest = line;
  const auto first = Words(rest, 1);
  if (first.empty()) return std::nullopt;
  if (DosDate(first[0])) {
    const auto words = Words(rest, 2);  // time, size or <DIR>
    // DOS lines are date, time, size or <DIR>, then the name; directories and lines with no name
    // give nothing.
    if (words.size() < 2 || rest.empty() || words[1] == "<DIR>") return std::nullopt;
    const auto size = Digits(words[1]);
    if (!size) return std::nullopt;
    return ListingEntry{std::string(rest), *size};
  }
  // A Unix line must start with a 10-character mode beginning with '-', so directories, links and
  // "total" lines are skipped.
  if (first[0].size() != 10 || first[0][0] != '-') return std::nullopt;  // files only
  const auto words = Words(rest, 7);  // links, owner, group, size, month, day, time or year
  if (words.size() < 7 || rest.empty()) return std::nullopt;
  // The size is the fourth of the seven fields after the mode, and everything after them is the
  // name.
  const auto size = Digits(words[3]);
  if (!size) return std::nullopt;
  return ListingEntry{std::string(rest), *size};
}

const ListingEntry* Listed(const std::vector<ListingEntry>& listing, std::string_view name) {
  for (const auto& e : listing) {
    if (SameName(e.name, name)) return &e;
  }
  return nullptr;
}

}  // namespace

// Lines that do not parse are skipped and do not count towards maxEntries. A last line without
// '\n' is consumed whole, so the loop ends.
std::vector<ListingEntry> ParseListing(std::string_view text, std::size_t maxEntries) {
  std::vector<ListingEntry> entries;
  while (!text.empty() && entries.size() < maxEntries) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (auto entry = ParseLine(text.substr(0, end))) entries.push_back(std::move(*entry));
    text.remove_prefix(end < text.size() ? end + 1 : end);
  }
  return entries;
}

bool PlainFileName(std::string_view name) {
  // Rejects names that could leave the install folder when joined to it, as well as hidden names,
  // control characters and DEL.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

// Drops the dots and reads the rest as digits: "1.2.3" gives 123. Any other character, or a value
// of 10^9 or more, gives 0.
long OwnReleaseNumber(std::string_view release) {
  std::string digits;
  for (char c : release) {
    if (c != '.') digits += c;
  }
  const auto value = Digits(digits);
  return value && *value < 1000000000 ? static_cast<long>(*value) : 0;
}

std::optional<Release> FindRelease(const std::vector<ListingEntry>& listing, std::string_view profileName) {
  // Both sides upper-cased: a profile named in lower case finds its marker too.
  const std::string marker = Upper(profileName) + kMarker;
  for (const auto& entry : listing) {
    const std::size_t at = Upper(entry.name).find(marker);
    if (at == std::string::npos) continue;
    // Worked through with symbols: for "<profile><marker>_1234.setup.exe", from skips the '_',
    // rest is "1234.setup.exe", the release number is 1234 and the installer is "setup.exe".
    const std::size_t from = at + marker.size() + 1;  // the marker and one separator
    // The first entry holding the marker decides the result; if it is malformed the search ends
    // with nullopt instead of trying later entries.
    if (from >= entry.name.size()) return std::nullopt;
    const std::string_view rest = std::string_view(entry.name).substr(from);
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = Digits(rest.substr(0, dot));
    const std::string_view installer = rest.substr(dot + 1);
    // The 10^9 limit keeps the number within the long it is cast to.
    if (!number || *number > 1000000000 || !PlainFileName(installer)) return std::nullopt;
    const ListingEntry* file = Listed(listing, installer);
    if (!file) return std::nullopt;
    Release release;
    release.text = std::string(rest.substr(0, dot));
    release.number = static_cast<long>(*number);
    release.installer = file->name;  // the server's own spelling
    release.size = file->size;
    // The signature is optional here; it is the installer's listed name plus kSignatureSuffix.
    if (const ListingEntry* sig = Listed(listing, file->name + kSignatureSuffix)) {
      release.signature = sig->name;
      release.signatureSize = sig->size;
    }
    return release;
  }
  return std::nullopt;
}

// Waits up to kEndWait for the worker to finish its queue. A worker that has not ended is
// detached; it holds its own shared_ptr to the queue, so the queue outlives this runner.
ThreadFtpRunner::~ThreadFtpRunner() {
  Stop();
  if (!thread_.joinable()) return;
  bool ended = false;
  {
    std::unique_lock lock(queue_->lock);
    ended = queue_->wake.wait_for(lock, kEndWait, [&] { return queue_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void ThreadFtpRunner::Post(std::function<void()> job) {
  std::unique_lock lock(queue_->lock);
  // The lock is dropped while joining, since the stopping worker needs it to finish; then a new
  // worker starts on the same queue.
  if (!queue_->running) {
    // A stopped worker finishes its last job first: one worker at a time.
    if (thread_.joinable()) {
      lock.unlock();
      thread_.join();
      lock.lock();
    }
    queue_->running = true;
    queue_->ended = false;
    thread_ = std::thread([queue = queue_] { Run(queue); });
  }
  queue_->jobs.push_back(std::move(job));
  queue_->wake.notify_all();
}

// Clearing running does not drop jobs: Run leaves only once the queue is empty, so queued jobs
// still run.
void ThreadFtpRunner::Stop() {
  std::lock_guard lock(queue_->lock);
  queue_->running = false;
  queue_->wake.notify_all();
}

void ThreadFtpRunner::Run(const std::shared_ptr<Queue>& queue) {
  std::unique_lock lock(queue->lock);
  for (;;) {
    queue->wake.wait(lock, [&] { return !queue->jobs.empty() || !queue->running; });
    if (queue->jobs.empty()) break;
    auto job = std::move(queue->jobs.front());
    queue->jobs.pop_front();
    // Jobs run without the lock, so Post can queue more while one runs.
    lock.unlock();
    job();
    job = nullptr;  // what the job held goes with it, on this thread
    lock.lock();
  }
  queue->ended = true;
  queue->wake.notify_all();
}

UpdateMachine::UpdateMachine(std::shared_ptr<FtpClient> client, FtpRunner& runner, UpdateHooks hooks,
                             std::filesystem::path installFolder, std::string ownRelease)
    : client_(std::move(client)),
      runner_(runner),
      hooks_(std::move(hooks)),
      folder_(std::move(installFolder)),
      ownRelease_(std::move(ownRelease)) {}

// Any check in progress is stopped first, its job aborted and a disconnect queued. Timer1Timer
// then takes over from Start.
void UpdateMachine::CheckUpdate() {
  Cancel();
  found_.reset();
  state_ = Start;
  countdown_ = 0;
  waitTicks_ = 0;
  timerOn_ = true;
  if (hooks_.action) hooks_.action("Checking for Update");
  if (hooks_.showWindow) hooks_.showWindow(true);
}

std::filesystem::path UpdateMachine::Part(const std::string& name) const { return folder_ / (name + ".part"); }

// Also true while Finish's disconnect job is pending, since PostJob makes that job the last one
// too.
bool UpdateMachine::Busy() const { return last_ && !last_->done.load(); }

// The Job is shared by the machine and the queued closure; done is set only after the work
// returns, which Busy relies on.
std::shared_ptr<UpdateMachine::Job> UpdateMachine::PostJob(std::function<void(const Job&)> work) {
  auto job = std::make_shared<Job>();
  last_ = job;
  runner_.Post([job, work = std::move(work)] {
    work(*job);
    job->done = true;
  });
  return job;
}

void UpdateMachine::Post(int command) {
  // Each job has a stop of its own: a new job never takes back the stop that
  // an earlier one was given. A stopped job reports nothing. The jobs hold
  // what they use, never the machine.
  const auto client = client_;
  const auto results = results_;
  switch (command) {
    case CommandConnect:
      current_ = PostJob([client, results](const Job& job) {
        const bool ok = client->Connect([&job] { return job.abort.load(); });
        if (!job.abort) results->event = ok ? EventSuccess : EventFailure;
      });
      break;
    case CommandList:
      current_ = PostJob([client, results](const Job& job) {
        auto listing = client->List([&job] { return job.abort.load(); });
        if (job.abort) return;
        if (listing) {
          std::lock_guard lock(results->listingLock);
          results->listing = std::move(*listing);
        }
        results->event = listing ? EventSuccess : EventFailure;
      });
      break;
    case CommandDownload: {
      // The release is copied into the job, so a later change to found_ does not reach it; found_
      // must be set before this command.
      const Release release = *found_;
      const auto installerPart = Part(release.installer), signaturePart = Part(release.signature);
      current_ = PostJob([client, results, release, installerPart, signaturePart](const Job& job) {
        // Returning false asks the transfer to stop once aborted. The first nonzero byte count
        // switches the gauge from ticks to bytes.
        auto progress = [&results, &job](std::uint64_t bytes) {
          if (job.abort) return false;
          if (bytes > 0) {
            results->received = bytes;
            results->firstPacket = true;
          }
          return true;
        };
        // The signature is fetched only after the installer succeeds, and an abort after both
        // transfers still counts as a failure.
        const bool ok =
            client->Download(release.installer, installerPart, std::min(release.size, kMaxInstallerBytes), progress) &&
            client->Download(release.signature, signaturePart, std::min(release.signatureSize, kMaxSignatureBytes),
                             [&job](std::uint64_t) { return !job.abort.load(); }) &&
            !job.abort;
        // A failed or stopped transfer leaves nothing behind; the user-interface
        // thread may have given up on it already.
        if (!ok) {
          std::error_code ec;
          std::filesystem::remove(installerPart, ec);
          std::filesystem::remove(signaturePart, ec);
        }
        if (!job.abort) results->event = ok ? EventSuccess : EventFailure;
      });
      break;
    }
    default: break;
  }
}

void UpdateMachine::Finish() {
  // Ends the operation in progress at once; the worker then waits for the
  // next check.
  if (current_) {
    current_->abort = true;
    client_->Wake();
  }
  current_ = nullptr;
  // The disconnect queues behind the aborted job on the single worker, so it runs after that job
  // ends.
  PostJob([client = client_](const Job&) { client->Disconnect(); });
}

void UpdateMachine::RemoveParts() const {
  if (!found_) return;
  std::error_code ec;
  std::filesystem::remove(Part(found_->installer), ec);
  // With no signature named there is no part file to remove for it.
  if (!found_->signature.empty()) std::filesystem::remove(Part(found_->signature), ec);
}

void UpdateMachine::Cancel() {
  // Does nothing when no check is running; part files are removed only if the download had
  // started.
  if (!timerOn_) return;
  timerOn_ = false;
  Finish();
  if (state_ == Downloading) RemoveParts();
}

bool UpdateMachine::Install() {
  const Release& r = *found_;
  std::error_code ec;
  const auto part = Part(r.installer);
  const auto signature = Part(r.signature);
  // The part must be exactly the listed size and pass the verify hook; a missing hook counts as a
  // failure, and every failure removes both files.
  const bool whole = std::filesystem::file_size(part, ec) == r.size && !ec;
  if (!whole || !hooks_.verify || !hooks_.verify(part, signature)) {
    std::filesystem::remove(part, ec);
    std::filesystem::remove(signature, ec);
    if (hooks_.message) hooks_.message(BoxKind::Error, "Installer signature not valid.");
    return false;
  }
  const auto installer = folder_ / r.installer;
  std::filesystem::rename(part, installer, ec);
  std::filesystem::remove(signature, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    if (hooks_.message) hooks_.message(BoxKind::Error, "Fail Connection.");
    return false;
  }
  // If launch fails or is missing, the renamed installer stays and the program keeps running.
  if (!hooks_.launch || !hooks_.launch(installer)) return false;
  if (hooks_.closeProgram) hooks_.closeProgram();
  return true;
}

void UpdateMachine::Timer1Timer() {
  if (!timerOn_) return;
  // A countdown that goes from 1 to 0 forces Failed before the switch below, so a stalled step
  // times out after its ticks.
  if (countdown_ > 0) {
    if (countdown_ == 1) state_ = Failed;
    --countdown_;
  }
  auto step = [this] {
    // One gauge step per tick; with gaugeMax 20 the gauge is full when the 20-tick countdown runs
    // out.
    if (hooks_.gauge) hooks_.gauge(gaugeMax_, ++gaugePos_);
  };
  switch (state_) {
    case Start:
      if (Busy()) {
        // An earlier check's job is still ending; its event must not count
        // for this check, and the worker takes one job at a time.
        if (++waitTicks_ < kWaitTicks) break;
        state_ = End;
        if (hooks_.message) hooks_.message(BoxKind::Error, kStillEnding);
        break;
      }
      countdown_ = 20;
      gaugeMax_ = 20;
      gaugePos_ = 0;
      if (hooks_.gauge) hooks_.gauge(gaugeMax_, 0);
      // Cleared before the connect job is queued, so only that job's result counts.
      results_->event = EventNothing;
      state_ = Connecting;
      Post(CommandConnect);
      break;
    case Connecting:
      step();
      if (results_->event == EventFailure) {
        state_ = Failed;
      } else if (results_->event == EventSuccess) {
        // Marks the connect success as used, so Listing does not read it as the list's result.
        results_->event = EventListRequested;
        state_ = Listing;
        Post(CommandList);
      }
      break;
    case Failed:
      Finish();
      RemoveParts();
      state_ = End;
      if (hooks_.message) hooks_.message(BoxKind::Error, "Fail Connection.");
      break;
    case Listing: {
      step();
      const int event = results_->event;
      // No result yet; the countdown still runs, and Failed comes from it.
      if (event == EventNothing || event == EventListRequested) break;
      if (event == EventFailure) {
        state_ = Failed;
        break;
      }
      gaugePos_ = 0;
      countdown_ = 20;
      {
        std::lock_guard lock(results_->listingLock);
        found_ = FindRelease(results_->listing, hooks_.profileName ? hooks_.profileName() : "");
      }
      if (!found_) {
        state_ = End;
        if (hooks_.message) hooks_.message(BoxKind::Error, "Release Not Found.");
        break;
      }
      if (found_->number <= OwnReleaseNumber(ownRelease_)) {
        state_ = End;
        if (hooks_.message) hooks_.message(BoxKind::Information, "You have already last release");
        break;
      }
      // The timer is off while ask is open, so ticks from its event loop return at once.
      timerOn_ = false;
      if (hooks_.showWindow) hooks_.showWindow(false);
      const bool yes = hooks_.ask && hooks_.ask("An update is available (release " + found_->text +
                                                ") would you like to download it now?");
      timerOn_ = true;
      if (!yes) {
        state_ = End;
        break;
      }
      // A release with no signature, or one larger than kMaxInstallerBytes, is never downloaded.
      if (found_->signature.empty() || found_->size > kMaxInstallerBytes) {
        // Nothing unsigned is fetched, let alone run, nor more than can be checked.
        state_ = End;
        if (hooks_.message) hooks_.message(BoxKind::Error, "Installer signature not valid.");
        break;
      }
      std::error_code ec;
      std::filesystem::create_directories(folder_, ec);
      if (ec && hooks_.message) hooks_.message(BoxKind::Error, "Create Directory");
      if (hooks_.showWindow) hooks_.showWindow(true);
      // The download gets 200 ticks before it times out.
      countdown_ = 200;
      gaugeMax_ = 200;
      gaugePos_ = 0;
      if (hooks_.gauge) hooks_.gauge(gaugeMax_, 0);
      if (hooks_.action) hooks_.action("Download File");
      results_->event = EventNothing;
      results_->firstPacket = false;
      results_->received = 0;
      state_ = Downloading;
      Post(CommandDownload);
      break;
    }
    case End:
      Finish();
      if (hooks_.showWindow) hooks_.showWindow(false);
      timerOn_ = false;
      break;
    case Downloading:
      // The gauge ticks until the first bytes arrive, then shows received bytes against the listed
      // size.
      if (!results_->firstPacket) {
        step();
      } else if (hooks_.gauge) {
        hooks_.gauge(found_->size, results_->received);
      }
      if (results_->event == EventFailure) {
        state_ = Failed;
      } else if (results_->event == EventSuccess) {
        if (hooks_.gauge) hooks_.gauge(found_->size, found_->size);
        Finish();
        state_ = End;
        // Launched: the program ends; refused: the next tick closes the window.
        if (Install()) timerOn_ = false;
      }
      break;
    default: break;
  }
}

}  // namespace update
