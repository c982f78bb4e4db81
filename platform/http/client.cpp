/*
 * Runs one HTTP request as a blocking libcurl transfer and turns its result into a fault, an
 * answer or a failure text. perform() builds the header list, sets the options and starts the
 * transfer; while it runs, libcurl calls on_body, on_header and on_progress on the same thread.
 * They share a Transfer that lives on perform()'s stack. fetch() adds a receiver that keeps the
 * body or passes it to a sink. That receiver records why it refused a piece, because libcurl
 * reports each refusal as the same write error.
 */
#include "platform/http/client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "platform/text/header_value.hpp"

namespace tarvelin::platform::http {

namespace {

// With these two deleters each early return in perform() frees what was built so far.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks reach through their user pointer. It borrows the handle and both functions
// from perform(), so it is valid only until that call returns.
struct Transfer {
  CURL* easy = nullptr;
  const Receiver* receive = nullptr;
  const CancelCheck* cancelled = nullptr;
  int status_line = 0;
};

// Returning `n` accepts the piece. CURL_WRITEFUNC_ERROR ends the transfer with CURLE_WRITE_ERROR,
// which fault_of() turns into Fault::broken. The bytes belong to libcurl and are valid only during
// the call, so a receiver that needs them later must copy them.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  Piece piece;
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  piece.status = static_cast<int>(code);
  piece.bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n);
  // libcurl answers -1 when no length was announced, and `total` then stays empty. A length of 0
  // is a real announcement and is passed on.
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) piece.total = static_cast<std::uint64_t>(length);
  // Stopping here closes the connection, so the peer stops sending.
  return (*t.receive)(piece) ? n : CURL_WRITEFUNC_ERROR;
}

// Called once per header line, whose text has no terminating zero. Returning less than the full
// size would fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line (after a 100 Continue) starts over.
  if (line.starts_with("HTTP/")) {
    // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 on give 200. "HTTP/2
    // 404" works the same from 7. The copy gives atoi() its terminating zero.
    const auto space = line.find(' ');
    if (space != std::string_view::npos)
      t.status_line = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  }
  return line.size();
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which becomes
// Fault::cancelled. perform() installs this only for a non-empty check, since calling an empty
// std::function throws.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  return (*t.cancelled)() ? 1 : 0;
}

// CURLE_WRITE_ERROR is also what a receiver's refusal produces, so `broken` alone does not tell a
// lost connection from a deliberate stop.
Fault fault_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OK:
      return Fault::none;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Fault::redirect;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
      return Fault::broken;
    case CURLE_OPERATION_TIMEDOUT:
      return Fault::timed_out;
    case CURLE_URL_MALFORMAT:
      return Fault::malformed_url;
    case CURLE_ABORTED_BY_CALLBACK:
      return Fault::cancelled;
    default:
      return Fault::other;
  }
}

Failure failure_of(std::string message, bool stopped = false) {
  Failure f;
  f.message = std::move(message);
  f.stopped = stopped;
  return f;
}

std::string for_url(std::string kind, const std::string& url) {
  return kind + " for url (" + url + ")";
}

}  // namespace

// The views point at string literals and stay valid for the whole run.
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

Outcome perform(const Request& request, const Receiver& receive, const CancelCheck& cancelled) {
  Outcome out;
  std::unique_ptr<CURL, CurlFree> easy(curl_easy_init());
  if (!easy) {
    out.fault = Fault::no_client;
    return out;
  }
  // libcurl keeps only a pointer to this list, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& [name, value] : request.headers) {
    // A header with an empty value needs curl's "Name;" form to be sent at all.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // The test covers the joined line, so a break in the name is caught as well as one in the
    // value, before anything is sent.
    if (request.refuse_header_breaks &&
        !text::header_text_allowed(line, text::HeaderRule::NoLineBreaks)) {
      out.fault = Fault::header_break;
      return out;
    }
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) {
      out.fault = Fault::out_of_memory;
      return out;
    }
    (void)headers.release();
    // After the first header `grown` is the same head the pointer already held. Without the
    // release above, reset() would free the list it is about to own.
    headers.reset(grown);
  }
  Transfer t;
  t.easy = easy.get();
  t.receive = &receive;
  t.cancelled = &cancelled;
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  // Fewer than 1 byte per second over the idle time counts as stalled and ends as
  // Fault::timed_out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idle_timeout.count()));
  if (request.follow_https_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // The first request plus 9 redirects makes ten requests; a further redirect ends as
    // Fault::redirect.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 9L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (!request.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body, which is fine as `request` outlives this blocking call. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (cancelled) {
    // Progress calls are off by default, and the cancel check would not be asked without this.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }

  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  // Read after a failure too: 0 means that no answer came, and fetch() words its message by that.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  out.status = static_cast<int>(code);
  out.status_line = t.status_line;
  out.fault = fault_of(rc);
  if (rc != CURLE_OK) out.detail = curl_easy_strerror(rc);
  return out;
}

std::expected<Answer, Failure> fetch(const Request& request, const BodySink& sink) {
  std::string body;
  bool stopped = false;
  bool too_large = false;
  const Receiver keep = [&](const Piece& piece) {
    // The body of an error answer is kept even when there is a sink, so the sink never receives an
    // error page as content.
    if (piece.status >= 400 || !sink) {
      // `body` never exceeds `max_body`, so the subtraction cannot wrap. With a limit of 10 and 8
      // bytes held, a piece of 2 still fits and a piece of 3 stops the transfer.
      if (piece.bytes.size() > request.max_body - body.size()) {
        too_large = true;
        return false;
      }
      body.append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
      return true;
    }
    if (!sink(piece.bytes, piece.total)) {
      stopped = true;
      return false;
    }
    return true;
  };
  const Outcome out = perform(request, keep);
  switch (out.fault) {
    case Fault::no_client:
      return std::unexpected(failure_of("builder error"));
    case Fault::header_break:
    case Fault::out_of_memory:
      return std::unexpected(failure_of(for_url("builder error", request.url)));
    default:
      break;
  }
  // This has to come before the fault test: the sink's refusal arrives as Fault::broken and would
  // otherwise read as a body error.
  if (stopped) return std::unexpected(failure_of("stopped", true));
  const int code = out.status;
  if (out.fault != Fault::none) {
    std::string kind;
    switch (out.fault) {
      case Fault::redirect:
        // The first address was checked by the caller: only a redirect gets here.
        kind = "error following redirect";
        break;
      case Fault::broken:
      case Fault::timed_out:
        // A status above 0 means the answer had begun. A timeout after a 200 is a body error, one
        // before any answer a sending error.
        kind = code > 0 ? "request or response body error" : "error sending request";
        break;
      case Fault::malformed_url:
        kind = "builder error";
        break;
      default:
        kind = "error sending request";
    }
    Failure failure = failure_of(for_url(kind, request.url));
    // An oversized answer carries the same message as a broken body; only this flag tells them
    // apart.
    failure.too_large = too_large;
    return std::unexpected(std::move(failure));
  }
  if (code >= 400 && code <= 599) {
    const std::string kind = code < 500 ? "HTTP status client error" : "HTTP status server error";
    Failure failure = failure_of(for_url(kind + " (" + status_text(code) + ")", request.url));
    failure.status = code;
    failure.body = std::move(body);
    return std::unexpected(std::move(failure));
  }
  return Answer{code, std::move(body)};
}

}  // namespace tarvelin::platform::http
