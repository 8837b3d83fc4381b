// The probe: pages read as HTML and matched with a service's form, and whole
// runs against a web server on the loopback address.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "sync/Probe.h"
#include "tests/cli/json_keys.h"
#include "tests/support/files.h"
#include "tests/sync/page_server.h"

using namespace tarvik_sync;

namespace {

// Builds the service that the pages are compared with. The third value of each variable marks it
// optional: captcha carries true, so a form without it still counts as complete, while a form
// without user or pass does not. Timeout and retries are strings, as CProbeTarget holds them, and
// zero retries means a failing page is asked for once.
CProbeTarget Login(const std::string& url = "", const std::string& method = "post") {
  CProbeTarget t;
  t.strName = "登录";
  t.strExtend = "web";
  t.strProvider = "example";
  t.strUrl = url;
  t.strMethod = method;
  t.strTimeout = "5";
  t.strRetries = "0";
  t.variables = {{"us", "user", false}, {"ps", "pass", false}, {"验证码", "captcha", true}};
  return t;
}

// Parses and matches in one step, with no server and no network. The parse is checked with EXPECT
// because a function that returns a value cannot use ASSERT; after a failed parse the matching
// still runs, on whatever forms were filled in.
CProbeResult Match(const CProbeTarget& t, const std::string& html) {
  std::vector<CHtmlForm> forms;
  std::string why;
  EXPECT_TRUE(ParseHtmlForms(html, forms, why)) << why;
  CProbeResult r;
  MatchForms(t, forms, r);
  return r;
}

// Flattens the fields into one string so that a row can state names, order and hidden marks
// together: login followed by a hidden csrf_token gives "login,csrf_token(hidden)". No fields give
// an empty string.
std::string Names(const std::vector<CHtmlField>& fields) {
  std::string s;
  for (const CHtmlField& f : fields) s += (s.empty() ? "" : ",") + f.strName + (f.IsHidden() ? "(hidden)" : "");
  return s;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

TEST(ProbeMatch, FormsAgainstTheService) {
  struct Row {
    const char* what;
    const char* html;
    ProbeStatus status;
    const char* missing;
    const char* extra;
  };
  // Each row gives the page, the expected status, then the missing and the extra names. In the row
  // with two forms, the first lacks both user and pass and the second lacks pass alone, so the
  // second is the one reported: pass missing, pw extra. A form of the wrong method is not reported
  // as changed; it counts as no form, with both lists empty.
  const Row rows[] = {
      {"every formname", "<form method=POST action=/in><input name=user><input type=password name=pass></form>",
       ProbeStatus::OK, "", ""},
      {"the optional one too", "<form method=post><input name=user><input name=pass><input name=captcha></form>",
       ProbeStatus::OK, "", ""},
      {"select, textarea and a named button count",
       "<form method=post><select name=user></select><textarea name=pass></textarea></form>", ProbeStatus::OK, "", ""},
      {"a renamed field", "<form method=post><input name=username><input name=pass><input type=submit name=go></form>",
       ProbeStatus::Changed, "user", "username"},
      {"hidden fields shown as such",
       "<form method=post><input name=login><input name=pass><input type=hidden name=csrf_token value=x></form>",
       ProbeStatus::Changed, "user", "login,csrf_token(hidden)"},
      {"the nearest of two forms",
       "<form method=post><input name=q></form><form method=post><input name=user><input name=pw></form>",
       ProbeStatus::Changed, "pass", "pw"},
      {"the other method only", "<form method=get><input name=user><input name=pass></form>", ProbeStatus::NoForm, "",
       ""},
      {"no form at all", "<html><body><p>closed for good</p></body></html>", ProbeStatus::NoForm, "", ""},
      {"a field outside that names its form",
       "<form id=f method=post><input name=user></form><input form=f name=pass>", ProbeStatus::OK, "", ""},
      {"a field outside any form", "<form method=post><input name=user></form><input name=pass>",
       ProbeStatus::Changed, "pass", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const CProbeResult r = Match(Login(), row.html);
    // The statuses are compared by name so that a failing row prints words instead of enumeration
    // numbers.
    EXPECT_STREQ(ProbeStatusName(r.status), ProbeStatusName(row.status));
    EXPECT_EQ(Join(r.missing), row.missing);
    EXPECT_EQ(Names(r.extra), row.extra);
  }
}

// An empty method in the service and a missing one in the form both mean get. The second half
// gives the form a method that does not exist, which HTML also treats as get, so it matches a
// service that says get outright.
TEST(ProbeMatch, AFormWithoutAMethodIsGet) {
  CProbeTarget t = Login("", "");
  EXPECT_EQ(Match(t, "<form><input name=user><input name=pass></form>").status, ProbeStatus::OK);
  t.strMethod = "get";
  EXPECT_EQ(Match(t, "<form method=bogus><input name=user><input name=pass></form>").status, ProbeStatus::OK);
}

TEST(ProbeHtml, HostilePagesCostTheirLength) {
  // Nesting far deeper than any page is read up to a depth no real page
  // has; a page of nothing but errors is read whole.
  std::string deep = "<form method=post><input name=user><input name=pass></form>";
  // Even steps add a div and odd ones a span, and none is closed, so each tag lies one level
  // deeper than the one before. The form after them sits 200000 levels down, beyond the depth that
  // is read.
  for (int i = 0; i < 200000; ++i) deep += i % 2 ? "<span>" : "<div class=x>";
  deep += "<form method=post><input name=other></form>";
  std::vector<CHtmlForm> forms;
  std::string why;
  bool bCut = false;
  ASSERT_TRUE(ParseHtmlForms(deep, forms, why, &bCut));
  EXPECT_TRUE(bCut);
  // One form, not two: the one before the nesting is kept and the one behind the cut is dropped. A
  // cut is therefore no failure, and the service still matches on what was read.
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(Match(Login(), deep).status, ProbeStatus::OK);
  std::string wide;
  // 500 open levels stay within the depth limit, while the 600 used further down go past it. A
  // change to the limit has to keep it between the two, with a little room above 500 for the li
  // and p that are open at any moment.
  for (int i = 0; i < 500; ++i) wide += "<div>";
  // Each div is closed at once, and a new li implicitly ends the li and p before it. The depth
  // therefore stays near 500 through all 100000 rounds, and a count that only added up start tags
  // would wrongly cut this page.
  for (int i = 0; i < 100000; ++i) wide += "<div></div><li><p>";
  ASSERT_TRUE(ParseHtmlForms(wide, forms, why, &bCut));
  EXPECT_FALSE(bCut) << "siblings and elements without end tags open no level";
  // Nesting that a comment's text would hide from a count that skipped
  // comments: the parser ends "<!-->" and "<!--->" at once, "--!>" ends a
  // comment, and "<!--" is text in a textarea and a script.
  for (const char* open : {"<!-->", "<!--->", "<!-- x --!>", "<textarea><!--</textarea>", "<script><!--</script>",
                           "<svg><![CDATA[ > <!-- ]]>"}) {
    // The matching form comes first, then the opener under test, then 600 divs. If the depth count
    // took the opener for the start of a comment, it would skip the divs up to the "-->" and
    // report no cut, although the parser sees them all as elements.
    std::string hidden = "<form method=post><input name=user><input name=pass></form>";
    hidden += open;
    for (int i = 0; i < 600; ++i) hidden += "<div>";
    hidden += "--><form method=post><input name=other></form>";
    ASSERT_TRUE(ParseHtmlForms(hidden, forms, why, &bCut));
    EXPECT_TRUE(bCut) << open;
    // The same vector goes through each parse, so a size of one in each round also requires
    // ParseHtmlForms to replace its contents and not append to them.
    EXPECT_EQ(forms.size(), 1u) << open;
  }
  // One mebibyte of "<", with each seventh byte, from the first on, replaced by 0xFF, which cannot
  // occur in UTF-8. Match also expects the parse itself to succeed, so such a page counts as one
  // without forms and not as an error.
  std::string junk(1 << 20, '<');
  for (size_t i = 0; i < junk.size(); i += 7) junk[i] = '\xff';
  EXPECT_EQ(Match(Login(), junk).status, ProbeStatus::NoForm);
}

TEST(ProbeHtml, Charsets) {
  // 用户 in GBK, UTF-8 and GB18030.
  const std::string gbk = "\xD3\xC3\xBB\xA7", utf8 = "\xE7\x94\xA8\xE6\x88\xB7";
  struct Row {
    const char* what;
    std::string body, contentType, charset;
  };
  // The expected charset is the declared label in lower case: gb2312 keeps its own name although
  // it is decoded as the larger set. In the last row nothing is declared and the bytes begin D3
  // C3. D3 opens a two-byte UTF-8 character but C3 cannot continue it, so the page is not UTF-8
  // and gb18030 is taken.
  const Row rows[] = {
      {"by the header", "<p>" + gbk, "text/html; charset=GBK", "gbk"},
      {"gb2312 read as its superset", "<p>" + gbk, "text/html; charset=\"gb2312\"", "gb2312"},
      {"by a meta charset", "<meta charset=gb18030><p>" + gbk, "text/html", "gb18030"},
      {"by a meta http-equiv",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GBK\"><p>" + gbk, "", "gbk"},
      {"the header over the meta", "<meta charset=utf-8><p>" + gbk, "text/html;charset=gbk", "gbk"},
      {"UTF-8 undeclared", "<p>" + utf8, "text/html", "utf-8"},
      {"a byte-order mark", "\xEF\xBB\xBF<p>" + utf8, "", "utf-8"},
      {"GBK undeclared", "<p>" + gbk, "text/html", "gb18030"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string out, charset;
    DecodeHtmlPage(row.body, row.contentType, out, charset);
    EXPECT_EQ(charset, row.charset);
    // The text is searched for instead of compared whole, because the rows with a meta element
    // have it in front of the paragraph.
    EXPECT_NE(out.find("<p>" + utf8), std::string::npos) << out;
  }
  std::string out, charset;
  // 0x81 is the first half of a two-byte GBK character and nothing follows it. It must come out as
  // one U+FFFD, the bytes EF BF BD, and neither vanish nor be read past the end of the body.
  DecodeHtmlPage("<p>\x81", "text/html; charset=gbk", out, charset);
  EXPECT_EQ(out, "<p>\xEF\xBF\xBD") << "a character cut off at the end";
}

// ---- Whole runs ---------------------------------------------------------------

const char kLoginPage[] =
    "<html><body><form method=post action=/login><input name=user><input type=password name=pass>"
    "<input type=hidden name=token value=t></form></body></html>";

// Options for runs that should not wait: no pause between requests to one host, and 20 seconds for
// the run as a whole. Tests about the pause, the page size or the parse time change one or two of
// these values and keep the rest.
CProbeOptions Quick() {
  CProbeOptions o;
  o.nPauseMs = 0;
  o.nWaitMs = 20000;
  return o;
}

TEST(ProbeRun, EachStatusFromALoopbackServer) {
  CPageServer::CPage html, renamed, other, none, gbkMeta, gbkHeader, notFound, loop, text, five;
  html.strHeaders = "Content-Type: text/html\r\n";
  html.strBody = kLoginPage;
  // The copy keeps the text/html header, so the pages made this way differ from the first in their
  // body alone.
  renamed = html;
  renamed.strBody = "<form method=post><input name=login><input name=pass><input type=hidden name=csrf></form>";
  other = html;
  other.strBody = "<form method=get><input name=user><input name=pass></form>";
  none = html;
  none.strBody = "<p>moved to the app</p>";
  // 用户名 in GBK as the label, the field names ASCII: the page must still
  // be read through its charset.
  gbkMeta.strBody = "<meta charset=gbk><form method=post>\xD3\xC3\xBB\xA7<input name=user><input name=pass></form>";
  gbkMeta.strHeaders = "Content-Type: text/html\r\n";
  gbkHeader.strHeaders = "Content-Type: text/html; charset=GB2312\r\n";
  gbkHeader.strBody = "<form method=post>\xC3\xDC\xC2\xEB<input name=user><input name=pass></form>";
  notFound.nStatus = 404;
  loop.nStatus = 302;
  // The page redirects to itself, so the chain ends only when the probe stops following it.
  loop.strHeaders = "Location: /loop\r\n";
  text.strHeaders = "Content-Type: application/json\r\n";
  text.strBody = "{}";
  five.nStatus = 503;
  CPageServer server({{"/login", html},
                      {"/renamed", renamed},
                      {"/other", other},
                      {"/none", none},
                      {"/gbk-meta", gbkMeta},
                      {"/gbk-header", gbkHeader},
                      {"/gone", notFound},
                      {"/loop", loop},
                      {"/api", text},
                      {"/busy", five}});
  struct Row {
    const char* path;
    ProbeStatus status;
    const char* reason;  // a part of it
    int nTries;
  };
  // Targets are built from these rows in order and results are compared by index, so a row put in
  // front of another also moves the fixed indexes used after the loop: 1 is /renamed and 5 is
  // /gbk-header.
  const Row rows[] = {
      {"/login", ProbeStatus::OK, "", 1},
      {"/renamed", ProbeStatus::Changed, "", 1},
      {"/other", ProbeStatus::NoForm, "", 1},
      {"/none", ProbeStatus::NoForm, "", 1},
      {"/gbk-meta", ProbeStatus::OK, "", 1},
      {"/gbk-header", ProbeStatus::OK, "", 1},
      {"/gone", ProbeStatus::Unreachable, "HTTP status 404", 1},
      {"/loop", ProbeStatus::Unreachable, "redirects", 1},
      {"/api", ProbeStatus::NotHTML, "application/json", 1},
      {"/busy", ProbeStatus::Unreachable, "HTTP status 503", 3},
  };
  std::vector<CProbeTarget> targets;
  for (const Row& row : rows) {
    targets.push_back(Login(server.URL(row.path)));
    // The header text of each service mixes one harmless line with two that carry credentials. The
    // request checks at the end expect the first to arrive and the other two to be filtered out.
    targets.back().strHeader = "X-Form: probe\r\nAuthorization: Basic c2VjcmV0\r\nCookie: session=1";
    // Two retries on top of the first attempt make the three tries its row expects. The 404 page
    // has no retries, so it cannot show whether a 404 would be tried again.
    if (std::string(row.path) == "/busy") targets.back().strRetries = "2";
  }
  std::vector<CProbeResult> results;
  CSyncError error;
  ASSERT_EQ(ProbeServices(targets, Quick(), results, error), SYNC_OK) << error.strText;
  // Asserted, not merely expected, because the loop below indexes rows by the position of each
  // result.
  ASSERT_EQ(results.size(), targets.size());
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    EXPECT_STREQ(ProbeStatusName(results[i].status), ProbeStatusName(rows[i].status)) << results[i].strReason;
    EXPECT_NE(results[i].strReason.find(rows[i].reason), std::string::npos) << results[i].strReason;
    EXPECT_EQ(results[i].nTries, rows[i].nTries);
  }
  EXPECT_EQ(Join(results[1].missing), "user");
  EXPECT_EQ(Names(results[1].extra), "login,csrf(hidden)");
  EXPECT_EQ(results[5].strCharset, "gb2312");

  // Only GETs, one at a time to the one host, with the service's header and
  // never a credential.
  EXPECT_EQ(server.MostAtOnce(), 1);
  const std::vector<CPageServer::CRequest> requests = server.Requests();
  // Each of the ten targets makes one first request. /loop is then followed five more times, six
  // requests in all, and /busy is asked twice more, three in all: 10 + 5 + 2 = 17. A new row or
  // another redirect limit changes this sum.
  EXPECT_EQ(requests.size(), 10u + 5u + 2u) << "ten pages, five more hops of the loop, two retries";
  // The list includes redirected hops and retries, so the header rules are checked on those as
  // well as on the first requests.
  for (const CPageServer::CRequest& r : requests) {
    EXPECT_EQ(r.strMethod, "GET");
    EXPECT_NE(r.strHead.find("X-Form: probe"), std::string::npos);
    EXPECT_NE(r.strHead.find("User-Agent: tarvik-probe/"), std::string::npos);
    EXPECT_EQ(r.strHead.find("Authorization"), std::string::npos);
    EXPECT_EQ(r.strHead.find("Cookie"), std::string::npos);
  }
}

TEST(ProbeRun, EndlessAndDrippingPagesAreBounded) {
  CPageServer::CPage endless, drip;
  endless.strHeaders = "Content-Type: text/html\r\n";
  // The body is 64 bytes, so a limit of 1 MiB holds at most 16384 copies. Each copy leaves its div
  // open, so the page also nests deeper with every repetition. The first copy already has the
  // complete form, which is why a cut page can still be OK.
  endless.strBody = "<form method=post><input name=user><input name=pass></form><div>";
  endless.bEndless = true;
  drip.strHeaders = "Content-Type: text/html\r\n";
  // 100000 bytes at 10 ms each take at least 1000 seconds. Data keeps arriving all the while, so a
  // limit on silence alone would never trigger; the service's one second has to cover the whole
  // transfer.
  drip.strBody = std::string(100000, ' ');
  drip.nDripMs = 10;
  CPageServer server({{"/endless", endless}, {"/drip", drip}});
  std::vector<CProbeTarget> targets = {Login(server.URL("/endless")), Login(server.URL("/drip"))};
  targets[1].strTimeout = "1";
  CProbeOptions o = Quick();
  o.nMaxPageBytes = 1 << 20;
  std::vector<CProbeResult> results;
  CSyncError error;
  ASSERT_EQ(ProbeServices(targets, o, results, error), SYNC_OK);
  EXPECT_EQ(results[0].status, ProbeStatus::OK) << results[0].strReason;
  EXPECT_TRUE(results[0].bCut);
  EXPECT_EQ(results[1].status, ProbeStatus::Unreachable);
  EXPECT_NE(results[1].strReason.find("timed out"), std::string::npos) << results[1].strReason;
}

TEST(ProbeRun, TheRunsTimeLimitAndThePauseBetweenRequests) {
  CPageServer::CPage html;
  html.strHeaders = "Content-Type: text/html\r\n";
  html.strBody = kLoginPage;
  CPageServer server({{"/login", html}});
  // Three services on one host, a pause longer than the run may last: the
  // first is probed, the others are not reached.
  std::vector<CProbeTarget> targets(3, Login(server.URL("/login")));
  CProbeOptions o = Quick();
  // The pause of 60 seconds can never fit into a run of 5, so the second request would start too
  // late. The services not reached still get a result each, with the time limit as the reason, and
  // the run itself returns SYNC_OK.
  o.nPauseMs = 60000;
  o.nWaitMs = 5000;
  std::vector<CProbeResult> results;
  CSyncError error;
  ASSERT_EQ(ProbeServices(targets, o, results, error), SYNC_OK);
  EXPECT_EQ(results[0].status, ProbeStatus::OK);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(results[i].status, ProbeStatus::Unreachable);
    EXPECT_NE(results[i].strReason.find("time limit"), std::string::npos);
  }
  // One recorded request shows that the other two were dropped before any connection was made, not
  // cut off midway.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ProbeRun, APageThatKeepsTheParserBusyIsGivenUp) {
  // One tag of many thousand attributes: the parser checks each against
  // the ones before it.
  CPageServer::CPage busy;
  busy.strHeaders = "Content-Type: text/html\r\n";
  busy.strBody = "<form method=post><input name=user><input name=pass";
  // Comparing each of the 40000 added attributes with those before it comes to about 800 million
  // comparisons. The form has both fields and would match, so only the parse limit can make this
  // service unreachable.
  for (int i = 0; i < 40000; ++i) busy.strBody += " a" + std::to_string(i);
  busy.strBody += "></form>";
  CPageServer server({{"/busy", busy}});
  std::vector<CProbeTarget> targets = {Login(server.URL("/busy"))};
  CProbeOptions o = Quick();
  o.nParseMs = 100;
  std::vector<CProbeResult> results;
  CSyncError error;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ProbeServices(targets, o, results, error), SYNC_OK);
  EXPECT_EQ(results[0].status, ProbeStatus::Unreachable);
  EXPECT_NE(results[0].strReason.find("could not be read in time"), std::string::npos) << results[0].strReason;
  // The bound lies below the 20 seconds that Quick gives the run, so the test fails if the probe
  // waits for the slow parse, or for the run's own limit, before it reports.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "the parse was waited for";
}

TEST(ProbeRun, AUrlThatIsNotHttpIsNeverFetched) {
  // One URL has another scheme and one is empty. Both become results and not an error of the run,
  // and zero tries means that no request was attempted.
  std::vector<CProbeTarget> targets = {Login("file:///etc/passwd"), Login("")};
  std::vector<CProbeResult> results;
  CSyncError error;
  ASSERT_EQ(ProbeServices(targets, Quick(), results, error), SYNC_OK);
  for (const CProbeResult& r : results) {
    EXPECT_EQ(r.status, ProbeStatus::Unreachable);
    EXPECT_EQ(r.nTries, 0);
  }
}

}  // namespace

