#include "discovery/dns_sd_publisher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/trace_capture.h"

namespace cm {
namespace {

using Bytes = std::vector<uint8_t>;

// Records what would reach the daemon; hands out distinct fake references.
class FakeDnsSd : public DnsSdApi {
 public:
  struct Registered {
    std::string name, type;
    uint16_t port;
    Bytes txt;
  };

  DNSServiceErrorType registerService(DNSServiceRef* ref, const char* name, const char* regType,
                                      uint16_t portNetworkOrder, uint16_t txtLen, const void* txt,
                                      DNSServiceRegisterReply callback, void* context) override {
    const uint8_t* t = static_cast<const uint8_t*>(txt);
    registered.push_back({name, regType, ntohs(portNetworkOrder), Bytes(t, t + txtLen)});
    EXPECT_NE(callback, nullptr);
    EXPECT_NE(context, nullptr);
    if (giveRefOnError || result == kDNSServiceErr_NoError) *ref = nextRef();
    return result;
  }
  DNSServiceErrorType updateTxtRecord(DNSServiceRef ref, uint16_t txtLen,
                                      const void* txt) override {
    const uint8_t* t = static_cast<const uint8_t*>(txt);
    updates.push_back(Bytes(t, t + txtLen));
    updatedRefs.push_back(ref);
    return kDNSServiceErr_NoError;
  }
  void deallocate(DNSServiceRef ref) override { released.push_back(ref); }

  DNSServiceRef nextRef() { return reinterpret_cast<DNSServiceRef>(&refTokens[issued++ % 16]); }

