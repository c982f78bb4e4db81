#include "tests/support/fake_kube_stream_io.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::test::stream_io {

template <class Stream>
asio::awaitable<StreamOutcome> serve_exec(StreamContext&, Stream&, http::request<http::string_body>&,
                                          const RecordedRequest&, const ApiRoute&) {
  co_return StreamOutcome::NotStreaming;
}
template <class Stream>
asio::awaitable<StreamOutcome> serve_port_forward(StreamContext&, Stream&, http::request<http::string_body>&,
                                                  const RecordedRequest&, const ApiRoute&) {
  co_return StreamOutcome::NotStreaming;
}

#define TARVELIN_FAKE_STREAMS(S)                                                                   \
  template asio::awaitable<StreamOutcome> serve_exec(StreamContext&, S&,                          \
                                                     http::request<http::string_body>&,           \
                                                     const RecordedRequest&, const ApiRoute&);    \
  template asio::awaitable<StreamOutcome> serve_port_forward(StreamContext&, S&,                  \
                                                             http::request<http::string_body>&,   \
                                                             const RecordedRequest&, const ApiRoute&);
TARVELIN_FAKE_STREAMS(beast::ssl_stream<beast::tcp_stream>)
TARVELIN_FAKE_STREAMS(beast::tcp_stream)
#undef TARVELIN_FAKE_STREAMS

}  // namespace tarvelin::test::stream_io

namespace tarvelin::test {
void forward_pod_port(const FakeKube&, const std::string&, const std::string&, std::uint16_t, std::uint16_t) {}
int open_exec_sessions(const FakeKube&) { return 0; }
}  // namespace tarvelin::test
