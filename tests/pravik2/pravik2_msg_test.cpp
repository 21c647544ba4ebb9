/*
 * Checks the Pravik2 message types in both directions: encode() to one line of JSON, decode() from
 * a parsed Json::Value, and parse() from a C string, which reads the JSON and then decodes it.
 * Encoding is compared with exact texts. Decoding is driven by messageCases(), a table that
 * describes each type by a complete object, its required keys in reading order and a function
 * returning the decoded fields, so the same loops cover all the types listed. Since a decode stops
 * at the first bad required key, the order in that table is part of what is tested. TraceCapture
 * objects catch the lines the messages write and must exist before the decode they observe.
 */
#include "pravik2/pravik2_msg.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

#include "support/trace_capture.h"
#include "trace/trace.h"

namespace cm {
namespace {

using testing_support::TraceCapture;

// A parse error is recorded with EXPECT, because ASSERT macros work only in functions returning
// void; the test then carries on with whatever root holds.
Json::Value parseOrDie(const std::string& text) {
  Json::Value root;
  std::string errors;
  EXPECT_TRUE(parsePravik2Json(text.data(), text.data() + text.size(), &root, &errors)) << errors;
  return root;
}

// --- encode ------------------------------------------------------------------

struct EncodeCase {
  // The message is built inside a function, so each row can set its fields in its own way and is
  // encoded only when the loop reaches it.
  const char* label;
  std::function<std::string()> encode;
  const char* expected;  // without the trailing line feed
};

// Taking the message by value lets a row pass either a temporary or a local variable.
template <typename M>
std::string encoded(M m) {
  std::string out;
  m.encode(out);
  return out;
}

// The keys come out sorted, whatever order the fields were set in: aport precedes error, and vport
// follows tokon. Peers do not depend on this order for parsing, but the exact comparison here
// does.
TEST(Pravik2MsgEncode, CompactTextWithKeysInByteOrder) {
  // Mind the argument orders. Pravik2SetupRsp takes error, vport, aport, seq, session, so (0,
  // 25000, 25002, 7, 2) gives seq 7 and session 2. Pravik2Hangup, Pravik2Update and Pravik2Notify
  // take the token, then session before seq, so Hangup("t", 4, 9) is session 4 and seq 9.
  const EncodeCase cases[] = {
      {"default hangup", [] { return encoded(Pravik2Hangup()); },
       R"({"msg":"hangup","seq":0,"session":0,"tokon":""})"},
      {"refused setup answer", [] { return encoded(Pravik2SetupRsp(-14, 0, 0, 3, 0)); },
       R"({"aport":0,"error":-14,"ip":"","msg":"setup_rsp","seq":3,"session":0,"tokon":"","vport":0})"},
      {"wrong token answer keeps ip and tokon empty",
       [] { return encoded(Pravik2SetupRsp(-8, 0, 0, 5, -1)); },
       R"({"aport":0,"error":-8,"ip":"","msg":"setup_rsp","seq":5,"session":-1,"tokon":"","vport":0})"},
      {"accepted setup answer", [] { return encoded(Pravik2SetupRsp(0, 25000, 25002, 7, 2)); },
       R"({"aport":25002,"error":0,"ip":"","msg":"setup_rsp","seq":7,"session":2,"tokon":"","vport":25000})"},
      {"login answer",
       [] { return encoded(Pravik2LoginRsp("1d2211ec-fad9-11f1-8000-02fc00000001")); },
       R"({"error":0,"msg":"login_rsp","seq":0,"tokon":"1d2211ec-fad9-11f1-8000-02fc00000001"})"},
      {"login",
       [] {
         // Login has no constructor with values in use here; its fields are set one by one, and
         // the output has no tokon key.
         Pravik2Login m;
         m.user = "mavel";
         m.pass = "pw";
         m.seq = 1;
         return encoded(m);
       },
       R"({"msg":"login","pass":"pw","seq":1,"user":"mavel"})"},
      {"setup",
       [] {
         // The numbers mostly differ from one another, so two fields swapped in the encoder would
         // show in the text.
         Pravik2Setup m;
         m.tokon = "t";
         m.name = "phone";
         m.pin = "1";
         m.seq = 2;
         m.vport = 5000;
         m.aport = 5002;
         m.device_type = 6;
         m.vtran_type = 1;
         m.atran_type = 0;
         m.player_mode = 3;
         return encoded(m);
       },
       R"({"aport":5002,"atran_type":0,"device_type":6,"msg":"setup","name":"phone","pin":"1","player_mode":3,"seq":2,"tokon":"t","vport":5000,"vtran_type":1})"},
      {"hangup", [] { return encoded(Pravik2Hangup("t", 4, 9)); },
       R"({"msg":"hangup","seq":9,"session":4,"tokon":"t"})"},
      {"hangup answer",
       [] {
         Pravik2HangupRsp m;
         m.tokon = "t";
         m.seq = 3;
         m.session = 8;
         m.error = -8;
         return encoded(m);
       },
       R"({"error":-8,"msg":"hangup_rsp","seq":3,"session":8,"tokon":"t"})"},
      {"key frame request", [] { return encoded(Pravik2Update("t", 1, 2, 2, 0)); },
       R"({"ctrl":2,"msg":"update","seq":2,"session":1,"tokon":"t","value":0})"},
      {"notify", [] { return encoded(Pravik2Notify("t", 1, 0, -3)); },
       R"({"msg":"notify","seq":0,"session":1,"status":-3,"tokon":"t"})"},
      {"quote, control character and NUL are escaped",
       [] { return encoded(Pravik2Hangup(std::string("a\"b\x01\0c", 6), 0, 0)); },
       R"({"msg":"hangup","seq":0,"session":0,"tokon":"a\"b\u0001\u0000c"})"},
      {"extreme integers", [] { return encoded(Pravik2Notify("", INT32_MIN, INT32_MAX, -1)); },
       R"({"msg":"notify","seq":2147483647,"session":-2147483648,"status":-1,"tokon":""})"},
  };
  for (const auto& c : cases) {
    // The line feed that encode() puts after the object is added here, which keeps it out of the
    // table's rows.
    EXPECT_EQ(c.encode(), std::string(c.expected) + "\n") << c.label;
  }
}

TEST(Pravik2MsgEncode, NeverContainsARawNul) {
  // The framing ends a message at the first NUL, so an echoed token holding
  // one must be escaped.
  std::string out = encoded(Pravik2Hangup(std::string("\0\0", 2), 0, 0));
  EXPECT_EQ(out.find('\0'), std::string::npos);
}

// --- decode: every message, every required key --------------------------------

// One message type: a complete object and a decoder that returns the fields
// in reading order as text.
struct MessageCase {
  // The class name as it begins the failure line in the trace; also used to label a failed check.
  const char* className;
  const char* full;  // JSON with every key set to a non-default value
  // Keys in reading order with the name the failure trace gives them;
  // optional keys are not listed.
  std::vector<std::pair<const char*, const char*>> required;
  // Decodes into a new message, so the result never carries values from an earlier call. Entry i
  // must belong to required[i], with optional fields after all required ones; the loops below
  // compare by index and rely on this.
  std::function<std::vector<std::string>(const Json::Value&)> fields;
};

// Puts integers into the same string vector as the text fields, in the decimal form that
// asString() gives for an integer.
std::string s(int32_t v) { return std::to_string(v); }

// In each pair the first name is the JSON key and the second the one in the failure trace. They
// differ for the token: a missing tokon is reported as "session", except by Pravik2Hangup, which
// says "tokon". A new message type needs a row here to be covered by the decode loops.
std::vector<MessageCase> messageCases() {
  return {
      {"Pravik2Login",
       R"({"msg":"login","user":"u","pass":"p","seq":3})",
       {{"user", "user"}, {"pass", "pass"}, {"seq", "seq"}},
       [](const Json::Value& r) {
         Pravik2Login m;
         m.decode(r);
         return std::vector<std::string>{m.user, m.pass, s(m.seq)};
       }},
      {"Pravik2LoginRsp",
       R"({"msg":"login_rsp","tokon":"t","error":-1,"seq":4})",
       {{"tokon", "session"}, {"error", "error"}, {"seq", "seq"}},
       [](const Json::Value& r) {
         Pravik2LoginRsp m;
         m.decode(r);
         return std::vector<std::string>{m.tokon, s(m.error), s(m.seq)};
       }},
      {"Pravik2Setup",
       R"({"msg":"setup","tokon":"t","name":"n","pin":"p","seq":1,"vport":2,"aport":3,)"
       R"("device_type":4,"vtran_type":5,"atran_type":6,"player_mode":7})",
       {{"tokon", "session"},
        {"name", "name"},
        {"pin", "pin"},
        {"seq", "seq"},
        {"vport", "vport"},
        {"aport", "aport"},
        {"device_type", "device_type"}},
       [](const Json::Value& r) {
         Pravik2Setup m;
         m.decode(r);
         // The seven required fields come first; vtran_type, atran_type and player_mode are
         // optional and therefore last.
         return std::vector<std::string>{
             m.tokon,    m.name,           m.pin,           s(m.seq),        s(m.vport),
             s(m.aport), s(m.device_type), s(m.vtran_type), s(m.atran_type), s(m.player_mode)};
       }},
      {"Pravik2SetupRsp",
       R"({"msg":"setup_rsp","tokon":"t","ip":"i","seq":1,"vport":2,"aport":3,"error":-4,"session":5})",
       {{"tokon", "session"},
        {"ip", "ip"},
        {"seq", "seq"},
        {"vport", "vport"},
        {"aport", "aport"},
        {"error", "error"},
        {"session", "session"}},
       [](const Json::Value& r) {
         Pravik2SetupRsp m;
         m.decode(r);
         // This is the order in which the keys are read, not the sorted order in which encode()
         // writes them.
         return std::vector<std::string>{m.tokon,    m.ip,       s(m.seq),    s(m.vport),
                                         s(m.aport), s(m.error), s(m.session)};
       }},
      {"Pravik2Hangup",
       R"({"msg":"hangup","tokon":"t","seq":1,"session":2})",
       {{"tokon", "tokon"}, {"seq", "seq"}, {"session", "session"}},
       [](const Json::Value& r) {
         Pravik2Hangup m;
         m.decode(r);
         return std::vector<std::string>{m.tokon, s(m.seq), s(m.session)};
       }},
      {"Pravik2HangupRsp",
       R"({"msg":"hangup_rsp","tokon":"t","seq":1,"session":2,"error":-8})",
       {{"tokon", "session"}, {"seq", "seq"}, {"session", "session"}, {"error", "error"}},
       [](const Json::Value& r) {
         Pravik2HangupRsp m;
         m.decode(r);
         return std::vector<std::string>{m.tokon, s(m.seq), s(m.session), s(m.error)};
       }},
      {"Pravik2Update",
       R"({"msg":"update","tokon":"t","seq":1,"session":2,"ctrl":3,"value":4})",
       {{"tokon", "session"},
        {"seq", "seq"},
        {"session", "session"},
        {"ctrl", "ctrl"},
        {"value", "value"}},
       [](const Json::Value& r) {
         Pravik2Update m;
         m.decode(r);
         return std::vector<std::string>{m.tokon, s(m.seq), s(m.session), s(m.ctrl), s(m.value)};
       }},
      {"Pravik2Notify",
       R"({"msg":"notify","tokon":"t","seq":1,"session":2,"status":3})",
       {{"tokon", "session"}, {"seq", "seq"}, {"session", "session"}, {"status", "status"}},
       [](const Json::Value& r) {
         Pravik2Notify m;
         m.decode(r);
         return std::vector<std::string>{m.tokon, s(m.seq), s(m.session), s(m.status)};
       }},
  };
}

// The expected values come from the JSON object itself, so a row needs no second list of them.
// Optional fields are not compared here, as required does not list them.
TEST(Pravik2MsgDecode, CompleteObjectsDecodeEveryField) {
  TraceCapture trace;
  for (const auto& c : messageCases()) {
    Json::Value root = parseOrDie(c.full);
    const auto fields = c.fields(root);
    // Compare with the values read straight from the object.
    ASSERT_GE(fields.size(), c.required.size()) << c.className;
    for (size_t i = 0; i < c.required.size(); ++i)
      EXPECT_EQ(fields[i], root[c.required[i].first].asString())
          << c.className << " key " << c.required[i].first;
  }
  // One capture spans all messages, so a failure line from any of them fails the test.
  EXPECT_FALSE(trace.contains("failed"));
}

// A required key that is absent, null or of a type that cannot be converted
// stops decoding at that key: earlier fields are set, that one and all later
// ones keep their defaults, and one ERROR names the class and the key.
TEST(Pravik2MsgDecode, MissingNullOrUnconvertibleKeyStopsThere) {
  // Each entry is put in place of one required key at a time, giving four decodes per key.
  const std::vector<std::pair<const char*, Json::Value>> spoilers = {
      {"absent", Json::Value()},  // handled by removing the member
      {"null", Json::Value(Json::nullValue)},
      {"array", Json::Value(Json::arrayValue)},
      {"object", Json::Value(Json::objectValue)},
  };
  for (const auto& c : messageCases()) {
    const Json::Value full = parseOrDie(c.full);
    // An empty object stops the decode at its first key, so this yields the untouched default of
    // every field without writing the defaults down.
    const auto defaults = c.fields(Json::Value(Json::objectValue));
    const auto complete = c.fields(full);
    for (size_t k = 0; k < c.required.size(); ++k) {
      for (size_t sp = 0; sp < spoilers.size(); ++sp) {
        // A new copy for each spoiler, so exactly one key is bad in each decode.
        Json::Value root = full;
        if (sp == 0)
          root.removeMember(c.required[k].first);
        else
          root[c.required[k].first] = spoilers[sp].second;
        // A capture per decode ties the line awaited below to this key and this spoiler.
        TraceCapture trace;
        const auto got = c.fields(root);
        // Take Pravik2Update with session spoiled, k = 2: tokon and seq keep "t" and "1" from the
        // complete object, while session, ctrl and value must read "0", although ctrl and value
        // are valid in the JSON. Optional fields have indexes past the last k, so they are
        // expected at their defaults too.
        for (size_t i = 0; i < got.size(); ++i)
          EXPECT_EQ(got[i], i < k ? complete[i] : defaults[i])
              << c.className << " without " << c.required[k].first << " (" << spoilers[sp].first
              << ") field " << i;
        // The two spaces before "failed" are part of the traced text. For Pravik2LoginRsp without
        // tokon the line is "Pravik2LoginRsp decode  failed,no session para".
        const std::string line =
            std::string(c.className) + " decode  failed,no " + c.required[k].second + " para";
        EXPECT_TRUE(trace.waitFor(line)) << line << " (" << spoilers[sp].first << ")";
      }
    }
  }
}

// The expected state after parsing one setup text. A 0 or an empty string after the failing key
// means that the field was never reached.
struct SetupCase {
  const char* label;
  const char* json;
  const char* name;
  const char* pin;
  int32_t seq, vport, device_type, vtran_type, player_mode;
  const char* failure;  // expected ERROR text, or nullptr
};

// Shows which JSON types convert to which fields. Numbers and booleans become text for a string
// field; reals are cut towards zero for an integer field, but strings are never converted to
// integers, not even "12". The 32-bit limit is sharp: 2147483648 is one more than the largest
// int32_t and counts as missing. A bad required key ends the decode, while a bad optional one is
// passed over.
TEST(Pravik2MsgDecode, SetupConversionsAndOptionalKeys) {
  const SetupCase cases[] = {
      {"optional keys absent stay 0",
       R"({"tokon":"t","name":"n","pin":"p","seq":1,"vport":2,"aport":3,"device_type":4})", "n",
       "p", 1, 2, 4, 0, 0, nullptr},
      {"null pin counts as missing",
       R"({"tokon":"t","name":"n","pin":null,"seq":1,"vport":2,"aport":3,"device_type":4})", "n",
       "", 0, 0, 0, 0, 0, "Pravik2Setup decode  failed,no pin para"},
      {"a number as name becomes its decimal text",
       R"({"tokon":"t","name":1234,"pin":"p","seq":1,"vport":2,"aport":3,"device_type":4})", "1234",
       "p", 1, 2, 4, 0, 0, nullptr},
      {"true as name becomes \"true\"",
       R"({"tokon":"t","name":true,"pin":false,"seq":1,"vport":2,"aport":3,"device_type":4})",
       "true", "false", 1, 2, 4, 0, 0, nullptr},
      {"true as integer is 1, 7.9 is 7, -7.9 is -7",
       R"({"tokon":"t","name":"n","pin":"p","seq":true,"vport":7.9,"aport":3,"device_type":-7.9})",
       "n", "p", 1, 7, -7, 0, 0, nullptr},
      {"unknown members and a second msg are ignored",
       R"({"msg":"setup","x":[1,{"y":2}],"tokon":"t","name":"n","pin":"p","seq":1,"vport":2,)"
       R"("aport":3,"device_type":4,"msg":"hangup","player_mode":9})",
       "n", "p", 1, 2, 4, 0, 9, nullptr},
      {"a string as integer counts as missing",
       R"({"tokon":"t","name":"n","pin":"p","seq":"x","vport":2,"aport":3,"device_type":4})", "n",
       "p", 0, 0, 0, 0, 0, "Pravik2Setup decode  failed,no seq para"},
      {"\"12\" is a string, not an integer",
       R"({"tokon":"t","name":"n","pin":"p","seq":"12","vport":2,"aport":3,"device_type":4})", "n",
       "p", 0, 0, 0, 0, 0, "Pravik2Setup decode  failed,no seq para"},
      {"an array as name counts as missing",
       R"({"tokon":"t","name":[1],"pin":"p","seq":1,"vport":2,"aport":3,"device_type":4})", "", "",
       0, 0, 0, 0, 0, "Pravik2Setup decode  failed,no name para"},
      {"an integer beyond 32 bits counts as missing",
       R"({"tokon":"t","name":"n","pin":"p","seq":2147483648,"vport":2,"aport":3,"device_type":4})",
       "n", "p", 0, 0, 0, 0, 0, "Pravik2Setup decode  failed,no seq para"},
      {"a real beyond 32 bits counts as missing",
       R"({"tokon":"t","name":"n","pin":"p","seq":1,"vport":-3e10,"aport":3,"device_type":4})", "n",
       "p", 1, 0, 0, 0, 0, "Pravik2Setup decode  failed,no vport para"},
      {"a bad optional value is skipped, later ones still read",
       R"({"tokon":"t","name":"n","pin":"p","seq":1,"vport":2,"aport":3,"device_type":4,)"
       R"("vtran_type":"tcp","player_mode":2})",
       "n", "p", 1, 2, 4, 0, 2, nullptr},
  };
  for (const auto& c : cases) {
    TraceCapture trace;
    // A new message per case, so the zeros expected after a failure are defaults and not
    // leftovers.
    Pravik2Setup m;
    m.parse(c.json);
    // The type stays "setup" also for texts without a msg member and for the one whose last msg
    // says "hangup": decoding does not take it from the JSON.
    EXPECT_EQ(m.msgType, "setup") << c.label;
    EXPECT_EQ(m.name, c.name) << c.label;
    EXPECT_EQ(m.pin, c.pin) << c.label;
    EXPECT_EQ(m.seq, c.seq) << c.label;
    EXPECT_EQ(m.vport, c.vport) << c.label;
    EXPECT_EQ(m.device_type, c.device_type) << c.label;
    EXPECT_EQ(m.vtran_type, c.vtran_type) << c.label;
    EXPECT_EQ(m.player_mode, c.player_mode) << c.label;
    // The fields show where decoding stopped; a failed decode reports itself
    // in one line (its wording is checked in MissingNullOrUnconvertibleKeyStopsThere).
    EXPECT_EQ(trace.count("decode  failed"), c.failure != nullptr ? 1 : 0) << c.label;
  }
}

// A valid JSON text need not be an object. Arrays, numbers, strings, null and booleans must leave
// the fields at their defaults and must not throw out of parse().
TEST(Pravik2MsgDecode, NonObjectRootsAreMissingEveryKey) {
  for (const char* text : {"[1,2]", "7", "\"tokon\"", "null", "true"}) {
    TraceCapture trace;
    Pravik2Update m;
    m.parse(text);
    EXPECT_EQ(m.tokon, "") << text;
    EXPECT_EQ(m.ctrl, 0) << text;
    // One failure line, at the first key (its wording is checked in
    // MissingNullOrUnconvertibleKeyStopsThere); count() drains, so no line
    // of this text is left to reach the next one's capture.
    const int failures = trace.count("decode  failed");
    // For a null root the number of failure lines is left open and only the fields are checked.
    if (std::string(text) != "null") {
      EXPECT_EQ(failures, 1) << text;
    }
  }
}

// --- parse -------------------------------------------------------------------

TEST(Pravik2MsgParse, InvalidTextChangesNothingAndTracesNothing) {
  const std::string deep(3000, '[');  // beyond the reader's nesting limit
  // The texts fail in different ways: no input, an object cut short, a bare word, a missing comma
  // and nesting that is too deep.
  const std::string texts[] = {"", "{", "{\"tokon\":\"t\",", "tokon", "{\"seq\":1 \"x\"}", deep};
  for (const auto& text : texts) {
    TraceCapture trace;
    // Values other than the defaults, here session 5 and seq 6, make it visible if parse() resets
    // a field before it knows that the text is valid.
    Pravik2Hangup m("keep", 5, 6);
    m.parse(text.c_str());
    EXPECT_EQ(m.tokon, "keep");
    EXPECT_EQ(m.seq, 6);
    EXPECT_EQ(m.session, 5);
    // The class name begins the failure line, so a count of 0 shows that decode() was not reached.
    EXPECT_EQ(trace.count("Pravik2Hangup"), 0) << text.substr(0, 20);
  }
  // The reader is reused: a failure, even an exception inside it, leaves it
  // ready for the next text.
  Pravik2Hangup m;
  m.parse(R"({"tokon":"t","seq":1,"session":2})");
  EXPECT_EQ(m.session, 2);
}

// A text cut anywhere, even inside an escape sequence, must leave the message at its defaults
// rather than half filled.
TEST(Pravik2MsgParse, EveryTruncatedPrefixIsHandled) {
  std::string text;
  // The quote in the token is written as \" and so adds an escape that some of the prefixes cut in
  // two.
  Pravik2Update(std::string("tok\"en"), 3, 4, 2, 1).encode(text);
  // The encoded text has 74 bytes with its line feed, so len runs from 0 to 73. At 73 just the
  // line feed is missing and the object is complete; at 72 the closing brace is missing and
  // nothing may be decoded.
  for (size_t len = 0; len < text.size(); ++len) {
    Pravik2Update m;
    const std::string prefix = text.substr(0, len);
    m.parse(prefix.c_str());
    // Only the whole object (the line feed is white space) is valid JSON.
    const bool whole = len + 1 >= text.size();
    EXPECT_EQ(m.ctrl, whole ? 2 : 0) << prefix;
    EXPECT_EQ(m.tokon, whole ? "tok\"en" : "") << prefix;
  }
}

TEST(Pravik2MsgParse, EncodeThenParseRoundTrips) {
  Pravik2Setup a;
  // The length 3 is given so that the string keeps its NUL and the k after it; built from the
  // literal alone it would end at "t".
  a.tokon = std::string("t\0k", 3);
  // UTF-8 bytes and quotes have to survive the trip: the first must come back byte for byte, the
  // second need escaping.
  a.name = "caf\xc3\xa9 \"tv\"";
  a.pin = "0000";
  a.seq = -1;
  a.vport = 40000;
  a.aport = 40002;
  a.device_type = 6;
  a.vtran_type = 1;
  a.atran_type = 1;
  a.player_mode = 2;
  std::string text;
  a.encode(text);
  Pravik2Setup b;
  b.parse(text.c_str());
  EXPECT_EQ(b.tokon, a.tokon);
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.pin, a.pin);
  EXPECT_EQ(b.seq, a.seq);
  EXPECT_EQ(b.vport, a.vport);
  EXPECT_EQ(b.aport, a.aport);
  EXPECT_EQ(b.device_type, a.device_type);
  EXPECT_EQ(b.vtran_type, a.vtran_type);
  EXPECT_EQ(b.atran_type, a.atran_type);
  EXPECT_EQ(b.player_mode, a.player_mode);