  DNSServiceErrorType result = kDNSServiceErr_NoError;
  bool giveRefOnError = false;
  std::vector<Registered> registered;
  std::vector<Bytes> updates;
  std::vector<DNSServiceRef> updatedRefs;
  std::vector<DNSServiceRef> released;
  char refTokens[16] = {};
  int issued = 0;
};

std::string txtValue(const Bytes& txt, const char* key) {
  uint8_t len = 0;
  const void* v = TXTRecordGetValuePtr(static_cast<uint16_t>(txt.size()), txt.data(), key, &len);
  if (v == nullptr) return "<absent>";
  return std::string(static_cast<const char*>(v), len);
}

class DnsSdPublisherTest : public testing::Test {
 protected:
  FakeDnsSd fake_;
};

TEST_F(DnsSdPublisherTest, StartTracesOnceAndStopTracesNothing) {
  testing_support::TraceCapture trace;
  DnsSdPublisher publisher(&fake_);
  EXPECT_FALSE(publisher.started());
  EXPECT_TRUE(publisher.start());
  EXPECT_FALSE(publisher.start());
  EXPECT_TRUE(publisher.started());
  EXPECT_TRUE(trace.waitFor("[   mDNS] start MDNS daemon err:0"));

  // The server's stop: neither service was ever published.
  EXPECT_FALSE(publisher.removeService(kPravik2ServiceId));
  EXPECT_FALSE(publisher.removeService(kPellorServiceId));
  EXPECT_TRUE(fake_.released.empty());
  EXPECT_TRUE(fake_.registered.empty());
  EXPECT_EQ(trace.count("[   mDNS] start MDNS daemon err:0"), 1);
  EXPECT_EQ(trace.count("[   mDNS]"), 1);
}

// The server's publisher (one per run, on the real library) runs doStart
// at its first start only.
TEST_F(DnsSdPublisherTest, PublisherOfARunStartsOnce) {
  DnsSdPublisher publisher;
  DnsSdPublisher* p = &publisher;
  const bool first = p->start();
  EXPECT_FALSE(p->start());
  EXPECT_FALSE(p->start());
  EXPECT_TRUE(p->started());
  // A first start that ran leaves the publisher running.
  if (first) {
    EXPECT_FALSE(p->notRunning());
  }
  EXPECT_FALSE(p->removeService(kPravik2ServiceId));
  EXPECT_FALSE(p->removeService(kPellorServiceId));
}

TEST_F(DnsSdPublisherTest, PublishBuildsTxtRecordAndRegisters) {
  DnsSdPublisher publisher(&fake_);
  publisher.start();
  // "key=value" must fit in 255 bytes: "max=" plus 251 does, "long=" plus 251 not.
  const TxtPairs txt = {{"ver", "2.0.3"},
                        {"empty", ""},
                        {"long", std::string(251, 'x')},
                        {"max", std::string(251, 'm')},
                        {"big", std::string(300, 'b')}};
  ASSERT_TRUE(publisher.publishService("id", "_pravik._tcp", "Living room", 8190, txt));
  ASSERT_EQ(fake_.registered.size(), 1u);
  const auto& r = fake_.registered[0];
  EXPECT_EQ(r.name, "Living room");
  EXPECT_EQ(r.type, "_pravik._tcp");
  EXPECT_EQ(r.port, 8190);
  EXPECT_EQ(txtValue(r.txt, "ver"), "2.0.3");
  EXPECT_EQ(txtValue(r.txt, "empty"), "");
  EXPECT_EQ(txtValue(r.txt, "max"), std::string(251, 'm'));
  // Entries that cannot be encoded are left out, never cut or wrapped.
  EXPECT_EQ(txtValue(r.txt, "long"), "<absent>");
  EXPECT_EQ(txtValue(r.txt, "big"), "<absent>");
  EXPECT_TRUE(publisher.hasRegistration("id"));

  // Publishing the same identifier again neither re-registers nor leaks.
  EXPECT_FALSE(publisher.publishService("id", "_pravik._tcp", "Other", 1, {}));
  EXPECT_EQ(publisher.doPublishService("id", "_pravik._tcp", "Other", 1, {}),
            MdnsPublisher::kPublishOk);
  EXPECT_EQ(fake_.registered.size(), 1u);

  EXPECT_TRUE(publisher.removeService("id"));
  ASSERT_EQ(fake_.released.size(), 1u);
  EXPECT_FALSE(publisher.hasRegistration("id"));
  EXPECT_FALSE(publisher.removeService("id"));
  EXPECT_EQ(fake_.released.size(), 1u);
}

TEST_F(DnsSdPublisherTest, ReAnnounceAlternatesEvenAndOddDummy) {
  DnsSdPublisher publisher(&fake_);
  publisher.start();
  ASSERT_TRUE(publisher.publishService("id", "_t._tcp", "n", 1, {{"k", "v"}}));
  const char* want[] = {"evendummy", "odddummy", "evendummy", "odddummy"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(publisher.forceReAnnounceService("id"));
  ASSERT_EQ(fake_.updates.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(txtValue(fake_.updates[i], "qorixdummy"), want[i]);
    EXPECT_EQ(txtValue(fake_.updates[i], "k"), "v");
    EXPECT_EQ(fake_.updatedRefs[i], fake_.updatedRefs[0]);
  }
  EXPECT_EQ(publisher.doForceReAnnounceService("other"), MdnsPublisher::kReAnnounceUnknown);
  EXPECT_FALSE(publisher.forceReAnnounceService("other"));
  EXPECT_EQ(fake_.updates.size(), 4u);
}

TEST_F(DnsSdPublisherTest, RefusedRegistrationLeavesNothingBehind) {
  const struct {
    const char* name;
    bool giveRef;
  } cases[] = {{"no reference", false}, {"reference returned", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDnsSd fake;
    fake.result = kDNSServiceErr_Unknown;
    fake.giveRefOnError = c.giveRef;
    DnsSdPublisher publisher(&fake);
    publisher.start();
    EXPECT_EQ(publisher.doPublishService("id", "_t._tcp", "n", 1, {}),
              MdnsPublisher::kPublishRefused);
    EXPECT_FALSE(publisher.publishService("id", "_t._tcp", "n", 1, {}));
    EXPECT_FALSE(publisher.hasRegistration("id"));
    EXPECT_TRUE(publisher.serviceIds().empty());
    EXPECT_EQ(fake.released.size(), c.giveRef ? 2u : 0u);
  }
}

TEST_F(DnsSdPublisherTest, NotStartedPublisherOnlyKeepsTheMap) {
  DnsSdPublisher publisher(&fake_);
  EXPECT_TRUE(publisher.publishService("id", "_t._tcp", "n", 1, {}));
  EXPECT_EQ(publisher.serviceIds(), std::vector<std::string>{"id"});
  EXPECT_TRUE(publisher.forceReAnnounceService("id"));
  EXPECT_TRUE(publisher.removeService("id"));
  EXPECT_TRUE(fake_.registered.empty());
  EXPECT_TRUE(fake_.updates.empty());
  EXPECT_TRUE(fake_.released.empty());
}

TEST_F(DnsSdPublisherTest, StoppedPublisherRestartsOnUse) {
  DnsSdPublisher publisher(&fake_);
  publisher.start();
  ASSERT_TRUE(publisher.publishService("id", "_t._tcp", "n", 1, {}));
  publisher.doStop();
  EXPECT_TRUE(publisher.notRunning());
  // A re-announcement while stopped only restarts.
  EXPECT_EQ(publisher.doForceReAnnounceService("id"), 0);
  EXPECT_FALSE(publisher.notRunning());
  EXPECT_TRUE(fake_.updates.empty());
  publisher.doStop();
  EXPECT_EQ(publisher.doPublishService("id2", "_t._tcp", "n", 2, {}), MdnsPublisher::kPublishOk);
  EXPECT_FALSE(publisher.notRunning());
  EXPECT_EQ(fake_.registered.size(), 2u) << "id2 was registered after the restart";
}

TEST_F(DnsSdPublisherTest, DestructionReleasesRegistrations) {
  {
    testing_support::TraceCapture trace;
    DnsSdPublisher publisher(&fake_);
    publisher.start();
    ASSERT_TRUE(publisher.publishService("a", "_t._tcp", "n", 1, {}));
    ASSERT_TRUE(publisher.publishService("b", "_t._tcp", "n", 2, {}));
    EXPECT_TRUE(fake_.released.empty());
  }
  EXPECT_EQ(fake_.released.size(), 2u);
}

TEST(ZeroconfCallback, TracesTheOutcome) {
  const struct {
    DNSServiceFlags flags;
    DNSServiceErrorType error;
    const char* want;
  } cases[] = {
      {kDNSServiceFlagsAdd, 0, "[   mDNS]: rx._t._tcp.local. now registered and active"},
      {0, 0, "[   mDNS]: rx._t._tcp.local. registration removed"},
      {0, kDNSServiceErr_NameConflict, "[   mDNS]: rx._t._tcp.local. Name in use, please choose"},
      {0, -65540, "[   mDNS]: rx._t._tcp.local. error code -65540"},
  };
  testing_support::TraceCapture trace;
  int context = 0;
  for (const auto& c : cases) {
    DnsSdPublisher::registerCallback(nullptr, c.flags, c.error, "rx", "_t._tcp", ".local.",
                                     &context);
    EXPECT_TRUE(trace.waitFor(c.want)) << c.want;
  }
  trace.clear();
  DnsSdPublisher::registerCallback(nullptr, kDNSServiceFlagsAdd, 0, "rx", "_t", ".", nullptr);
  EXPECT_EQ(trace.count("[   mDNS]"), 0);
}

// The compatibility layer warns on stderr at its first call unless muted; the
// publisher mutes it. Each test case runs in a fresh process under ctest.
TEST(ZeroconfQuiet, FirstLibraryCallPrintsNoWarning) {
  unsetenv("AVAHI_COMPAT_NOWARN");
  testing::internal::CaptureStderr();
  {
    FakeDnsSd fake;
    DnsSdPublisher publisher(&fake);
    publisher.start();
    publisher.publishService("id", "_t._tcp", "n", 1, {{"k", "v"}});
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
  EXPECT_STREQ(getenv("AVAHI_COMPAT_NOWARN"), "1");
}

}  // namespace
}  // namespace cm
