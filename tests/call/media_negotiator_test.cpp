/*
 * Checks how the negotiator draws receive ports and builds the answer to an offer, together with
 * its subnet and picture-size helpers, the default configuration record and the holder that owns a
 * negotiator. A configuration goes in through init, which settles the usable port range; after
 * that nextPort moves through the range and getOffer calls on it for each port the media type
 * needs. Most tests replace the port probe and choose sequential order after init, which makes the
 * results exact. The tests of the real probe and of random order leave one of these at its
 * default. Failed calls are expected to leave the caller's output as it was.
 */
#include "call/media_negotiator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "call/channel_setup_from_offer.h"
#include "call/media_config.h"
#include "platform/socket_util.h"
#include "support/trace_capture.h"

namespace cm {
namespace {

// The type stays 0 here; a test that needs one sets it itself.
MediaDesp zeroDesp() {
  MediaDesp d;
  std::memset(&d, 0, sizeof(d));
  return d;
}

// The sequence tests must not depend on what else runs on the machine.
bool everyPortFree(uint16_t) { return true; }

// The expected limits are those in force after init, which can differ from the configured ones
// when the minimum is odd or the range is too narrow.
struct PortCase {
  const char* name;
  uint16_t minUdp;
  uint16_t maxUdp;
  uint16_t expectMin;
  uint16_t expectMax;
  std::vector<uint16_t> firstPorts;  // what nextPort hands out, in order
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortSequence : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortSequence, HandsOutEvenPortsInOrder) {
  const PortCase& c = GetParam();
  MediaConfig cfg = makeDefaultMediaConfig(c.minUdp, c.maxUdp);
  MediaNegotiator sdp;
  sdp.init(&cfg);
  // Random order is the default, so a fixed sequence needs this call.
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  sdp.setPortProbe(everyPortFree);
  EXPECT_EQ(sdp.minUDP(), c.expectMin);
  EXPECT_EQ(sdp.maxUDP(), c.expectMax);
  for (uint16_t want : c.firstPorts) {
    uint16_t port = 0;
    ASSERT_EQ(sdp.nextPort(&port), 0);
    EXPECT_EQ(port, want);
  }
}

// The counter starts on the minimum and moves on by 2 before a port is handed out, so 25000 gives
// 25002 first and 25000 itself comes only after the wrap. An odd minimum goes up by one, and a
// range of six or less is replaced by 10000 to 20000. With 25000 to 25007, the step from 25006
// would reach 25008, so the counter returns to 25000. At the top, 65534 + 2 would be 65536, which
// does not fit in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Ranges, PortSequence,
    ::testing::Values(
        PortCase{"Default", 25000, 30000, 25000, 30000, {25002, 25004, 25006}},
        PortCase{"OddMinimumRaised", 25001, 30000, 25002, 30000, {25004, 25006}},
        PortCase{"TooNarrow", 100, 105, 10000, 20000, {10002, 10004}},
        // min + 6 == max is still too narrow; one more port is enough.
        PortCase{"SixPortsTooNarrow", 25000, 25006, 10000, 20000, {10002}},
        PortCase{"SevenPortsEnough", 25000, 25007, 25000, 25007, {25002, 25004, 25006, 25000}},
        // Near the top of the 16-bit space the counter must not wrap
        // past 65535 into low ports.
        PortCase{"TopOfPortSpace",
                 65520,
                 65535,
                 65520,
                 65535,
                 {65522, 65524, 65526, 65528, 65530, 65532, 65534, 65520}}),
    [](const ::testing::TestParamInfo<PortCase>& i) { return std::string(i.param.name); });

// The configured maximum of 30000 is even but is not handed out: 29998 is the last port before the
// wrap. A full round takes 2500 draws, 2499 from 25002 to 29998 and one more for 25000.
TEST(MediaNegotiatorPorts, WrapsToMinimumAfterHighestEvenPort) {
  MediaConfig cfg = makeDefaultMediaConfig(25000, 30000);
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  sdp.setPortProbe(everyPortFree);
  uint16_t port = 0;
  uint16_t last = 0;
  int steps = 0;
  do {
    // Keeps the port drawn before the current one, so after the loop it holds the last port before
    // the wrap.
    last = port;
    ASSERT_EQ(sdp.nextPort(&port), 0);
    ASSERT_EQ(port % 2, 0);
    ASSERT_LE(port, 29998);
    // The step limit ends the loop if the sequence never comes back to 25000.
    ++steps;
  } while (port != 25000 && steps < 10000);
  EXPECT_EQ(last, 29998);
  EXPECT_EQ(port, 25000);
  ASSERT_EQ(sdp.nextPort(&port), 0);
  EXPECT_EQ(port, 25002);
}

TEST(MediaNegotiatorPorts, SkipsPortsHeldElsewhereOnceAroundTheRange) {
  MediaConfig cfg = makeDefaultMediaConfig(25000, 25010);
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  std::vector<uint16_t> busy = {25002, 25004, 25008};
  std::vector<uint16_t> probed;
  // The lambda captures both vectors by reference, so giving busy a new list later changes what
  // this same probe answers.
  sdp.setPortProbe([&](uint16_t p) {
    probed.push_back(p);
    return std::find(busy.begin(), busy.end(), p) == busy.end();
  });
  uint16_t port = 0;
  ASSERT_EQ(sdp.nextPort(&port), 0);
  EXPECT_EQ(port, 25006);
  ASSERT_EQ(sdp.nextPort(&port), 0);
  EXPECT_EQ(port, 25000);  // 25008 skipped, then the wrap

  // Every port taken: once around the range (25002..25008 and 25000), then -1.
  busy = {25000, 25002, 25004, 25006, 25008};
  probed.clear();
  // An odd value, which nextPort would not hand out, shows that a failed draw leaves the output
  // untouched.
  port = 1;
  EXPECT_EQ(sdp.nextPort(&port), -1);
  EXPECT_EQ(port, 1);
  // The search is bounded: it gives up after six probes, although only five even ports lie below
  // 25010.
  EXPECT_EQ(probed.size(), 6u);
}

// No probe is set here, so the negotiator uses its own and asks the system. If 41000 is held, the
// range starts at 40998, the first candidate is 41000, and the draw must move on to 41002.
TEST(MediaNegotiatorPorts, RealProbeSkipsAPortAnotherSocketHolds) {
  // An even port held by a UDP socket of this test, in a range of its own.
  int fd = -1;
  uint16_t held = 0;
  // Looks for a port this test can bind whose even neighbour above is free for both UDP and TCP,
  // since that neighbour is the expected result. The zeroed address binds on all interfaces.
  for (uint16_t p = 41000; p < 42000 && held == 0; p += 2) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(p);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        platform::portFreeForUdpAndTcp(static_cast<uint16_t>(p + 2))) {
      // The socket stays open from here on, because it is what keeps the port taken during the
      // draw.
      held = p;
    } else {
      ::close(fd);
    }
  }
  ASSERT_NE(held, 0);
  MediaConfig cfg =
      makeDefaultMediaConfig(static_cast<uint16_t>(held - 2), static_cast<uint16_t>(held + 20));
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  uint16_t port = 0;
  ASSERT_EQ(sdp.nextPort(&port), 0);
  EXPECT_EQ(port, held + 2);
  ::close(fd);
}

