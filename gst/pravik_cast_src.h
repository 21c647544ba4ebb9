// pravikcastsrc: the Pravik receiver as a live GStreamer source. While the
// element is PAUSED or PLAYING it runs the process's one receiver; every cast
// gets a pair of "sometimes" pads (H.264 and PCM) for as long as it lasts.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define PRAVIK_TYPE_CAST_SRC (pravik_cast_src_get_type())
G_DECLARE_FINAL_TYPE(PravikCastSrc, pravik_cast_src, PRAVIK, CAST_SRC, GstElement)

GST_ELEMENT_REGISTER_DECLARE(pravikcastsrc);

G_END_DECLS
