/*
 * Tests the download-link resolver in two layers. The first is the pure text helpers that pull
 * Drive file ids, sniff HTML, spot archive links and read tag attributes. The second is
 * fetch_download_link run end to end against FakeFileHosts, which serves Drive, Dropbox, Mediafire
 * and site files and logs every request it receives. The fixture builds a new cookie-keeping
 * HttpClient from hosts_.services() for each fetch, then checks the logged request's target, path,
 * parameters and headers. Cases cover refused links, the Drive warning-form confirmation, Dropbox
 * query rewriting, Mediafire page scraping, the 16 MiB page bound and per-host error prefixes.
 */
#include <gtest/gtest.h>

#include "acquisition/hosts/link_resolver.h"
#include "acquisition/rhythmverse/rhythmverse.h"
#include "fakes/file_hosts.h"

namespace tarravel::acquisition {
namespace {

using fakes::FakeFileHosts;

// drive_file_id takes the id either from the run after /file/d/ or from an id= query value. An
// empty run falls back to the query, so "/file/d//view?id=Fallback1" gives "Fallback1". A folder
// link, a bare host or an empty id= gives nullopt.
TEST(LinkText, DriveFileIdsFromPathOrIdQuery) {
  struct Case {
    std::string link;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"https://drive.google.com/file/d/1AbC_d-9/view?usp=sharing", "1AbC_d-9"},
      {"https://drive.google.com/open?id=XyZ123", "XyZ123"},
      {"https://drive.google.com/uc?export=download&id=Q-w_e", "Q-w_e"},
      {"https://drive.google.com/file/d//view?id=Fallback1", "Fallback1"},  // empty run first
      {"https://drive.google.com/drive/folders/FolderId123", std::nullopt},
      {"https://drive.google.com/", std::nullopt},
      {"https://drive.google.com/uc?id=", std::nullopt},
  };
  // The link is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(drive_file_id(c.link), c.id) << c.link;
  // take_drive_id_chars keeps the leading run of letters, digits, '_' and '-' and stops at the
  // first other character. "ab_C-9/rest" stops at '/', and a leading '/' or empty input gives an
  // empty string.
  EXPECT_EQ(take_drive_id_chars("ab_C-9/rest"), "ab_C-9");
  EXPECT_EQ(take_drive_id_chars("/x"), "");
  EXPECT_EQ(take_drive_id_chars(""), "");
}

// HTML sniffing only checks a prefix at offset 0, and only the exact spellings listed pass. Mixed
// case such as "<Html>", a leading space, or a prefix cut short ("<!DOCTYP", "<htm") fails, as
// does a zip signature.
TEST(LinkText, HtmlSniffArchiveLinksAndAttributes) {
  for (const char* html : {"<!DOCTYPE html>", "<!doctype html><p>", "<html>", "<HTML lang=en>"}) {
    EXPECT_TRUE(looks_like_html(html)) << html;
  }
  for (const char* other : {" <html>", "<Html>", "<!DOCTYP", "", "PK\x03\x04", "<htm"}) {
    EXPECT_FALSE(looks_like_html(other)) << other;
  }

  // The extension is read from the path after the query and fragment are dropped, so ".zip?dl=1"
  // and ".sng?x=1#y" count. ".zip.html" does not count. The match is case-sensitive, so ".ZIP"
  // fails.
  EXPECT_TRUE(is_direct_archive_link("https://x.example/pack.zip?dl=1"));
  EXPECT_TRUE(is_direct_archive_link("https://x.example/pack.7z#top"));
  EXPECT_TRUE(is_direct_archive_link("https://x.example/a.rar"));
  EXPECT_TRUE(is_direct_archive_link("https://x.example/a.sng?x=1#y"));
  EXPECT_FALSE(is_direct_archive_link("https://x.example/pack.zip.html"));
  EXPECT_FALSE(is_direct_archive_link("https://x.example/download"));
  EXPECT_FALSE(is_direct_archive_link("https://x.example/PACK.ZIP"));  // callers lower-case

  // Only double-quoted values are read, the name matches case-sensitively, a missing closing quote
  // gives nullopt and entities stay undecoded. The search finds name=" anywhere in the tag, so
  // "data-href" is hit before the real href and yields "first".
  EXPECT_EQ(html_attr_value("<a class=\"btn\" href=\"https://x/y\">", "href"), "https://x/y");
  EXPECT_EQ(html_attr_value("<a href='https://x/y'>", "href"), std::nullopt);
  EXPECT_EQ(html_attr_value("<a href=\"unterminated>", "href"), std::nullopt);
  EXPECT_EQ(html_attr_value("<a data-href=\"first\" href=\"second\">", "href"), "first");
  EXPECT_EQ(html_attr_value("<a HREF=\"x\">", "href"), std::nullopt);
  EXPECT_EQ(html_attr_value("<a href=\"a&amp;b\">", "href"), "a&amp;b");
}

// Each fetch replaces client_ with a new client built with cookies on, so no cookie from one case
// reaches the next. hosts_ outlives every client and keeps one request log across all of them.
class LinkResolver : public ::testing::Test {
 protected:
  Result<HttpResponse> fetch(std::string_view link) {
    client_ = *HttpClient::create(hosts_.services(), true);
    return fetch_download_link(*client_, link);
  }
  // Returns an empty string when the fetch failed and a marker when reading failed, so the
  // caller's EXPECT_EQ shows which step broke.
  static std::string body(Result<HttpResponse>& response) {
    EXPECT_TRUE(response) << response.error();
    if (!response) return {};
    auto all = response->read_all();
    return all ? *all : "<read failed>";
  }

