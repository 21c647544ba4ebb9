// pravikcastsrc through GStreamer's API: its properties, pad templates and
// latency, and with pravik_cast casting to it on loopback the pads of each
// cast (GstHarness on them), their events, EOS and removal, and the refusal
// of a second element in the same process.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback.h"
#include "support/waiting.h"

// In the AddressSanitizer build: whole stacks for allocations, so that the
// block GLib's library constructor keeps for the process is recognised by its
// loader frame (tests/sanitizers/lsan.supp) rather than cut off at g_malloc.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

using testing_support::ChildProcess;

class GstWithPlugin : public ::testing::Environment {
 public:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(PRAVIK_GST_PLUGIN_PATH, &error);
    ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : "");
    gst_object_unref(plugin);
  }
};
const auto* const gstEnvironment = ::testing::AddGlobalTestEnvironment(new GstWithPlugin);

std::string propertyText(GstElement* e, const char* name) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(e), name);
  if (spec == nullptr) return "(no such property)";
  GValue v = G_VALUE_INIT;
  g_value_init(&v, spec->value_type);
  g_object_get_property(G_OBJECT(e), name, &v);
  gchar* text = G_VALUE_HOLDS_STRING(&v) ? g_value_dup_string(&v) : gst_value_serialize(&v);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  g_value_unset(&v);
  return out;
}

// The element's pads as they come and go, and the messages of its bus.
struct PadLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> added;
  std::vector<std::string> removed;

  static void onAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* log = static_cast<PadLog*>(data);
    std::lock_guard<std::mutex> g(log->lock);
    log->added.push_back(GST_PAD_NAME(pad));
    log->changed.notify_all();
  }
  static void onRemoved(GstElement*, GstPad* pad, gpointer data) {
    auto* log = static_cast<PadLog*>(data);
    std::lock_guard<std::mutex> g(log->lock);
    log->removed.push_back(GST_PAD_NAME(pad));
    log->changed.notify_all();
  }
  bool waitFor(size_t added_, size_t removed_, int ms) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(ms),
                            [&] { return added.size() >= added_ && removed.size() >= removed_; });
  }
};

class CastSrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = testing_support::choosePortBlock();
    ASSERT_NE(ports_.base, 0);
    ASSERT_NE(ports_.nameService, 0);
    ASSERT_NE(ports_.mediaMin, 0);
  }

  // A new element on this test's ports.
  GstElement* makeSource(const char* name = nullptr) {
    GstElement* e = gst_element_factory_make("pravikcastsrc", name);
    if (e == nullptr) return nullptr;
    const std::string media =
        std::to_string(ports_.mediaMin) + "-" + std::to_string(ports_.mediaMin + 40);
    g_object_set(e, "port", ports_.base, "ns-port", ports_.nameService, "media-ports",
                 media.c_str(), "receiver-name", "gst test receiver", nullptr);
    return e;
  }

  bool listening() {
    return testing_support::waitUntilListening(static_cast<uint16_t>(ports_.base + 2), 10000);
  }

  std::vector<std::string> castArgs(const char* seconds, const char* protocol = "pravik2") {
    return {"127.0.0.1",
            "--name",
            std::string("sender over ") + protocol,
            "--port",
            std::to_string(ports_.base),
            "--protocol",
            protocol,
            "--size",
            "160x96",
            "--bitrate",
            "200",
            "--duration",
            seconds};
  }

  testing_support::PortBlock ports_;
};

// A harness for each of the element's pads named here, linked when the pad
// appears (GstHarness links only pads that exist). The last one torn down
// stops the element, whatever failed first.
struct PadHarnesses {
  std::vector<std::pair<std::string, GstHarness*>> byName;

  ~PadHarnesses() {
    for (auto it = byName.rbegin(); it != byName.rend(); ++it) gst_harness_teardown(it->second);
  }

  static void onAdded(GstElement*, GstPad* pad, gpointer data) {
    for (auto& [name, h] : static_cast<PadHarnesses*>(data)->byName) {
      if (name == GST_PAD_NAME(pad)) gst_harness_add_element_src_pad(h, pad);
    }
  }
  GstHarness* add(GstElement* e, const std::string& padName) {
    GstHarness* h = gst_harness_new_with_element(e, nullptr, nullptr);
    byName.emplace_back(padName, h);
    return h;
  }
};

