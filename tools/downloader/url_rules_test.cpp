#include "tools/downloader/url_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace typhon {
namespace {

using ::testing::HasSubstr;
using Kind = DownloadUrl::Kind;

Kind kindOf(const std::string& text)
{
    const auto reading = readUrl(text);
    EXPECT_TRUE(reading.url) << text << ": " << reading.error;
    return reading.url ? reading.url->kind : Kind::file;
}

TEST(UrlRules, HttpsIsAllowedEverywhere)
{
    EXPECT_EQ(kindOf("https://fonts.example.org/catalogue.plist"), Kind::https);
    EXPECT_EQ(kindOf("HTTPS://fonts.example.org:8443/a?b=c"), Kind::https);
    EXPECT_EQ(kindOf("https://192.0.2.1/"), Kind::https);
}

TEST(UrlRules, HttpIsAllowedToThisMachineOnly)
{
    for (const auto* text : {"http://127.0.0.1/a", "http://127.1.2.3:80/a", "http://localhost:1234/",
                             "http://[::1]/a", "http://0x7f.1/"}) {
        EXPECT_EQ(kindOf(text), Kind::loopbackHttp) << text;
    }
    for (const auto* text : {"http://example.org/", "http://192.0.2.1/", "http://128.0.0.1/",
                             "http://127.0.0.1.example.org/", "http://localhost.example.org/",
                             "http://[::2]/", "http://[::ffff:192.0.2.1]/", "http://0.0.0.0/"}) {
        EXPECT_THAT(readUrl(text).error, HasSubstr("others need https")) << text;
    }
}

TEST(UrlRules, AFileIsNamedByItsPath)
{
    const auto reading = readUrl("file:///srv/my%20catalogue.plist");
    ASSERT_TRUE(reading.url) << reading.error;
    EXPECT_EQ(reading.url->kind, Kind::file);
    EXPECT_EQ(reading.url->path, "/srv/my catalogue.plist");
    EXPECT_FALSE(readUrl("file:///srv/a%00b").url);
}

TEST(UrlRules, EverythingElseIsRefused)
{
    for (const auto* text :
         {"", "catalogue.plist", "/srv/catalogue.plist", "ftp://127.0.0.1/a", "gopher://127.0.0.1/",
          "dict://127.0.0.1/", "file://example.org/a", "http:///a", "https://a b/"}) {
        EXPECT_FALSE(readUrl(text).url) << text;
    }
    EXPECT_THAT(readUrl("https://me:secret@example.org/").error, HasSubstr("name or password"));
    EXPECT_THAT(readUrl("http://me@127.0.0.1/").error, HasSubstr("name or password"));
}

TEST(UrlRules, ARedirectionNeverLeadsToLess)
{
    const DownloadUrl secure{Kind::https, "https://example.org/", {}};
    const DownloadUrl local{Kind::loopbackHttp, "http://127.0.0.1/", {}};
    EXPECT_TRUE(readRedirection(secure, "https://other.example.org/").url);
    EXPECT_TRUE(readRedirection(local, "https://example.org/").url);
    EXPECT_TRUE(readRedirection(local, "http://localhost/a").url);
    EXPECT_FALSE(readRedirection(secure, "http://127.0.0.1/").url);
    EXPECT_FALSE(readRedirection(local, "http://example.org/").url);
    EXPECT_FALSE(readRedirection(local, "file:///etc/passwd").url);
    EXPECT_FALSE(readRedirection(local, "ftp://127.0.0.1/").url);
}

}  // namespace
}  // namespace typhon
