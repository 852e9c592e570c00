// The JUnit XML report, written with libxml2's text writer: one <testsuite>
// with one <testcase> per case; setup steps go into the suite's
// <system-out>. Every text is escaped to printable ASCII first, since XML
// can't carry every byte a server may send.
//
// libxml2 is loaded when the first report is written, not when pisuite
// starts: loading it and the libraries it needs in turn takes about a
// millisecond, which a run without a JUnit report would pay for nothing.
#include <dlfcn.h>
#include <libxml/xmlwriter.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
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

// The calls of libxml2 that the report makes, found in the loaded library.
struct Xml {
  decltype(&xmlBufferCreate) buffer_create = nullptr;
  decltype(&xmlBufferFree) buffer_free = nullptr;
  decltype(&xmlBufferContent) buffer_content = nullptr;
  decltype(&xmlBufferLength) buffer_length = nullptr;
  decltype(&xmlNewTextWriterMemory) new_text_writer_memory = nullptr;
  decltype(&xmlFreeTextWriter) free_text_writer = nullptr;
  decltype(&xmlTextWriterSetIndent) set_indent = nullptr;
  decltype(&xmlTextWriterStartDocument) start_document = nullptr;
  decltype(&xmlTextWriterEndDocument) end_document = nullptr;
  decltype(&xmlTextWriterStartElement) start_element = nullptr;
  decltype(&xmlTextWriterEndElement) end_element = nullptr;
  decltype(&xmlTextWriterWriteAttribute) write_attribute = nullptr;
  decltype(&xmlTextWriterWriteElement) write_element = nullptr;
  decltype(&xmlTextWriterWriteString) write_string = nullptr;
};

// Looks up the call `name` in library into *call; false when it is missing.
template <typename Call>
bool Find(void* library, const char* name, Call* call) {
  *call = reinterpret_cast<Call>(dlsym(library, name));
  return *call != nullptr;
}

// libxml2, loaded on the first call and kept to the end of the process
// (the library by the name it is linked by, PISUITE_LIBXML2, found where
// the system finds libraries); null, with the reason, when it can't be
// loaded or lacks a call.
const Xml* LoadXml(std::string* error) {
  static std::once_flag once;
  static Xml xml;
  static std::string failure;
  std::call_once(once, [] {
    void* library = dlopen(PISUITE_LIBXML2, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      failure = why != nullptr ? why : "can't load " PISUITE_LIBXML2;
      return;
    }
    bool found = Find(library, "xmlBufferCreate", &xml.buffer_create) &&
                 Find(library, "xmlBufferFree", &xml.buffer_free) &&
                 Find(library, "xmlBufferContent", &xml.buffer_content) &&
                 Find(library, "xmlBufferLength", &xml.buffer_length) &&
                 Find(library, "xmlNewTextWriterMemory", &xml.new_text_writer_memory) &&
                 Find(library, "xmlFreeTextWriter", &xml.free_text_writer) &&
                 Find(library, "xmlTextWriterSetIndent", &xml.set_indent) &&
                 Find(library, "xmlTextWriterStartDocument", &xml.start_document) &&
                 Find(library, "xmlTextWriterEndDocument", &xml.end_document) &&
                 Find(library, "xmlTextWriterStartElement", &xml.start_element) &&
                 Find(library, "xmlTextWriterEndElement", &xml.end_element) &&
                 Find(library, "xmlTextWriterWriteAttribute", &xml.write_attribute) &&
                 Find(library, "xmlTextWriterWriteElement", &xml.write_element) &&
                 Find(library, "xmlTextWriterWriteString", &xml.write_string);
    if (!found) {
      failure = PISUITE_LIBXML2 " lacks a call of its text writer";
    }
  });
  if (!failure.empty()) {
    *error = failure;
    return nullptr;
  }
  return &xml;
}

