/*
 * Converts between the message classes and JSON text with JsonCpp. On the way out each encode
 * fills a JSON object, and writeCompact adds the type and writes it. On the way in
 * parsePravik2Json builds the object, and the decoders read it through a FieldReader inside
 * guarded(). Their reads are chained with &&, so the order of the chain decides which fields are
 * set when a key is missing. They return nothing: a caller sees a failed decode only by the trace
 * and the fields left untouched. Reader and writer are kept per thread, so threads need no lock
 * between them.
 */
#include "pravik2/pravik2_msg.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

#include "platform/trace_hook.h"
#include "pravik2/pravik2_trace_text.h"

namespace cm {

namespace {

// Reads the keys of one message in order and stops at the first required key
// that is missing, null or of a type that cannot be converted; that failure
// is traced once as "<class> decode  failed,no <name> para".
class FieldReader {
 public:
  // Keeps the reference and the pointer without copying, so both must outlive the reader; the
  // decoders make it a local beside their own root and a string literal.
  FieldReader(const Json::Value& root, const char* className)
      : root_(root), className_(className) {}

  // `traceName` is the key as the failure trace names it ("tokon" is
  // reported as "session" by most messages).
  bool text(const char* key, std::string& out, const char* traceName = nullptr) {
    const Json::Value* v = member(key);
    // Numbers and booleans are taken as text too: 12 becomes "12" and true becomes "true". Arrays
    // and objects fail like a missing key.
    if (v == nullptr || !(v->isString() || v->isNumeric() || v->isBool()))
      return fail(traceName ? traceName : key);
    out = v->asString();
    return true;
  }

  bool integer(const char* key, int32_t& out) {
    const Json::Value* v = member(key);
    // Accepts what JsonCpp can turn into an int: 3.7 is cut to 3 and true gives 1, while
    // 2147483648 is out of range and the string "5" is no number, so both fail.
    if (v == nullptr || !v->isConvertibleTo(Json::intValue)) return fail(key);
    out = v->asInt();
    return true;
  }

  // An optional integer: absent or null is skipped; a value that cannot be
  // converted is skipped as well, with a warning, and decoding goes on.
  void optionalInteger(const char* key, int32_t& out) {
    const Json::Value* v = member(key);
    if (v == nullptr) return;
    if (!v->isConvertibleTo(Json::intValue)) {
      // The field keeps the value it had, which is 0 in a fresh message.
      PLATFORM_TRACE(medialog::kTraceWarning, "%s decode, bad %s para ignored", className_, key);
      return;
    }
    out = v->asInt();
  }

 private:
  const Json::Value* member(const char* key) const {
    // JsonCpp's find() raises an error on an array, string or number, so such a root is treated as
    // one without keys.
    if (!root_.isObject()) return nullptr;
    const Json::Value* v = root_.find(key, key + std::strlen(key));
    // JsonCpp counts null as convertible to int; without this check a null would be read as 0
    // instead of being missing.
    if (v == nullptr || v->isNull()) return nullptr;
    return v;
  }

  // Returns false so that callers can return its result directly, which ends their && chain after
  // a single trace.
  bool fail(const char* name) {
    PLATFORM_TRACE(medialog::kTraceError, "%s decode  failed,no %s para", className_, name);
    return false;
  }

