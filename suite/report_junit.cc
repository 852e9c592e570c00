// The JUnit XML report, written with libxml2's text writer: one <testsuite>
// with one <testcase> per case; setup steps go into the suite's
// <system-out>. Every text is escaped to printable ASCII first, since XML
// can't carry every byte a server may send.
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "common/escape.h"
#include "file_output.h"
#include "report.h"
#include "rules.h"
#include "stop_signals.h"
#include "transcript.h"

namespace pisuite {
namespace {

// The writer appends to this buffer without owning it, so the buffer has to outlive the writer.
struct BufferFree {
  void operator()(xmlBuffer* buffer) const {
    xmlBufferFree(buffer);
  }
};
// Freeing the writer also flushes its pending output into the buffer, so the buffer must still
// exist at that moment.
struct WriterFree {
  void operator()(xmlTextWriter* writer) const {
    xmlFreeTextWriter(writer);
  }
};

// xmlChar is an unsigned char holding UTF-8; the cast copies nothing, so the result is valid only
// as long as text is.
const xmlChar* X(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

// Rounds to milliseconds: 1.23456 gives "1.235" and 0.0004 gives "0.000".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// Adds an attribute; false when the writer failed.
bool Attribute(xmlTextWriter* writer, const char* name, const std::string& value) {
  // libxml2 escapes quotes, & and < itself, so callers pass plain text. The value goes in as a C
  // string and would end at its first NUL byte.
  return xmlTextWriterWriteAttribute(writer, X(name), X(value.c_str())) >= 0;
}

// The name of the machine that ran the suite.
std::string HostName() {
  // The last byte is kept out of the size passed on, so it stays zero and the name is terminated
  // even if gethostname cuts it short without a terminator.
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) {
    return "localhost";
  }
  return name;
}

// The suite's <properties>: the server's address and, for a run that a
// signal stopped, the signal.
bool Properties(xmlTextWriter* w, const SuiteResult& result) {
  std::vector<std::pair<std::string, std::string>> properties = {{"server", result.server}};
  if (result.interrupted_by != 0) {
    properties.emplace_back("interrupted", SignalName(result.interrupted_by));
  }
  bool ok = xmlTextWriterStartElement(w, X("properties")) >= 0;
  // Once ok is false the && chain makes no further writer calls; the loop then runs out without
  // effect.
  for (const auto& [name, value] : properties) {
    ok = ok && xmlTextWriterStartElement(w, X("property")) >= 0 && Attribute(w, "name", name) &&
         Attribute(w, "value", value) && xmlTextWriterEndElement(w) >= 0;
  }
  return ok && xmlTextWriterEndElement(w) >= 0;
}

// What a case printed and sent, as the text of <system-out>: for a deep
// case what it found first, then its transcript.
std::string CaseOutput(const CaseResult& result) {
  std::string text;
  // Only a deep case gets this heading, since its findings are held in the fields; a piclient case
  // is told by its own lines below.
  if (result.test_case == nullptr) {
    text += std::string(StatusWord(result.status)) + " [" + ClassWord(result.case_class) + "] " +
            result.id + ": " + result.title + "\n";
    if (result.status == Status::kWarn || result.status == Status::kFail) {
      for (const std::string& cite : result.cites) {
        // A cite that FindRule doesn't know is left out of the text.
        if (const Rule* rule = FindRule(cite)) {
          text += cite + " " + std::string(rule->sentence) + "\n";
        }
      }
      if (!result.cause.empty()) {
        text += result.cause + "\n";
      }
      text += "expected: \"" + pi::Escaped(result.expected) + "\"\nactual:   \"" +
              pi::Escaped(result.actual) + "\"\n";
    }
    if (!result.message.empty()) {
      text += Printable(result.message) + "\n";
    }
    if (!result.detail.empty()) {
      text += Printable(result.detail) + "\n";
    }
  }
  for (const std::string& line : result.lines) {
    text += "piclient: " + pi::Escaped(line) + "\n";
  }
  for (const std::string& line : FormatTranscript(result.transcript)) {
    text += line + "\n";
  }
  return text;
}

// piclient's lines are escaped here; a deep case's message is printable already.
std::string MessageText(const CaseResult& result) {
  return result.test_case != nullptr ? pi::Escaped(result.message) : Printable(result.message);
}

// Writes one complete <testcase>. Attributes have to come first, because the writer refuses them
// once the element has content; then follow the properties, the result element and the output.
// Each start needs its own end, since xmlTextWriterEndElement closes whichever element is
// innermost.
bool WriteCase(xmlTextWriter* w, const CaseResult& result) {
  std::string_view id = result.Id();
  std::string_view group = GroupOf(id);
  // The name is what follows the group and its slash: with group "framing", the id "framing/x" is
  // cut at 7 + 1 and leaves "x". When the group is the whole id nothing is added, which gives an
  // empty name and keeps substr from throwing on a position past the end.
  std::string name(id.substr(group.size() + (group.size() < id.size() ? 1 : 0)));
  bool ok = xmlTextWriterStartElement(w, X("testcase")) >= 0 && Attribute(w, "name", name) &&
            Attribute(w, "classname", std::string(group)) &&
            Attribute(w, "time", Seconds(result.seconds));
  if (!ok) {
    return false;
  }
  if (result.test_case == nullptr) {
    ok = xmlTextWriterStartElement(w, X("properties")) >= 0;
    for (auto [name, value] : {std::pair{"class", ClassName(result.case_class)},
                               std::pair{"outcome", OutcomeName(result.status)}}) {
      ok = ok && xmlTextWriterStartElement(w, X("property")) >= 0 && Attribute(w, "name", name) &&
           Attribute(w, "value", value) && xmlTextWriterEndElement(w) >= 0;
    }
    ok = ok && xmlTextWriterEndElement(w) >= 0;
    if (!ok) {
      return false;
    }
  }
  switch (result.status) {
    case Status::kPass:
      break;
    case Status::kFail: {
      std::string message = result.message;
      std::string body;
      // With expected "5" and actual "6" the attribute starts: expected "5", got "6". The body
      // repeats both on lines of their own, where long replies are easier to compare.
      if (!result.expected.empty() || !result.actual.empty()) {
        message = "expected \"" + pi::Escaped(result.expected) + "\", got \"" +
                  pi::Escaped(result.actual) + "\": " + MessageText(result);
        body = "expected: \"" + pi::Escaped(result.expected) + "\"\nactual:   \"" +
               pi::Escaped(result.actual) + "\"\n";
      }
      // The cause is put in front of both texts, so it comes first even where a viewer shows only
      // the start of the message.
      if (!result.cause.empty()) {
        message = result.cause + "; " + message;
        body = result.cause + "\n" + body;
      }
      body += MessageText(result) + "\n";
      ok = xmlTextWriterStartElement(w, X("failure")) >= 0 && Attribute(w, "message", message) &&
           Attribute(w, "type", "verdict") && xmlTextWriterWriteString(w, X(body.c_str())) >= 0 &&
           xmlTextWriterEndElement(w) >= 0;
      break;
    }
    case Status::kError:
      ok = xmlTextWriterStartElement(w, X("error")) >= 0 &&
           Attribute(w, "message", MessageText(result)) && xmlTextWriterEndElement(w) >= 0;
      break;
    // Both statuses become <skipped>, in step with the suite's "skipped" attribute, which adds the
    // same two counts.
    case Status::kNotRun:
    case Status::kSkip:
      ok = xmlTextWriterStartElement(w, X("skipped")) >= 0 &&
           Attribute(w, "message", MessageText(result)) && xmlTextWriterEndElement(w) >= 0;
      break;
    case Status::kWarn:
    case Status::kInfo:
      // Passed for JUnit: what they found goes into the properties and the
      // case's output.
      break;
  }
  std::string out = CaseOutput(result);
  if (ok && !out.empty()) {
    ok = xmlTextWriterWriteElement(w, X("system-out"), X(out.c_str())) >= 0;
  }
  return ok && xmlTextWriterEndElement(w) >= 0;
}

}  // namespace

// The document is built in memory first, and path is written only after every writer call has
// succeeded, so an XML failure never leads to a partial report there.
bool WriteJunit(const std::string& path, const SuiteResult& result, std::string* error) {
  std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
  // Declared after the buffer, so it is destroyed before it on an early return.
  std::unique_ptr<xmlTextWriter, WriterFree> writer(buffer ? xmlNewTextWriterMemory(buffer.get(), 0)
                                                           : nullptr);
  if (!writer) {
    *error = "can't write " + path + ": out of memory";
    return false;
  }
  xmlTextWriter* w = writer.get();
  Counts counts = CountCases(result);
  // Every case that isn't a setup step has exactly one status, so these seven add up to the number
  // of <testcase> elements. counts.held is left out because its cases are already in failed.
  int tests = counts.passed + counts.failed + counts.errors + counts.not_run + counts.warnings +
              counts.informational + counts.skipped;
  // Setup output is gathered here and written after the last <testcase>, so that the suite has a
  // single <system-out>.
  std::string setup_out;
  for (const CaseResult& c : result.cases) {
    if (c.setup) {
      setup_out += SetupLine(c) + "\n" + CaseOutput(c);
    }
  }
  // The order of this chain matters: all attributes of <testsuite> must be written before
  // Properties opens its first child.
  bool ok = xmlTextWriterSetIndent(w, 1) >= 0 &&
            xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr) >= 0 &&
            xmlTextWriterStartElement(w, X("testsuite")) >= 0 && Attribute(w, "name", "pisuite") &&
            Attribute(w, "tests", std::to_string(tests)) &&
            Attribute(w, "failures", std::to_string(counts.failed)) &&
            Attribute(w, "errors", std::to_string(counts.errors)) &&
            Attribute(w, "skipped", std::to_string(counts.not_run + counts.skipped)) &&
            Attribute(w, "time", Seconds(result.seconds)) && Attribute(w, "hostname", HostName()) &&
            Properties(w, result);
  for (const CaseResult& c : result.cases) {
    if (ok && !c.setup) {
      ok = WriteCase(w, c);
    }
  }
  if (ok && !setup_out.empty()) {
    ok = xmlTextWriterWriteElement(w, X("system-out"), X(setup_out.c_str())) >= 0;
  }
  ok = ok && xmlTextWriterEndElement(w) >= 0 && xmlTextWriterEndDocument(w) >= 0;
  writer.reset();  // flushes into the buffer
  if (!ok) {
    *error = "can't write " + path + ": the XML writer failed";
    return false;
  }
  // The content can be read only now that the writer is gone and everything is flushed. The view
  // points into the buffer, which lives until the function returns.
  return WriteWholeFile(
      path,
      std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get()))),
      error);
}

}  // namespace pisuite