  Pravik2SetupRsp r(-10, 1, 2, 3, -1);
  // The string still holds the setup text, so encode() has to replace its content. If it appended,
  // the parse below would meet the setup object first.
  r.encode(text);
  Pravik2SetupRsp r2;
  r2.parse(text.c_str());
  EXPECT_EQ(r2.error, -10);
  EXPECT_EQ(r2.vport, 1);
  EXPECT_EQ(r2.aport, 2);
  EXPECT_EQ(r2.seq, 3);
  EXPECT_EQ(r2.session, -1);
}

// --- success traces ------------------------------------------------------------

TEST(Pravik2MsgDecode, SuccessTracesNeverCarryThePassword) {
  // Made before the first parse, so the lines of both messages are caught.
  TraceCapture trace;
  Pravik2Login login;
  login.parse(R"({"msg":"login","user":"mavel","pass":"s3cr3t-pw","seq":1})");
  EXPECT_EQ(login.user, "mavel");
  // The message itself holds the password in full, since the login check needs it; just the trace
  // leaves it out.
  EXPECT_EQ(login.pass, "s3cr3t-pw");
  Pravik2LoginRsp rsp;
  rsp.parse(R"({"msg":"login_rsp","tokon":"secret-token-abcd","error":-1,"seq":0})");
  // The token shows by its last 4 characters only.
  EXPECT_TRUE(trace.waitFor("Pravik2LoginRsp::decode success,error:-1 tokon:***abcd "));
  EXPECT_TRUE(trace.waitFor("Pravik2Login::decode success,user:mavel"));
  // Draining first means that the search below covers every line written so far, not just the two
  // already waited for.
  ASSERT_TRUE(trace.drain());
  for (const auto& line : trace.lines()) {
    // Searching for the beginning of the password also catches a line that carries it cut short.
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
  }
}

// A copied login must own its user: changing one object must not show in the other, both after
// copy construction and after assignment.
TEST(Pravik2Msg, CopiedLoginKeepsItsOwnUserField) {
  Pravik2Login a;
  a.user = "one";
  Pravik2Login b(a);
  b.user = "two";
  EXPECT_EQ(a.user, "one");
  EXPECT_EQ(b.user, "two");
  EXPECT_TRUE(b.tokon.empty());  // the user is no token
  // Assigning over a message that already has a user must replace it, and the encoded text below
  // shows that the new value is the one written.
  a = b;
  EXPECT_EQ(a.user, "two");
  std::string out;
  a.encode(out);
  EXPECT_EQ(out, R"({"msg":"login","pass":"","seq":0,"user":"two"})"
                 "\n");
}

}  // namespace
}  // namespace cm
