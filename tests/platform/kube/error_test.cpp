/*
 * Checks how an HTTP answer from the Kubernetes API server becomes a KubeError, and how that error
 * is worded and classified. Answers enter through api_error_from_answer as a code and a body,
 * while failures without an answer are built with make_error. Both kinds then go through the same
 * message, sentence and classification functions.
 */
#include "platform/kube/error.hpp"

#include <gtest/gtest.h>

namespace tarvelin::platform::kube {
namespace {

TEST(KubeError, RendersStatusAnswersInBothForms) {
  // source: the Status body kube-apiserver sends for a missing pod
  const std::string body =
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods \"web\" not found",)"
      R"("reason":"NotFound","details":{"name":"web","kind":"pods"},"code":404})";
  KubeError error = api_error_from_answer(404, body);
  EXPECT_EQ(error.kind, KubeErrorKind::Api);
  EXPECT_EQ(error.http_status, 404);
  EXPECT_EQ(error.reason, "NotFound");
  ASSERT_TRUE(error.status);
  // The body lists name before kind, yet kind comes first here: details are written out again with
  // sorted keys, not copied from the answer.
  EXPECT_EQ(error.status->details, R"({"kind":"pods","name":"web"})");
  EXPECT_EQ(
      error.text,
      R"(ApiError: pods "web" not found: NotFound (status: "Failure", code: 404, message: "pods \"web\" not found", )"
      R"(metadata: {}, reason: "NotFound", details: {"kind":"pods","name":"web"}))");
  EXPECT_EQ(kube_error_message(error), R"(pods "web" not found (HTTP 404))");
}

TEST(KubeError, SentenceIsTheServersMessageElseTheClientsText) {
  // The message is pasted into the JSON without escaping, so the samples must hold no quotes or
  // backslashes.
  const auto api = [](std::string message) {
    return api_error_from_answer(
        400, R"({"kind":"Status","status":"Failure","message":")" + message + R"(","code":400})");
  };
  EXPECT_EQ(error_sentence(api("container app is waiting to start: ContainerCreating")),
            "Container app is waiting to start: ContainerCreating.");
  EXPECT_EQ(error_sentence(api("Already a sentence.")), "Already a sentence.");
  // Spaces are trimmed before the first letter is raised and the full stop added; otherwise the
  // capital would be looked for at a space.
  EXPECT_EQ(error_sentence(api("  padded ")), "Padded.");
  // No message from the server: its whole record is all there is to show.
  const KubeError empty = api("");
  EXPECT_EQ(error_sentence(empty), empty.text);
  // Text from the client itself is shown as it is, with no full stop added.
  EXPECT_EQ(error_sentence(make_error(KubeErrorKind::Connect, "Connection refused")),
            "Connection refused");
}

TEST(KubeError, AnswersThatAreNotStatusKeepCodeAndBody) {
  struct Case {
    const char* name;
    int code;
    std::string body;
    std::string reason;
    std::string message;
  };
  // What the body lacks is filled in. The reason falls back to a name for the HTTP code, so 503
  // gives ServiceUnavailable, while 502 gives Unknown. The message falls back to the trimmed body,
  // and for an empty body to a sentence with the code.
  const Case cases[] = {
      {"proxy page", 502, "<html>Bad Gateway</html>\n", "Unknown", "<html>Bad Gateway</html>"},
      {"empty body", 503, "", "ServiceUnavailable", "the server answered HTTP 503"},
      {"JSON that is not a Status", 403, R"({"error":"no"})", "Forbidden", R"({"error":"no"})"},
      {"Status without reason or code", 409, R"({"kind":"Status","message":"busy"})", "Conflict",
       "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KubeError error = api_error_from_answer(c.code, c.body);
    EXPECT_EQ(error.http_status, c.code);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.message, c.message);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(error.text.rfind("ApiError: " + c.message + ": " + c.reason + " (", 0), 0u)
        << error.text;
    EXPECT_EQ(kube_error_message(error), c.message + " (HTTP " + std::to_string(c.code) + ")");
  }
  // The kept body is capped at 65,536 bytes plus 3, and the rendered text far lower, so a huge
  // answer cannot flood a message.
  KubeError huge = api_error_from_answer(500, std::string(200000, 'x'));
  EXPECT_LE(huge.body.size(), 64u * 1024 + 3);
  EXPECT_LT(huge.text.size(), 4096u);
}

TEST(KubeError, OtherErrorsShowTheirOwnText) {
  KubeError error =
      make_error(KubeErrorKind::Connect, "Cannot reach the API server at https://k: refused");
  EXPECT_EQ(kube_error_message(error), error.text);
  EXPECT_EQ(error.http_status, 0);
}

TEST(KubeError, NotFoundAndForbiddenComeFromTheAnswerNeverFromTheText) {
  struct Case {
    const char* name;
    KubeError error;
    bool not_found;
    bool forbidden;
  };
  // The bare 404 and 403 rows show that the HTTP code is enough without a Status body. The last
  // two rows carry the telling words but no answer from a server, so matching on text would
  // classify them wrongly.
  const Case cases[] = {
      {"a Status of 404",
       api_error_from_answer(404, R"({"kind":"Status","reason":"NotFound","code":404})"), true,
       false},
      {"a bare 404 (a kind this server does not serve)",
       api_error_from_answer(404, "404 page not found"), true, false},
      {"a Status of 403",
       api_error_from_answer(403, R"({"kind":"Status","reason":"Forbidden","code":403})"), false,
       true},
      {"a bare 403", api_error_from_answer(403, ""), false, true},
      {"a conflict", api_error_from_answer(409, R"({"kind":"Status","reason":"Conflict"})"), false,
       false},
      {"a missing context, worded as not found",
       make_error(KubeErrorKind::Config, "context \"x\" not found"), false, false},
      {"a credential plugin that says forbidden",
       make_error(KubeErrorKind::Auth, "forbidden (403)"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_not_found(c.error), c.not_found);
    EXPECT_EQ(is_forbidden(c.error), c.forbidden);
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube
