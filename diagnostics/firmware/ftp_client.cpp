#include "diagnostics/firmware/ftp_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/bounded_file.h"

namespace update {

namespace {

constexpr std::size_t kMaxListingBytes = 1 << 20;

// The sockets libcurl has open for one client, so that its end can shut them.
using Sockets = std::vector<curl_socket_t>;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

struct Sink {
  std::string* text = nullptr;  // listing
  std::FILE* file = nullptr;    // download
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  const std::function<bool(std::uint64_t)>* progress = nullptr;  // false: stop
  const Stopped* stopped = nullptr;
  // The operation's end.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // The log-out's: from when it goes out, its reply is awaited this long.
  std::chrono::milliseconds logOutReply{0};
  bool Going() const {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (stopped && *stopped && (*stopped)()) return false;
    return !progress || !*progress || (*progress)(written);
  }
};

std::size_t Write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->written + bytes > sink->limit) return 0;  // more than announced: the transfer ends
  if (sink->text) {
    sink->text->append(data, bytes);
  } else if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
    return 0;
  }
  sink->written += bytes;
  return sink->Going() ? bytes : 0;
}

// Called by libcurl also inside its own blocking waits for a reply (the end
// of a transfer, the log-out), about once a second, so a stop and the
// operation's bound are heard there too.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Sink*>(user)->Going() ? 0 : 1;
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t s = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s != CURL_SOCKET_BAD) static_cast<Sockets*>(user)->push_back(s);
  return s;
}

curl_socket_t NoSocket(void*, curlsocktype, curl_sockaddr*) { return CURL_SOCKET_BAD; }

int CloseSocket(void* user, curl_socket_t s) {
  auto* sockets = static_cast<Sockets*>(user);
  sockets->erase(std::remove(sockets->begin(), sockets->end(), s), sockets->end());
  return close(s);
}

// Tells when the log-out goes out, from which on its reply has its own bound.
int Debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (type == CURLINFO_HEADER_OUT && std::string_view(data, size).substr(0, 4) == "QUIT")
    sink->deadline = std::chrono::steady_clock::now() + sink->logOutReply;
  return 0;
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace

std::optional<FtpAccount> ReadFtpAccount(const std::filesystem::path& file) {
  std::string text;
  if (foundation::ReadBoundedFile(file, 4096, text) != foundation::FileReadResult::kOk) return std::nullopt;
  FtpAccount account;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equal = line.find('=');
    if (equal == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equal), value = line.substr(equal + 1);
    if (key == "HOST") account.host = value;
    if (key == "USER") account.user = value;
    if (key == "PASSWORD") account.password = value;
    if (key == "PORT") {
      int port = 0;
      const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || at != value.data() + value.size() || port < 1 || port > 65535) return std::nullopt;
      account.port = port;
    }
  }
  // A host with URL syntax in it could point the client elsewhere; a line
  // end inside the user or the password would end its command early and
  // start another one of the file's choosing.
  const bool plainHost = !account.host.empty() && account.host.find_first_of("/@:?# \t") == std::string::npos;
  if (!plainHost || account.user.empty()) return std::nullopt;
  for (const std::string* value : {&account.host, &account.user, &account.password})
    if (HasControl(*value)) return std::nullopt;
  return account;
}

struct CurlFtpClient::Multi {
  Multi() { GlobalInit(); }
  // A connection still open at the end would be logged out by libcurl's
  // clean-up, which awaits the reply without any bound of ours: its sockets
  // are shut first, so that the log-out fails at once.
  ~Multi() {
    for (const curl_socket_t s : sockets) shutdown(s, SHUT_RDWR);
    handle.reset();
  }
  Sockets sockets;  // before the handle: its clean-up closes them through this list
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> handle{curl_multi_init(), &curl_multi_cleanup};
};

CurlFtpClient::CurlFtpClient(FtpAccount account) : account_(std::move(account)), multi_(std::make_unique<Multi>()) {}

CurlFtpClient::~CurlFtpClient() = default;

void CurlFtpClient::Wake() {
  if (multi_->handle) curl_multi_wakeup(multi_->handle.get());
}

std::string CurlFtpClient::Url(const std::string& name) const {
  std::string url = "ftp://" + account_.host + ":" + std::to_string(account_.port) + "/";
  if (name.empty()) return url;
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  char* escaped = easy ? curl_easy_escape(easy.get(), name.c_str(), static_cast<int>(name.size())) : nullptr;
  if (!escaped) return {};
  url += escaped;
  curl_free(escaped);
  return url;
}

