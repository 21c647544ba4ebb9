// The multicast-DNS publisher over the DNS-SD programming interface (Avahi's
// compatibility library on Linux). One per server run; it needs no running
// daemon: without one, registrations are refused and traced, and the
// receiver carries on.
#pragma once

#include <dns_sd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "discovery/mdns_publisher.h"

namespace cm {

// The DNS-SD calls that reach the daemon, behind an interface so tests can
// watch registrations without touching the network. TXT record building is
// local to the library and is not part of it.
class DnsSdApi {
 public:
  virtual ~DnsSdApi() = default;
  // DNSServiceRegister with flags 0, all interfaces, default domain and host.
  // portNetworkOrder is in network byte order.
  virtual DNSServiceErrorType registerService(DNSServiceRef* ref, const char* name,
                                              const char* regType, uint16_t portNetworkOrder,
                                              uint16_t txtLen, const void* txtRecord,
                                              DNSServiceRegisterReply callback, void* context) = 0;
  // DNSServiceUpdateRecord of the primary TXT record, flags 0, TTL 0.
  virtual DNSServiceErrorType updateTxtRecord(DNSServiceRef ref, uint16_t txtLen,
                                              const void* txtRecord) = 0;
  virtual void deallocate(DNSServiceRef ref) = 0;
};

// The real library.
DnsSdApi& systemDnsSdApi();

class DnsSdPublisher : public MdnsPublisher {
 public:
  // On the given api (not owned, must outlive this): the server's the real
  // library, tests a fake.
  explicit DnsSdPublisher(DnsSdApi* api = &systemDnsSdApi());
  ~DnsSdPublisher() override;

  int doPublishService(const std::string& identifier, const std::string& type,
                       const std::string& name, uint16_t port, const TxtPairs& txt) override;
  int doForceReAnnounceService(const std::string& identifier) override;
  bool doRemoveService(const std::string& identifier) override;
  void doStop() override;
  bool doStart() override;

  bool notRunning() const { return notRunning_; }
  bool hasRegistration(const std::string& identifier) const;

  // The registration callback handed to DNSServiceRegister; traces the outcome.
  static void DNSSD_API registerCallback(DNSServiceRef ref, DNSServiceFlags flags,
                                         DNSServiceErrorType error, const char* name,
                                         const char* regType, const char* domain, void* context);

  // The TXT entry whose value alternates on each forced re-announcement.
  static constexpr const char* kDummyKey = "qorixdummy";

 private:
  // One registered service: its DNS-SD reference (released with it), its
  // TXT record (built in the library's own buffer) and the number of forced
  // re-announcements so far.
  struct Registration {
    explicit Registration(DnsSdApi* api);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    DnsSdApi* api;
    DNSServiceRef ref = nullptr;
    TXTRecordRef txt;
    uint32_t updates = 0;
  };

  DnsSdApi* api_;
  mutable std::mutex registrationsLock_;
  // Held through unique_ptr: a TXTRecordRef must not move once built upon.
  std::map<std::string, std::unique_ptr<Registration>> registrations_;
  DNSServiceRef lastRef_ = nullptr;
  bool notRunning_ = false;
};

}  // namespace cm