  const Json::Value& root_;
  const char* className_;
};

// Runs one decode body; the checks above keep JsonCpp's conversions from
// throwing, and this keeps any exception that still slips through inside
// the codec.
template <typename Body>
void guarded(const char* className, Body body) {
  // Fields stored before the exception keep their new values, since nothing is rolled back.
  try {
    body();
  } catch (const std::exception& e) {
    PLATFORM_TRACE(medialog::kTraceError, "%s decode  failed,%s", className, e.what());
  }
}

}  // namespace

bool parsePravik2Json(const char* begin, const char* end, Json::Value* root, std::string* errors) {
  try {
    // Building a reader costs more than parsing a short message: one per
    // thread, reused.
    thread_local std::unique_ptr<Json::CharReader> reader = [] {
      Json::CharReaderBuilder builder;
      builder["collectComments"] = false;
      return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    std::string messages;
    const bool ok = reader->parse(begin, end, root, &messages);
    // Written only on failure; after a successful parse the caller's string still holds whatever
    // it held before.
    if (!ok && errors != nullptr) *errors = messages;
    return ok;
  } catch (const std::exception& e) {
    // The reader throws for input nested deeper than its stack limit.
    if (errors != nullptr) *errors = e.what();
    return false;
  }
}

// Default for a message type without a decoder of its own: the JSON is ignored and the fields stay
// as they are.
void Pravik2Msg::decode(const Json::Value&) {}

void Pravik2Msg::parse(const char* text) {
  if (text == nullptr) return;
  Json::Value root;
  // The text ends at its first NUL. The call to decode is virtual, so the derived class reads its
  // own keys.
  if (parsePravik2Json(text, text + std::strlen(text), &root)) decode(root);
}

void Pravik2Msg::writeCompact(Json::Value& root, std::string& out) const {
  try {
    // Adds the type to the caller's object, which is why root is not const.
    root["msg"] = msgType;
    thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
      Json::StreamWriterBuilder builder;
      // The empty indentation is what makes JsonCpp leave out line breaks and the spaces around
      // colons.
      builder["indentation"] = "";
      return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream text;
    writer->write(root, &text);
    out = text.str();
    out += '\n';
  } catch (const std::exception& e) {
    PLATFORM_TRACE(medialog::kTraceError, "%s encode failed,%s", msgType.c_str(), e.what());
    // Drops partial output, so a failed encode leaves an empty string.
    out.clear();
  }
}

// --- login ---------------------------------------------------------------

void Pravik2Login::encode(std::string& out) {
  // The order of these assignments does not matter, as JsonCpp keeps object keys sorted: user "u",
  // pass "p" and seq 1 give {"msg":"login","pass":"p","seq":1,"user":"u"} and a line feed.
  Json::Value root(Json::objectValue);
  root["user"] = user;
  root["pass"] = pass;
  root["seq"] = seq;
  writeCompact(root, out);
}

void Pravik2Login::decode(const Json::Value& root) {
  guarded("Pravik2Login", [&] {
    FieldReader r(root, "Pravik2Login");
    // For {"user":"u","seq":7} the chain stops at the missing pass: user is set, but seq is not
    // read and stays 0 in a fresh message.
    if (r.text("user", user) && r.text("pass", pass) && r.integer("seq", seq))
      // The password never reaches the trace.
      PLATFORM_TRACE(medialog::kTraceDebug, "Pravik2Login::decode success,user:%s seq:%d",
                     user.c_str(), seq);
  });
}

// --- login_rsp -----------------------------------------------------------

void Pravik2LoginRsp::encode(std::string& out) {
  Json::Value root(Json::objectValue);
  root["tokon"] = tokon;
  root["seq"] = seq;
  root["error"] = error;
  writeCompact(root, out);
}

void Pravik2LoginRsp::decode(const Json::Value& root) {
  guarded("Pravik2LoginRsp", [&] {
    FieldReader r(root, "Pravik2LoginRsp");
    // Reads error before seq, so a reply without seq still delivers its error code.
    if (r.text("tokon", tokon, "session") && r.integer("error", error) && r.integer("seq", seq))
      PLATFORM_TRACE(medialog::kTraceDebug, "Pravik2LoginRsp::decode success,error:%d tokon:%s ",
                     error, shownToken(tokon).c_str());
  });
}

// --- setup ---------------------------------------------------------------

void Pravik2Setup::encode(std::string& out) {
  Json::Value root(Json::objectValue);
  root["tokon"] = tokon;
  root["name"] = name;
  root["pin"] = pin;
  root["seq"] = seq;
  root["vport"] = vport;
  root["aport"] = aport;
  root["device_type"] = device_type;
  root["vtran_type"] = vtran_type;
  root["atran_type"] = atran_type;
  root["player_mode"] = player_mode;
  writeCompact(root, out);
}

void Pravik2Setup::decode(const Json::Value& root) {
  guarded("Pravik2Setup", [&] {
    FieldReader r(root, "Pravik2Setup");
    if (!(r.text("tokon", tokon, "session") && r.text("name", name) && r.text("pin", pin) &&
          r.integer("seq", seq) && r.integer("vport", vport) && r.integer("aport", aport) &&
          r.integer("device_type", device_type)))
      return;
    // Reached only once all required keys are in. Each optional key stands alone: a bad vtran_type
    // does not keep atran_type from being read.
    r.optionalInteger("vtran_type", vtran_type);
    r.optionalInteger("atran_type", atran_type);
    r.optionalInteger("player_mode", player_mode);
  });
}

// --- setup_rsp -----------------------------------------------------------

void Pravik2SetupRsp::encode(std::string& out) {
  Json::Value root(Json::objectValue);
  root["tokon"] = tokon;
  root["error"] = error;
  root["seq"] = seq;
  // Written even when empty, because the decoder requires the key; an empty string counts as
  // present.
  root["ip"] = ip;
  root["vport"] = vport;
  root["aport"] = aport;
  root["session"] = session;
  writeCompact(root, out);
}

// The chain reads ip early and error and session last, so a reply without ip leaves seq, both
// ports, error and session unchanged.
void Pravik2SetupRsp::decode(const Json::Value& root) {
  guarded("Pravik2SetupRsp", [&] {
    FieldReader r(root, "Pravik2SetupRsp");
    (void)(r.text("tokon", tokon, "session") && r.text("ip", ip) && r.integer("seq", seq) &&
           r.integer("vport", vport) && r.integer("aport", aport) && r.integer("error", error) &&
           r.integer("session", session));
  });
}

// --- hangup --------------------------------------------------------------

void Pravik2Hangup::encode(std::string& out) {
  Json::Value root(Json::objectValue);
  root["tokon"] = tokon;
  root["seq"] = seq;
  root["session"] = session;
  writeCompact(root, out);
}

// Passes no trace name, so a missing token is reported here as "tokon" and not as "session".
void Pravik2Hangup::decode(const Json::Value& root) {
  guarded("Pravik2Hangup", [&] {
    FieldReader r(root, "Pravik2Hangup");
    (void)(r.text("tokon", tokon) && r.integer("seq", seq) && r.integer("session", session));
  });
}

// --- hangup_rsp ----------------------------------------------------------

void Pravik2HangupRsp::encode(std::string& out) {
  Json::Value root(Json::objectValue);
  root["tokon"] = tokon;
  root["seq"] = seq;
  root["session"] = session;
  root["error"] = error;
  writeCompact(root, out);
}

// The error code is read last and is set only when the token, seq and session were all readable.
void Pravik2HangupRsp::decode(const Json::Value& root) {
  guarded("Pravik2HangupRsp", [&] {
    FieldReader r(root, "Pravik2HangupRsp");
    (void)(r.text("tokon", tokon, "session") && r.integer("seq", seq) &&
           r.integer("session", session) && r.integer("error", error));
  });
}

// --- update --------------------------------------------------------------

void Pravik2Update::encode(std::string& out) {
  Json::Value root(Json::objectValue);
  root["tokon"] = tokon;
  root["seq"] = seq;
  root["session"] = session;
  root["ctrl"] = ctrl;
  root["value"] = value;
  writeCompact(root, out);
}

// With ctrl 2 but no value, ctrl is already 2 when the chain stops and value stays 0 in a fresh
// message.
void Pravik2Update::decode(const Json::Value& root) {
  guarded("Pravik2Update", [&] {
    FieldReader r(root, "Pravik2Update");
    (void)(r.text("tokon", tokon, "session") && r.integer("seq", seq) &&
           r.integer("session", session) && r.integer("ctrl", ctrl) && r.integer("value", value));
  });
}

// --- notify --------------------------------------------------------------

void Pravik2Notify::encode(std::string& out) {
  Json::Value root(Json::objectValue);
  root["tokon"] = tokon;
  root["seq"] = seq;
  root["session"] = session;
  root["status"] = status;
  writeCompact(root, out);
}

// A status of 3000000000 does not fit 32 bits: it is traced as missing, and the status field keeps
// its earlier value.
void Pravik2Notify::decode(const Json::Value& root) {
  guarded("Pravik2Notify", [&] {
    FieldReader r(root, "Pravik2Notify");
    (void)(r.text("tokon", tokon, "session") && r.integer("seq", seq) &&
           r.integer("session", session) && r.integer("status", status));
  });
}

}  // namespace cm