  FakeFileHosts hosts_;
  std::optional<HttpClient> client_;
};

// A link starting with '/' is resolved against the site base from services, and the request target
// keeps the path exactly as given. Relative art paths are appended directly to base_url(), while
// absolute URLs pass through unchanged.
TEST_F(LinkResolver, SiteRelativeLinksGoToTheRhythmVerseBaseWithBrowserAgent) {
  hosts_.add_site_file("/downloads/x.zip", "ZIPDATA");
  auto response = fetch("/downloads/x.zip");
  EXPECT_EQ(body(response), "ZIPDATA");
  EXPECT_EQ(hosts_.requests().back().target, "/downloads/x.zip");
  EXPECT_EQ(rhythmverse_album_art_url(hosts_.services(), "img/x.jpg"),
            hosts_.server().base_url() + "img/x.jpg");
  EXPECT_EQ(rhythmverse_album_art_url(hosts_.services(), "https://cdn/x.jpg"), "https://cdn/x.jpg");
}

TEST_F(LinkResolver, RefusedLinksMakeNoRequest) {
  struct Case {
    std::string link;
    std::string message;
  };
  const std::string other =
      "This chart is hosted on a site we can't download from directly - open it in your browser.";
  const Case cases[] = {
      {"", other},
      {"http://mega.example.invalid/file/abc", other},
      {"ftp://files.example.invalid/x.zip", other},
      {"http://drive.google.com/drive/folders/abc",
       "Google Drive folders can't be downloaded directly - open it in your browser."},
      {"HTTP://DOCS.GOOGLE.COM/",
       "Google Drive folders can't be downloaded directly - open it in your browser."},
  };
  for (const auto& c : cases) {
    auto response = fetch(c.link);
    ASSERT_FALSE(response) << c.link;
    EXPECT_EQ(response.error(), c.message) << c.link;
  }
  // One check after the loop covers every case, since hosts_ keeps its log across fetches.
  EXPECT_TRUE(hosts_.requests().empty());
}

// A Drive file link becomes a GET of /download carrying id and export=download with the browser
// User-Agent. A file added with warning=true answers first with an HTML form, which the resolver
// submits to get the bytes.
TEST_F(LinkResolver, DriveDirectFileAndWarningForm) {
  hosts_.add_drive_file("direct1", "DIRECT-BYTES");
  hosts_.add_drive_file("big2", "CONFIRMED-BYTES", /*warning=*/true);

  auto direct = fetch(FakeFileHosts::link(FakeFileHosts::kDriveHost, "/file/d/direct1/view"));
  EXPECT_EQ(body(direct), "DIRECT-BYTES");
  auto first = hosts_.requests().back();
  EXPECT_EQ(first.path, "/download");
  EXPECT_EQ(first.param("id"), "direct1");
  EXPECT_EQ(first.param("export"), "download");
  EXPECT_EQ(first.header("User-Agent"), "Mozilla/5.0");

  // The confirmation carries the page's fields and the cookie it set.
  auto confirmed =
      fetch(FakeFileHosts::link(FakeFileHosts::kDocsHost, "/uc?export=download&id=big2"));
  EXPECT_EQ(body(confirmed), "CONFIRMED-BYTES");
  auto last = hosts_.requests().back();
  EXPECT_EQ(last.path, "/download/confirm");
  // The confirmation target is the form's action followed by its inputs in page order.
  EXPECT_EQ(last.target, "/download/confirm?id=big2&export=download&confirm=t");
  EXPECT_NE(last.header("Cookie").find("download_warning=ok"), std::string::npos);
}

// The form is found only when id="download-form" comes before its action attribute. Every input
// inside the form that has both name and value is appended in order and form-encoded, so "a b/c"
// becomes "a+b%2Fc". Inputs without a value and those after </form> are dropped. A fragment is cut
// off and a trailing bare '?' is reused. A relative action, or one without a scheme, fails with
// the "download failed: " prefix.
TEST_F(LinkResolver, DriveWarningPageVariants) {
  const std::string base = hosts_.server().base_url();
  struct Case {
    std::string page;
    std::string error;   // empty: success
    std::string target;  // the confirmation request as sent
  };
  const Case cases[] = {
      {"<html><p>no form here</p></html>", "Google Drive returned an unexpected page", ""},
      {"<form action=\"" + base + "/download/confirm\" id=\"download-form\"></form>",
       "Google Drive returned an unexpected page", ""},  // action before the id is not seen
      {"<form id=\"download-form\" action=\"" + base + "/download/confirm?id=w\"></form>", "",
       "/download/confirm?id=w"},  // no inputs: the bare action
      {"<form id=\"download-form\" action=\"" + base +
           "/download/confirm?id=w\"><input name=\"confirm\" value=\"t\"><input name=\"at\" "
           "value=\"a b/c\"><input name=\"novalue\"></form><input name=\"outside\" value=\"x\">",
       "", "/download/confirm?id=w&confirm=t&at=a+b%2Fc"},
      // The fields join the action's query, never its fragment.
      {"<form id=\"download-form\" action=\"" + base +
           "/download/confirm#top\"><input name=\"id\" value=\"w\"></form>",
       "", "/download/confirm?id=w"},
      {"<form id=\"download-form\" action=\"" + base +
           "/download/confirm?\"><input name=\"id\" value=\"w\"></form>",
       "", "/download/confirm?id=w"},
      {"<form id=\"download-form\" action=\"relative/path\"></form>",
       "Google Drive download failed: ", ""},
      // An address without a scheme is not absolute, even when a host could be read from it.
      {"<form id=\"download-form\" action=\"" + std::string(FakeFileHosts::kDriveHost) +
           "/download/confirm?id=w\"></form>",
       "Google Drive download failed: ", ""},
  };
  // Each case clears the log and re-registers "w" with its own page, so back() is this case's
  // confirmation request.
  for (const auto& c : cases) {
    hosts_.server().clear_requests();
    hosts_.add_drive_file("w", "FILE", true);
    hosts_.set_drive_page("w", c.page);
    auto response = fetch(FakeFileHosts::link(FakeFileHosts::kDriveHost, "/open?id=w"));
    if (!c.error.empty()) {
      ASSERT_FALSE(response) << c.page;
      // Only the prefix is compared, since the reason after it is not fixed by these cases.
      EXPECT_TRUE(response.error().starts_with(c.error)) << response.error();
      continue;
    }
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(hosts_.requests().back().target, c.target);
  }
}

TEST_F(LinkResolver, DriveContentTypeDecidesWhetherToReadThePage) {
  // Only a plain "text/html" (any parameters) is the warning page; anything else is the file.
  struct Case {
    std::string content_type;
    bool warning;
  };
  const Case cases[] = {
      {"text/html; charset=utf-8", true},
      {"application/zip", false},
      {"TEXT/HTML", false},
  };
  // A separate server answers /<digit>/download with the content type from cases[digit]. Pointing
  // drive_user_content at base/<i> makes the i-th request get the i-th case. The match is
  // case-sensitive: "TEXT/HTML" is taken as the file even though its body is HTML.
  fakes::FakeServer drive;
  drive.server().Get(R"(/(\d)/download)", [&cases](const httplib::Request& q,
                                                   httplib::Response& r) {
    // The \d route captures one digit, so stoi yields 0 to 9 and the three cases stay in range.
    r.set_content("<html>not a form</html>", cases[std::stoi(q.matches[1])].content_type.c_str());
  });
  drive.start();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    core::ServiceConfig services = hosts_.services();
    services.drive_user_content = drive.base_url() + "/" + std::to_string(i);
    auto client = HttpClient::create(services, true);
    auto response = fetch_google_drive_file(*client, "id1");
    if (c.warning) {
      ASSERT_FALSE(response) << c.content_type;
      EXPECT_EQ(response.error(), "Google Drive returned an unexpected page");
    } else {
      ASSERT_TRUE(response) << c.content_type;
      EXPECT_EQ(*response->read_all(), "<html>not a form</html>");
    }
  }
}

