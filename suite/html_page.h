// What pisuite's two HTML pages share (the report of a run and the matrix of
// a comparison): escaping for HTML, and the frame of a self-contained page,
// its style and its one script inline, with nothing fetched from anywhere.
#pragma once

#include <string>
#include <string_view>

namespace pisuite {

// text with '&', '<', '>', '"' and '\'' as character references, safe both
// between tags and inside a quoted attribute value. Nothing in it can open
// or close an element, a comment or an attribute.
std::string HtmlEscaped(std::string_view text);

// Bytes from a server or a client as HTML text: printable ASCII first (the
// escaping of the other reports, "\n", "\xhh"), then HtmlEscaped. At most
// limit bytes are shown, then how many more there were.
std::string HtmlBytes(std::string_view bytes, size_t limit);

// A number of seconds as the pages show it: "12 ms", "1.25 s", "85 us".
std::string HtmlSeconds(double seconds);

// A fresh random word for the page's one script. The page's content policy
// lets only a script that carries it run, and the bytes a page shows were
// all sent before the word was drawn: even a byte that slipped through the
// escaping could not run as a script.
std::string NewNonce();

// The page up to and including <body>: doctype, charset, the content policy
// (nothing fetched from anywhere, no script but the one with nonce), title
// and style.
std::string PageStart(std::string_view title, const std::string& nonce);

// The page's script and the end of the page. The script only reads the page
// (data-* attributes of the rows) and shows the filters it drives; without
// scripts the page is whole, only unfiltered.
std::string PageEnd(const std::string& nonce);

}  // namespace pisuite
