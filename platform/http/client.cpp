#include "core/update/web_request.hpp"

#include <curl/curl.h>

#include <memory>

namespace tarvelin::core {

namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  std::string body;
  bool checked_status = false;
  bool error_status = false;
  bool stopped = false;
  bool too_large = false;
  std::size_t body_limit = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->checked_status) {
    t->checked_status = true;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->error_status = code >= 400;
  }
  if (t->error_status || !t->sink || !*t->sink) {
    if (n > t->body_limit - t->body.size()) {
      t->too_large = true;
      return 0;
    }
    t->body.append(data, n);
    return n;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (!(*t->sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n),
                  total)) {
    t->stopped = true;
    return 0;
  }
  return n;
}

WebFailure failure_of(std::string message, bool stopped = false) {
  WebFailure f;
  f.message = std::move(message);
  f.stopped = stopped;
  return f;
}

std::string for_url(std::string kind, const std::string& url) {
  return kind + " for url (" + url + ")";
}

}  // namespace

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

std::string status_text(int status) {
  auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status)
                        : std::to_string(status) + " " + std::string(phrase);
}

std::expected<WebAnswer, WebFailure> perform_web_request(const WebRequest& request,
                                                         const BodySink& sink) {
  std::unique_ptr<CURL, CurlFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(failure_of("builder error"));
  Transfer t;
  t.easy = easy.get();
  t.sink = &sink;
  t.body_limit = request.max_body;
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count()));
  if (request.follow_https_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 9L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (!request.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& [name, value] : request.headers) {
    // A header with an empty value needs curl's "Name;" form to be sent at all.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (line.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(failure_of(for_url("builder error", request.url)));
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (t.stopped) return std::unexpected(failure_of("stopped", true));
  if (rc != CURLE_OK) {
    std::string kind;
    switch (rc) {
      case CURLE_TOO_MANY_REDIRECTS:
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The first address was checked by the caller: only a redirect gets here.
        kind = "error following redirect";
        break;
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_WRITE_ERROR:
      case CURLE_BAD_CONTENT_ENCODING:
        kind = code > 0 ? "request or response body error" : "error sending request";
        break;
      case CURLE_OPERATION_TIMEDOUT:
        kind = code > 0 ? "request or response body error" : "error sending request";
        break;
      case CURLE_URL_MALFORMAT:
        kind = "builder error";
        break;
      default:
        kind = "error sending request";
    }
    WebFailure failure = failure_of(for_url(kind, request.url));
    failure.too_large = t.too_large;
    return std::unexpected(std::move(failure));
  }
  if (code >= 400 && code <= 599) {
    const std::string kind = code < 500 ? "HTTP status client error" : "HTTP status server error";
    WebFailure failure =
        failure_of(for_url(kind + " (" + status_text(static_cast<int>(code)) + ")", request.url));
    failure.status = static_cast<int>(code);
    failure.body = std::move(t.body);
    return std::unexpected(std::move(failure));
  }
  return WebAnswer{static_cast<int>(code), std::move(t.body)};
}

}  // namespace tarvelin::core