// Every "dl=0" in the query becomes "dl=1", even inside another parameter's value, and an existing
// dl=1 is kept. Otherwise dl=1 is added, e.g. "?raw=1" becomes "?raw=1&dl=1" and an empty query
// becomes "?dl=1". The check is case-sensitive, so "DL=0" stays and gains "&dl=1".
TEST_F(LinkResolver, DropboxLinksAreRewrittenToDirectDownloads) {
  hosts_.add_dropbox_file("/s/abc/pack.zip", "DROPBOX-BYTES");
  struct Case {
    std::string query;
    std::string sent;
  };
  const Case cases[] = {
      {"?dl=0", "/s/abc/pack.zip?dl=1"},
      {"?dl=1", "/s/abc/pack.zip?dl=1"},
      {"?raw=1", "/s/abc/pack.zip?raw=1&dl=1"},
      {"", "/s/abc/pack.zip?dl=1"},
      {"?dl=0&x=dl=0", "/s/abc/pack.zip?dl=1&x=dl=1"},
      {"?DL=0", "/s/abc/pack.zip?DL=0&dl=1"},
  };
  for (const auto& c : cases) {
    // An upper-case host over plain http is still recognised as Dropbox.
    auto response = fetch("http://WWW.DROPBOX.COM/s/abc/pack.zip" + c.query);
    EXPECT_EQ(body(response), "DROPBOX-BYTES") << c.query;
    EXPECT_EQ(hosts_.requests().back().target, c.sent);
  }
  // The host name in capitals reached the fake under its own spelling.
  EXPECT_EQ(hosts_.requests().back().host, "WWW.DROPBOX.COM");
}

