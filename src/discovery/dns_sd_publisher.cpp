#include "discovery/dns_sd_publisher.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "trace/trace.h"

namespace cm {

namespace {

class SystemDnsSdApi : public DnsSdApi {
 public:
  DNSServiceErrorType registerService(DNSServiceRef* ref, const char* name, const char* regType,
                                      uint16_t portNetworkOrder, uint16_t txtLen,
                                      const void* txtRecord, DNSServiceRegisterReply callback,
                                      void* context) override {
    return DNSServiceRegister(ref, 0, 0, name, regType, nullptr, nullptr, portNetworkOrder, txtLen,
                              txtRecord, callback, context);
  }
  DNSServiceErrorType updateTxtRecord(DNSServiceRef ref, uint16_t txtLen,
                                      const void* txtRecord) override {
    return DNSServiceUpdateRecord(ref, nullptr, 0, txtLen, txtRecord, 0);
  }
  void deallocate(DNSServiceRef ref) override { DNSServiceRefDeallocate(ref); }
};

constexpr const char* kEvenDummy = "evendummy";
constexpr const char* kOddDummy = "odddummy";
// A TXT entry "key=value" carries its length in one byte.
constexpr std::size_t kMaxTxtEntry = 255;

// The compatibility layer prints a warning to stderr on its first call unless
// this is set; the receiver must start quietly. An explicit setting wins.
void muteCompatWarning() { setenv("AVAHI_COMPAT_NOWARN", "1", 0); }

}  // namespace

DnsSdApi& systemDnsSdApi() {
  static SystemDnsSdApi* api = new SystemDnsSdApi();  // never destroyed
  return *api;
}

DnsSdPublisher::Registration::Registration(DnsSdApi* a) : api(a) {
  TXTRecordCreate(&txt, 0, nullptr);
}

DnsSdPublisher::Registration::~Registration() {
  if (ref != nullptr) api->deallocate(ref);
  TXTRecordDeallocate(&txt);
}

DnsSdPublisher::DnsSdPublisher(DnsSdApi* api) : api_(api) { muteCompatWarning(); }

DnsSdPublisher::~DnsSdPublisher() {
  CM_TRACE(medialog::kTraceDebug, "[   mDNS] ~CZeroconfMDNS() Going down! cleaning up...");
  std::lock_guard<std::mutex> lock(registrationsLock_);
  registrations_.clear();
}

int DnsSdPublisher::doPublishService(const std::string& identifier, const std::string& type,
                                     const std::string& name, uint16_t port, const TxtPairs& txt) {
  if (notRunning_) {
    doStart();
    if (notRunning_) {
      CM_TRACE(medialog::kTraceError,
               "[   mDNS] doPublishService failed identifier: %s type: %s name:%s port:%i",
               identifier.c_str(), type.c_str(), name.c_str(), static_cast<int>(port));
      return kPublishNotRunning;
    }
  }
  std::lock_guard<std::mutex> lock(registrationsLock_);
  if (registrations_.count(identifier) != 0) {
    // Registering again would announce a second instance and leak this one.
    CM_TRACE(medialog::kTraceWarning, "[   mDNS] doPublishService %s already registered",
             identifier.c_str());
    return kPublishOk;
  }
  auto reg = std::make_unique<Registration>(api_);
  CM_TRACE(medialog::kTraceDebug,
           "[   mDNS] doPublishService identifier: %s type: %s name:%s port:%i", identifier.c_str(),
           type.c_str(), name.c_str(), static_cast<int>(port));
  for (const auto& pair : txt) {
    CM_TRACE(medialog::kTraceDebug, "[   mDNS]: key:%s, value:%s", pair.first.c_str(),
             pair.second.c_str());
    if (pair.first.size() + 1 + pair.second.size() > kMaxTxtEntry) {
      CM_TRACE(medialog::kTraceWarning, "[   mDNS]: entry of key %s too long (%d), skipped",
               pair.first.c_str(), static_cast<int>(pair.second.size()));
      continue;
    }
    DNSServiceErrorType err =
        TXTRecordSetValue(&reg->txt, pair.first.c_str(), static_cast<uint8_t>(pair.second.size()),
                          pair.second.data());
    if (err != kDNSServiceErr_NoError)
      CM_TRACE(medialog::kTraceWarning, "[   mDNS]: key %s refused (error = %d)",
               pair.first.c_str(), static_cast<int>(err));
  }
  DNSServiceRef ref = nullptr;
  DNSServiceErrorType err = api_->registerService(
      &ref, name.c_str(), type.c_str(), htons(port), TXTRecordGetLength(&reg->txt),
      TXTRecordGetBytesPtr(&reg->txt), &DnsSdPublisher::registerCallback, this);
  lastRef_ = ref;
  if (err != kDNSServiceErr_NoError) {
    if (ref != nullptr) api_->deallocate(ref);
    lastRef_ = nullptr;
    CM_TRACE(medialog::kTraceDebug, "[   mDNS]: DNSServiceRegister returned (error = %d)",
             static_cast<int>(err));
    return kPublishRefused;  // reg's destructor frees the TXT record
  }
  reg->ref = ref;
  registrations_[identifier] = std::move(reg);
  return kPublishOk;
}

int DnsSdPublisher::doForceReAnnounceService(const std::string& identifier) {
  if (notRunning_) {
    doStart();
    return 0;
  }
  CM_TRACE(medialog::kTraceDebug, "[   mDNS] doForceReAnnounceService named: %s",
           identifier.c_str());
  std::lock_guard<std::mutex> lock(registrationsLock_);
  auto it = registrations_.find(identifier);
  if (it == registrations_.end()) return kReAnnounceUnknown;
  Registration& reg = *it->second;
  // A changed TXT record makes the daemon announce the service again.
  const char* dummy = (reg.updates % 2 == 0) ? kEvenDummy : kOddDummy;
  ++reg.updates;
  TXTRecordSetValue(&reg.txt, kDummyKey, static_cast<uint8_t>(std::strlen(dummy)), dummy);
  api_->updateTxtRecord(reg.ref, TXTRecordGetLength(&reg.txt), TXTRecordGetBytesPtr(&reg.txt));
  return 0;
}

bool DnsSdPublisher::doRemoveService(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(registrationsLock_);
  auto it = registrations_.find(identifier);
  if (it == registrations_.end()) return false;
  registrations_.erase(it);  // releases the service reference and TXT record
  CM_TRACE(medialog::kTraceDebug, "[   mDNS]: Removed service %s", identifier.c_str());
  return true;
}

void DnsSdPublisher::doStop() { notRunning_ = true; }

bool DnsSdPublisher::doStart() {
  notRunning_ = false;
  if (constructed_) CM_TRACE(medialog::kTraceError, "[   mDNS] start MDNS daemon err:%d", 0);
  return true;
}

bool DnsSdPublisher::hasRegistration(const std::string& identifier) const {
  std::lock_guard<std::mutex> lock(registrationsLock_);
  return registrations_.count(identifier) != 0;
}

void DNSSD_API DnsSdPublisher::registerCallback(DNSServiceRef, DNSServiceFlags flags,
                                                DNSServiceErrorType error, const char* name,
                                                const char* regType, const char* domain,
                                                void* context) {
  if (context == nullptr) return;
  if (name == nullptr) name = "";
  if (regType == nullptr) regType = "";
  if (domain == nullptr) domain = "";
  if (error == kDNSServiceErr_NoError) {
    if (flags & kDNSServiceFlagsAdd)
      CM_TRACE(medialog::kTraceDebug, "[   mDNS]: %s.%s%s now registered and active", name, regType,
               domain);
    else
      CM_TRACE(medialog::kTraceDebug, "[   mDNS]: %s.%s%s registration removed", name, regType,
               domain);
  } else if (error == kDNSServiceErr_NameConflict) {
    CM_TRACE(medialog::kTraceDebug, "[   mDNS]: %s.%s%s Name in use, please choose another", name,
             regType, domain);
  } else {
    CM_TRACE(medialog::kTraceDebug, "[   mDNS]: %s.%s%s error code %d", name, regType, domain,
             static_cast<int>(error));
  }
}

}  // namespace cm
