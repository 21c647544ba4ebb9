/*
 * Wraps a CastSource in a GstElement. Properties are written into the source's settings, state
 * changes start and stop it, and latency queries are answered from it. The process-wide owner slot
 * is claimed on the way from READY to PAUSED, before the source starts, and given back on the way
 * down after it has stopped, so a second element gets a BUSY error instead of a second receiver.
 * Instance init creates the source and finalize deletes it.
 */
#include "pravik_cast_src.h"

#include <mutex>
#include <string>

#include "cast_source.h"

#define GST_CAT_DEFAULT pravik_cast_src_debug

using pravik_gst::CastSource;
using pravik_gst::kDefaultName;
using pravik_gst::kDefaultPort;
using pravik_gst::kDeliver;
using pravik_gst::kWaitKeyFrame;
using pravik_gst::parsePortRange;
using pravik_gst::Settings;

namespace {

// A SOMETIMES pad does not exist when the element is created, so an application links it from a
// pad-added handler.
GstStaticPadTemplate videoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(PRAVIK_VIDEO_CAPS));
GstStaticPadTemplate audioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(PRAVIK_AUDIO_CAPS));
// With single-cast: one pair of pads with fixed names, for gst-launch-1.0.
GstStaticPadTemplate singleVideoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(PRAVIK_VIDEO_CAPS));
GstStaticPadTemplate singleAudioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(PRAVIK_AUDIO_CAPS));

// Registers the enum type on first use and returns the same GType afterwards. g_once_init_enter
// lets one thread through and makes others wait, so the type name is registered once even when two
// threads arrive together.
GType videoAfterLossType() {
  static GType type = 0;
  // Has to be static: g_enum_register_static keeps the pointer and does not copy the table.
  static const GEnumValue values[] = {
      {kWaitKeyFrame, "Withhold video after a loss until the next key frame", "wait-key-frame"},
      {kDeliver, "Deliver every access unit, damaged ones with the NAL units that arrived whole",
       "deliver"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("PravikVideoAfterLoss", values));
  }
  return type;
}

// The sender's player mode chooses how much the receiver buffers; the
// element reports that much latency.
GType playerModeType() {
  static GType type = 0;
  // Mode 0 is a real value here. GLib finds the end of the table by the null name in the last row,
  // not by its 0.
  static const GEnumValue values[] = {{0, "Mode 0: no buffering, 100 ms latency", "live"},
                                      {1, "Mode 1: smoothed, 200 ms latency", "smooth"},
                                      {2, "Mode 2: buffered, 500 ms latency", "buffered"},
                                      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("PravikPlayerMode", values));
  }
  return type;
}

// Ids start at 1 because GObject reserves property id 0.
enum Property {
  kPropPort = 1,
  kPropName,
  kPropNsPort,
  kPropMediaPorts,
  kPropAuthCode,
  kPropLoginPass,
  kPropLoginUser,
  kPropVideoAfterLoss,
  kPropPlayerMode,
  kPropEosOnStop,
  kPropSingleCast,
  kPropStats,
};

// The process's receiver belongs to at most one element.
std::mutex ownerLock;
// Read and written only under ownerLock. It is a plain pointer that holds no reference to the
// element.
GstElement* owner = nullptr;

}  // namespace

struct _PravikCastSrc {
  GstElement parent;
  // A raw pointer because GObject allocates the instance as zeroed memory and runs no C++
  // constructor or destructor on it. Init and finalize do that work for this field.
  CastSource* source;
};