// Stops and frees a pipeline at the end of a test, whatever failed first:
// its element holds the process's receiver until then.
struct PipelineGuard {
  GstElement* pipeline;
  ~PipelineGuard() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
};

// What a test reads of a buffer. Read without ThreadSanitizer's
// instrumentation: buffers reach the test through GstHarness's queue, whose
// GLib lock (a futex) ThreadSanitizer cannot see.
struct BufferFields {
  GstClockTime pts;
  GstClockTime duration;
  bool delta;
  bool discont;
  gsize size;
};
__attribute__((no_sanitize("thread"))) BufferFields fieldsOf(GstBuffer* b) {
  return {GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b),
          GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT) != 0,
          GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT) != 0, gst_buffer_get_size(b)};
}

// The next event of a harness, waiting up to `ms` (events come from the
// element's streaming threads).
GstEvent* nextEvent(GstHarness* h, int ms) {
  const auto deadline = testing_support::deadlineIn(ms);
  GstEvent* e = nullptr;
  testing_support::pollUntil([&] { return (e = gst_harness_try_pull_event(h)) != nullptr; },
                             deadline);
  return e;
}

// Skips to the next event of `type`; nullptr after `ms`.
GstEvent* nextEventOf(GstHarness* h, GstEventType type, int ms) {
  const auto deadline = testing_support::deadlineIn(ms);
  while (GstEvent* e = nextEvent(h, testing_support::msLeft(deadline))) {
    if (GST_EVENT_TYPE(e) == type) return e;
    gst_event_unref(e);
  }
  return nullptr;
}

TEST(CastSrcElement, PropertiesStartAtThePlayersDefaultsAndKeepWhatIsSet) {
  GstElement* e = gst_element_factory_make("pravikcastsrc", nullptr);
  ASSERT_NE(e, nullptr);
  struct Case {
    const char* name;
    const char* initial;
    const char* set;
    const char* after;  // what reads back; a refused value keeps the old one
  };
  const Case cases[] = {
      {"port", "8188", "9000", "9000"},
      {"receiver-name", "rivena0002", "meeting room", "meeting room"},
      {"ns-port", "8089", "9089", "9089"},
      {"media-ports", "25000-30000", "26000-26100", "26000-26100"},
      {"media-ports", "26000-26100", "30000-20000", "26000-26100"},
      {"media-ports", "26000-26100", "many", "26000-26100"},
      {"login-user", "mavel", "guest", "guest"},
      {"video-after-loss", "wait-key-frame", "deliver", "deliver"},
      {"player-mode", "live", "buffered", "buffered"},
      {"player-mode", "buffered", "1", "smooth"},
      {"eos-on-stop", "false", "true", "true"},
      {"single-cast", "false", "true", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.set);
    EXPECT_EQ(propertyText(e, c.name), c.initial);
    gst_util_set_object_arg(G_OBJECT(e), c.name, c.set);
    EXPECT_EQ(propertyText(e, c.name), c.after);
  }
  // Secrets can be set, never read back.
  for (const char* secret : {"auth-code", "login-pass"}) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(e), secret);
    ASSERT_NE(spec, nullptr) << secret;
    EXPECT_TRUE(spec->flags & G_PARAM_WRITABLE) << secret;
    EXPECT_FALSE(spec->flags & G_PARAM_READABLE) << secret;
  }
  GParamSpec* stats = g_object_class_find_property(G_OBJECT_GET_CLASS(e), "stats");
  ASSERT_NE(stats, nullptr);
  EXPECT_FALSE(stats->flags & G_PARAM_WRITABLE);
  GstStructure* idle = nullptr;
  g_object_get(e, "stats", &idle, nullptr);
  ASSERT_NE(idle, nullptr);
  EXPECT_TRUE(gst_structure_has_name(idle, "pravik-stats"));
  const GValue* casts = gst_structure_get_value(idle, "casts");
  ASSERT_NE(casts, nullptr);
  EXPECT_EQ(gst_value_array_get_size(casts), 0u) << "no cast runs";
  gst_structure_free(idle);
  gst_object_unref(e);
}

