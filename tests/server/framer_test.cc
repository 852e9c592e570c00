/*
 * Checks that a Framer cuts a byte stream into the same messages however the bytes arrive. Frame
 * feeds a new framer piece by piece and collects what comes out; the tests compare that with the
 * lists in Cases, with the upload itself, or with the same stream fed whole. The tests of the size
 * limit and of a half-received message drive a Framer directly, because they look at its state
 * between calls, and after each Feed they call Next before they ask for that state.
 */
#include "framer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace piserver {
namespace {

using Messages = std::vector<std::string>;

// 1 MiB, well above the longest message framed under it, the 200,047 bytes of
// LargeUploadInSmallPieces, so the limit plays no part in those tests.
constexpr std::size_t kLimit = 1 << 20;

// Feeds the pieces one after the other and takes every complete message.
Messages Frame(const std::vector<std::string>& pieces, std::size_t limit = kLimit) {
  Framer framer(limit);
  Messages out;
  for (const std::string& piece : pieces) {
    framer.Feed(piece);
    // One piece may complete several messages or none, so Next is called until it yields nothing.
    // An unfinished tail leaves no trace in the result.
    while (auto message = framer.Next()) {
      out.push_back(*message);
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string stream;
  Messages messages;
};

const std::vector<Case>& Cases() {
  // The opening tag decides which end tag closes a message: a compute or definition message runs
  // to its own end tag and may hold the other's, while anything else ends at whichever comes
  // first. The messages keep their tags but not the white space around them.
  static const std::vector<Case> cases = {
      {"compute", "#@#COMPUTE pi 1 1000 #@#ENDCOMPUTE", {"#@#COMPUTE pi 1 1000 #@#ENDCOMPUTE"}},
      {"definition",
       "#@#FUNCTIONDEFINITION double pi(int N) { return 1; } #@#ENDFUNCTIONDEFINITION",
       {"#@#FUNCTIONDEFINITION double pi(int N) { return 1; } #@#ENDFUNCTIONDEFINITION"}},
      {"definition holding the compute end tag",
       "#@#FUNCTIONDEFINITION a #@#ENDCOMPUTE b #@#ENDFUNCTIONDEFINITION",
       {"#@#FUNCTIONDEFINITION a #@#ENDCOMPUTE b #@#ENDFUNCTIONDEFINITION"}},
      {"compute holding the definition end tag",
       "#@#COMPUTE a #@#ENDFUNCTIONDEFINITION b #@#ENDCOMPUTE",
       {"#@#COMPUTE a #@#ENDFUNCTIONDEFINITION b #@#ENDCOMPUTE"}},
      {"other ends at the compute end tag", "hello #@#ENDCOMPUTE", {"hello #@#ENDCOMPUTE"}},
      {"other ends at the definition end tag",
       "#@#RESULT 1 #@#ENDFUNCTIONDEFINITION",
       {"#@#RESULT 1 #@#ENDFUNCTIONDEFINITION"}},
      {"other ends at the first of the two",
       "x #@#ENDFUNCTIONDEFINITION y #@#ENDCOMPUTE",
       {"x #@#ENDFUNCTIONDEFINITION", "y #@#ENDCOMPUTE"}},
      {"lone end tag", "#@#ENDCOMPUTE", {"#@#ENDCOMPUTE"}},
      {"white space between and before messages",
       " \t\r\n#@#COMPUTE pi 0 1 #@#ENDCOMPUTE\n\n  #@#COMPUTE pi 0 2 #@#ENDCOMPUTE  ",
       {"#@#COMPUTE pi 0 1 #@#ENDCOMPUTE", "#@#COMPUTE pi 0 2 #@#ENDCOMPUTE"}},
      {"back to back",
       "#@#COMPUTE pi 2 #@#ENDCOMPUTE#@#FUNCTIONDEFINITION  #@#ENDFUNCTIONDEFINITION",
       {"#@#COMPUTE pi 2 #@#ENDCOMPUTE", "#@#FUNCTIONDEFINITION  #@#ENDFUNCTIONDEFINITION"}},
      {"malformed definition with one blank",
       "#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION",
       {"#@#FUNCTIONDEFINITION #@#ENDFUNCTIONDEFINITION"}},
      {"unfinished message stays held", "#@#COMPUTE pi 1 1000 #@#ENDCOMPUT", {}},
      {"prefix of an opening tag stays held", "#@#FUNCTIONDEFINITIO", {}},
  };
  return cases;
}

TEST(FramerTest, WholeStream) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(Frame({c.stream}), c.messages) << c.name;
  }
}

// Every split of the stream into two pieces, wherever it falls (inside
// opening and end tags included), gives the same messages.
TEST(FramerTest, SplitAtEveryByte) {
  for (const Case& c : Cases()) {
    // Both ends are included, so the first or last piece is empty once, and feeding nothing must
    // change nothing.
    for (std::size_t at = 0; at <= c.stream.size(); ++at) {
      EXPECT_EQ(Frame({c.stream.substr(0, at), c.stream.substr(at)}), c.messages)
          << c.name << ", split at " << at;
    }
  }
}

TEST(FramerTest, OneByteAtATime) {
  for (const Case& c : Cases()) {
    std::vector<std::string> bytes;
    for (char ch : c.stream) {
      bytes.emplace_back(1, ch);
    }
    EXPECT_EQ(Frame(bytes), c.messages) << c.name;
  }
}

// Streams built at random from fragments of tags, blanks and other bytes come
// out the same whole and in random pieces.
TEST(FramerTest, RandomStreamsInRandomPieces) {
  // Some of these only make a tag together, such as "#", "@", "#", and others start one that never
  // completes, such as "#@#COMP".
  const std::vector<std::string> fragments = {"#@#COMPUTE",
                                              "#@#ENDCOMPUTE",
                                              "#@#FUNCTIONDEFINITION",
                                              "#@#ENDFUNCTIONDEFINITION",
                                              "#@#",
                                              "#@#END",
                                              "#@#COMP",
                                              "#@#FUNCTION",
                                              " ",
                                              "\n",
                                              "pi 1 1000",
                                              "x",
                                              "#",
                                              "@"};
  // The fixed seed gives the same streams and pieces on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    for (int i = 0; i < 30; ++i) {
      stream += fragments[random() % fragments.size()];
    }
    Messages whole = Frame({stream});
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
      // Lengths run from 1 to 12, and the shorter end tag has 13 bytes, so every end tag here is
      // spread over at least two pieces.
      std::size_t length = 1 + random() % 12;
      pieces.push_back(stream.substr(at, length));
      at += length;
    }
    EXPECT_EQ(Frame(pieces), whole) << stream;
    std::string joined;
    for (const std::string& m : whole) {
      joined += m;
    }
    // Nothing is lost but white space between messages and an unfinished tail.
    EXPECT_LE(joined.size(), stream.size());
  }
}

