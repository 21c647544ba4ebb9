// libgstpravik.so: the plugin that registers pravikcastsrc.
#include <gst/gst.h>

#include "pravik_cast_src.h"

// GST_PLUGIN_DEFINE puts PACKAGE into the plugin description as the source package, so this has to
// stand above the macro's use.
#define PACKAGE "pravik"

namespace {

gboolean pluginInit(GstPlugin* plugin) { return GST_ELEMENT_REGISTER(pravikcastsrc, plugin); }

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, pravik,
                  "Screen casts from Pellor and Pravik2 senders", pluginInit, PRAVIK_GST_VERSION,
                  "unknown", "Pravik", "https://pravik.invalid/")