TEST(CastSrcElement, PadTemplatesOfferByteStreamH264AndStereoPcm) {
  GstElementFactory* f = gst_element_factory_find("pravikcastsrc");
  ASSERT_NE(f, nullptr);
  GstCaps* video =
      gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au");
  GstCaps* audio = gst_caps_from_string(
      "audio/x-raw, format=(string)S16LE, rate=(int)48000, channels=(int)2, "
      "layout=(string)interleaved, channel-mask=(bitmask)0x3");
  std::vector<std::string> names;
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l != nullptr;
       l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    names.push_back(t->name_template);
    SCOPED_TRACE(t->name_template);
    EXPECT_EQ(t->direction, GST_PAD_SRC);
    EXPECT_EQ(t->presence, GST_PAD_SOMETIMES);
    GstCaps* caps = gst_static_caps_get(&t->static_caps);
    const bool isVideo = std::string(t->name_template).rfind("video", 0) == 0;
    EXPECT_TRUE(gst_caps_is_equal(caps, isVideo ? video : audio));
    gst_caps_unref(caps);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"audio", "audio_%u", "video", "video_%u"}));
  gst_caps_unref(video);
  gst_caps_unref(audio);
  gst_object_unref(f);
}

TEST(CastSrcElement, LatencyQueryIsLiveWithThePlayerModesBuffering) {
  GstElement* e = gst_element_factory_make("pravikcastsrc", nullptr);
  ASSERT_NE(e, nullptr);
  const struct {
    const char* mode;
    GstClockTime latency;
  } cases[] = {
      {"live", 100 * GST_MSECOND}, {"smooth", 200 * GST_MSECOND}, {"buffered", 500 * GST_MSECOND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    gst_util_set_object_arg(G_OBJECT(e), "player-mode", c.mode);
    GstQuery* q = gst_query_new_latency();
    ASSERT_TRUE(gst_element_query(e, q));
    gboolean live = FALSE;
    GstClockTime min = 0;
    GstClockTime max = 0;
    gst_query_parse_latency(q, &live, &min, &max);
    EXPECT_TRUE(live);
    EXPECT_EQ(min, c.latency);
    EXPECT_TRUE(max == GST_CLOCK_TIME_NONE || max >= min);
    gst_query_unref(q);
  }
  gst_object_unref(e);
}

// single-cast with eos-on-stop: the cast's pads "video" and "audio" start with
// a stream-start naming the sender, caps and a time segment, carry the
// cast's units stamped on running time, and end with EOS when the cast ends;
// the pads then go.
TEST_F(CastSrcTest, SingleCastPadsAnnounceTheSenderAndEndWithEos) {
  GstElement* e = makeSource();
  ASSERT_NE(e, nullptr);
  g_object_set(e, "single-cast", TRUE, "eos-on-stop", TRUE, nullptr);
  PadLog pads;
  g_signal_connect(e, "pad-added", G_CALLBACK(PadLog::onAdded), &pads);
  g_signal_connect(e, "pad-removed", G_CALLBACK(PadLog::onRemoved), &pads);
  PadHarnesses harnesses;
  GstHarness* video = harnesses.add(e, "video");
  GstHarness* audio = harnesses.add(e, "audio");
  g_signal_connect(e, "pad-added", G_CALLBACK(PadHarnesses::onAdded), &harnesses);
  gst_harness_use_systemclock(video);
  gst_harness_play(video);
  ASSERT_TRUE(listening());

  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, castArgs("1.5")));
  ASSERT_TRUE(pads.waitFor(2, 0, 10000)) << cast.errors();
  EXPECT_EQ(pads.added, (std::vector<std::string>{"video", "audio"}));

  for (GstHarness* h : {video, audio}) {
    const bool isVideo = h == video;
    SCOPED_TRACE(isVideo ? "video" : "audio");
    GstEvent* start = nextEvent(h, 5000);
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(GST_EVENT_TYPE(start), GST_EVENT_STREAM_START) << "the first event";
    const GstStructure* s = gst_event_get_structure(start);
    EXPECT_STREQ(gst_structure_get_string(s, "sender-address"), "127.0.0.1");
    EXPECT_STREQ(gst_structure_get_string(s, "sender-name"), "sender over pravik2");
    EXPECT_STREQ(gst_structure_get_string(s, "protocol"), "pravik2");
    int channel = -1;
    EXPECT_TRUE(gst_structure_get_int(s, "pravik-channel", &channel));
    guint group = 0;
    EXPECT_TRUE(gst_event_parse_group_id(start, &group));
    gst_event_unref(start);
    GstEvent* caps = nextEvent(h, 1000);
    ASSERT_NE(caps, nullptr);
    ASSERT_EQ(GST_EVENT_TYPE(caps), GST_EVENT_CAPS);
    GstCaps* c = nullptr;
    gst_event_parse_caps(caps, &c);
    const GstStructure* cs = gst_caps_get_structure(c, 0);
    EXPECT_STREQ(gst_structure_get_name(cs), isVideo ? "video/x-h264" : "audio/x-raw");
    gst_event_unref(caps);
    GstEvent* segment = nextEvent(h, 1000);
    ASSERT_NE(segment, nullptr);
    ASSERT_EQ(GST_EVENT_TYPE(segment), GST_EVENT_SEGMENT);
    const GstSegment* seg = nullptr;
    gst_event_parse_segment(segment, &seg);
    EXPECT_EQ(seg->format, GST_FORMAT_TIME);
    gst_event_unref(segment);
  }

  // Units in order, the first video unit a key frame, on running time.
  GstClockTime last = 0;
  for (int i = 0; i < 20; ++i) {
    GstBuffer* b = gst_harness_pull(video);
    ASSERT_NE(b, nullptr);
    const BufferFields f = fieldsOf(b);
    gst_buffer_unref(b);
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(f.pts));
    if (i == 0) {
      EXPECT_FALSE(f.delta);
    } else {
      EXPECT_GT(f.pts, last);
    }
    last = f.pts;
  }
  GstBuffer* block = gst_harness_pull(audio);
  ASSERT_NE(block, nullptr);
  const BufferFields a = fieldsOf(block);
  gst_buffer_unref(block);
  EXPECT_EQ(a.size % 4, 0u);
  EXPECT_EQ(a.duration, gst_util_uint64_scale(a.size / 4, GST_SECOND, 48000));
  EXPECT_LT(GST_CLOCK_DIFF(last, a.pts), GST_SECOND) << "audio in step";

  // The latency of a running cast's pad, as a sink would ask.
  EXPECT_EQ(gst_harness_query_latency(video), 100 * GST_MSECOND);

  EXPECT_EQ(cast.wait(10000), 0) << cast.errors();
  for (GstHarness* h : {video, audio}) {
    GstEvent* eos = nextEventOf(h, GST_EVENT_EOS, 10000);
    EXPECT_NE(eos, nullptr) << "eos-on-stop ends both pads";
    if (eos != nullptr) gst_event_unref(eos);
  }
  EXPECT_TRUE(pads.waitFor(2, 2, 10000)) << "the ended pads go";
}