TEST(FramerTest, LargeUploadInSmallPieces) {
  std::string body(200'000, 'x');
  std::string upload = "#@#FUNCTIONDEFINITION " + body + " #@#ENDFUNCTIONDEFINITION";
  std::vector<std::string> pieces;
  // This makes 28,579 pieces, each followed by a call of Next, so a framer that searched all held
  // bytes again each time would make this test very slow.
  for (std::size_t at = 0; at < upload.size(); at += 7) {
    pieces.push_back(upload.substr(at, 7));
  }
  EXPECT_EQ(Frame(pieces), Messages{upload});
}

// The limit counts the whole message, tags included; white space before it
// does not count.
TEST(FramerTest, SizeLimit) {
  const std::string tag = "#@#ENDCOMPUTE";
  const std::size_t limit = 64;
  struct Row {
    std::string stream;
    bool overlong;
  };
  // The tag has 13 bytes, so 51 letters and the tag make exactly 64 and pass, and 52 make 65 and
  // do not. The second row feeds 67 bytes but its message has 64. The last two rows have no end
  // tag: the limit is also applied to text still held.
  const std::vector<Row> rows = {
      {std::string(limit - tag.size(), 'a') + tag, false},
      {"   " + std::string(limit - tag.size(), 'a') + tag, false},
      {std::string(limit - tag.size() + 1, 'a') + tag, true},
      {std::string(limit, 'a'), false},  // not over until one more byte arrives
      {std::string(limit + 1, 'a'), true},
  };
  for (const Row& row : rows) {
    Framer framer(limit);
    framer.Feed(row.stream);
    while (framer.Next()) {
    }
    EXPECT_EQ(framer.Overlong(), row.overlong) << row.stream;
  }
}

TEST(FramerTest, NothingFramedOnceOverlong) {
  Framer framer(64);
  framer.Feed(std::string(100, 'a'));
  EXPECT_FALSE(framer.Next());
  ASSERT_TRUE(framer.Overlong());
  // This brings the end tag the held text lacked and then a whole request, yet neither is framed:
  // more input does not undo the overlong state.
  framer.Feed("#@#ENDCOMPUTE#@#COMPUTE pi 1 1 #@#ENDCOMPUTE");
  EXPECT_FALSE(framer.Next());
}

TEST(FramerTest, MidMessage) {
  Framer framer(kLimit);
  EXPECT_FALSE(framer.MidMessage());
  framer.Feed("#@#COMPUTE pi 1");
  EXPECT_FALSE(framer.Next());
  EXPECT_TRUE(framer.MidMessage());
  framer.Feed(" 1 #@#ENDCOMPUTE  ");
  EXPECT_TRUE(framer.Next());
  EXPECT_FALSE(framer.Next());
  // The two trailing blanks were fed but start no message, so a connection at this point counts as
  // being between messages.
  EXPECT_FALSE(framer.MidMessage());
}

}  // namespace
}  // namespace piserver
