/*
 * Builds the fixed parts of an HTML page as strings: the head with its policy and style, the end
 * with its script, and escaped text for what goes between. A caller draws one nonce, passes the
 * same string to PageStart and PageEnd, and puts its own body between the two. Bytes from the wire
 * take two steps, first to printable text and then to character references. Style and script are
 * constants, so the functions share no changing state. The script finds its work through the
 * body's markup: a filters bar names its table by id in data-for, and its controls name the row
 * attributes they test in data-key.
 */
#include "html_page.h"

#include <cstdio>
#include <random>

#include "common/escape.h"

namespace pisuite {
namespace {

// The style of both pages: one colour per outcome, used by tiles, badges,
// cells and bars alike; monospace for every byte shown.
constexpr std::string_view kStyle = R"css(
:root{--pass:#1f7a3a;--fail:#c0262d;--warn:#c26a00;--info:#1d5fae;--skip:#6b7280;--error:#7b2d9b;
--bg:#f4f5f7;--card:#fff;--line:#d9dce1;--text:#1d2330;--soft:#5b6474;
--mono:ui-monospace,"DejaVu Sans Mono","Liberation Mono",Menlo,Consolas,monospace}
*{box-sizing:border-box}
[hidden]{display:none!important}
body{margin:0;background:var(--bg);color:var(--text);font:15px/1.45 system-ui,-apple-system,"Segoe UI",
"DejaVu Sans",sans-serif}
header,main{max-width:1200px;margin:0 auto;padding:0 24px}
header{padding-top:24px}
h1{font-size:26px;margin:0 0 4px}
h2{font-size:19px;margin:28px 0 10px}
h3{font-size:14px;margin:14px 0 6px;color:var(--soft);text-transform:uppercase;letter-spacing:.04em}
a{color:var(--info)}
code,pre,.mono{font-family:var(--mono);font-size:13px}
.meta{color:var(--soft);margin:0}
.meta b{color:var(--text);font-weight:600}
.status{display:inline-block;padding:2px 10px;border-radius:12px;color:#fff;font-weight:600}
.tiles{display:flex;flex-wrap:wrap;gap:12px}
.tile{background:var(--card);border:1px solid var(--line);border-top:5px solid var(--skip);border-radius:8px;
padding:10px 16px;min-width:120px}
.tile .n{display:block;font-size:30px;font-weight:700;line-height:1.1}
.tile .w{color:var(--soft);font-size:13px;text-transform:uppercase;letter-spacing:.05em}
.tile.pass{border-top-color:var(--pass)}.tile.pass .n{color:var(--pass)}
.tile.fail{border-top-color:var(--fail)}.tile.fail .n{color:var(--fail)}
.tile.warn{border-top-color:var(--warn)}.tile.warn .n{color:var(--warn)}
.tile.info{border-top-color:var(--info)}.tile.info .n{color:var(--info)}
.tile.skip .n{color:var(--skip)}
.tile.error{border-top-color:var(--error)}.tile.error .n{color:var(--error)}
.tile.zero{opacity:.45}
.group{min-width:170px;border-top-color:var(--line)}
.group .name{font-weight:600;font-family:var(--mono)}
.bar{display:flex;height:8px;border-radius:4px;overflow:hidden;margin:6px 0 4px;background:var(--line)}
.bar span{display:block}
.counts{font-size:12px;color:var(--soft)}
.bg-pass{background:var(--pass)}.bg-fail{background:var(--fail)}.bg-warn{background:var(--warn)}
.bg-info{background:var(--info)}.bg-skip{background:var(--skip)}.bg-error{background:var(--error)}
.filters{display:flex;flex-wrap:wrap;gap:14px;align-items:center;background:var(--card);
border:1px solid var(--line);border-radius:8px;padding:8px 14px;margin-bottom:10px}
.filters label{font-size:13px;color:var(--soft)}
.filters select{font:inherit;margin-left:4px}
.filters .shown{margin-left:auto;color:var(--soft);font-size:13px}
table{border-collapse:collapse;width:100%;background:var(--card);border:1px solid var(--line)}
th{text-align:left;font-size:12px;text-transform:uppercase;letter-spacing:.04em;color:var(--soft);
background:#eceef2;padding:6px 10px;position:sticky;top:0;z-index:1}
td{padding:5px 10px;border-top:1px solid var(--line);vertical-align:top}
td.id{font-family:var(--mono);font-size:13px;white-space:nowrap}
td.num{text-align:right;white-space:nowrap;color:var(--soft);font-size:13px}
.badge{display:inline-block;min-width:48px;text-align:center;padding:1px 6px;border-radius:4px;color:#fff;
font-size:12px;font-weight:700;letter-spacing:.03em}
.cls{font-size:12px;color:var(--soft);font-weight:600}
.cases{background:var(--card);border:1px solid var(--line);border-radius:8px}
.row{display:grid;grid-template-columns:70px 64px minmax(200px,310px) 1fr 72px;gap:12px;
padding:5px 12px;align-items:baseline;border-top:1px solid var(--line)}
.row.head{position:sticky;top:0;z-index:1;background:#eceef2;border-top:none;border-radius:8px 8px 0 0;
font-size:12px;text-transform:uppercase;letter-spacing:.04em;color:var(--soft)}
.row .id{font-family:var(--mono);font-size:13px;overflow-wrap:anywhere}
.row .num{text-align:right;white-space:nowrap;color:var(--soft);font-size:13px}
summary.row{cursor:pointer;list-style:none}
summary.row::-webkit-details-marker{display:none}
summary.row:hover{background:#f0f4fb}
summary.row .id::before{content:"\25b8\00a0";color:var(--soft)}
details[open]>summary.row .id::before{content:"\25be\00a0"}
.case:target .row{background:#fff8d6}
.body{margin:2px 12px 12px 158px;padding:2px 0 6px 14px;border-left:3px solid var(--line)}
.note{margin:4px 0}
.cites{list-style:none;padding:0;margin:0}
.cites li{margin:3px 0}
.cites a,.rules dt a{font-family:var(--mono);font-weight:700;text-decoration:none;margin-right:6px}
.sbs{display:grid;grid-template-columns:1fr 1fr;gap:10px}
.sbs>div{min-width:0}
pre{margin:0;padding:8px 10px;background:#f7f8fa;border:1px solid var(--line);border-radius:6px;
white-space:pre-wrap;word-break:break-all;max-height:320px;overflow:auto}
mark{background:#ffd7d9;color:#8a0010;outline:1px solid var(--fail);border-radius:2px}
mark.end{background:var(--fail);color:#fff;padding:0 3px;font-size:11px}
.seq{position:relative;margin:4px 0;padding:0;list-style:none;max-width:900px}
.lanes{display:flex;justify-content:space-between;max-width:900px;font-weight:700;font-size:13px}
.lanes span{background:#eceef2;border:1px solid var(--line);border-radius:4px;padding:1px 10px}
.seq{background:linear-gradient(var(--soft),var(--soft)) 36px 0/2px 100% no-repeat,
linear-gradient(var(--soft),var(--soft)) calc(100% - 36px) 0/2px 100% no-repeat}
.seq li{position:relative;margin:0 38px;padding:3px 8px 12px}
.seq li::after{content:"";position:absolute;left:0;right:0;bottom:5px;border-bottom:2px solid var(--info)}
.seq li::before{content:"";position:absolute;bottom:0;border:6px solid transparent}
.seq li.to-server::before{right:-6px;border-left:10px solid var(--info)}
.seq li.to-client::after{border-bottom-color:var(--pass)}
.seq li.to-client::before{left:-6px;border-right:10px solid var(--pass)}
.seq li.to-client{text-align:right}
.seq li.close::after,.seq li.reset::after{border-bottom-style:dashed;border-bottom-color:var(--fail)}
.seq li.to-server.close::before,.seq li.to-server.reset::before{border-left-color:var(--fail)}
.seq li.to-client.close::before,.seq li.to-client.reset::before{border-right-color:var(--fail)}
.seq li.note::after,.seq li.note::before{display:none}
.seq .at{color:var(--soft);font-size:12px;margin:0 6px;white-space:nowrap}
.seq code{background:#f7f8fa;border:1px solid var(--line);border-radius:4px;padding:0 4px;word-break:break-all}
.chart{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:10px}
.chart text{font:12px var(--mono);fill:var(--text)}
.rules{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:8px 16px;margin:0}
.rules dt{margin-top:8px}
.rules dd{margin:0 0 0 0}
.rules div:target{background:#fff8d6}
td.cell{text-align:center}
td.cell .badge{min-width:44px}
th.cell{text-align:center}
tr.differ td.id{font-weight:700;box-shadow:inset 4px 0 var(--warn)}
footer{color:var(--soft);font-size:12px;text-align:center;padding:24px}
.muted{color:var(--soft)}
)css";

// The one script: it shows the filters (hidden without scripts), hides the
// rows ([data-row]) whose data-* attributes do not match the selects and
// ticked boxes, and says how many are shown. It reads nothing but the page
// and its address, whose query may preset the filters, so that a link can
// show only the failures: report.html?outcome=fail, compare.html?differs=1.
constexpr std::string_view kScript = R"js(
(function () {
  document.documentElement.setAttribute('data-script', 'ran');
  var preset = {};
  var pairs = location.search.replace(/^\?/, '').split('&');
  for (var p = 0; p < pairs.length; p++) {
    var pair = pairs[p].split('=');
    try {
      if (pair[0]) preset[decodeURIComponent(pair[0])] = decodeURIComponent(pair[1] || '');
    } catch (e) {
      // a query that is not ours: ignored
    }
  }
  var bars = document.querySelectorAll('.filters');
  for (var b = 0; b < bars.length; b++) {
    (function (bar) {
      var table = document.getElementById(bar.getAttribute('data-for'));
      if (!table) return;
      var rows = table.querySelectorAll('[data-row]');
      var controls = bar.querySelectorAll('[data-key]');
      var shown = bar.querySelector('.shown');
      function apply() {
        var n = 0;
        for (var i = 0; i < rows.length; i++) {
          var ok = true;
          for (var c = 0; c < controls.length && ok; c++) {
            var key = 'data-' + controls[c].getAttribute('data-key');
            if (controls[c].type === 'checkbox') {
              ok = !controls[c].checked || rows[i].getAttribute(key) === '1';
            } else {
              ok = controls[c].value === '' || rows[i].getAttribute(key) === controls[c].value;
            }
          }
          rows[i].hidden = !ok;
          if (ok) n++;
        }
        if (shown) shown.textContent = n + ' of ' + rows.length + ' shown';
      }
      for (var c = 0; c < controls.length; c++) {
        var key = controls[c].getAttribute('data-key');
        if (Object.prototype.hasOwnProperty.call(preset, key)) {
          if (controls[c].type === 'checkbox') {
            controls[c].checked = preset[key] !== '' && preset[key] !== '0';
          } else {
            controls[c].value = preset[key];
          }
        }
        controls[c].addEventListener('change', apply);
      }
      bar.hidden = false;
      apply();
    })(bars[b]);
  }
})();
)js";

}  // namespace

// One pass that only appends, so the ampersand a replacement brings in is never escaped again: a<b
// becomes a&lt;b. A second call on the result would turn that into a&amp;lt;b and show the
// reference itself, so text must go through here once.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  // A lower bound on the size, since each replacement is longer than the character it stands for;
  // the string grows when there are any.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Bytes above 0x7f pass unchanged. UTF-8 text survives this, as the five characters above
      // are ASCII and never occur inside a multi-byte sequence.
      default:
        out += c;
    }
  }
  return out;
}

// The cut comes before the escaping, so limit counts raw bytes and no escape or reference is split
// in half. HtmlEscaped runs last, so it also covers whatever characters pi::Escaped writes. When
// bytes are left out the result holds a span element: it belongs between tags, not in an attribute
// value, and must not be escaped again.
std::string HtmlBytes(std::string_view bytes, size_t limit) {
  std::string out = HtmlEscaped(pi::Escaped(bytes.substr(0, limit)));
  // With 1200 bytes and a limit of 1000, the first 1000 are shown and then "200 more bytes". At
  // exactly the limit nothing is added, and the test keeps the unsigned subtraction from wrapping.
  if (bytes.size() > limit) {
    out += "<span class=\"muted\"> \u2026 " + std::to_string(bytes.size() - limit) +
           " more bytes</span>";
  }
  return out;
}

// The unit is chosen from the unrounded value: 1.25 gives "1.25 s", 0.0123 gives "12.3 ms" and
// 0.000085 gives 85 microseconds. A value just under a threshold can therefore round up within the
// smaller unit, as 0.99996 gives "1000.0 ms". Zero and negative values fail both tests and come
// out in microseconds.
std::string HtmlSeconds(double seconds) {
  char text[32];
  if (seconds >= 1) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else if (seconds >= 0.001) {
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
  } else {
    std::snprintf(text, sizeof text, "%.0f \u00b5s", seconds * 1e6);
  }
  return text;
}

// Four draws of eight hex digits each make a word of 32 characters. Being hex only, it can go into
// the policy and the script's attribute without escaping. Each call gives a new word, so a page
// needs one call whose result is kept for both ends. std::random_device may throw when it has no
// source to draw from.
std::string NewNonce() {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    char word[16];
    // The zero padding keeps the length fixed: a draw of 42 is written as 0000002a.
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
    nonce += word;
  }
  return nonce;
}

// The title is escaped here, so callers pass it plain; the nonce goes in as it is. The body
// element is left open for the caller's content, and PageEnd closes it.
std::string PageStart(std::string_view title, const std::string& nonce) {
  // A policy in a meta element governs only what comes after it, so it stands ahead of the style
  // and everything in the body. With default-src at 'none', each kind of content needs its own
  // permission: 'unsafe-inline' lets the style block below apply, and the nonce admits the script.
  // The charset comes first because browsers look for it near the start of the page.
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'nonce-" +
         nonce +
         "'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         HtmlEscaped(title) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n";
}

// The script comes after the body's content because it runs as soon as it is parsed and looks up
// the filter bars and rows right then; placed earlier it would find none. If the nonce differs
// from the one given to PageStart, the browser refuses the script, and the rows stay unfiltered.
std::string PageEnd(const std::string& nonce) {
  // The script goes in unescaped, since browsers don't decode character references inside a script
  // element. For the same reason kScript must never contain a closing script tag, even in a string
  // or a comment, as that would end the element early; kStyle is bound in the same way by its own
  // closing tag.
  return "<footer>pisuite</footer>\n<script nonce=\"" + nonce + "\">" + std::string(kScript) +
         "</script>\n</body>\n</html>\n";
}

}  // namespace pisuite