// Generates the get_type function and pravik_cast_src_parent_class, through which the overrides
// below chain up. It declares the class_init and init functions as file-level statics, so their
// definitions must stay outside the anonymous namespace.
G_DEFINE_TYPE(PravikCastSrc, pravik_cast_src, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(pravikcastsrc, "pravikcastsrc", GST_RANK_NONE, PRAVIK_TYPE_CAST_SRC)

namespace {

// GObject checks a value against its param spec before calling this, so the int and enum cases
// need no range check: a port of 70000 is refused with a warning and never gets here.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  CastSource* s = PRAVIK_CAST_SRC(object)->source;
  // A string property may be set to NULL, and std::string must not be built from a null pointer,
  // so NULL is stored as an empty string.
  auto text = [value] {
    const gchar* t = g_value_get_string(value);
    return std::string(t != nullptr ? t : "");
  };
  switch (id) {
    case kPropPort: s->changeSettings([&](Settings& x) { x.port = g_value_get_int(value); }); break;
    case kPropName: s->changeSettings([&](Settings& x) { x.name = text(); }); break;
    case kPropNsPort:
      s->changeSettings([&](Settings& x) { x.nsPort = g_value_get_int(value); });
      break;
    case kPropMediaPorts: {
      int min = 0;
      int max = 0;
      // Parsed into locals first, so text that does not parse leaves the earlier range in force.
      // The warning prints text() rather than the raw pointer because %s must not get a null.
      if (!parsePortRange(g_value_get_string(value), &min, &max)) {
        g_warning("pravikcastsrc: media-ports must be MIN-MAX (1 to 65535), not \"%s\"",
                  text().c_str());
        break;
      }
      s->changeSettings([&](Settings& x) {
        x.mediaMin = min;
        x.mediaMax = max;
      });
      break;
    }
    case kPropAuthCode: s->changeSettings([&](Settings& x) { x.authCode = text(); }); break;
    case kPropLoginPass: s->changeSettings([&](Settings& x) { x.loginPass = text(); }); break;
    case kPropLoginUser: s->changeSettings([&](Settings& x) { x.loginUser = text(); }); break;
    case kPropVideoAfterLoss:
      s->changeSettings([&](Settings& x) { x.videoAfterLoss = g_value_get_enum(value); });
      break;
    case kPropPlayerMode:
      s->changeSettings([&](Settings& x) { x.playerMode = g_value_get_enum(value); });
      // This property may change while PLAYING. The message tells the application to have the
      // pipeline's latency recalculated; without it the sinks would go on with the latency of the
      // old mode.
      gst_element_post_message(GST_ELEMENT(object), gst_message_new_latency(GST_OBJECT(object)));
      break;
    case kPropEosOnStop:
      s->changeSettings([&](Settings& x) { x.eosOnStop = g_value_get_boolean(value); });
      break;
    case kPropSingleCast:
      s->changeSettings([&](Settings& x) { x.singleCast = g_value_get_boolean(value); });
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  CastSource* s = PRAVIK_CAST_SRC(object)->source;
  // Works on a copy of the settings. auth-code and login-pass have no case below: their specs are
  // write only, so GObject refuses the read itself.
  const Settings x = s->settings();
  switch (id) {
    case kPropPort: g_value_set_int(value, x.port); break;
    case kPropName: g_value_set_string(value, x.name.c_str()); break;
    case kPropNsPort: g_value_set_int(value, x.nsPort); break;
    case kPropMediaPorts: {
      // The value takes over this allocated string and frees it later. g_value_set_string would
      // copy it and leave this one to be freed here.
      gchar* range = g_strdup_printf("%d-%d", x.mediaMin, x.mediaMax);
      g_value_take_string(value, range);
      break;
    }
    case kPropLoginUser: g_value_set_string(value, x.loginUser.c_str()); break;
    case kPropVideoAfterLoss: g_value_set_enum(value, x.videoAfterLoss); break;
    case kPropPlayerMode: g_value_set_enum(value, x.playerMode); break;
    case kPropEosOnStop: g_value_set_boolean(value, x.eosOnStop); break;
    case kPropSingleCast: g_value_set_boolean(value, x.singleCast); break;
    // take_boxed likewise hands the structure over to the value, so nothing is freed here.
    case kPropStats: g_value_take_boxed(value, s->stats()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

// Starting and stopping the source happen before the parent's handler runs, while the switch to
// not playing comes after it. The second switch also replaces the parent's result with NO_PREROLL
// for both ways into PAUSED.
GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
  auto* self = PRAVIK_CAST_SRC(element);
  CastSource* s = self->source;
  switch (transition) {
    case GST_STATE_CHANGE_READY_TO_PAUSED: {
      {
        // The inner block releases the lock before start() runs. The failure path below locks
        // ownerLock again, and std::mutex is not recursive, so holding it across start() would
        // deadlock there.
        std::lock_guard<std::mutex> g(ownerLock);
        if (owner != nullptr && owner != element) {
          GST_ELEMENT_ERROR(element, RESOURCE, BUSY,
                            ("Another pravikcastsrc (\"%s\") runs this process's receiver: only "
                             "one can run at a time.",
                             GST_OBJECT_NAME(owner)),
                            ("The receiver library runs one receiver per process."));
          return GST_STATE_CHANGE_FAILURE;
        }
        // Claimed before start(), so that of two elements going to PAUSED at the same moment only
        // one gets as far as starting the receiver.
        owner = element;
      }
      // A failed start gives the slot back, so this element can try again or another can take its
      // place.
      if (!s->start()) {
        std::lock_guard<std::mutex> g(ownerLock);
        owner = nullptr;
        return GST_STATE_CHANGE_FAILURE;
      }
      break;
    }
    case GST_STATE_CHANGE_PAUSED_TO_PLAYING: s->setPlaying(true); break;
    case GST_STATE_CHANGE_PAUSED_TO_READY: {
      // Pads and their tasks go before the element deactivates its pads.
      s->stop();
      std::lock_guard<std::mutex> g(ownerLock);
      // Released only after stop() has returned, so another element cannot start while this one is
      // still stopping. The comparison keeps an element from clearing a claim that is not its own.
      if (owner == element) owner = nullptr;
      break;
    }
    default: break;
  }
  GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(pravik_cast_src_parent_class)->change_state(element, transition);
  // A failure has to leave here, or the switch below would turn it into NO_PREROLL.
  if (ret == GST_STATE_CHANGE_FAILURE) return ret;
  switch (transition) {
    case GST_STATE_CHANGE_PLAYING_TO_PAUSED:
      s->setPlaying(false);
      // A live source produces no data in PAUSED. NO_PREROLL tells the pipeline not to wait for
      // its sinks to preroll, which would otherwise hold up the state change.
      return GST_STATE_CHANGE_NO_PREROLL;
    case GST_STATE_CHANGE_READY_TO_PAUSED: return GST_STATE_CHANGE_NO_PREROLL;
    default: return ret;
  }
}

gboolean elementQuery(GstElement* element, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    // TRUE marks the source as live, latency() is the minimum, and GST_CLOCK_TIME_NONE as the
    // maximum means no upper limit. The element answers this itself because the parent class
    // passes queries to a pad, and there may be none yet.
    gst_query_set_latency(query, TRUE, PRAVIK_CAST_SRC(element)->source->latency(),
                          GST_CLOCK_TIME_NONE);
    return TRUE;
  }
  return GST_ELEMENT_CLASS(pravik_cast_src_parent_class)->query(element, query);
}

void finalize(GObject* object) {
  auto* self = PRAVIK_CAST_SRC(object);
  // The source was built with a pointer to this element, so it goes before the parent's finalize
  // takes the GstElement part apart.
  delete self->source;
  self->source = nullptr;
  G_OBJECT_CLASS(pravik_cast_src_parent_class)->finalize(object);
}

}  // namespace

static void pravik_cast_src_class_init(PravikCastSrcClass* klass) {
  GST_DEBUG_CATEGORY_INIT(pravik_cast_src_debug, "pravikcastsrc", 0, "Pravik cast source");
  GST_DEBUG_CATEGORY_INIT(pravik_library_debug, "pravik", 0, "Pravik receiver library trace");
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = finalize;
  element->change_state = changeState;
  element->query = elementQuery;

  // STATIC_STRINGS makes GObject keep the name and description pointers, so they must be literals.
  // MUTABLE_READY only documents when a change is meant to be made; setProperty stores it in any
  // state. None of the specs has a CONSTRUCT flag, so their defaults are never applied to an
  // instance: the values in force come from Settings, and the two must agree.
  const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                           GST_PARAM_MUTABLE_READY);
  const auto wo =
      static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  // The upper limit leaves room for the second control port: 65533 + 2 = 65535, the highest TCP
  // port.
  g_object_class_install_property(
      object, kPropPort,
      g_param_spec_int("port", "Base port", "Base TCP port: Pellor on it, Pravik2 on port + 2", 1,
                       65533, kDefaultPort, rw));
  g_object_class_install_property(
      object, kPropName,
      g_param_spec_string("receiver-name", "Receiver name",
                          "The name the name service announces (the element's own name is "
                          "GstObject's \"name\")",
                          kDefaultName, rw));
  g_object_class_install_property(
      object, kPropNsPort,
      g_param_spec_int("ns-port", "Name-service port", "UDP port of the name service", 1, 65535,
                       PRAVIK_DEFAULT_NAME_SERVICE_PORT, rw));
  // The default range is spelled out as text here, so it has to be changed together with
  // PRAVIK_DEFAULT_MEDIA_PORT_MIN and PRAVIK_DEFAULT_MEDIA_PORT_MAX.
  g_object_class_install_property(
      object, kPropMediaPorts,
      g_param_spec_string("media-ports", "Media ports", "Media receive port range, MIN-MAX",
                          "25000-30000", rw));
  g_object_class_install_property(
      object, kPropAuthCode,
      g_param_spec_string("auth-code", "Auth code",
                          "The code Pellor logins and Pravik2 devices of type 6 must present "
                          "(write only)",
                          "", wo));
  g_object_class_install_property(
      object, kPropLoginPass,
      g_param_spec_string("login-pass", "Login password",
                          "When set, the pass every login must carry (write only)", "", wo));
  g_object_class_install_property(
      object, kPropLoginUser,
      g_param_spec_string("login-user", "Login user", "The user a Pravik2 login must carry",
                          PRAVIK_DEFAULT_LOGIN_USER, rw));
  g_object_class_install_property(object, kPropVideoAfterLoss,
                                  g_param_spec_enum("video-after-loss", "Video after loss",
                                                    "What the video pads get after a packet loss",
                                                    videoAfterLossType(), kWaitKeyFrame, rw));
  // Has flags of its own because, unlike the rw properties, it is meant to be changed while
  // PLAYING.
  g_object_class_install_property(
      object, kPropPlayerMode,
      g_param_spec_enum("player-mode", "Player mode",
                        "The buffering of the senders' player mode; sets the latency reported",
                        playerModeType(), 0,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                 GST_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      object, kPropEosOnStop,
      g_param_spec_boolean("eos-on-stop", "EOS on stop",
                           "End the stream when the cast ends (false: wait for the next cast)",
                           FALSE, rw));
  g_object_class_install_property(
      object, kPropSingleCast,
      g_param_spec_boolean("single-cast", "Single cast",
                           "Serve one cast at a time on two pads named \"video\" and \"audio\"",
                           FALSE, rw));
  g_object_class_install_property(
      object, kPropStats,
      g_param_spec_boxed("stats", "Statistics", "The network figures of every running cast",
                         GST_TYPE_STRUCTURE,
                         static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  // All four templates are registered whatever single-cast says: the class is set up once, while
  // the property belongs to each instance.
  gst_element_class_add_static_pad_template(element, &videoTemplate);
  gst_element_class_add_static_pad_template(element, &audioTemplate);
  gst_element_class_add_static_pad_template(element, &singleVideoTemplate);
  gst_element_class_add_static_pad_template(element, &singleAudioTemplate);
  gst_element_class_set_static_metadata(
      element, "Pravik cast source", "Source/Network",
      "Receives screen casts (Pellor and Pravik2 senders): H.264 and PCM pads per cast",
      "Pravik developers <pravik@localhost>");
  gst_type_mark_as_plugin_api(videoAfterLossType(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(playerModeType(), static_cast<GstPluginAPIFlags>(0));
}

static void pravik_cast_src_init(PravikCastSrc* self) {
  self->source = new CastSource(GST_ELEMENT(self));
  // Lets code that holds only the GObject reach the source, since the instance struct is defined
  // in this file. No destroy function is given, so finalize stays the one place that deletes it.
  g_object_set_data(G_OBJECT(self), "pravik-source", self->source);
  // GstBaseSrc would set this flag itself, but this element derives directly from GstElement.
  // Without the flag a bin would not count it among its sources, for instance when it passes an
  // EOS event down.
  GST_OBJECT_FLAG_SET(self, GST_ELEMENT_FLAG_SOURCE);
}