// ---- The command ----------------------------------------------------------------

namespace {

// The status stays -1 unless the command ended by itself, so a crash cannot pass for one of the
// documented exit statuses.
struct CliResult {
  int rc = -1;
  std::string out;
};

CliResult RunCli(const TempDir& tmp, const std::string& args) {
  const std::string out = tmp.File("out.txt");
  // The line goes through the shell, which splits args at spaces; nothing is quoted, so file names
  // and arguments must be free of spaces and shell characters. Both output files are overwritten
  // by each run.
  const int status = std::system((std::string(TARVIK_CLI) + " " + args + " >" + out + " 2>" + tmp.File("err.txt")).c_str());
  CliResult r;
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadBytes(out);
  return r;
}

// A knowledge base of services whose forms live on server.
std::string KnowledgeBase(const std::vector<std::pair<std::string, std::string>>& services) {
  std::string kb = "<widl version=\"2.0\">\r\n";
  int n = 0;
  for (const auto& s : services) {
    // The number is taken before it is raised: the first service gets b0 and then sees n == 1, so
    // its given name is replaced by the Chinese one. The second gets b1 and keeps its name.
    const std::string b = std::to_string(n++);
    // The first one's name is 登录 in code page 936.
    const std::string name = n == 1 ? std::string("\xB5\xC7\xC2\xBC") : s.first;
    // The input attribute names the binding written right after the service, and that is how the
    // probe learns the form's field names. The password stands both here and in the binding's
    // value, so the search at the end of the test covers both places.
    kb += "<service name=\"" + name + "\" extend=\"web\" provider=\"example\" url=\"" + s.second +
          "\" method=\"post\" input=\"b" + b + "\" retries=\"0\" timeout=\"5\" authpass=\"hunter2\"/>\r\n";
    kb += "<binding name=\"b" + b + "\" type=\"input\">\r\n<variable name=\"us\" formname=\"user\"/>\r\n"
          "<variable name=\"ps\" formname=\"pass\" usage=\"PASSWORD\" value=\"hunter2\"/>\r\n</binding>\r\n";
  }
  return kb + "</widl>\r\n";
}

}  // namespace

