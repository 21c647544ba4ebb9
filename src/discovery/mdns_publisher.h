// The multicast-DNS publisher base: a map of the services this receiver
// wants announced, and the operations a DNS-SD back end implements. The
// server starts the publisher with its network service and withdraws the
// receiver's two services when it stops.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cm {

// Identifiers of the receiver's own services.
constexpr const char* kPravik2ServiceId = "pravik2_receiver";
constexpr const char* kPellorServiceId = "pravik_receiver";

using TxtPairs = std::vector<std::pair<std::string, std::string>>;

class MdnsPublisher {
 public:
  // Results of doPublishService.
  static constexpr int kPublishOk = 0;
  static constexpr int kPublishRefused = 3;     // the DNS-SD service refused
  static constexpr int kPublishNotRunning = 4;  // the daemon is not running
  // Result of doForceReAnnounceService for an unknown identifier.
  static constexpr int kReAnnounceUnknown = 2;

  struct PublishInfo {
    std::string type;
    std::string name;
    uint16_t port = 0;
    TxtPairs txt;
  };

  MdnsPublisher();
  virtual ~MdnsPublisher();

  MdnsPublisher(const MdnsPublisher&) = delete;
  MdnsPublisher& operator=(const MdnsPublisher&) = delete;

  // The server's start: once per object, if the daemon runs, sets `started`
  // and runs doStart(). Later calls do nothing. Returns whether it started.
  bool start();
  bool started() const;

  // Adds a service to the map and, once started, registers it. false when the
  // identifier is already present or the back end refused (the entry is then
  // dropped again).
  bool publishService(const std::string& identifier, const std::string& type,
                      const std::string& name, uint16_t port, const TxtPairs& txt);
  // Makes the back end announce a published service again; false when the
  // identifier is unknown.
  bool forceReAnnounceService(const std::string& identifier);
  // false when the identifier is not in the map; otherwise erases it and,
  // once started, returns the back end's removal result.
  bool removeService(const std::string& identifier);
  // Identifiers currently in the map.
  std::vector<std::string> serviceIds() const;

  virtual int doPublishService(const std::string& identifier, const std::string& type,
                               const std::string& name, uint16_t port, const TxtPairs& txt) = 0;
  virtual int doForceReAnnounceService(const std::string& identifier) = 0;
  virtual bool doRemoveService(const std::string& identifier) = 0;
  virtual void doStop() = 0;
  virtual bool doStart() = 0;
  virtual bool isDaemonRunning();

 protected:
  // Set at construction and never cleared: doStart reports its message.
  bool constructed_ = false;

 private:
  mutable std::mutex servicesLock_;
  std::map<std::string, PublishInfo> services_;  // guarded by servicesLock_
  bool started_ = false;                         // guarded by servicesLock_
};

}  // namespace cm
