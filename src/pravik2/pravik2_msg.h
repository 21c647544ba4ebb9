// The Pravik2 control messages. Each message is one JSON object whose member
// "msg" names its type; each class holds one field per JSON key.
//
//   encode(out)   compact JSON: keys in ascending byte order, no white
//                 space, one trailing line feed (the framing adds the NUL)
//   decode(root)  reads the keys in a fixed order; a required key that is
//                 missing, null or not convertible to its field's type stops
//                 decoding there with one ERROR trace (fields read before it
//                 keep their new values, later ones stay as they were);
//                 unknown members, including "msg", are ignored
//   parse(text)   JSON text -> decode; invalid text changes nothing
//
// Strings are byte strings; integers are signed 32-bit. No exception leaves
// any of these operations.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace cm {

// Parses one JSON text (comments are not collected). Returns false on
// invalid JSON and, when `errors` is given, stores the reader's formatted
// error messages there. Never throws.
bool parsePravik2Json(const char* begin, const char* end, Json::Value* root,
                      std::string* errors = nullptr);

class Pravik2Msg {
 public:
  virtual void encode(std::string& out) = 0;
  virtual void decode(const Json::Value& root);
  virtual void parse(const char* text);

  std::string msgType;  // written under "msg"
  // "tokon": the session token (empty in the login, which carries "user").
  std::string tokon;

 protected:
  explicit Pravik2Msg(const char* type) : msgType(type) {}
  Pravik2Msg(const Pravik2Msg&) = default;
  Pravik2Msg& operator=(const Pravik2Msg&) = default;
  // Messages are values destroyed through their own type.
  ~Pravik2Msg() = default;

  // Writes `root` (plus "msg") in the compact form into `out`.
  void writeCompact(Json::Value& root, std::string& out) const;
};

class Pravik2Login : public Pravik2Msg {
 public:
  Pravik2Login() : Pravik2Msg("login") {}
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  std::string user;
  std::string pass;
  int32_t seq = 0;
};

class Pravik2LoginRsp : public Pravik2Msg {
 public:
  Pravik2LoginRsp() : Pravik2Msg("login_rsp") {}
  explicit Pravik2LoginRsp(const std::string& token) : Pravik2Msg("login_rsp") { tokon = token; }
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  int32_t seq = 0;
  int32_t error = 0;
};

class Pravik2Setup : public Pravik2Msg {
 public:
  Pravik2Setup() : Pravik2Msg("setup") {}
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  std::string name;
  std::string pin;
  int32_t seq = 0;
  int32_t vport = 0;
  int32_t aport = 0;
  int32_t device_type = 0;
  int32_t vtran_type = 0;
  int32_t atran_type = 0;
  int32_t player_mode = 0;
};

class Pravik2SetupRsp : public Pravik2Msg {
 public:
  Pravik2SetupRsp() : Pravik2Msg("setup_rsp") {}
  // "tokon" and "ip" stay empty.
  Pravik2SetupRsp(int32_t error_, int32_t vport_, int32_t aport_, int32_t seq_, int32_t session_)
      : Pravik2Msg("setup_rsp"),
        error(error_),
        seq(seq_),
        vport(vport_),
        aport(aport_),
        session(session_) {}
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  int32_t error = 0;
  int32_t seq = 0;
  std::string ip;
  int32_t vport = 0;
  int32_t aport = 0;
  int32_t session = 0;
};

class Pravik2Hangup : public Pravik2Msg {
 public:
  Pravik2Hangup() : Pravik2Msg("hangup") {}
  Pravik2Hangup(const std::string& token, int32_t session_, int32_t seq_)
      : Pravik2Msg("hangup"), seq(seq_), session(session_) {
    tokon = token;
  }
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  int32_t seq = 0;
  int32_t session = 0;
};

class Pravik2HangupRsp : public Pravik2Msg {
 public:
  Pravik2HangupRsp() : Pravik2Msg("hangup_rsp") {}
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  int32_t seq = 0;
  int32_t session = 0;
  int32_t error = 0;
};

class Pravik2Update : public Pravik2Msg {
 public:
  Pravik2Update() : Pravik2Msg("update") {}
  Pravik2Update(const std::string& token, int32_t session_, int32_t seq_, int32_t ctrl_,
                int32_t value_)
      : Pravik2Msg("update"), seq(seq_), session(session_), ctrl(ctrl_), value(value_) {
    tokon = token;
  }
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  int32_t seq = 0;
  int32_t session = 0;
  int32_t ctrl = 0;
  int32_t value = 0;
};

class Pravik2Notify : public Pravik2Msg {
 public:
  Pravik2Notify() : Pravik2Msg("notify") {}
  Pravik2Notify(const std::string& token, int32_t session_, int32_t seq_, int32_t status_)
      : Pravik2Msg("notify"), seq(seq_), session(session_), status(status_) {
    tokon = token;
  }
  void encode(std::string& out) override;
  void decode(const Json::Value& root) override;

  int32_t seq = 0;
  int32_t session = 0;
  int32_t status = 0;
};

}  // namespace cm