// The default draw: even ports of the range, never the one just handed out,
// spread over the range so that the last call's ports tell nothing about the
// next call's (the counter's "+4 per call" in particular).
TEST(MediaNegotiatorPorts, RandomDrawsAreEvenInRangeAndNotPredictable) {
  MediaConfig cfg = makeDefaultMediaConfig(25000, 30000);
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortProbe(everyPortFree);
  std::vector<uint16_t> ports;
  for (int i = 0; i < 400; ++i) {
    uint16_t port = 0;
    ASSERT_EQ(sdp.nextPort(&port), 0);
    ASSERT_EQ(port % 2, 0);
    ASSERT_GE(port, 25000);
    ASSERT_LT(port, 30000);
    // Audio and video ports are drawn one after the other, before either is bound, so a probe
    // alone could not keep the two apart.
    if (!ports.empty()) {
      ASSERT_NE(port, ports.back()) << "the previous port may not be bound yet";
    }
    ports.push_back(port);
  }
  std::vector<int> steps;
  int plusTwo = 0;
  for (size_t i = 1; i < ports.size(); ++i) {
    // 400 ports give 399 differences. A sequential counter would repeat the same +2, while random
    // draws spread the differences widely.
    const int step = ports[i] - ports[i - 1];
    if (step == 2 || step == 4) ++plusTwo;
    steps.push_back(step);
  }
  std::sort(steps.begin(), steps.end());
  // std::unique drops only neighbouring duplicates, so the sort above is needed for a true count
  // of different steps.
  const size_t distinctSteps = std::unique(steps.begin(), steps.end()) - steps.begin();
  // 2,500 even ports: a uniform draw repeats a step seldom and hits +2 or
  // +4 about once in 1,250 draws.
  EXPECT_GT(distinctSteps, 300u);
  EXPECT_LT(plusTwo, 5);
  const auto range = std::minmax_element(ports.begin(), ports.end());
  // Each of these limits cuts off a tenth of the range. With 400 uniform draws, missing a tenth
  // altogether has a chance of 0.9 to the power 400, which is practically nil.
  EXPECT_LT(*range.first, 25500);
  EXPECT_GT(*range.second, 29500);

  // A taken port moves the draw on to the next free one above it.
  MediaConfig narrow = makeDefaultMediaConfig(25000, 25010);
  MediaNegotiator small;
  small.init(&narrow);
  // With a single free port, every draw has to end on 25004 wherever it begins; one that begins at
  // 25006 or 25008 must wrap to get there. The same port is then handed out repeatedly, so
  // avoiding the previous port gives way when there is no other.
  small.setPortProbe([](uint16_t p) { return p == 25004; });
  for (int i = 0; i < 20; ++i) {
    uint16_t port = 0;
    ASSERT_EQ(small.nextPort(&port), 0);
    EXPECT_EQ(port, 25004);
  }
}

