// The HTTPS client's own checks, before anything goes on the network. The
// exchanges themselves are tested through the harness against a local
// server with a test certificate authority (tests/harness/updater.test.mjs).
#include <gtest/gtest.h>

#include "velantor/https.hpp"

TEST(Https, RefusesWhatItMayNotSend) {
  for (const char* url : {"http://example.invalid/x", "ftp://example.invalid/", "https://", "https:///path",
                          "https://host/a b", "file:///etc/passwd", "HTTPS//host"})
    EXPECT_FALSE(velantor::https::is_https_url(url)) << url;
  for (const char* url : {"https://host", "HTTPS://host:8443/a?b#c", "https://[::1]:9/x"})
    EXPECT_TRUE(velantor::https::is_https_url(url)) << url;

  // The kind of the record a page is told.
  auto error_of = [](velantor::https::Request r) -> std::string {
    try {
      velantor::https::perform(r);
    } catch (const korbi::Failure& e) {
      EXPECT_EQ(e.error().detail["message"], e.what());
      return e.error().detail["kind"].get<std::string>();
    }
    return "sent";
  };
  velantor::https::Request r;
  r.url = "http://127.0.0.1:9/";
  EXPECT_EQ(error_of(r), "refused");
  r.url = "https://127.0.0.1:9/";
  r.proxy = "ftp://proxy:21";
  EXPECT_EQ(error_of(r), "refused");
  r.proxy = "host:1\r\nX: y";
  EXPECT_EQ(error_of(r), "refused");
  r.proxy.clear();
  r.headers = {{"X-Bad", "a\r\nInjected: yes"}};
  EXPECT_EQ(error_of(r), "refused");
}

TEST(Https, JsonAnswersHaveADepthLimit) {
  EXPECT_EQ(velantor::https::parse_json(R"({"a":[1,{"b":2}]})")["a"][1]["b"], 2);
  EXPECT_THROW(velantor::https::parse_json(std::string(100, '[') + std::string(100, ']')), korbi::Failure);
  EXPECT_THROW(velantor::https::parse_json("{not json"), korbi::Failure);
}
