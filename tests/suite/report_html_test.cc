// The HTML report in a real browser, and the comparison of runs and the
// baseline. The report is made against a fake server that ends every reply
// with a newline and answers a malformed request with markup: the page must
// show those bytes as text, run none of them, and still show the counts,
// the failures' expected and actual and the transcripts' arrows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rules.h"
#include "suite_test_support.h"
#include "support/files.h"

namespace pisuite::testing {
namespace {

using ::testing::HasSubstr;

// What the fake puts in place of "Invalid request": markup that would, if
// a page ran it, add an element the test looks for.
const std::string kMarkup =
    "<script>document.body.appendChild(document.createElement('injected-marker'))</script>"
    "</textarea>--><b>";

// A pi server that is right but for two faults: its error replies end with
// a newline, and the one to a malformed request holds kMarkup.
pitest::FakeScript MarkupServerScript() {
  pitest::FakeScript script = PiServerScript(Fault::kNone);
  auto inner = script.on_read;
  script.on_read = [inner](pitest::FakeConnection& c, std::string_view bytes) {
    pitest::FakeActions actions = inner(c, bytes);
    for (pitest::FakeAction& a : actions) {
      if (a.kind == pitest::FakeAction::Kind::kSend) {
        if (a.bytes == "#@#ERROR Invalid request #@#ENDERROR") {
          a.bytes = "#@#ERROR " + kMarkup + " #@#ENDERROR";
        }
        if (a.bytes.starts_with("#@#ERROR ")) {
          a.bytes += "\n";
        }
      }
    }
    return actions;
  };
  return script;
}

// The cases of the report: one reply of each kind read exactly (the error
// replies fail), a malformed request (fails), a result and the timing case
// (for the chart).
const char* kCases = "reply/exact/*,errors/request/1,reply/number/1,timing/latency";

ProgramResult Pisuite(std::vector<std::string> args) {
  std::vector<std::string> argv = {PisuitePath(), "--definitions", FunctionsDir(),
                                   "--reply-timeout", "2"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// The browser on PATH, or empty.
std::string Chromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    std::string dir = dirs.substr(from, colon == std::string::npos ? colon : colon - from);
    std::string candidate = (dir.empty() ? "." : dir) + "/chromium";
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) {
      break;
    }
    from = colon + 1;
  }
  return {};
}

// Bound of one browser run: its first start on a fresh profile is slow.
constexpr std::chrono::milliseconds kBrowserWait{60000};

struct DocFree {
  void operator()(xmlDoc* doc) const {
    xmlFreeDoc(doc);
  }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// The DOM as headless Chromium has it once the page's scripts ran, parsed
// again; a private profile folder of its own.
Doc DumpDom(const std::string& browser, const std::string& page, std::string* failure) {
  pitest::TempDir profile("report-html-profile");
  std::vector<std::string> argv = {browser,          "--headless",
                                   "--disable-gpu",  "--no-sandbox",
                                   "--no-first-run", "--user-data-dir=" + profile.path(),
                                   "--dump-dom"};
  argv.push_back("file://" + page);
  ProgramResult run = pitest::RunChild(argv, {}, kBrowserWait);
  if (run.status != 0 || run.out.empty()) {
    *failure = "chromium: status " + (run.status ? std::to_string(*run.status) : "none") +
               (run.timed_out ? " (timed out)" : "") + "\n" + run.err;
    return nullptr;
  }
  return Doc(htmlReadMemory(run.out.data(), static_cast<int>(run.out.size()), page.c_str(), "utf-8",
                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
}

// The nodes an XPath expression selects, and the text of each.
std::vector<std::string> Texts(xmlDoc* doc, const std::string& path) {
  std::vector<std::string> out;
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(xmlXPathNewContext(doc),
                                                                           xmlXPathFreeContext);
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> found(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context.get()),
      xmlXPathFreeObject);
  if (found == nullptr || found->nodesetval == nullptr) {
    return out;
  }
  for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
    xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
    out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    xmlFree(text);
  }
  return out;
}

std::string Text(xmlDoc* doc, const std::string& path) {
  std::vector<std::string> texts = Texts(doc, path);
  return texts.empty() ? "(none: " + path + ")" : texts.front();
}

// The report of a run against the fake, with its JSON beside it.
class HtmlReport : public ::testing::Test {
 protected:
  void SetUp() override {
    pitest::FakeServer fake(MarkupServerScript());
    html_ = dir_.path() + "/report.html";
    json_ = dir_.path() + "/report.json";
    run_ = Pisuite({"--only", kCases, "--html", html_, "--json", json_, "127.0.0.1",
                    std::to_string(fake.port())});
    ASSERT_EQ(run_.status, 1) << run_.out << run_.err;
    report_ = nlohmann::json::parse(pitest::ReadFile(json_));
  }