// Both kinds of misuse return -1 without side effects: before init there is no range to draw from,
// and with a null output the arguments are refused before the counter moves.
TEST(MediaNegotiatorPorts, RejectsNullOutAndMissingRange) {
  MediaNegotiator uninitialised;
  uint16_t port = 1234;
  EXPECT_EQ(uninitialised.nextPort(&port), -1);
  EXPECT_EQ(port, 1234);
  MediaDesp answer = zeroDesp();
  MediaDesp offer = zeroDesp();
  EXPECT_EQ(uninitialised.getOffer(AVN_MEDIA_TYPE_AUDIOVIDEO, &answer, &offer), -1);
  EXPECT_EQ(answer.audioDesp.ipinfo.port, 0);

  MediaConfig cfg = makeDefaultMediaConfig();
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  sdp.setPortProbe(everyPortFree);
  EXPECT_EQ(sdp.nextPort(nullptr), -1);
  EXPECT_EQ(sdp.getOffer(AVN_MEDIA_TYPE_AUDIOVIDEO, nullptr, &offer), -1);
  EXPECT_EQ(sdp.currentPort(), 25000) << "no port was drawn";
}

// A null configuration is tolerated and leaves the negotiator as it was before init, with every
// draw failing.
TEST(MediaNegotiatorInit, NullConfigLeavesManagerUnusable) {
  MediaNegotiator sdp;
  sdp.init(nullptr);
  uint16_t port = 0;
  EXPECT_EQ(sdp.nextPort(&port), -1);
}

