#include "sender/pravik2_client_codec.h"

#include <json/json.h>

#include <climits>
#include <memory>

#include "pravik2/pravik2_msg.h"

namespace sender {
namespace {

// Field readers that refuse values of the wrong JSON type instead of
// throwing: a string field takes a string, an integer field a number that
// fits 32 bits.
bool readString(const Json::Value& root, const char* key, std::string* out) {
  // The const lookup yields a null value for a missing key and adds nothing to root, so absent and
  // wrongly typed keys fail the same test.
  const Json::Value& v = root[key];
  if (!v.isString()) return false;
  *out = v.asString();
  return true;
}

bool readInt(const Json::Value& root, const char* key, int* out) {
  const Json::Value& v = root[key];
  if (v.isInt()) {
    *out = v.asInt();
    return true;
  }
  if (v.isDouble()) {
    double d = v.asDouble();
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined. A value of 2.7 becomes 2, while 3000000000 is refused.
    if (d >= INT_MIN && d <= INT_MAX) {
      *out = static_cast<int>(d);
      return true;
    }
  }
  return false;
}

}  // namespace

// The sender's messages are written by the protocol's own message codec, so
// both ends share one vocabulary and one compact form.
std::string encodeLogin(const std::string& user, const std::string& pass, int seq) {
  cm::Pravik2Login m;
  m.user = user;
  m.pass = pass;
  m.seq = seq;
  std::string out;
  m.encode(out);
  return out;
}

std::string encodeSetup(const Pravik2SetupRequest& s) {
  // Fields are copied one by one, so a new member of Pravik2SetupRequest reaches the receiver only
  // if it is also copied here.
  cm::Pravik2Setup m;
  m.tokon = s.tokon;
  m.name = s.name;
  m.pin = s.pin;
  m.seq = s.seq;
  m.vport = s.vport;
  m.aport = s.aport;
  m.device_type = s.deviceType;
  m.vtran_type = s.vtranType;
  m.atran_type = s.atranType;
  m.player_mode = s.playerMode;
  std::string out;
  m.encode(out);
  return out;
}

std::string encodeUpdate(const std::string& tokon, int seq, int session, int ctrl, int value) {
  // The constructor takes session before seq, the reverse of this function's parameters. Both are
  // int, so the compiler would not notice a swap.
  cm::Pravik2Update m(tokon, session, seq, ctrl, value);
  std::string out;
  m.encode(out);
  return out;
}

std::string encodeHangup(const std::string& tokon, int seq, int session) {
  // Here too session goes before seq.
  cm::Pravik2Hangup m(tokon, session, seq);
  std::string out;
  m.encode(out);
  return out;
}

bool decodeReceiverMessage(const std::string& text, Pravik2Message* out, std::string* failure) {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value root;
  std::string errs;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errs)) {
    *failure = "not JSON: " + errs;
    return false;
  }
  // isObject() has to come first: JsonCpp reports an error when an array or a number is looked up
  // by a string key.
  if (!root.isObject() || !root["msg"].isString()) {
    *failure = "no \"msg\" member";
    return false;
  }
  *out = Pravik2Message();
  out->msg = root["msg"].asString();
  const std::string& m = out->msg;
  // Each && chain stops at the first bad key, and the fields after it keep their defaults. If a
  // "setup_rsp" carries vport as a string, tokon, ip and seq are filled, vport, aport, error and
  // session stay 0, and ok is false.
  bool ok = true;
  if (m == "login_rsp") {
    ok = readString(root, "tokon", &out->tokon) && readInt(root, "error", &out->error) &&
         readInt(root, "seq", &out->seq);
  } else if (m == "setup_rsp") {
    ok = readString(root, "tokon", &out->tokon) && readString(root, "ip", &out->ip) &&
         readInt(root, "seq", &out->seq) && readInt(root, "vport", &out->vport) &&
         readInt(root, "aport", &out->aport) && readInt(root, "error", &out->error) &&
         readInt(root, "session", &out->session);
  } else if (m == "hangup") {
    ok = readString(root, "tokon", &out->tokon) && readInt(root, "seq", &out->seq) &&
         readInt(root, "session", &out->session);
  } else if (m == "hangup_rsp") {
    ok = readString(root, "tokon", &out->tokon) && readInt(root, "seq", &out->seq) &&
         readInt(root, "session", &out->session) && readInt(root, "error", &out->error);
  } else if (m == "update") {
    ok = readString(root, "tokon", &out->tokon) && readInt(root, "seq", &out->seq) &&
         readInt(root, "session", &out->session) && readInt(root, "ctrl", &out->ctrl) &&
         readInt(root, "value", &out->value);
  } else if (m == "notify") {
    ok = readString(root, "tokon", &out->tokon) && readInt(root, "seq", &out->seq) &&
         readInt(root, "session", &out->session) && readInt(root, "status", &out->status);
  } else {
    // An unknown type still returns true with msg filled in, so the caller receives it and can see
    // its name.
    ok = false;
  }
  out->complete = ok;
  return true;
}

const char* pravik2ErrorText(int code) {
  switch (code) {
    case 0: return "accepted";
    case -1: return "the user name was not accepted";
    case -8: return "the login token does not match, or no such session";
    case -10: return "the auth code (pin) does not match";
    // The receiver answers every failed set-up with -14, the one refused
    // because four casts run too.
    case -14:
      return "the receiver is busy (it serves four casts at most) or could not set the call "
             "up";
    case -15:
      return "the receiver is busy: it serves four casts at most, or holds as many logged-in "
             "senders as it may";
    default: return "unknown error";
  }
}

}  // namespace sender