  pitest::TempDir dir_{"report-html"};
  std::string html_;
  std::string json_;
  ProgramResult run_;
  nlohmann::json report_;
};

TEST_F(HtmlReport, HoldsNoScriptButItsOwnAndFetchesNothing) {
  const std::string page = pitest::ReadFile(html_);
  ASSERT_FALSE(page.empty());
  size_t scripts = 0;
  for (size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(page.find("</textarea>"), std::string::npos);
  EXPECT_EQ(page.find("-->"), std::string::npos);
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  for (const char* remote : {"src=", "<link", "@import", "url(", "http:", "https:"}) {
    // The one namespace of the inline SVG is a name, not a fetch.
    std::string rest = page;
    for (size_t at; (at = rest.find("http://www.w3.org/2000/svg")) != std::string::npos;) {
      rest.erase(at, 26);
    }
    EXPECT_EQ(rest.find(remote), std::string::npos) << remote;
  }
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;document.body.appendChild"));
}

TEST_F(HtmlReport, ChromiumShowsTheFailuresAndRunsNoServerBytes) {
  const std::string browser = Chromium();
  if (browser.empty()) {
    GTEST_SKIP() << "no chromium on PATH (apt-get install chromium): the page is not rendered";
  }
  std::string failure;
  Doc doc = DumpDom(browser, html_, &failure);
  ASSERT_NE(doc, nullptr) << failure;
  xmlDoc* d = doc.get();

  // The page's own script ran and drove the filters; the server's did not.
  EXPECT_EQ(Texts(d, "/html[@data-script='ran']").size(), 1u);
  EXPECT_TRUE(Texts(d, "//injected-marker").empty());
  EXPECT_TRUE(Texts(d, "//form[@class='filters' and @hidden]").empty());
  const size_t cases = report_["cases"].size();
  EXPECT_EQ(Text(d, "//form[@class='filters']//span[@class='shown']"),
            std::to_string(cases) + " of " + std::to_string(cases) + " shown");

  // The tiles give the counts of the JSON report.
  for (const char* outcome : {"pass", "fail", "warn", "info", "skip", "error"}) {
    EXPECT_EQ(Text(d, std::string("//div[@id='outcomes']/div[contains(@class,'tile ") + outcome +
                          "')]/span[@class='n']"),
              std::to_string(report_["counts"][outcome].get<int>()))
        << outcome;
  }
  EXPECT_GT(report_["counts"]["fail"].get<int>(), 0);
  EXPECT_EQ(Texts(d, "//*[@data-row]").size(), cases);

  // A failing case: its rule, expected and actual, the first difference
  // marked where the newline begins, and its arrows both ways.
  const std::string exact = "//*[@id='case-reply/exact/5']";
  EXPECT_EQ(Text(d, exact + "/@data-outcome"), "fail");
  EXPECT_THAT(Text(d, exact + "//ul[@class='cites']/li[a='P16']"),
              HasSubstr(FindRule("P16")->sentence));
  EXPECT_EQ(Text(d, exact + "//pre[@class='expected']"),
            "#@#ERROR Invalid definition #@#ENDERRORend");
  EXPECT_EQ(Text(d, exact + "//pre[@class='expected']/mark"), "end");
  EXPECT_EQ(Text(d, exact + "//pre[@class='actual']"),
            "#@#ERROR Invalid definition #@#ENDERROR\\n");
  EXPECT_EQ(Text(d, exact + "//pre[@class='actual']/mark"), "\\");
  EXPECT_EQ(Text(d, exact + "//p[contains(@class,'cause')]"),
            "why 1 byte after the end tag: \"\\n\"");
  // What happened, escaped once as in the text output.
  const std::string message = Text(d, exact + "//p[contains(@class,'message')]");
  EXPECT_THAT(message, HasSubstr("#@#ENDERROR\\n\""));
  EXPECT_THAT(message, ::testing::Not(HasSubstr("\\\\")));
  const std::vector<std::string> writes =
      Texts(d, exact + "//ol[@class='seq']/li[contains(@class,'to-server')]/code");
  ASSERT_GE(writes.size(), 2u);
  EXPECT_THAT(writes.front(), HasSubstr("#@#COMPUTE pi "));
  const std::vector<std::string> replies =
      Texts(d, exact +
                   "//ol[@class='seq']/li[contains(@class,'to-client') and "
                   "contains(@class,'data')]/code");
  ASSERT_GE(replies.size(), 2u);
  EXPECT_THAT(replies.front(), HasSubstr("#@#DEFINEFUNCTION pi "));
  EXPECT_EQ(replies.back(), "#@#ERROR Invalid definition #@#ENDERROR\\n");

  // The markup of the server is text, in the actual and in the arrows.
  const std::string request = "//*[@id='case-errors/request/1']";
  EXPECT_EQ(Text(d, request + "/@data-outcome"), "fail");
  EXPECT_THAT(Text(d, request + "//pre[@class='actual']"), HasSubstr(kMarkup));
  EXPECT_THAT(Text(d, request + "//ol[@class='seq']/li[contains(@class,'to-client') and "
                                "contains(@class,'data')]/code"),
              HasSubstr(kMarkup));

  // The chart: a bar for each figure the timing case measured.
  size_t figures = 0;
  for (const auto& c : report_["cases"]) {
    figures += c["figures"].size();
  }
  EXPECT_GT(figures, 0u) << run_.out;
  EXPECT_EQ(
      Texts(d, "//*[local-name()='svg' and @id='timing-chart']//*[local-name()='rect']").size(),
      figures);
}

// A query in the address presets the filters: only the failures shown.
TEST_F(HtmlReport, AQueryFiltersTheCasesInChromium) {
  const std::string browser = Chromium();
  if (browser.empty()) {
    GTEST_SKIP() << "no chromium on PATH (apt-get install chromium): the page is not rendered";
  }
  std::string failure;
  Doc doc = DumpDom(browser, html_ + "?outcome=fail&group=reply", &failure);
  ASSERT_NE(doc, nullptr) << failure;
  size_t failed = 0;
  for (const auto& c : report_["cases"]) {
    failed += c["outcome"] == "fail" && c["group"] == "reply" ? 1 : 0;
  }
  ASSERT_GT(failed, 0u);
  const size_t cases = report_["cases"].size();
  EXPECT_EQ(Text(doc.get(), "//form[@class='filters']//span[@class='shown']"),
            std::to_string(failed) + " of " + std::to_string(cases) + " shown");
  EXPECT_EQ(Texts(doc.get(), "//*[@data-row and not(@hidden)]").size(), failed);
  EXPECT_TRUE(
      Texts(doc.get(), "//*[@data-row and not(@hidden) and @data-outcome!='fail']").empty());
}

// Without scripts the page is whole: every case shown, the filters hidden.
// Chromium's DOM dump needs scripts of its own, so the page's scripts are
// turned off by a second content policy in a copy of the page, which a
// browser enforces along with the page's own.
TEST_F(HtmlReport, WithScriptsOffEveryCaseIsShownWithoutFilters) {
  const std::string browser = Chromium();
  if (browser.empty()) {
    GTEST_SKIP() << "no chromium on PATH (apt-get install chromium): the page is not rendered";
  }
  std::string page = pitest::ReadFile(html_);
  const size_t head = page.find("<head>");
  ASSERT_NE(head, std::string::npos);
  page.insert(head + 6,
              "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">");
  const std::string copy = dir_.Write("scripts-off.html", page);
  std::string failure;
  Doc doc = DumpDom(browser, copy, &failure);
  ASSERT_NE(doc, nullptr) << failure;
  EXPECT_TRUE(Texts(doc.get(), "/html[@data-script]").empty());
  EXPECT_EQ(Texts(doc.get(), "//form[@class='filters' and @hidden]").size(), 1u);
  EXPECT_EQ(Texts(doc.get(), "//*[@data-row and not(@hidden)]").size(), report_["cases"].size());
  EXPECT_EQ(Texts(doc.get(), "//ol[@class='seq']/li").size(),
            Texts(DumpDom(browser, html_, &failure).get(), "//ol[@class='seq']/li").size());
}

// Two small reports of the JSON form, one from before the outcomes.
TEST(Compare, AMatrixOfRunsMarksTheRowsThatDiffer) {
  pitest::TempDir dir("compare");
  const std::string a = dir.Write("a.json",
                                  R"({"summary": "1 passed, 1 failed", "cases": [
        {"id": "pi/new-version-odd", "status": "passed"},
        {"id": "framing/bytewise/1", "status": "failed"}]})");
  const std::string b =
      dir.Write("b.json",
                R"({"summary": "2 passed, 0 failed, 1 warning", "server": "127.0.0.1:1", "cases": [
        {"id": "pi/new-version-odd", "class": "client", "outcome": "pass"},
        {"id": "framing/bytewise/1", "class": "must", "outcome": "pass"},
        {"id": "versions/zero/1", "class": "should", "outcome": "warn"}]})");
  const std::string html = dir.path() + "/compare.html";
  ProgramResult run = RunProgram({PisuitePath(), "compare", a, b, "--html", html});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1  " + a + ": 1 passed, 1 failed\n" + "2  " + b +
                         ": 2 passed, 0 failed, 1 warning\n"
                         "case                1     2\n"
                         "pi/new-version-odd  pass  pass\n"
                         "framing/bytewise/1  fail  pass  *\n"
                         "versions/zero/1     -     warn  *\n"
                         "3 cases, 2 differ\n");
  const std::string page = pitest::ReadFile(html);
  EXPECT_THAT(page, HasSubstr("<tr data-row data-differs=\"1\" class=\"differ\"><td "
                              "class=\"id\">framing/bytewise/1</td><td class=\"cls\">must</td><td "
                              "class=\"cell\"><span class=\"badge bg-fail\">fail</span>"));

  ProgramResult differing = RunProgram({PisuitePath(), "compare", "--differing", a, b});
  EXPECT_EQ(differing.status, 0);
  EXPECT_EQ(differing.out.find("pi/new-version-odd"), std::string::npos) << differing.out;

  for (const std::string& bad : {dir.path() + "/missing.json", dir.Write("c.json", "{\"cases\"")}) {
    ProgramResult refused = RunProgram({PisuitePath(), "compare", a, bad});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("pisuite: " + bad + ": "));
  }
}

