// The HTML report. Every text from a server or from piclient goes through
// HtmlBytes (printable ASCII, then character references), so that no byte a
// server sends can open an element, end one or run anything; the page's
// script is a constant and reads only the rows' data-* attributes.
#include "report_html.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "common/escape.h"
#include "file_output.h"
#include "html_page.h"
#include "report.h"
#include "rules.h"
#include "stop_signals.h"
#include "transcript.h"

namespace pisuite {
namespace {

// Most bytes shown of one arrow of a transcript, and of expected or actual
// (an upload of a megabyte is counted, not shown whole).
constexpr size_t kArrowBytes = 2048;
// MarkedPair applies this limit to raw bytes before they are escaped, NoteText to characters that
// are already printable.
constexpr size_t kSideBytes = 65536;
// Most arrows drawn for one case; the JSON report has them all.
constexpr size_t kArrows = 400;

// Outcomes in the order of the tiles.
constexpr Status kTileOrder[] = {Status::kPass, Status::kFail, Status::kWarn,
                                 Status::kInfo, Status::kSkip, Status::kError};

// A case that never ran counts as a skip on the page, as in the JSON report.
Status Shown(Status status) {
  // kTileOrder has no kNotRun, so a loop over it misses any status that was not folded here first.
  return status == Status::kNotRun ? Status::kSkip : status;
}

// The word goes through Shown, so a case that never ran reads as a skip, while the class name is
// taken from the status as it stands.
std::string Badge(Status status) {
  const char* outcome = OutcomeName(status);
  return std::string("<span class=\"badge bg-") + outcome + "\">" + StatusWord(Shown(status)) +
         "</span>";
}

// A count of zero keeps its tile and only adds the class "zero", so the row has the same tiles in
// every report. css and word go in unescaped and must therefore be constants, as in OutcomeTiles.
std::string Tile(const char* css, int count, const char* word) {
  return std::string("<div class=\"tile ") + css + (count == 0 ? " zero" : "") +
         "\"><span class=\"n\">" + std::to_string(count) + "</span><span class=\"w\">" + word +
         "</span></div>\n";
}

std::string OutcomeTiles(const Counts& counts) {
  std::string out = "<div class=\"tiles\" id=\"outcomes\">\n";
  out += Tile("pass", counts.passed, "passed");
  out += Tile("fail", counts.failed, "failed");
  out += Tile("warn", counts.warnings, "warnings");
  out += Tile("info", counts.informational, "informational");
  // Adds up the same two statuses that Shown merges, so the tile agrees with the group bars: 3
  // skipped and 2 not run read as 5.
  out += Tile("skip", counts.skipped + counts.not_run, "skipped");
  out += Tile("error", counts.errors, "errors");
  return out + "</div>\n";
}

// One tile per group: its cases by outcome as a bar and as figures.
std::string GroupTiles(const SuiteResult& result) {
  // The map sorts its keys, so this list keeps the groups in the order in which their first case
  // appears in the result.
  std::vector<std::string> order;
  std::map<std::string, std::map<Status, int>> by_group;
  for (const CaseResult& c : result.cases) {
    // Setup steps count in no group, though they still get a row in the case table.
    if (c.setup) {
      continue;
    }
    std::string group(GroupOfId(c.Id()));
    if (by_group.find(group) == by_group.end()) {
      order.push_back(group);
    }
    ++by_group[group][Shown(c.status)];
  }
  std::string out = "<div class=\"tiles\" id=\"groups\">\n";
  for (const std::string& group : order) {
    const std::map<Status, int>& counts = by_group[group];
    // A group enters `order` only together with its first counted case, so total is at least 1
    // here and the division for the bar width is never by zero.
    int total = 0;
    for (const auto& [status, n] : counts) {
      total += n;
    }
    std::string bar;
    std::string words;
    for (Status status : kTileOrder) {
      auto it = counts.find(status);
      // An outcome without cases gets neither a bar segment nor a figure.
      if (it == counts.end()) {
        continue;
      }
      char width[32];
      // The width is a share of this group alone: 3 passes and 1 failure give segments of 75.00%
      // and 25.00%.
      std::snprintf(width, sizeof width, "%.2f%%", 100.0 * it->second / total);
      bar += std::string("<span class=\"bg-") + OutcomeName(status) + "\" style=\"width:" + width +
             "\"></span>";
      words += (words.empty() ? "" : " \u00b7 ") + std::to_string(it->second) + " " +
               OutcomeName(status);
    }
    out += "<div class=\"tile group\" data-group=\"" + HtmlEscaped(group) +
           "\"><span class=\"name\">" + HtmlEscaped(group) + "</span> <span class=\"muted\">" +
           std::to_string(total) + "</span><div class=\"bar\">" + bar +
           "</div><div class=\"counts\">" + words + "</div></div>\n";
  }
  return out + "</div>\n";
}

// expected and actual as printable text, the first character where they
// part marked in both (or the end of the shorter one).
void MarkedPair(std::string_view expected, std::string_view actual, std::string* left,
                std::string* right) {
  // The cut comes before the escaping, which bounds the work on huge input. From here on all
  // positions count escaped characters of a and b, not bytes of the inputs.
  const std::string a = pi::Escaped(expected.substr(0, kSideBytes));
  const std::string b = pi::Escaped(actual.substr(0, kSideBytes));
  size_t same = 0;
  while (same < a.size() && same < b.size() && a[same] == b[same]) {
    ++same;
  }
  // With "abcd" and "abXd", same is 2 and the marks fall on "c" and "X". With "ab" and "abcd", the
  // first text is used up at 2 and gets the "end" mark, while the second has its "c" marked.
  auto marked = [same](const std::string& text, bool differs) {
    if (!differs) {
      return HtmlEscaped(text);
    }
    // The three pieces are cut from the plain text and made HTML one by one. Cutting after
    // HtmlEscaped could split a character reference, and the index would no longer fit.
    std::string out = HtmlEscaped(text.substr(0, same));
    if (same < text.size()) {
      out += "<mark title=\"first difference\">" + HtmlEscaped(text.substr(same, 1)) + "</mark>" +
             HtmlEscaped(text.substr(same + 1));
    } else {
      out += "<mark class=\"end\" title=\"ends here\">end</mark>";
    }
    return out;
  };
  // Compares only what is left after the cut: inputs that first differ beyond kSideBytes show no
  // mark, just the note about the cut.
  const bool differs = a != b;
  *left = marked(a, differs);
  *right = marked(b, differs);
  // One note serves both columns, so it stands at the right even when only expected was too long.
  if (expected.size() > kSideBytes || actual.size() > kSideBytes) {
    *right +=
        "<span class=\"muted\"> \u2026 cut at " + std::to_string(kSideBytes) + " bytes</span>";
  }
}

// MarkedPair hands back finished HTML, so left and right go in as they are; escaping them again
// would show the mark tags as text.
std::string SideBySide(const CaseResult& c) {
  std::string left;
  std::string right;
  MarkedPair(c.expected, c.actual, &left, &right);
  return "<div class=\"sbs\"><div><h3>expected</h3><pre class=\"expected\">" + left +
         "</pre></div><div><h3>actual</h3><pre class=\"actual\">" + right + "</pre></div></div>\n";
}

std::string Cites(const CaseResult& c) {
  std::string out = "<h3>rules</h3><ul class=\"cites\">";
  for (const std::string& cite : c.cites) {
    // An id that FindRule doesn't know still gets its list item and link, only without a sentence.
    // The link target has to be built just as RulesList builds its element ids.
    const Rule* rule = FindRule(cite);
    out += "<li><a href=\"#rule-" + HtmlEscaped(cite) + "\">" + HtmlEscaped(cite) + "</a>" +
           (rule != nullptr ? HtmlEscaped(rule->sentence) : "") + "</li>";
  }
  return out + "</ul>\n";
}

// The transcript as two lanes, the client's on the left and the server's on
// the right: each chunk an arrow between them with its bytes, its size, its
// connection and its time offset.
std::string Sequence(const Transcript& transcript) {
  std::string out =
      "<h3>transcript</h3><div class=\"lanes\"><span>client</span><span>server</span></div>"
      "<ol class=\"seq\">\n";
  size_t drawn = 0;
  for (const Chunk& chunk : transcript) {
    // Compares before it counts, so exactly kArrows chunks are drawn without a note. With 450
    // chunks, 400 arrows are drawn and the 401st round writes "50 more" and stops.
    if (drawn++ == kArrows) {
      out += "<li class=\"note\"><span class=\"muted\">\u2026 " +
             std::to_string(transcript.size() - kArrows) +
             " more (the JSON report has them all)</span></li>\n";
      break;
    }
    const bool to_server = chunk.direction == Direction::kToServer;
    char at[64];
    // The offset is in seconds from the start of the case, not of the connection: a chunk on
    // connection 2 after 1.25 s reads "#2 +1.250s".
    std::snprintf(at, sizeof at, "#%d +%.3fs", chunk.connection, chunk.offset);
    std::string what;
    switch (chunk.kind) {
      case ChunkKind::kData:
        // The bytes are capped but the size is that of the whole chunk: one of 5000 bytes shows
        // its first 2048 and still says "5000 B".
        what = "<code>" + HtmlBytes(chunk.bytes, kArrowBytes) + "</code><span class=\"at\">" +
               std::to_string(chunk.bytes.size()) + " B</span>";
        break;
      case ChunkKind::kClose:
        what = "<i>close</i>";
        break;
      case ChunkKind::kReset:
        what = "<i>reset</i>";
        break;
      // Notes are the relay's own words rather than traffic, such as a failed connect to the
      // server or the count of bytes that were not recorded.
      case ChunkKind::kNote:
        what = "<i>" + HtmlBytes(chunk.bytes, kArrowBytes) + "</i>";
        break;
    }
    // The kind's name serves as a CSS class beside the direction, so both styling hooks sit on the
    // same list item.
    std::string kind(KindName(chunk.kind));
    out += std::string("<li class=\"arrow ") + (to_server ? "to-server" : "to-client") + " " +
           kind + "\" data-bytes=\"" + std::to_string(chunk.bytes.size()) +
           "\"><span class=\"at\">" + at + "</span>" + what + "</li>\n";
  }
  return out + "</ol>\n";
}

// A message or detail, whose server bytes are escaped already: kept so
// (Printable), cut at kSideBytes, then made HTML text.
std::string NoteText(const std::string& text) {
  // The order matters: the limit applies to printable text, and HTML escaping comes last so that
  // the cut can't fall inside a character reference. A text of 70000 printable characters loses
  // 4464 and says so.
  std::string printable = Printable(text);
  const size_t more = printable.size() > kSideBytes ? printable.size() - kSideBytes : 0;
  printable.resize(printable.size() - more);
  return HtmlEscaped(printable) +
         (more > 0 ? "<span class=\"muted\"> \u2026 " + std::to_string(more) + " more</span>" : "");
}

// Puts together only the sections the case has data for. An empty result is a signal to CaseTable,
// which then writes a plain row with nothing to open.
std::string Details(const CaseResult& c) {
  std::string body;
  if (!c.message.empty()) {
    body += "<p class=\"note message\">" + NoteText(c.message) + "</p>\n";
  }
  if (!c.detail.empty()) {
    body += "<p class=\"note detail\">" + NoteText(c.detail) + "</p>\n";
  }
  if (!c.cites.empty()) {
    body += Cites(c);
  }
  if (!c.versions.empty()) {
    std::string versions;
    for (int64_t v : c.versions) {
      versions += (versions.empty() ? "" : ", ") + std::to_string(v);
    }
    body += "<p class=\"note\">versions <span class=\"mono\">" + versions + "</span></p>\n";
  }
  if (!c.cause.empty()) {
    body += "<p class=\"note cause\"><b>why</b> " + NoteText(c.cause) + "</p>\n";
  }
  // One filled side is enough to show both. If actual is empty while expected is not, the right
  // column holds just the "end" mark, which tells a missing answer from a case that compares
  // nothing.
  if (!c.expected.empty() || !c.actual.empty()) {
    body += SideBySide(c);
  }
  if (!c.figures.empty()) {
    body += "<h3>measured</h3><ul class=\"cites\">";
    for (const Figure& f : c.figures) {
      body += "<li>" + HtmlEscaped(f.name) + ": <b>" + HtmlSeconds(f.seconds) + "</b></li>";
    }
    body += "</ul>\n";
  }
  if (!c.lines.empty()) {
    std::string lines;
    for (const std::string& line : c.lines) {
      // The limit holds for each line by itself; the number of lines is not limited.
      lines += HtmlBytes(line, kArrowBytes) + "\n";
    }
    body += "<h3>piclient</h3><pre class=\"lines\">" + lines + "</pre>\n";
  }
  if (!c.transcript.empty()) {
    body += Sequence(c.transcript);
  }
  if (body.empty()) {
    return {};
  }
  return body;
}

// Gives the class as the filter and the rows both use it, so an option's value always equals the
// data-class of its rows. For a setup step case_class is not looked at.
std::string ClassOf(const CaseResult& c) {
  return c.setup ? "setup" : ClassName(c.case_class);
}

// The empty value stands for "all". The other values must be spelled exactly like the rows' data-*
// attributes, and key and label are written unescaped, so they have to be constants.
std::string Select(const char* key, const char* label, const std::vector<std::string>& values) {
  std::string out = std::string("<label>") + label + "<select data-key=\"" + key +
                    "\"><option value=\"\">all</option>";
  for (const std::string& v : values) {
    out += "<option value=\"" + HtmlEscaped(v) + "\">" + HtmlEscaped(v) + "</option>";
  }
  return out + "</select></label>";
}

std::string CaseTable(const SuiteResult& result) {
  std::vector<std::string> outcomes;
  std::vector<std::string> classes;
  std::vector<std::string> groups;
  // Adds a value once, in order of first appearance. The search is linear, which suits the handful
  // of distinct values these lists hold.
  auto note = [](std::vector<std::string>* list, const std::string& value) {
    if (std::find(list->begin(), list->end(), value) == list->end()) {
      list->push_back(value);
    }
  };
  // Walking the statuses outside and the cases inside puts the options in tile order and offers
  // only outcomes that occur; one matching case is enough, hence the break.
  for (Status status : kTileOrder) {
    for (const CaseResult& c : result.cases) {
      if (Shown(c.status) == status) {
        note(&outcomes, OutcomeName(status));
        break;
      }
    }
  }
  for (const CaseResult& c : result.cases) {
    note(&classes, ClassOf(c));
    note(&groups, std::string(GroupOfId(c.Id())));
  }
  // The form is written with the hidden attribute, so the table stands complete without it until a
  // script reveals the filters.
  std::string out = "<form class=\"filters\" data-for=\"case-table\" hidden>" +
                    Select("outcome", "outcome", outcomes) + Select("class", "class", classes) +
                    Select("group", "group", groups) + "<span class=\"shown\"></span></form>\n";
  out +=
      "<div id=\"case-table\" class=\"cases\"><div class=\"row head\"><span>outcome</span>"
      "<span>class</span><span>case</span><span>title</span><span "
      "class=\"num\">time</span></div>\n";
  for (const CaseResult& c : result.cases) {
    const std::string id(c.Id());
    // An entry without a test case has no description to show, so its own title is used; test_case
    // must be checked before it is read.
    const std::string title =
        c.test_case != nullptr ? std::string(c.test_case->description) : c.title;
    const std::string cells = "<span>" + Badge(c.status) + "</span><span class=\"cls\">" +
                              (c.setup ? "SETUP" : ClassWord(c.case_class)) +
                              "</span><span class=\"id\"><a href=\"#case-" + HtmlEscaped(id) +
                              "\">" + HtmlEscaped(id) + "</a></span><span>" + HtmlEscaped(title) +
                              "</span><span class=\"num\">" + HtmlSeconds(c.seconds) + "</span>";
    // This id is the target of the link in the row's own id cell, so both must be built from the
    // same escaped text.
    out += "<div class=\"case\" data-row id=\"case-" + HtmlEscaped(id) + "\" data-outcome=\"" +
           OutcomeName(c.status) + "\" data-class=\"" + ClassOf(c) + "\" data-group=\"" +
           HtmlEscaped(GroupOfId(id)) + "\">";
    // A case with details is a row that opens them: open from the start
    // for a failure or an error.
    const std::string details = Details(c);
    if (details.empty()) {
      out += "<div class=\"row\">" + cells + "</div>";
    } else {
      const bool open = c.status == Status::kFail || c.status == Status::kError;
      out += std::string("<details") + (open ? " open" : "") + "><summary class=\"row\">" + cells +
             "</summary><div class=\"body\">" + details + "</div></details>";
    }
    out += "</div>\n";
  }
  return out + "</div>\n";
}

// What the timing and concurrency cases measured, as horizontal bars on
// one scale (inline SVG, no script).
std::string TimingChart(const SuiteResult& result) {
  struct Bar {
    std::string label;
    double seconds;
  };
  std::vector<Bar> bars;
  // Takes every figure of every case, one bar each, so a case that measured three things gets
  // three rows.
  for (const CaseResult& c : result.cases) {
    for (const Figure& f : c.figures) {
      bars.push_back({std::string(c.Id()) + ": " + f.name, f.seconds});
    }
  }
  if (bars.empty()) {
    return "<p class=\"muted\">No timing case ran.</p>\n";
  }
  double most = 0;
  for (const Bar& b : bars) {
    most = std::max(most, b.seconds);
  }
  constexpr int kWidth = 1100;
  constexpr int kLabel = 520;
  constexpr int kRow = 24;
  // The longest bar gets 1100 - 520 - 110 = 470 units; the 110 kept free at the right hold the
  // seconds written after it.
  constexpr int kBarWidth = kWidth - kLabel - 110;
  const int height = static_cast<int>(bars.size()) * kRow + 8;
  std::string out = "<div class=\"chart\"><svg id=\"timing-chart\" role=\"img\" viewBox=\"0 0 " +
                    std::to_string(kWidth) + " " + std::to_string(height) +
                    "\" width=\"100%\" xmlns=\"http://www.w3.org/2000/svg\">"
                    "<title>what the timing cases measured</title>\n";
  for (size_t i = 0; i < bars.size(); ++i) {
    const int y = static_cast<int>(i) * kRow + 4;
    // Scales against the longest bar: with 2 s as the most, 0.5 s becomes 117.5 of 470 units. When
    // all figures are zero the test avoids dividing by zero.
    const double w = most > 0 ? kBarWidth * bars[i].seconds / most : 0;
    char geometry[160];
    // A bar is drawn at least 1 unit wide, so that a tiny or zero time still shows. The text after
    // it is placed by the unraised width w.
    std::snprintf(
        geometry, sizeof geometry,
        "<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" rx=\"3\" fill=\"#1d5fae\"/>", kLabel,
        y + 3, std::max(w, 1.0), kRow - 8);
    // The label is anchored at its end, 8 units left of the bar, so a longer label grows to the
    // left and never runs into the bar.
    out += "<g class=\"bar\"><text x=\"" + std::to_string(kLabel - 8) + "\" y=\"" +
           std::to_string(y + kRow / 2 + 4) + "\" text-anchor=\"end\">" +
           HtmlEscaped(bars[i].label) + "</text>" + geometry + "<text x=\"" +
           std::to_string(kLabel + static_cast<int>(w) + 8) + "\" y=\"" +
           std::to_string(y + kRow / 2 + 4) + "\">" + HtmlSeconds(bars[i].seconds) +
           "</text></g>\n";
  }
  return out + "</svg></div>\n";
}

// Lists all rules, cited or not, so the links that Cites writes for known rules find their target
// here.
std::string RulesList() {
  std::string out = "<dl class=\"rules\">\n";
  for (const Rule& rule : AllRules()) {
    const std::string id = HtmlEscaped(rule.id);
    out += "<div id=\"rule-" + id + "\"><dt><a href=\"#rule-" + id + "\">" + id +
           "</a><span class=\"muted\">section " + std::to_string(rule.section) +
           "</span></dt><dd>" + HtmlEscaped(rule.sentence) + "</dd></div>\n";
  }
  return out + "</dl>\n";
}

}  // namespace

std::string HtmlReport(const SuiteResult& result) {
  const Counts counts = CountCases(result);
  // An interrupted run reports 128 plus the signal number, as shells do, whatever the counts say:
  // SIGINT (2) gives 130. Such a status is neither 0 nor 1 and so takes the error colour.
  const int status = result.interrupted_by != 0 ? 128 + result.interrupted_by : ExitStatus(counts);
  const char* status_css = status == 0 ? "bg-pass" : status == 1 ? "bg-fail" : "bg-error";
  const RunOptions& o = result.options;
  // Only numbers and fixed words go into this bounded buffer; the text of `only`, which can have
  // any length, is appended to the page separately.
  char options[160];
  std::snprintf(options, sizeof options,
                "first version %lld \u00b7 reply timeout %g s \u00b7 repeat failures %d%s%s",
                static_cast<long long>(o.first_version), o.reply_timeout, o.repeat_failures,
                o.slow ? " \u00b7 slow" : "", o.strict ? " \u00b7 strict" : "");
  // PageStart and PageEnd must get the same nonce, so it is made once and kept until the page is
  // closed.
  const std::string nonce = NewNonce();
  std::string page = PageStart("pisuite report: " + result.server, nonce);
  page +=
      "<header><h1>pisuite report</h1>\n<p class=\"meta\">server <b>" + HtmlEscaped(result.server) +
      "</b>" +
      (result.started.empty() ? "" : " \u00b7 started <b>" + HtmlEscaped(result.started) + "</b>") +
      " \u00b7 took <b>" + HtmlSeconds(result.seconds) + "</b></p>\n<p class=\"meta\">" +
      HtmlEscaped(options) +
      (o.only.empty() ? "" : " \u00b7 only <b>" + HtmlEscaped(o.only) + "</b>") +
      "</p>\n<p><span class=\"status " + status_css + "\" id=\"exit-status\">exit status " +
      std::to_string(status) + "</span> " +
      (result.interrupted_by != 0
           ? "<b>stopped by " + HtmlEscaped(SignalName(result.interrupted_by)) + "</b> "
           : "") +
      "<span id=\"summary\">" + HtmlEscaped(SummaryLine(counts)) + "</span></p></header>\n<main>\n";
  page += "<h2>Outcomes</h2>\n" + OutcomeTiles(counts);
  page += "<h2>Groups</h2>\n" + GroupTiles(result);
  page += "<h2>Cases</h2>\n" + CaseTable(result);
  page += "<h2 id=\"timing\">Timing</h2>\n" + TimingChart(result);
  page +=
      "<h2 id=\"rules\">Rules</h2>\n<p class=\"muted\">The rules of the protocol reference "
      "(docs/protocol.md) that the cases cite.</p>\n" +
      RulesList();
  page += "</main>\n" + PageEnd(nonce);
  return page;
}

// The whole page is built in memory before the file is touched; the result and *error are those of
// WriteWholeFile.
bool WriteHtml(const std::string& path, const SuiteResult& result, std::string* error) {
  return WriteWholeFile(path, HtmlReport(result), error);
}

}  // namespace pisuite
