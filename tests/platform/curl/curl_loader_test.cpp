// libcurl through the forwarders that open it at the first call.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/core/temp_home.hpp"
#include "tests/support/fake_release_server.hpp"

namespace tarvelin::platform {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Each option's argument reaches libcurl as the type its number range gives
// it (a long, a curl_off_t, pointers, a function, a blob), and getinfo's
// answer comes back through its pointer.
TEST(CurlLoader, ArgumentsOfEveryOptionKindReachLibcurl) {
  test::FakeReleaseServer server;
  server.route("/items", test::answer(201, "created"));
  const std::string ca = test::read_file(server.ca_file());
  ASSERT_FALSE(ca.empty());
  curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
  const char payload[] = "0123456789";
  std::string body;

  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  const std::string url = server.url("/items");
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{4}), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(easy), CURLE_OK);
  long status = 0;
  EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 201);
  EXPECT_EQ(body, "created");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("POST /items"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("Content-Length: 4"), std::string::npos) << requests[0];
  curl_easy_cleanup(easy);

  CURLM* multi = curl_multi_init();
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L), CURLM_OK);
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace tarvelin::platform