TEST(MediaNegotiatorInit, TracesRangeAndNarrowRangeWarning) {
  // The capture has to exist before init, because init itself writes the expected lines.
  testing_support::TraceCapture t;
  MediaConfig cfg = makeDefaultMediaConfig(100, 105);
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  sdp.setPortProbe(everyPortFree);
  // The trace shows the limits as configured, before the narrow range is replaced.
  EXPECT_TRUE(t.waitFor("cfg->portRange.maxUDP = 105, cfg->portRange.minUDP = 100"));
  EXPECT_TRUE(t.waitFor("No enough port to use!"));
  EXPECT_TRUE(t.waitFor("cfg->net.ipAddr = 192.0.2.1"));
  EXPECT_TRUE(t.waitFor("initMediaTypeAndCodecType"));
}

// Audio draws its port before video, which gives 25002 and 25004. The answer's addresses stay 0
// even though the offer names one, and formats are filled in field by field, so the sample rate
// already in the answer survives.
TEST(MediaNegotiatorOffer, AudioVideoAnswerCarriesReceiverFormats) {
  MediaConfig cfg = makeDefaultMediaConfig();
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  sdp.setPortProbe(everyPortFree);
  MediaDesp offer = zeroDesp();
  offer.type = AVN_MEDIA_TYPE_AUDIOVIDEO;
  offer.videoDesp.ipinfo.addr = 0x0A000005;
  MediaDesp answer = zeroDesp();
  answer.type = 3;
  answer.audioDesp.sampleRate = 48000;  // a field getOffer does not fill
  ASSERT_EQ(sdp.getOffer(AVN_MEDIA_TYPE_AUDIOVIDEO, &answer, &offer), 0);
  EXPECT_EQ(answer.audioDesp.codecType, 5);
  EXPECT_EQ(answer.audioDesp.payloadType, 0);
  EXPECT_EQ(answer.audioDesp.ipinfo.addr, 0u);
  EXPECT_EQ(answer.audioDesp.ipinfo.port, 25002);
  EXPECT_EQ(answer.audioDesp.sampleRate, 48000);
  EXPECT_EQ(answer.videoDesp.codecType, 12);
  EXPECT_EQ(answer.videoDesp.payloadType, 96);
  EXPECT_EQ(answer.videoDesp.frameRate, 20);
  EXPECT_EQ(answer.videoDesp.width, 1920);
  EXPECT_EQ(answer.videoDesp.height, 1080);
  EXPECT_EQ(answer.videoDesp.ipinfo.addr, 0u);
  EXPECT_EQ(answer.videoDesp.ipinfo.port, 25004);
  // The negotiator also remembers the ports of its latest answer.
  EXPECT_EQ(sdp.audioPort(), 25002);
  EXPECT_EQ(sdp.videoPort(), 25004);
}