// single-cast without eos-on-stop: the pads stay when a cast ends, and the
// next cast begins on them with a stream-start of its own; no EOS between.
TEST_F(CastSrcTest, SingleCastPadsWaitForTheNextCastWithoutEosOnStop) {
  GstElement* e = makeSource();
  ASSERT_NE(e, nullptr);
  g_object_set(e, "single-cast", TRUE, nullptr);
  PadLog pads;
  g_signal_connect(e, "pad-added", G_CALLBACK(PadLog::onAdded), &pads);
  g_signal_connect(e, "pad-removed", G_CALLBACK(PadLog::onRemoved), &pads);
  PadHarnesses harnesses;
  GstHarness* video = harnesses.add(e, "video");
  g_signal_connect(e, "pad-added", G_CALLBACK(PadHarnesses::onAdded), &harnesses);
  gst_harness_use_systemclock(video);
  gst_harness_play(video);
  ASSERT_TRUE(listening());

  std::vector<int> channels;
  for (const char* protocol : {"pravik2", "pellor"}) {
    SCOPED_TRACE(protocol);
    const testing_support::ChildRun run =
        testing_support::runChild(PRAVIK_CAST_PATH, castArgs("1", protocol));
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    // Everything up to this cast's stream-start, the end of the former cast
    // included: no EOS among it.
    for (;;) {
      GstEvent* ev = nextEvent(video, 10000);
      ASSERT_NE(ev, nullptr) << "no stream-start for this cast";
      const GstEventType type = GST_EVENT_TYPE(ev);
      EXPECT_NE(type, GST_EVENT_EOS);
      if (type == GST_EVENT_STREAM_START) {
        int channel = -1;
        gst_structure_get_int(gst_event_get_structure(ev), "pravik-channel", &channel);
        channels.push_back(channel);
      }
      gst_event_unref(ev);
      if (type == GST_EVENT_STREAM_START) break;
    }
  }
  while (GstEvent* ev = gst_harness_try_pull_event(video)) {
    EXPECT_NE(GST_EVENT_TYPE(ev), GST_EVENT_EOS);
    gst_event_unref(ev);
  }
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_NE(channels[0], channels[1]) << "each cast announced on the same pad";
  EXPECT_GT(gst_harness_buffers_received(video), 20u);
  {
    std::lock_guard<std::mutex> g(pads.lock);
    EXPECT_EQ(pads.added, (std::vector<std::string>{"video", "audio"}));
    EXPECT_TRUE(pads.removed.empty());
  }
}

