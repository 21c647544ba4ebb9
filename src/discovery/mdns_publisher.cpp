#include "discovery/mdns_publisher.h"

namespace cm {

MdnsPublisher::MdnsPublisher() : constructed_(true) {}

MdnsPublisher::~MdnsPublisher() = default;

bool MdnsPublisher::isDaemonRunning() { return true; }

bool MdnsPublisher::start() {
  {
    std::lock_guard<std::mutex> lock(servicesLock_);
    if (started_ || !isDaemonRunning()) return false;
    started_ = true;
  }
  doStart();
  return true;
}

bool MdnsPublisher::started() const {
  std::lock_guard<std::mutex> lock(servicesLock_);
  return started_;
}

bool MdnsPublisher::publishService(const std::string& identifier, const std::string& type,
                                   const std::string& name, uint16_t port, const TxtPairs& txt) {
  std::lock_guard<std::mutex> lock(servicesLock_);
  if (services_.count(identifier) != 0) return false;
  services_[identifier] = PublishInfo{type, name, port, txt};
  if (!started_) return true;
  if (doPublishService(identifier, type, name, port, txt) == kPublishOk) return true;
  services_.erase(identifier);
  return false;
}

bool MdnsPublisher::forceReAnnounceService(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(servicesLock_);
  if (services_.count(identifier) == 0) return false;
  if (!started_) return true;
  return doForceReAnnounceService(identifier) == 0;
}

bool MdnsPublisher::removeService(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(servicesLock_);
  auto it = services_.find(identifier);
  if (it == services_.end()) return false;
  services_.erase(it);
  if (!started_) return true;
  return doRemoveService(identifier);
}

std::vector<std::string> MdnsPublisher::serviceIds() const {
  std::lock_guard<std::mutex> lock(servicesLock_);
  std::vector<std::string> ids;
  for (const auto& s : services_) ids.push_back(s.first);
  return ids;
}

}  // namespace cm