// The text writer over its buffer, freed in that order.
struct WriterFree {
  const Xml* xml;
  void operator()(xmlTextWriter* writer) const {
    xml->free_text_writer(writer);
  }
};
struct BufferFree {
  const Xml* xml;
  void operator()(xmlBuffer* buffer) const {
    xml->buffer_free(buffer);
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
bool Attribute(const Xml& xml, xmlTextWriter* writer, const char* name, const std::string& value) {
  return xml.write_attribute(writer, X(name), X(value.c_str())) >= 0;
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

// A <properties> element of name and value pairs.
bool WriteProperties(const Xml& xml, xmlTextWriter* w,
                     const std::vector<std::pair<std::string, std::string>>& properties) {
  bool ok = xml.start_element(w, X("properties")) >= 0;
  for (const auto& [name, value] : properties) {
    ok = ok && xml.start_element(w, X("property")) >= 0 && Attribute(xml, w, "name", name) &&
         Attribute(xml, w, "value", value) && xml.end_element(w) >= 0;
  }
  return ok && xml.end_element(w) >= 0;
}

// The suite's <properties>: the server's address and, for a run that a
// signal stopped, the signal.
bool Properties(const Xml& xml, xmlTextWriter* w, const SuiteResult& result) {
  std::vector<std::pair<std::string, std::string>> properties = {{"server", result.server}};
  if (result.interrupted_by != 0) {
    properties.emplace_back("interrupted", SignalName(result.interrupted_by));
  }
  return WriteProperties(xml, w, properties);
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

bool WriteCase(const Xml& xml, xmlTextWriter* w, const CaseResult& result) {
  std::string_view id = result.Id();
  std::string_view group = GroupOf(id);
  std::string name(id.substr(group.size() + (group.size() < id.size() ? 1 : 0)));
  bool ok = xml.start_element(w, X("testcase")) >= 0 && Attribute(xml, w, "name", name) &&
            Attribute(xml, w, "classname", std::string(group)) &&
            Attribute(xml, w, "time", Seconds(result.seconds));
  if (!ok) {
    return false;
  }
  if (result.test_case == nullptr && !WriteProperties(xml, w,
                                                      {{"class", ClassName(result.case_class)},
                                                       {"outcome", OutcomeName(result.status)}})) {
    return false;
  }
  switch (result.status) {
    case Status::kPass:
      break;
    case Status::kFail: {
      std::string message = result.message;
      std::string body;
      if (!result.expected.empty() || !result.actual.empty()) {
        message = "expected \"" + pi::Escaped(result.expected) + "\", got \"" +
                  pi::Escaped(result.actual) + "\"" + ActualNote(result) + ": " +
                  MessageText(result);
        body = "expected: \"" + pi::Escaped(result.expected) + "\"\nactual:   \"" +
               pi::Escaped(result.actual) + "\"" + ActualNote(result) + "\n";
      }
      if (!result.cause.empty()) {
        message = result.cause + "; " + message;
        body = result.cause + "\n" + body;
      }
      body += MessageText(result) + "\n";
      ok = xml.start_element(w, X("failure")) >= 0 && Attribute(xml, w, "message", message) &&
           Attribute(xml, w, "type", "verdict") && xml.write_string(w, X(body.c_str())) >= 0 &&
           xml.end_element(w) >= 0;
      break;
    }
    case Status::kError:
      ok = xml.start_element(w, X("error")) >= 0 &&
           Attribute(xml, w, "message", MessageText(result)) && xml.end_element(w) >= 0;
      break;
    case Status::kNotRun:
    case Status::kSkip:
      ok = xml.start_element(w, X("skipped")) >= 0 &&
           Attribute(xml, w, "message", MessageText(result)) && xml.end_element(w) >= 0;
      break;
    case Status::kWarn:
    case Status::kInfo:
      // Passed for JUnit: what they found goes into the properties and the
      // case's output.
      break;
  }
  std::string out = CaseOutput(result);
  if (ok && !out.empty()) {
    ok = xml.write_element(w, X("system-out"), X(out.c_str())) >= 0;
  }
  return ok && xml.end_element(w) >= 0;
}

}  // namespace

bool WriteJunit(const std::string& path, const SuiteResult& result, std::string* error) {
  std::string why;
  const Xml* loaded = LoadXml(&why);
  if (loaded == nullptr) {
    *error = "can't write " + path + ": " + why;
    return false;
  }
  const Xml& xml = *loaded;
  std::unique_ptr<xmlBuffer, BufferFree> buffer(xml.buffer_create(), BufferFree{&xml});
  std::unique_ptr<xmlTextWriter, WriterFree> writer(
      buffer ? xml.new_text_writer_memory(buffer.get(), 0) : nullptr, WriterFree{&xml});
  if (!writer) {
    *error = "can't write " + path + ": out of memory";
    return false;
  }
  xmlTextWriter* w = writer.get();
  Counts counts = CountCases(result);
  int tests = counts.passed + counts.failed + counts.errors + counts.not_run + counts.warnings +
              counts.informational + counts.skipped;
  std::string setup_out;
  for (const CaseResult& c : result.cases) {
    if (c.setup) {
      setup_out += SetupLine(c) + "\n" + CaseOutput(c);
    }
  }
  bool ok = xml.set_indent(w, 1) >= 0 && xml.start_document(w, nullptr, "UTF-8", nullptr) >= 0 &&
            xml.start_element(w, X("testsuite")) >= 0 && Attribute(xml, w, "name", "pisuite") &&
            Attribute(xml, w, "tests", std::to_string(tests)) &&
            Attribute(xml, w, "failures", std::to_string(counts.failed)) &&
            Attribute(xml, w, "errors", std::to_string(counts.errors)) &&
            Attribute(xml, w, "skipped", std::to_string(counts.not_run + counts.skipped)) &&
            Attribute(xml, w, "time", Seconds(result.seconds)) &&
            Attribute(xml, w, "hostname", HostName()) && Properties(xml, w, result);
  for (const CaseResult& c : result.cases) {
    if (ok && !c.setup) {
      ok = WriteCase(xml, w, c);
    }
  }
  if (ok && !setup_out.empty()) {
    ok = xml.write_element(w, X("system-out"), X(setup_out.c_str())) >= 0;
  }
  ok = ok && xml.end_element(w) >= 0 && xml.end_document(w) >= 0;
  writer.reset();  // flushes into the buffer
  if (!ok) {
    *error = "can't write " + path + ": the XML writer failed";
    return false;
  }
  return WriteWholeFile(
      path,
      std::string_view(reinterpret_cast<const char*>(xml.buffer_content(buffer.get())),
                       static_cast<size_t>(xml.buffer_length(buffer.get()))),
      error);
}

}  // namespace pisuite