// A downstream that stops taking video: the pad's queue fills, is emptied,
// and video goes on at the next key frame, marked as a discontinuity; the
// cast still ends with EOS.
TEST_F(CastSrcTest, VideoQueueOfAStalledDownstreamRestartsAtAKeyFrame) {
  GstElement* e = makeSource();
  ASSERT_NE(e, nullptr);
  g_object_set(e, "single-cast", TRUE, "eos-on-stop", TRUE, nullptr);
  PadHarnesses harnesses;
  GstHarness* video = harnesses.add(e, "video");
  g_signal_connect(e, "pad-added", G_CALLBACK(PadHarnesses::onAdded), &harnesses);
  // Holds the video pad's streaming thread while `held` is set.
  struct Stall {
    std::mutex lock;
    std::condition_variable released;
    bool held = true;
    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data) {
      auto* s = static_cast<Stall*>(data);
      std::unique_lock<std::mutex> g(s->lock);
      s->released.wait(g, [s] { return !s->held; });
      return GST_PAD_PROBE_OK;
    }
  } stall;
  g_signal_connect(e, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                     if (std::string(GST_PAD_NAME(pad)) == "video") {
                       gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, Stall::probe, data,
                                         nullptr);
                     }
                   }),
                   &stall);
  auto release = [&stall] {
    std::lock_guard<std::mutex> g(stall.lock);
    stall.held = false;
    stall.released.notify_all();
  };
  gst_harness_use_systemclock(video);
  gst_harness_play(video);
  ASSERT_TRUE(listening());

  ChildProcess cast;
  std::vector<std::string> args = castArgs("4");
  for (const char* a : {"--fps", "60", "--gop", "0.5"}) args.push_back(a);
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, args));
  // The library delivers far more than the queue holds (120 units) while
  // the first buffer is held.
  auto delivered = [e] {
    GstStructure* s = nullptr;
    g_object_get(e, "stats", &s, nullptr);
    guint64 units = 0;
    const GValue* casts = gst_structure_get_value(s, "casts");
    if (gst_value_array_get_size(casts) > 0) {
      gst_structure_get_uint64(gst_value_get_structure(gst_value_array_get_value(casts, 0)),
                               "video-units-delivered", &units);
    }
    gst_structure_free(s);
    return units;
  };
  const bool overflowed = testing_support::pollUntil([&] { return delivered() > 150; },
                                                     testing_support::deadlineIn(10000), 20);
  release();
  ASSERT_TRUE(overflowed) << cast.errors();

  std::vector<BufferFields> got;
  auto drain = [&] {
    while (GstBuffer* b = gst_harness_try_pull(video)) {
      got.push_back(fieldsOf(b));
      gst_buffer_unref(b);
    }
  };
  GstEvent* eos = nullptr;
  const auto deadline = testing_support::deadlineIn(15000);
  while (eos == nullptr && testing_support::msLeft(deadline) > 0) {
    drain();
    if (GstEvent* ev = nextEvent(video, 100)) {
      if (GST_EVENT_TYPE(ev) == GST_EVENT_EOS) {
        eos = ev;
      } else {
        gst_event_unref(ev);
      }
    }
  }
  drain();
  EXPECT_EQ(cast.wait(10000), 0) << cast.errors();
  ASSERT_NE(eos, nullptr) << "the cast's end still ends the pad";
  gst_event_unref(eos);
  ASSERT_GT(got.size(), 2u);
  EXPECT_FALSE(got[0].delta) << "the held first unit";
  // The first unit after the backlog was dropped starts a new run: a key
  // frame, marked as following a gap.
  size_t gap = 1;
  while (gap < got.size() && !got[gap].discont) ++gap;
  ASSERT_LT(gap, got.size()) << "no discontinuity: nothing was dropped";
  EXPECT_FALSE(got[gap].delta) << "video restarts at a key frame";
  EXPECT_LE(gap, 121u) << "at most a full queue before the gap";
}