TEST(Baseline, ExitsZeroOnExactlyTheListedFailuresAndNamesEveryOtherEntry) {
  pitest::FakeServer fake(PiServerScript(Fault::kWrongResult));
  pitest::TempDir dir("baseline");
  struct Row {
    std::string baseline;
    int status;
    std::vector<std::string> lines;
  };
  // reply/number/1 fails against the fake, reply/exact/1 passes.
  const std::vector<Row> rows = {
      {"# known faults\nreply/number/1  # 3.15\n\n", 0, {}},
      {"", 1, {"baseline: new failure reply/number/1\n"}},
      {"reply/number/1\nreply/exact/1\nreply/nonesuch/9\n",
       1,
       {"baseline: stale entry reply/exact/1 (it no longer fails)\n",
        "baseline: stale entry reply/nonesuch/9 (no case of the suite)\n"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string file = dir.Write("baseline" + std::to_string(++n), row.baseline);
    ProgramResult run = Pisuite({"--first-version", std::to_string(4000000 + n * 100000), "--only",
                                 "reply/exact/1,reply/number/1", "--baseline", file, "127.0.0.1",
                                 std::to_string(fake.port())});
    EXPECT_EQ(run.status, row.status) << row.baseline << run.out << run.err;
    for (const std::string& line : row.lines) {
      EXPECT_THAT(run.out, HasSubstr(line));
    }
    if (row.lines.empty()) {
      EXPECT_EQ(run.out.find("baseline:"), std::string::npos) << run.out;
    }
  }
  ProgramResult unreadable =
      Pisuite({"--baseline", dir.path() + "/none", "127.0.0.1", std::to_string(fake.port())});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_THAT(unreadable.err, HasSubstr("can't read baseline "));
}

}  // namespace
}  // namespace pisuite::testing