// The answer carries the offer's dynamic payload types (96..127) where it
// names them; other types leave the receiver's own (video 96, audio 0, which
// the channel takes as 37). Audio keeps its own when it names the video's.
TEST(MediaNegotiatorOffer, AnswerTakesTheOffersDynamicPayloadTypes) {
  // Each row follows a type through two steps: what the answer says, then what the channel uses.
  // With 98 for both media, video takes 98, audio is answered as 0 and the channel turns that 0
  // into 37. In the last row audio's 96 is dynamic but is refused, because video has fallen back
  // to 96: the clash is judged against the answer's video type, not the offer's.
  struct Case {
    const char* name;
    int offerVideo, offerAudio;
    int answerVideo, answerAudio;
    int channelVideo, channelAudio;  // channelPayloadTypes(answer)
  } cases[] = {
      {"as pravik_cast offers", 96, 37, 96, 0, 96, 37},
      {"video 97", 97, 37, 97, 0, 97, 37},
      {"video 100, audio 101", 100, 101, 100, 101, 100, 101},
      {"highest dynamic types", 127, 126, 127, 126, 127, 126},
      {"static and out-of-range types are not taken", 34, 128, 96, 0, 96, 37},
      {"below the dynamic range", 95, -1, 96, 0, 96, 37},
      {"audio naming the video's type", 98, 98, 98, 0, 98, 37},
      {"audio naming the default video type", 0, 96, 96, 0, 96, 37},
  };
  for (const Case& c : cases) {
    MediaConfig cfg = makeDefaultMediaConfig();
    MediaNegotiator sdp;
    sdp.init(&cfg);
    // The order stays random, as this test looks at payload types and not at port numbers.
    sdp.setPortProbe(everyPortFree);
    MediaDesp offer = zeroDesp();
    offer.type = AVN_MEDIA_TYPE_AUDIOVIDEO;
    offer.videoDesp.payloadType = c.offerVideo;
    offer.audioDesp.payloadType = c.offerAudio;
    MediaDesp answer = zeroDesp();
    ASSERT_EQ(sdp.getOffer(AVN_MEDIA_TYPE_AUDIOVIDEO, &answer, &offer), 0) << c.name;
    EXPECT_EQ(c.answerVideo, answer.videoDesp.payloadType) << c.name;
    EXPECT_EQ(c.answerAudio, answer.audioDesp.payloadType) << c.name;
    // Feeding the real answer into the channel's own function shows that the two sides agree on
    // the meaning of audio type 0.
    const cm::ChannelPayloadTypes taken = cm::channelPayloadTypes(answer);
    EXPECT_EQ(c.channelVideo, taken.video) << c.name;
    EXPECT_EQ(c.channelAudio, taken.audio) << c.name;
  }
}