// single-cast serves one cast at a time: a second cast meanwhile gets no pads,
// and a warning on the bus names its sender.
TEST_F(CastSrcTest, SingleCastWarnsOfACastItDoesNotServe) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  PipelineGuard guard{pipeline};
  GstElement* e = makeSource("src");
  ASSERT_NE(e, nullptr);
  g_object_set(e, "single-cast", TRUE, nullptr);
  gst_bin_add(GST_BIN(pipeline), e);
  PadLog pads;
  g_signal_connect(e, "pad-added", G_CALLBACK(PadLog::onAdded), &pads);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(listening());

  ChildProcess first;
  ASSERT_TRUE(first.start(PRAVIK_CAST_PATH, castArgs("2")));
  ASSERT_TRUE(pads.waitFor(2, 0, 10000)) << first.errors();
  const testing_support::ChildRun second =
      testing_support::runChild(PRAVIK_CAST_PATH, castArgs("0.5", "pellor"));
  EXPECT_EQ(second.status, 0) << second.errors;
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_WARNING);
  ASSERT_NE(m, nullptr);
  GError* error = nullptr;
  gst_message_parse_warning(m, &error, nullptr);
  EXPECT_TRUE(g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY));
  EXPECT_NE(std::string(error->message)
                .find("\"sender over pellor\" at 127.0.0.1 gets no pads: "
                      "single-cast serves one cast at a time"),
            std::string::npos)
      << error->message;
  g_error_free(error);
  gst_message_unref(m);
  gst_object_unref(bus);
  EXPECT_EQ(first.wait(10000), 0) << first.errors();
  std::lock_guard<std::mutex> g(pads.lock);
  EXPECT_EQ(pads.added, (std::vector<std::string>{"video", "audio"}));
}

