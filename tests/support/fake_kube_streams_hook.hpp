#pragma once

// How the fake's session loop hands a request to the streaming side.

#include "tests/support/fake_kube_cluster.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <nlohmann/json_fwd.hpp>

#include <shared_mutex>
#include <string>

namespace tarvelin::test {

struct StreamContext {
  std::shared_mutex& mu;  // guards cluster; every streaming answer only reads it
  const FakeCluster& cluster;
  std::string server_address;  // "127.0.0.1:PORT"
};

// Sends a write made through the API (ADDED, MODIFIED or DELETED with the
// object as stored) to the open watches of its kind and namespace, as the
// API server does.
void notify_watches(const std::string& server_address, const std::string& type,
                    const nlohmann::json& object);

// Drops the follows and watches a shutting server left open: their
// executors are strands of its io_context, which goes away with it.
void forget_streams(const std::string& server_address);

// Answered: a whole answer was written and the connection may serve the
// next request; Done: the stream was taken over and is finished.
enum class StreamOutcome { NotStreaming, Answered, Done };

// Takes over `stream` for follow logs, watches, exec and port-forward of an
// authenticated request; NotStreaming leaves the request to the plain path.
template <class Stream>
boost::asio::awaitable<StreamOutcome> answer_stream(
    StreamContext& context, Stream& stream,
    boost::beast::http::request<boost::beast::http::string_body>& request,
    const RecordedRequest& recorded);

extern template boost::asio::awaitable<StreamOutcome> answer_stream(
    StreamContext&, boost::beast::ssl_stream<boost::beast::tcp_stream>&,
    boost::beast::http::request<boost::beast::http::string_body>&, const RecordedRequest&);
extern template boost::asio::awaitable<StreamOutcome> answer_stream(
    StreamContext&, boost::beast::tcp_stream&,
    boost::beast::http::request<boost::beast::http::string_body>&, const RecordedRequest&);

}  // namespace tarvelin::test