namespace {

// `seconds` bounds the whole operation. A transfer that ends well leaves its
// connection logged in, for the next operation and the log-out.
Easy Prepare(const FtpAccount& account, const std::string& url, long seconds, Sink& sink, Sockets& sockets) {
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy || url.empty()) return Easy(nullptr, &curl_easy_cleanup);
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_USERNAME, account.user.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, account.password.c_str());
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, account.connectTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, account.connectTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, account.stallSeconds);
  // A server that trickles passes the low-speed rule; this bound it does not.
  const long boundMs = std::max(seconds, 1L) * 1000;
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, boundMs);
  sink.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  // A name lookup still running is left behind.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &sockets);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &sockets);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  return easy;
}

// Runs one transfer to its end or its bound. It waits on its sockets,
// libcurl's timers and the wake-up together, at most a second, and asks the
// sink whether to go on each time the wait ends.
bool Perform(CURLM* multi, CURL* easy, const Sink& sink) {
  if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) return false;
  bool ok = false;
  int running = 1;
  while (sink.Going() && curl_multi_perform(multi, &running) == CURLM_OK) {
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &queued);
      ok = message && message->msg == CURLMSG_DONE && message->data.result == CURLE_OK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  // Taken out before its end, a transfer drops its connection without
  // waiting for the server; one that failed has dropped it already.
  curl_multi_remove_handle(multi, easy);
  return ok;
}

}  // namespace

bool CurlFtpClient::Connect(const Stopped& stopped) {
  lastUse_ = std::chrono::steady_clock::now();
  Sink sink;
  sink.stopped = &stopped;
  Easy easy = Prepare(account_, Url(""), account_.operationSeconds, sink, multi_->sockets);
  if (!easy) return false;
  // Logging in and changing to the folder, without a transfer.
  curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
  return Perform(multi_->handle.get(), easy.get(), sink);
}

std::optional<std::vector<ListingEntry>> CurlFtpClient::List(const Stopped& stopped) {
  lastUse_ = std::chrono::steady_clock::now();
  std::string text;
  Sink sink;
  sink.text = &text;
  sink.limit = kMaxListingBytes;
  sink.stopped = &stopped;
  Easy easy = Prepare(account_, Url(""), account_.operationSeconds, sink, multi_->sockets);
  if (!easy || !Perform(multi_->handle.get(), easy.get(), sink)) return std::nullopt;
  return ParseListing(text);
}

bool CurlFtpClient::Download(const std::string& remote, const std::filesystem::path& local, std::uint64_t maxBytes,
                             const std::function<bool(std::uint64_t)>& progress) {
  if (!PlainFileName(remote)) return false;
  lastUse_ = std::chrono::steady_clock::now();
  Sink sink;
  sink.limit = maxBytes;
  sink.progress = &progress;
  // Sized by what it fetches; a week at most, whatever the listing claims.
  const std::uint64_t rate = std::max<std::uint64_t>(account_.slowestBytesPerSecond, 1);
  const long seconds = account_.operationSeconds + static_cast<long>(std::min<std::uint64_t>(maxBytes / rate, 7 * 86400));
  Easy easy = Prepare(account_, Url(remote), seconds, sink, multi_->sockets);
  if (!easy) return false;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(local.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  sink.file = file.get();
  curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  return Perform(multi_->handle.get(), easy.get(), sink) && std::fflush(file.get()) == 0;
}

void CurlFtpClient::Disconnect() {
  if (multi_->sockets.empty()) return;  // nothing open, nothing to log out of
  Sink sink;
  sink.logOutReply = std::chrono::seconds(kLogOutSeconds);
  // Until the log-out goes out, the operation's bound, so that a busy
  // machine does not end the transfer before it.
  Easy easy = Prepare(account_, Url(""), account_.operationSeconds, sink, multi_->sockets);
  if (!easy) return;
  CURL* e = easy.get();
  // The connection left open or none; it ends with this transfer, which sends
  // nothing before the log-out.
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &NoSocket);
  curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  // libcurl counts the time for a reply from the connection's last command,
  // maybe the last operation's: so long a connection has waited, with the
  // reply bound on top, lest the transfer end before its log-out goes out.
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - lastUse_);
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, account_.connectTimeoutSeconds + static_cast<long>(idle.count()) + 1);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Debug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &sink);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);  // for Debug only: it logs nothing
  Perform(multi_->handle.get(), e, sink);
}

}  // namespace update