// Without single-cast every cast gets its own pair of pads, numbered; both
// pairs are there while two casts run, with the figures of both casts in
// "stats", and each pair goes with its cast.
TEST_F(CastSrcTest, EachCastGetsAPairOfPadsThatGoesWithIt) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  PipelineGuard guard{pipeline};
  GstElement* e = makeSource("src");
  ASSERT_NE(e, nullptr);
  gst_bin_add(GST_BIN(pipeline), e);
  PadLog pads;
  g_signal_connect(e, "pad-added", G_CALLBACK(PadLog::onAdded), &pads);
  g_signal_connect(e, "pad-removed", G_CALLBACK(PadLog::onRemoved), &pads);
  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL)
      << "a live source";
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(listening());

  ChildProcess first;
  ChildProcess second;
  ASSERT_TRUE(first.start(PRAVIK_CAST_PATH, castArgs("2.5")));
  ASSERT_TRUE(pads.waitFor(2, 0, 10000)) << first.errors();
  ASSERT_TRUE(second.start(PRAVIK_CAST_PATH, castArgs("1", "pellor")));
  ASSERT_TRUE(pads.waitFor(4, 0, 10000)) << second.errors();
  {
    std::lock_guard<std::mutex> g(pads.lock);
    EXPECT_EQ(pads.added, (std::vector<std::string>{"video_0", "audio_0", "video_1", "audio_1"}));
  }
  // Both casts in the statistics, once media flow: their pads and senders.
  std::string stats;
  std::vector<std::string> seen;
  EXPECT_TRUE(testing_support::pollUntil(
      [&] {
        GstStructure* s = nullptr;
        g_object_get(e, "stats", &s, nullptr);
        const GValue* casts = gst_structure_get_value(s, "casts");
        seen.clear();
        for (guint i = 0; i < gst_value_array_get_size(casts); ++i) {
          const GstStructure* one = gst_value_get_structure(gst_value_array_get_value(casts, i));
          guint64 packets = 0;
          gst_structure_get_uint64(one, "rtp-packets-received", &packets);
          if (packets == 0) continue;
          seen.push_back(std::string(gst_structure_get_string(one, "video-pad")) + " " +
                         gst_structure_get_string(one, "audio-pad") + " " +
                         gst_structure_get_string(one, "sender-name") + " at " +
                         gst_structure_get_string(one, "sender-address"));
        }
        gchar* text = gst_structure_to_string(s);
        stats = text;
        g_free(text);
        gst_structure_free(s);
        return seen.size() == 2;
      },
      testing_support::deadlineIn(5000), 20))
      << stats;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"video_0 audio_0 sender over pravik2 at 127.0.0.1",
                                            "video_1 audio_1 sender over pellor at 127.0.0.1"}))
      << stats;

  EXPECT_EQ(second.wait(10000), 0) << second.errors();
  ASSERT_TRUE(pads.waitFor(4, 2, 10000));
  {
    std::lock_guard<std::mutex> g(pads.lock);
    std::vector<std::string> gone = pads.removed;
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{"audio_1", "video_1"})) << "the ended cast's pads";
  }
  EXPECT_EQ(first.wait(10000), 0) << first.errors();
  EXPECT_TRUE(pads.waitFor(4, 4, 10000));
}

// The library runs one receiver per process: a second element fails its
// state change with a message that says why, and starts once the first has
// stopped.
TEST_F(CastSrcTest, SecondElementIsRefusedWhileTheFirstRuns) {
  GstElement* first = gst_pipeline_new("first");
  PipelineGuard firstGuard{first};
  GstElement* a = makeSource("a");
  gst_bin_add(GST_BIN(first), a);
  ASSERT_EQ(gst_element_set_state(first, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);

  GstElement* second = gst_pipeline_new("second");
  PipelineGuard secondGuard{second};
  GstElement* b = makeSource("b");
  gst_bin_add(GST_BIN(second), b);
  EXPECT_EQ(gst_element_set_state(second, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(second);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_SECOND, GST_MESSAGE_ERROR);
  ASSERT_NE(m, nullptr);
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(m, &error, &debug);
  EXPECT_EQ(GST_MESSAGE_SRC(m), GST_OBJECT(b));
  EXPECT_TRUE(g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY));
  EXPECT_NE(std::string(error->message).find("Another pravikcastsrc (\"a\")"), std::string::npos)
      << error->message;
  EXPECT_NE(std::string(error->message).find("only one can run at a time"), std::string::npos)
      << error->message;
  g_error_free(error);
  g_free(debug);
  gst_message_unref(m);

  gst_element_set_state(first, GST_STATE_NULL);
  EXPECT_EQ(gst_element_set_state(second, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
  gst_object_unref(bus);
}

// A control port held by another program: the state change fails and the
// error names the ports, with the library's reason in its details.
TEST_F(CastSrcTest, TakenPortFailsWithTheLibrarysReason) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in at = testing_support::loopback(static_cast<uint16_t>(ports_.base + 2));
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  PipelineGuard guard{pipeline};
  GstElement* e = makeSource();
  gst_bin_add(GST_BIN(pipeline), e);
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_SECOND, GST_MESSAGE_ERROR);
  ASSERT_NE(m, nullptr);
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(m, &error, &debug);
  const std::string ports = std::to_string(ports_.base) + " and " + std::to_string(ports_.base + 2);
  EXPECT_NE(std::string(error->message).find(ports), std::string::npos) << error->message;
  EXPECT_NE(std::string(debug != nullptr ? debug : "").find("cannot listen on TCP port"),
            std::string::npos)
      << (debug != nullptr ? debug : "");
  g_error_free(error);
  g_free(debug);
  gst_message_unref(m);
  gst_object_unref(bus);
  ::close(holder);
  // With the port free again the same element starts.
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
}

}  // namespace
