#include "diagnostics/firmware/ftp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/bounded_file.h"

namespace update {

namespace {

constexpr std::size_t kMaxListingBytes = 1 << 20;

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
  const std::function<bool(std::uint64_t)>* progress = nullptr;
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
  if (sink->progress && *sink->progress && !(*sink->progress)(sink->written)) return 0;
  return bytes;
}

// Called by libcurl about once a second also while nothing arrives, so a
// stop is heard during a stall too, not only at the next packet.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  return sink->progress && *sink->progress && !(*sink->progress)(sink->written) ? 1 : 0;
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

CurlFtpClient::CurlFtpClient(FtpAccount account) : account_(std::move(account)) { GlobalInit(); }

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

Easy Prepare(const FtpAccount& account, const std::string& url) {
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
  return easy;
}

}  // namespace

bool CurlFtpClient::Connect() {
  Easy easy = Prepare(account_, Url(""));
  if (!easy) return false;
  // Logging in and changing to the folder, without a transfer.
  curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
  return curl_easy_perform(easy.get()) == CURLE_OK;
}

std::optional<std::vector<ListingEntry>> CurlFtpClient::List() {
  Easy easy = Prepare(account_, Url(""));
  if (!easy) return std::nullopt;
  std::string text;
  Sink sink;
  sink.text = &text;
  sink.limit = kMaxListingBytes;
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  if (curl_easy_perform(easy.get()) != CURLE_OK) return std::nullopt;
  return ParseListing(text);
}

bool CurlFtpClient::Download(const std::string& remote, const std::filesystem::path& local, std::uint64_t maxBytes,
                             const std::function<bool(std::uint64_t)>& progress) {
  if (!PlainFileName(remote)) return false;
  Easy easy = Prepare(account_, Url(remote));
  if (!easy) return false;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(local.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  Sink sink;
  sink.file = file.get();
  sink.limit = maxBytes;
  sink.progress = &progress;
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  const bool ok = curl_easy_perform(easy.get()) == CURLE_OK && std::fflush(file.get()) == 0;
  return ok;
}

}  // namespace update