TEST(ProbeCommand, StatusesAndExitStatus) {
  CPageServer::CPage html, renamed;
  html.strHeaders = "Content-Type: text/html\r\n";
  html.strBody = kLoginPage;
  renamed = html;
  renamed.strBody = "<form method=post><input name=login><input name=pass><input type=hidden name=csrf></form>";
  // /gone is left out of the pages on purpose: the server answers a path it does not know with
  // 404.
  CPageServer server({{"/login", html}, {"/renamed", renamed}});
  TempDir tmp;
  const std::string kb = tmp.File("web.widl");
  ASSERT_TRUE(WriteBytes(kb, KnowledgeBase({{"a", server.URL("/login")},
                                            {"b", server.URL("/renamed")},
                                            {"c", server.URL("/gone")}})));
  // This run has a changed service and an unreachable one. It exits with 1, so a change takes
  // precedence over the 4 that the unreachable one alone gives below.
  CliResult r = RunCli(tmp, "--json probe --pause 0 " + kb);
  EXPECT_EQ(r.rc, 1) << "a service changed";
  // With exceptions turned off, text that is not JSON gives a discarded value, which the assertion
  // below reports together with the output.
  const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_EQ(tarvik_test::UndocumentedJsonKeys(TARVIK_CLI_DOC, "probe", r.out), "") << r.out;
  ASSERT_FALSE(j.is_discarded()) << r.out;
  ASSERT_EQ(j["services"].size(), 3u);
  EXPECT_EQ(j["services"][0]["name"], "登录");
  EXPECT_EQ(j["services"][0]["status"], "ok");
  EXPECT_EQ(j["services"][1]["status"], "changed");
  EXPECT_EQ(j["services"][1]["missing"], nlohmann::json::array({"user"}));
  EXPECT_EQ(j["services"][1]["extra"][1]["hidden"], true);
  EXPECT_EQ(j["services"][2]["status"], "unreachable");
  EXPECT_EQ(j["services"][2]["http_status"], 404);
  EXPECT_EQ(j["summary"]["changed"], 1);

  // Text: the problems first.
  r = RunCli(tmp, "probe --pause 0 " + kb);
  EXPECT_EQ(r.rc, 1);
  EXPECT_LT(r.out.find("changed"), r.out.find("unreachable"));
  EXPECT_LT(r.out.find("unreachable"), r.out.find("ok "));
  EXPECT_NE(r.out.find("csrf (hidden)"), std::string::npos) << r.out;

  // Unreachable and none changed: 4; one service that is fine: 0.
  ASSERT_TRUE(WriteBytes(kb, KnowledgeBase({{"a", server.URL("/login")}, {"c", server.URL("/gone")}})));
  EXPECT_EQ(RunCli(tmp, "probe --pause 0 " + kb).rc, 4);
  EXPECT_EQ(RunCli(tmp, "probe --pause 0 " + kb + " a web example").rc, 1) << "a is 登录: not found";
  // The name is typed in UTF-8 while the file stores it in code page 936, so the command has to
  // convert one of them before comparing.
  EXPECT_EQ(RunCli(tmp, "probe --pause 0 " + kb + " \xE7\x99\xBB\xE5\xBD\x95 web example").rc, 0);
  EXPECT_EQ(RunCli(tmp, "probe --jobs 0 " + kb).rc, 2);
  // A file the library stops reading, or does not read at all: 3.
  std::string cut = KnowledgeBase({{"a", server.URL("/login")}});
  // The added service refers to a binding named none, which the file does not have, and reading
  // stops there. The service before it was read, so it is still probed, and the exit status alone
  // reports the incomplete file.
  cut.insert(cut.find("</widl>"), "<service name=\"z\" extend=\"web\" provider=\"example\" input=\"none\"/>\r\n");
  ASSERT_TRUE(WriteBytes(kb, cut));
  r = RunCli(tmp, "--json probe --pause 0 " + kb);
  EXPECT_EQ(r.rc, 3);
  EXPECT_NE(r.out.find("\"status\":\"ok\""), std::string::npos) << "what was read is probed: " << r.out;
  ASSERT_TRUE(WriteBytes(kb, "<ukdl>\r\n</ukdl>\r\n"));
  EXPECT_EQ(RunCli(tmp, "probe --pause 0 " + kb).rc, 3);
  // Nothing of the stored credentials went out.
  for (const CPageServer::CRequest& q : server.Requests()) EXPECT_EQ(q.strHead.find("hunter2"), std::string::npos);
}