// The counter is checked as well as the ports, so a draw that never reaches the answer would still
// be noticed.
struct TypeCase {
  const char* name;
  int type;
  int result;
  int audioPort;     // 0 = not filled
  int videoPort;     // 0 = not filled
  uint16_t counter;  // the port counter afterwards
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class OfferByType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(OfferByType, FillsWhatTheTypeAsksFor) {
  const TypeCase& c = GetParam();
  MediaConfig cfg = makeDefaultMediaConfig();
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  sdp.setPortProbe(everyPortFree);
  MediaDesp offer = zeroDesp();
  offer.type = c.type;
  MediaDesp answer = zeroDesp();
  EXPECT_EQ(sdp.getOffer(c.type, &answer, &offer), c.result);
  EXPECT_EQ(answer.audioDesp.ipinfo.port, c.audioPort);
  EXPECT_EQ(answer.videoDesp.ipinfo.port, c.videoPort);
  // The video format is filled in only together with a video port; otherwise the codec stays at
  // the 0 it was given.
  EXPECT_EQ(answer.videoDesp.codecType, c.videoPort != 0 ? 12 : 0);
  EXPECT_EQ(answer.audioDesp.ipinfo.addr, 0u);
  EXPECT_EQ(answer.videoDesp.ipinfo.addr, 0u);
  EXPECT_EQ(sdp.currentPort(), c.counter);
}

// A video-only request (2) still draws an audio port first, so its video port is 25004, just as
// for Live (11). Audio alone (1) draws once and leaves the counter on 25002. Types 8, 10 and the
// unknown 5 succeed without drawing, and the counter stays on 25000.
INSTANTIATE_TEST_SUITE_P(Types, OfferByType,
                         ::testing::Values(TypeCase{"Video", 2, 0, 25002, 25004, 25004},
                                           TypeCase{"AudioOnly", 1, 0, 25002, 0, 25002},
                                           TypeCase{"NoPorts", 8, 0, 0, 0, 25000},
                                           TypeCase{"Live", 11, 0, 25002, 25004, 25004},
                                           TypeCase{"Unknown", 5, 0, 0, 0, 25000},
                                           TypeCase{"Url", 10, 0, 0, 0, 25000}),
                         [](const ::testing::TestParamInfo<TypeCase>& i) {
                           return std::string(i.param.name);
                         });

// Address and mask are dotted text as in the configuration, while the sender's address is a
// host-order number.
struct SubnetCase {
  const char* ip;
  const char* mask;
  uint32_t addr;
  bool match;
};

// Both addresses are masked and then compared. 0xC0A80607 differs in its third byte, 06 against
// 05, so a 24-bit mask rejects it and a 16-bit mask accepts it. Empty or unreadable text must not
// count as 0: an empty address would then match sender 0, and a zero mask would match every
// sender.
TEST(MediaNegotiatorSubnet, MatchesOnlyWithAddressAndNonZeroMask) {
  const SubnetCase cases[] = {
      {"192.168.5.1", "255.255.255.0", 0xC0A80507, true},
      {"192.168.5.1", "255.255.255.0", 0xC0A80607, false},
      {"192.168.5.1", "255.255.0.0", 0xC0A80607, true},
      {"10.1.2.3", "255.0.0.0", 0x0AFFFFFF, true},
      {"", "255.255.255.0", 0x00000000, false},              // empty address never matches
      {"192.168.5.1", "", 0xC0A80507, false},                // empty mask
      {"192.168.5.1", "0.0.0.0", 0xC0A80507, false},         // zero mask
      {"192.168.5.1", "255.255.x.0", 0xC0A80507, false},     // unparsable mask
      {"not-an-address", "255.255.255.0", 0x0, false},       // unparsable address
      {"192.168.5.1", "255.255.255.255", 0xC0A80501, true},  // host mask
  };
  for (const SubnetCase& c : cases) {
    EXPECT_EQ(MediaNegotiator::inSubnet(c.ip, c.mask, c.addr), c.match)
        << c.ip << " / " << c.mask << " vs 0x" << std::hex << c.addr;
  }
}

// Neither array holds a NUL, so parsing has to stop at kNetAddrSize instead of running into the
// memory behind it.
TEST(MediaNegotiatorSubnet, UnterminatedFieldsAreReadWithinBounds) {
  char ip[kNetAddrSize];
  char mask[kNetAddrSize];
  std::memset(ip, '1', sizeof(ip));
  std::memset(mask, '2', sizeof(mask));
  EXPECT_FALSE(MediaNegotiator::inSubnet(ip, mask, 0x01010101));
}

TEST(MediaNegotiatorSubnet, TracesFirstEnabledMatchingEntryAndKeepsAddressZero) {
  MediaConfig cfg = makeDefaultMediaConfig();
  // Entry 0 matches but is disabled; entry 2 matches and is enabled;
  // entry 3 matches too but comes later.
  for (int i : {0, 2, 3}) {
    std::strcpy(cfg.net[i].ipAddr, "192.168.5.1");
    std::strcpy(cfg.net[i].mask, "255.255.255.0");
    std::snprintf(cfg.net[i].name, sizeof(cfg.net[i].name), "eth%d", i);
    // Entry 0 matches by address, so only this flag can rule it out.
    cfg.net[i].enabled = i == 0 ? 0 : 1;
  }
  MediaNegotiator sdp;
  sdp.init(&cfg);
  sdp.setPortOrder(MediaNegotiator::PortOrder::kSequential);
  sdp.setPortProbe(everyPortFree);
  // Started after init, so the capture holds only what getOffer writes.
  testing_support::TraceCapture t;
  MediaDesp offer = zeroDesp();
  offer.type = AVN_MEDIA_TYPE_AUDIOVIDEO;
  offer.videoDesp.ipinfo.addr = 0xC0A80507;
  MediaDesp answer = zeroDesp();
  ASSERT_EQ(sdp.getOffer(AVN_MEDIA_TYPE_AUDIOVIDEO, &answer, &offer), 0);
  EXPECT_TRUE(
      t.waitFor("pcclient 0xc0a80507 in eth2 subnet use ethno:2 "
                "(192.168.5.1,255.255.255.0) now"));
  // Entry 3 matches as well, so a count of one shows that the search stops at the first enabled
  // match.
  EXPECT_EQ(t.count("subnet use ethno:"), 1);
  // The match is only traced; it does not put the local address into the answer.
  EXPECT_EQ(answer.videoDesp.ipinfo.addr, 0u);
  EXPECT_EQ(answer.audioDesp.ipinfo.addr, 0u);

  // A sender outside every subnet gives no such line.
  t.clear();
  offer.videoDesp.ipinfo.addr = 0x0A000001;
  ASSERT_EQ(sdp.getOffer(AVN_MEDIA_TYPE_AUDIOVIDEO, &answer, &offer), 0);
  // Finding a line that this call does write shows the capture is still receiving, so the zero
  // count below means something.
  EXPECT_TRUE(t.waitFor("mediaType = 3"));
  EXPECT_EQ(t.count("subnet use ethno:"), 0);
}

// Types 16 and 17 share one size. An unknown type such as 4 returns -1 and leaves both outputs
// alone, which the starting value 7 makes visible.
TEST(MediaNegotiatorSizes, KnownSizeTypes) {
  struct {
    int type, w, h;
  } cases[] = {{3, 1920, 1080}, {12, 1280, 720}, {14, 176, 144},  {15, 352, 288},
               {16, 704, 576},  {17, 704, 576},  {18, 1408, 1152}};
  for (const auto& c : cases) {
    int32_t w = 0, h = 0;
    ASSERT_EQ(MediaNegotiator::sizeOfType(c.type, &w, &h), 0) << c.type;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  int32_t w = 7, h = 7;
  EXPECT_EQ(MediaNegotiator::sizeOfType(4, &w, &h), -1);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 7);
}

// Reads the record by byte offset and not by member name, so adding, removing or resizing a field
// ahead of these positions fails here even if every named access still works.
TEST(MediaConfigDefaults, BuildsTheDocumentedRecord) {
  MediaConfig cfg = makeDefaultMediaConfig();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&cfg);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 468), kPlaceholderIpv4);
  int32_t enabled = 0;
  // Copying the bytes out avoids reading them through a pointer of another type.
  std::memcpy(&enabled, bytes + 788, 4);
  EXPECT_EQ(enabled, 1);
  // The maximum comes before the minimum in memory, the reverse of the argument order of
  // makeDefaultMediaConfig.
  uint16_t words[4];
  std::memcpy(words, bytes + 2376, sizeof(words));
  EXPECT_EQ(words[0], 30000);  // reserved word: max
  EXPECT_EQ(words[1], 25000);  //                min
  EXPECT_EQ(words[2], 30000);  // portRange.maxUDP
  EXPECT_EQ(words[3], 25000);  // portRange.minUDP
  // Nothing else is set: entry 0 is disabled and every other entry empty.
  EXPECT_EQ(cfg.net[0].enabled, 0);
  EXPECT_EQ(cfg.net[1].name[0], '\0');
  EXPECT_EQ(cfg.net[1].mask[0], '\0');
}

// start builds a negotiator and initialises it from the configuration, as the minimum of 26000
// shows. After stop the holder returns null, so callers have to check the pointer each time they
// ask for it.
TEST(NegotiatorHolderTest, StartCreatesAndStopClears) {
  MediaConfig cfg = makeDefaultMediaConfig(26000, 27000);
  NegotiatorHolder context;
  EXPECT_TRUE(context.start(&cfg));
  ASSERT_NE(context.negotiator(), nullptr);
  EXPECT_EQ(context.negotiator()->minUDP(), 26000);
  context.stop();
  EXPECT_EQ(context.negotiator(), nullptr);
}

}  // namespace
}  // namespace cm
