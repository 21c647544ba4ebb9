/*
 * Checks how Pravik2Framer turns a byte stream into texts ended by NUL, and how secrets are masked
 * in texts meant for the trace. A framer keeps unfinished bytes between calls of feed(), so the
 * framing tests pass one stream in several pieces and compare the texts handed to a callback, the
 * returned Result and the bytes still waiting in fill(). The callback steers the framer: true asks
 * for the next text, false stops it. The masking tests need no framer; they run tables of input
 * and expected output through redactPravik2Secrets() and call shownToken() directly.
 */
#include "pravik2/pravik2_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pravik2/pravik2_trace_text.h"
#include "support/trace_capture.h"

namespace cm {
namespace {

using testing_support::TraceCapture;

// The NUL is added as a one-character std::string, because appending the literal "\0" as a C
// string would add nothing.
std::string nul(const std::string& text) { return text + std::string(1, '\0'); }

// What a run of feeds produced: the texts of all feeds in one list, but one Result per feed, so a
// test can tell which piece failed.
struct Collected {
  std::vector<std::string> texts;
  std::vector<Pravik2Framer::Result> results;
};

// Feeds `stream` cut at the given offsets.
Collected feedPieces(Pravik2Framer& framer, const std::string& stream, std::vector<size_t> cuts) {
  Collected c;
  // The stream's end serves as the last cut, so n cuts give n + 1 feeds. Cuts {4, 9} on a 12-byte
  // stream feed the bytes 0-3, 4-8 and 9-11. Cuts must not descend: to - from is unsigned and
  // would wrap to a huge length.
  cuts.push_back(stream.size());
  size_t from = 0;
  for (size_t to : cuts) {
    c.results.push_back(framer.feed(stream.data() + from, to - from, [&](std::string& t) {
      c.texts.push_back(t);
      return true;
    }));
    from = to;
  }
  return c;
}

// The stream is 19 bytes long, so the two loops try 210 pairs of cuts, among them cuts just before
// and just after a NUL.
TEST(Pravik2Framer, EveryWayOfCuttingTheStreamGivesTheSameTexts) {
  // Two texts, an empty text, a third text, and a partial fourth.
  const std::string stream = nul("{\"a\":1}\n") + nul("BB") + nul("") + nul("CCC") + "DD";
  // The empty text between BB and CCC is missing here on purpose: the framer swallows a lone NUL
  // without calling the handler. DD is missing because no NUL ends it.
  const std::vector<std::string> expected = {"{\"a\":1}\n", "BB", "CCC"};
  for (size_t i = 0; i <= stream.size(); ++i) {
    // Starting j at i keeps the cuts ascending. Where both are equal, the middle feed has length 0
    // and must return kOk without disturbing the bytes held so far.
    for (size_t j = i; j <= stream.size(); ++j) {
      Pravik2Framer framer;
      Collected c = feedPieces(framer, stream, {i, j});
      EXPECT_EQ(c.texts, expected) << "cuts " << i << "," << j;
      EXPECT_EQ(framer.fill(), 2u) << "the unfinished text waits";
      for (auto r : c.results) EXPECT_EQ(r, Pravik2Framer::Result::kOk);
    }
  }
}

// The reads bring 4, 5 and 3 bytes, and the NUL is the last byte of the third. One text in total
// shows that the earlier reads handed on no fragment; fill() of 0 shows that nothing of the text
// stays behind.
TEST(Pravik2Framer, ATextIsHandedOnOnlyWhenItsNulArrives) {
  Pravik2Framer framer;
  const std::string stream = nul("hello world");
  Collected c = feedPieces(framer, stream, {4, 9});
  ASSERT_EQ(c.texts.size(), 1u);
  EXPECT_EQ(c.texts[0], "hello world");
  EXPECT_EQ(framer.fill(), 0u);
}

// One read may be longer than the 2048 bytes at which an unfinished text overflows, as long as
// NULs come often enough. The texts vary in length through i % 50 dots, so their ends fall at
// uneven places in the stream.
TEST(Pravik2Framer, A3000ByteReadIsTakenInPiecesAndEveryTextOnce) {
  TraceCapture trace;
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; stream.size() < 3000; ++i) {
    expected.push_back("message-" + std::to_string(i) + std::string(i % 50, '.'));
    stream += nul(expected.back());
  }
  Pravik2Framer framer;
  std::vector<std::string> got;
  EXPECT_EQ(framer.feed(stream.data(), stream.size(),
                        [&](std::string& t) {
                          got.push_back(t);
                          return true;
                        }),
            Pravik2Framer::Result::kOk);
  EXPECT_EQ(got, expected);
  // The trace line carries the length of the whole read, not of a piece taken from it.
  EXPECT_TRUE(trace.waitFor("buffer_idx:0 length:" + std::to_string(stream.size())));
}

// A run of reads into one framer. Only the result of the final read is compared; those before it
// are overwritten in the loop.
struct OverflowCase {
  const char* label;
  std::vector<size_t> pieces;  // lengths of the reads, all without NUL
  Pravik2Framer::Result last;
};

// The limit counts the bytes held since the last NUL, over all reads: 2047 can still be completed
// by a NUL as byte 2048, while 2048 without one cannot. So 2047 + 1 overflows just as a single
// read of 2048 does.
TEST(Pravik2Framer, TwoThousandFortyEightBytesWithoutNulCannotBeFramed) {
  const OverflowCase cases[] = {
      {"2047 bytes still wait", {2047}, Pravik2Framer::Result::kOk},
      {"2048 bytes in one read", {2048}, Pravik2Framer::Result::kOverflow},
      {"2047 then 1", {2047, 1}, Pravik2Framer::Result::kOverflow},
      {"1000 then 3000", {1000, 3000}, Pravik2Framer::Result::kOverflow},
  };
  for (const auto& c : cases) {
    // Each case needs a framer of its own, or the bytes waiting from the case before would count
    // towards its limit.
    Pravik2Framer framer;
    Pravik2Framer::Result r = Pravik2Framer::Result::kOk;
    for (size_t n : c.pieces) {
      const std::string bytes(n, 'x');
      r = framer.feed(bytes.data(), n, [](std::string&) {
        ADD_FAILURE() << "no text expected";
        return true;
      });
    }
    EXPECT_EQ(r, c.last) << c.label;
  }
  // The longest text that fits: 2047 bytes and its NUL.
  Pravik2Framer framer;
  const std::string longest = nul(std::string(2047, 'y'));
  size_t length = 0;
  EXPECT_EQ(framer.feed(longest.data(), longest.size(),
                        [&](std::string& t) {
                          length = t.size();
                          return true;
                        }),
            Pravik2Framer::Result::kOk);
  EXPECT_EQ(length, 2047u);
}

// All three texts arrive in one read, yet the false returned for "one" keeps "two" and "three"
// from the handler. This lets a caller give up its connection inside the handler without getting
// further texts.
TEST(Pravik2Framer, StopsAtOnceWhenTheHandlerSaysSo) {
  Pravik2Framer framer;
  const std::string stream = nul("one") + nul("two") + nul("three");
  std::vector<std::string> got;
  EXPECT_EQ(framer.feed(stream.data(), stream.size(),
                        [&](std::string& t) {
                          got.push_back(t);
                          return false;
                        }),
            Pravik2Framer::Result::kStopped);
  EXPECT_EQ(got, std::vector<std::string>{"one"});
}

// --- trace-safe texts ----------------------------------------------------------

struct RedactCase {
  const char* in;
  const char* out;
};

TEST(Pravik2TraceText, PasswordsAndPinsAreMasked) {
  const RedactCase cases[] = {
      {R"({"msg":"login","user":"u","pass":"s3cret","seq":1})",
       R"({"msg":"login","user":"u","pass":***,"seq":1})"},
      {R"({"pin":"s3cret"})", R"({"pin":***})"},
      {R"({"pass" : "s3\"cret" , "seq":1})", R"({"pass" : *** , "seq":1})"},
      {R"({"p\u0061ss":"s3cret"})", R"({"p\u0061ss":***})"},
      {R"({"pin":12345,"x":1})", R"({"pin":***,"x":1})"},
      {R"({"pass":{"a":"s3cret","b":[1,"}"]},"x":1})", R"({"pass":***,"x":1})"},
      {R"({"x":{"pin":"s3cret"}})", R"({"x":{"pin":***}})"},
      {R"({"pass":"a","pass":"s3cret"})", R"({"pass":***,"pass":***})"},
      {R"({"pin":"pin":"s3cret"})", R"({"pin":***:***})"},
      {R"({"pass":"s3cret)", R"({"pass":***)"},
      {R"({"pass" "s3cret"})", R"({"pass" ***})"},
      {R"({"pass":)", R"({"pass":)"},
      // Comments between the key and its value, which the reader skips.
      {"{\"pass\" /* a b */ : // c d\n \"s3cret\"}", "{\"pass\" /* a b */ : // c d\n ***}"},
      {R"({"pin"/* never closed "s3cret"})", R"({"pin"***)"},
      {R"({"passport":"visible","user":"pass","seq":1})",
       R"({"passport":"visible","user":"pass","seq":1})"},
      {"not json at all", "not json at all"},
  };
  for (const auto& c : cases) {
    const std::string out = redactPravik2Secrets(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // A second check besides the exact text: it still catches a leak if someone updates an
    // expected output wrongly.
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << c.in;
  }
  // Secrets inside the masked pass mask fully whatever follows.
  for (size_t len = 0; len <= 30; ++len) {
    // The full text has 24 characters and substr() stops at its end, so lengths 25 to 30 repeat it
    // whole. From length 12 on, the input holds "s3c", which is why the search is for these three
    // characters and not for the full secret.
    const std::string text = std::string(R"({"pass":"s3cret-s3cret"})").substr(0, len);
    EXPECT_EQ(redactPravik2Secrets(text).find("s3c"), std::string::npos) << text;
  }
}

// A closed string keeps its quotes and its last four characters. With four or fewer, as in "abcd",
// the tail would give away the whole token, so nothing of it is shown. Numbers, unclosed strings
// and unclosed comments are masked entirely.
TEST(Pravik2TraceText, TokensShowOnlyTheirLastFourCharacters) {
  const RedactCase cases[] = {
      {R"({"msg":"login_rsp","tokon":"1d2211ec-fad9-11f1-8000-02fc00000001","error":0})",
       R"({"msg":"login_rsp","tokon":"***0001","error":0})"},
      {R"({"tokon" : "abcdefgh" , "seq":1})", R"({"tokon" : "***efgh" , "seq":1})"},
      {R"({"tokon":"abcd"})", R"({"tokon":"***"})"},
      {R"({"tokon":""})", R"({"tokon":"***"})"},
      {R"({"tokon":12345678})", R"({"tokon":***})"},
      {R"({"x":{"tokon":"secret-token-9999"}})", R"({"x":{"tokon":"***9999"}})"},
      {R"({"tokon":"secret-tok)", R"({"tokon":***)"},
      {R"({"tokon"/* open "secret-token"})", R"({"tokon"***)"},
      {R"({"user":"tokon","seq":1})", R"({"user":"tokon","seq":1})"},
  };
  for (const auto& c : cases) {
    const std::string out = redactPravik2Secrets(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(out.find("secret"), std::string::npos) << c.in;
  }
  // The same rule without JSON around it: ten characters show the last four, three show none.
  EXPECT_EQ(shownToken("0123456789"), "***6789");
  EXPECT_EQ(shownToken("abc"), "***");
}

}  // namespace
}  // namespace cm