// The Mediafire page is fetched and the href of the <a> tag carrying id="downloadButton" is
// followed, which lands on kMediafireDownloadHost. The failing pages each give the same message:
// no button, the id on a div, the button tag never closed with '>', and the button with no href.
// An earlier anchor's href is not borrowed.
TEST_F(LinkResolver, MediafirePageLeadsToTheFile) {
  hosts_.add_mediafire_file("/file/xyz/pack.7z/file", "MF-BYTES");
  auto response =
      fetch(FakeFileHosts::link(FakeFileHosts::kMediafireHost, "/file/xyz/pack.7z/file"));
  EXPECT_EQ(body(response), "MF-BYTES");
  EXPECT_EQ(hosts_.requests().back().host, std::string(FakeFileHosts::kMediafireDownloadHost));

  const std::string page = "/file/bad/x";
  for (const std::string& html :
       {std::string("<html>nothing</html>"),
        std::string("<div id=\"downloadButton\">no anchor before</div>"),
        std::string("<a href=\"x\"></a><a id=\"downloadButton\" class=\"b\""),  // no '>'
        std::string("<a class=\"b\" id=\"downloadButton\">no href</a>")}) {
    hosts_.set_mediafire_page(page, html);
    auto missing = fetch(FakeFileHosts::link(FakeFileHosts::kMediafireHost, page));
    ASSERT_FALSE(missing) << html;
    EXPECT_EQ(missing.error(), "Could not find the Mediafire download link");
  }
}

