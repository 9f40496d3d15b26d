#include <gtest/gtest.h>

#include "kit/uri.h"

namespace {

TEST(URI, DomainIsLowerCaseWithoutUserInformationAndPort) {
  struct Case {
    const char* url;
    const char* protocol;
    const char* domain;
    uint16_t port;
  };
  const Case cases[] = {
      {"https://Example.COM:8443/a?sessionId=x", "https", "example.com", 8443},
      {"http://user:pw@Host.Example/p", "http", "host.example", 0},
      {"http://a@b@Last.example:81", "http", "last.example", 81},
      {"http://host.example\\path", "http", "host.example", 0},
      {"http://[::1]:8080/x", "http", "[::1]", 8080},
      {"file:///C:/pages/index.html", "file", "", 0},
      {"file://server/share/index.html", "file", "", 0},
      {"about:blank", "about", "", 0},
      {"HTTP://X/", "http", "x", 0},
      {"h2://only-host", "h2", "only-host", 0},
      // The authority ends at the query or the fragment too: what follows
      // is no user information.
      {"https://evil.example?x=@www.quillane.example/lesson", "https", "evil.example", 0},
      {"https://evil.example#@www.quillane.example/", "https", "evil.example", 0},
      {"https://evil.example:8443?@www.quillane.example:1/", "https", "evil.example", 8443},
      {"https://pupil@Host.example?next=a@b/c", "https", "host.example", 0},
  };
  for (const Case& c : cases) {
    const FB::URI uri = FB::URI::fromString(c.url);
    EXPECT_EQ(uri.protocol, c.protocol) << c.url;
    EXPECT_EQ(uri.domain, c.domain) << c.url;
    EXPECT_EQ(uri.port, c.port) << c.url;
  }
  EXPECT_EQ(FB::URI::fromString("https://h/a/b?q#f").path, "/a/b?q#f");
  EXPECT_EQ(FB::URI::fromString("https://h?q/r#f").path, "?q/r#f");
  EXPECT_EQ(FB::URI::fromString("https://h#f").path, "#f");
}

TEST(URI, RefusesBadSchemesAndPorts) {
  for (const char* url : {"svn+ssh://host/x", "my-app://host", "no scheme here", ":x", "http://host:80a/",
                          "http://host:99999/", "http://[::1/"}) {
    EXPECT_THROW(FB::URI::fromString(url), FB::uri_error) << url;
  }
}

}  // namespace