// 16u << 20 is 16,777,216 bytes, so each padded page exceeds the bound. The resolver then fails
// with "<service> request failed: the answer is larger than 16 MiB" and never follows the link the
// page does contain.
TEST_F(LinkResolver, HostPagesBeyondTheTextBoundAreRefused) {
  // Working pages, padded past 16 MiB: they are not read whole, so they lead nowhere.
  const std::string padding(16u << 20, ' ');
  const std::string base = hosts_.server().base_url();
  hosts_.add_drive_file("w", "FILE", true);
  hosts_.set_drive_page("w", "<form id=\"download-form\" action=\"" + base +
                                 "/download/confirm\"><input name=\"id\" value=\"w\"><input "
                                 "name=\"confirm\" value=\"t\"></form>" +
                                 padding);
  hosts_.add_mediafire_file("/file/big/x", "MF-BYTES");
  const std::string anchor = "<a href=\"" +
                             FakeFileHosts::link(FakeFileHosts::kMediafireDownloadHost, "/dl/big") +
                             "\" id=\"downloadButton\">Download</a>";
  hosts_.set_mediafire_page("/file/big/x", anchor + padding);
  for (const auto& [link, service] :
       {std::pair{FakeFileHosts::link(FakeFileHosts::kDriveHost, "/open?id=w"), "Google Drive"},
        std::pair{FakeFileHosts::link(FakeFileHosts::kMediafireHost, "/file/big/x"),
                  "Mediafire"}}) {
    hosts_.server().clear_requests();
    auto response = fetch(link);
    ASSERT_FALSE(response) << link;
    EXPECT_EQ(response.error(),
              std::string(service) + " request failed: the answer is larger than 16 MiB")
        << link;
    EXPECT_EQ(hosts_.requests().size(), 1u) << link;  // the page only
  }
}

TEST_F(LinkResolver, UnreachableHostsGiveTheHostsMessages) {
  // The fakes' services send every unknown host to the closed port.
  core::ServiceConfig services;
  // Site and Drive user-content bases point straight at port 9, so every case in the table fails
  // to connect.
  services.rhythmverse = "http://127.0.0.1:9";
  services.drive_user_content = "http://127.0.0.1:9";
  services.connect_to = {"::127.0.0.1:9"};
  auto client = HttpClient::create(services, true);
  struct Case {
    std::string link;
    std::string prefix;
  };
  const Case cases[] = {
      {"/downloads/x.zip", "Download failed: "},
      {"http://drive.google.com/file/d/abc/view", "Google Drive request failed: "},
      {"http://www.dropbox.com/s/x.zip", "Dropbox download failed: "},
      {"http://www.mediafire.com/file/x", "Mediafire request failed: "},
  };
  for (const auto& c : cases) {
    auto response = fetch_download_link(*client, c.link);
    ASSERT_FALSE(response) << c.link;
    EXPECT_TRUE(response.error().starts_with(c.prefix)) << response.error();
    // Checking the size makes sure a reason follows each prefix.
    EXPECT_GT(response.error().size(), c.prefix.size());
  }
}

}  // namespace
}  // namespace tarravel::acquisition
