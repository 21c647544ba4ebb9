/*
 * Pravik receiver library: the public C interface.
 *
 * The host application installs a trace sink, fills a PravikConfig with the
 * base TCP port, the receiver name and four callbacks, and calls InitPravik.
 * The library then runs on threads of its own; the four media callbacks
 * (and the pointer callbacks of PravikSetCursorCallbacks) arrive on its IO
 * thread, one at a time. The PravikConfig record must stay
 * valid until UninitPravik has returned: the library reads the callback
 * pointers from it at every call.
 */
#ifndef PRAVIK_PRAVIK_H_
#define PRAVIK_PRAVIK_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PRAVIK_EXPORT __attribute__((visibility("default")))
#else
#define PRAVIK_EXPORT
#endif

/* Trace levels: one bit per level; SetTraceFilter takes a bit set. */
#define PRAVIK_TRACE_STATEINFO 0x0001
#define PRAVIK_TRACE_WARNING 0x0002
#define PRAVIK_TRACE_ERROR 0x0004
#define PRAVIK_TRACE_CRITICAL 0x0008
#define PRAVIK_TRACE_APICALL 0x0010
#define PRAVIK_TRACE_MODULECALL 0x0020
#define PRAVIK_TRACE_MEMORY 0x0100
#define PRAVIK_TRACE_TIMER 0x0200
#define PRAVIK_TRACE_STREAM 0x0400
#define PRAVIK_TRACE_DEBUG 0x0800
#define PRAVIK_TRACE_DEBUGINFO 0x1000
#define PRAVIK_TRACE_ALL 0xFFFF

/* One NUL-terminated trace line without a trailing line feed; valid only
 * during the call. Called on the library's "Trace" thread. */
typedef void (*TraceFunction)(const char* line);

/* A channel started; address is the dotted-decimal IPv4 address of its video
 * receive side ("0.0.0.0" when it listens on every interface). */
typedef int (*PravikStartFunction)(int sessionId, const char* address);
/* One block of 48 kHz stereo 16-bit PCM; timestamp in microseconds. */
typedef int (*PravikAudioFunction)(int sessionId, const uint8_t* pcm, int length,
                                   int64_t timestamp);
/* One H.264 access unit in Annex B form; timestamp in microseconds. */
typedef int (*PravikVideoFunction)(int sessionId, const uint8_t* data, int length,
                                   int64_t timestamp);
/* The channel with this id has ended. */
typedef void (*PravikStopFunction)(int sessionId);

typedef struct PravikConfig {
  int32_t listenPort;     /* base TCP port; Pravik2 listens on listenPort + 2 */
  char receiverName[128]; /* NUL-terminated */
  uint8_t reserved[1024]; /* never read by the library */
  PravikStartFunction onStart;
  PravikAudioFunction onAudio;
  PravikVideoFunction onVideo;
  PravikStopFunction onStop;
} PravikConfig;

PRAVIK_EXPORT int SetTraceFilter(int filter);
PRAVIK_EXPORT int SetTraceCallback(TraceFunction fn);
/* Starts the receiver. Returns 0 when it runs with both control ports
 * (listenPort and listenPort + 2) open; -1 for a NULL config, a second call
 * without UninitPravik, or a receiver that cannot start (a control port held
 * by another program: the trace names it). After -1 nothing is left running
 * and InitPravik may be called again. */
PRAVIK_EXPORT int InitPravik(PravikConfig* config);
/* Stops the receiver; every channel gets its onStop first. Returns 0. */
PRAVIK_EXPORT int UninitPravik(void);

/* Settings without a field in PravikConfig. Returns 0, or -1 for an unknown
 * name or an invalid value. Takes effect at the next InitPravik; "login_user",
 * "auth_code" and "login_pass" at their next use. Names and defaults:
 *   "login_user"        "mavel"  the user name a Pravik2 login must carry
 *   "auth_code"         ""       the code device type 6 must present (every
 *                                Pravik2 device with "auth_code_devices"
 *                                "all"), and the auth text of a Pellor login
 *   "login_pass"        ""       when set, the pass a Pravik2 login and the
 *                                auth text a Pellor login must carry
 *   "name_service_port" "8089"   UDP port of the name service
 *   "media_port_min"    "25000"  lowest media receive port
 *   "media_port_max"    "30000"  highest media receive port
 *   "video_after_loss"  "wait_key_frame"  after a packet loss, withhold video
 *                       until the next key frame; "deliver": hand out every
 *                       access unit, damaged ones with only the NAL units
 *                       that arrived whole (for decoders that conceal
 *                       errors). Read at each channel's set-up.
 *   "login_timeout_ms"  "10000"  a control connection (either control port)
 *                       that has not completed a login this long after it
 *                       was accepted is closed (100 to 3600000)
 *   "max_pending_logins" "256"   control connections without a completed
 *                       login held per control port; a newcomer beyond
 *                       closes the oldest of them, never a logged-in sender
 *                       (1 to 65536). Both read at each accepted connection.
 *   "max_sessions"      "64"     logged-in control sessions held per control
 *                       port; a login beyond is refused with -15 (the busy
 *                       code) and its connection closed (1 to 65536)
 *   "session_idle_timeout_ms" "120000"  a logged-in session that holds no
 *                       call this long is closed (100 to 86400000). Both read
 *                       at each login.
 *   "max_channels_per_session" "1"  channels one control connection may
 *                       hold; a call-in beyond is refused with -14 (1 to 32;
 *                       a Pravik2 connection carries one call whatever the
 *                       value). Read at each call-in.
 *   "media_source"      "sender" a channel takes media (UDP datagrams, TCP
 *                       media connections) only from the address of its
 *                       control connection; "any": from anywhere (senders
 *                       behind address translation)
 *   "media_start_timeout_ms" "10000"  a channel without a media packet this
 *                       long after its set-up is ended (100 to 86400000)
 *   "media_idle_timeout_ms" "60000"  a channel without a media packet for
 *                       this long is ended (100 to 86400000). The three read
 *                       at each channel's set-up; an ended channel gets
 *                       onStop and its sender a hangup.
 *   "auth_code_devices" "type6"  which Pravik2 set-ups must carry "auth_code"
 *                       as their pin: device type 6 only, or "all"
 * The defaults are also given as macros in pravik/pravik_defaults.h.
 * Values are never written to the trace; secrets are compared in constant
 * time; a Pravik2 token shows only its last 4 characters. */
PRAVIK_EXPORT int PravikSetOption(const char* name, const char* value);

/* Transport of one medium of a channel, in PravikChannelStats. */
#define PRAVIK_TRANSPORT_NONE 0 /* the channel has no such medium */
#define PRAVIK_TRANSPORT_UDP 1
#define PRAVIK_TRANSPORT_TCP 2

/* Figures of one running channel since it was set up. The caller sets size to
 * sizeof(PravikChannelStats) as it was compiled; the library fills only the
 * fields that fit in that size, so fields can be added at the end later
 * without breaking older callers. */
typedef struct PravikChannelStats {
  uint32_t size;
  uint32_t reserved0;
  uint64_t rtpPacketsReceived;   /* RTP packets taken in, every medium */
  uint64_t rtpPacketsLost;       /* sequence gaps never filled */
  uint64_t rtpPacketsReordered;  /* arrived after a later sequence number */
  uint64_t rtpPacketsDuplicated; /* a sequence number seen before */
  uint64_t rtpPacketsMalformed;  /* discarded as malformed */
  uint64_t bytesReceived;        /* media payload bytes, RTP headers included */
  uint64_t videoUnitsDelivered;  /* access units handed to onVideo */
  uint64_t videoUnitsDamaged;    /* of those, delivered with NAL units missing */
  uint64_t audioBlocksDelivered; /* PCM blocks handed to onAudio */
  uint64_t keyFrameRequests;     /* key-frame requests sent to the sender */
  uint32_t videoJitterUs;        /* interarrival jitter (RFC 3550, 6.4.1), us */
  uint32_t audioJitterUs;
  int32_t videoTransport; /* PRAVIK_TRANSPORT_* */
  int32_t audioTransport;
  char senderAddress[64]; /* dotted IPv4 of the sender, NUL-terminated */
  /* Added later (older callers pass a smaller size and never see them): */
  uint64_t foreignDatagrams;   /* media datagrams refused: not from the sender */
  uint64_t foreignConnections; /* TCP media connections refused: not from the
                                  sender, or while the sender's was open */
} PravikChannelStats;

/* Copies the figures of the channel sessionId into *out (out->size set by the
 * caller). Returns 0, or -1 for an unknown channel, a NULL out or a size
 * smaller than the size field. Safe from any thread while casts run. */
PRAVIK_EXPORT int PravikGetChannelStats(int sessionId, PravikChannelStats* out);

/* Control protocol of a channel, in PravikChannelInfo. */
#define PRAVIK_PROTOCOL_PELLOR 1  /* the binary protocol on the base port */
#define PRAVIK_PROTOCOL_PRAVIK2 2 /* the JSON protocol on the base port + 2 */

/* Who sends on a channel and what it offered, fixed at the channel's set-up.
 * Size-prefixed like PravikChannelStats: the caller sets size to
 * sizeof(PravikChannelInfo) as it was compiled and the library fills only
 * the fields that fit in it. */
typedef struct PravikChannelInfo {
  uint32_t size;
  int32_t protocol;       /* PRAVIK_PROTOCOL_* */
  int32_t deviceType;     /* the device type the sender gave */
  int32_t width;          /* offered picture size; 0 when the protocol */
  int32_t height;         /* offers none (Pravik2) */
  int32_t frameRate;      /* offered pictures a second; 0 likewise */
  int32_t videoTransport; /* PRAVIK_TRANSPORT_* */
  int32_t audioTransport;
  char senderAddress[64]; /* dotted IPv4 of the sender's control connection */
  /* The sender's name as it sent it (the Pravik2 setup's "name", the host
   * name of a Pellor offer), at most 255 bytes, NUL-terminated; the bytes
   * are passed on unchecked (usually UTF-8). */
  char senderName[256];
} PravikChannelInfo;

/* Copies what is known of the channel sessionId into *out (out->size set by
 * the caller). Available from before the channel's onStart until its onStop
 * has returned. Returns 0, or -1 for an unknown channel, a NULL out or a
 * size smaller than the size field. Safe from any thread, callbacks
 * included. */
PRAVIK_EXPORT int PravikGetChannelInfo(int sessionId, PravikChannelInfo* out);

/* The sender's mouse pointer (Pellor senders send it on a stream of its
 * own). Called on the IO thread, one at a time, like the media callbacks;
 * coordinates are in the pixels of the sender's picture. */
typedef void (*PravikCursorPositionFunction)(int sessionId, int x, int y);
/* A new pointer image, its bytes as the sender sent them (an image file:
 * PNG, BMP, ICO or CUR; valid only during the call). Given once per change
 * of image; where it is drawn comes in onCursorPosition. */
typedef void (*PravikCursorImageFunction)(int sessionId, const uint8_t* image, int length);
/* The pointer is to be hidden until the next image. */
typedef void (*PravikCursorHiddenFunction)(int sessionId);

/* The three pointer callbacks, size-prefixed: the caller sets size to
 * sizeof(PravikCursorCallbacks); a callback beyond that size counts as
 * NULL. A NULL callback is not called. */
typedef struct PravikCursorCallbacks {
  uint32_t size;
  uint32_t reserved0;
  PravikCursorPositionFunction onCursorPosition;
  PravikCursorImageFunction onCursorImage;
  PravikCursorHiddenFunction onCursorHidden;
} PravikCursorCallbacks;

/* Registers the pointer callbacks (copied: the record need not stay valid);
 * NULL removes them. May be called before InitPravik or while casts run: an
 * event already being delivered may still reach the previous callbacks.
 * They stay registered across UninitPravik and InitPravik. Returns 0, or -1
 * for a size smaller than the size field. */
PRAVIK_EXPORT int PravikSetCursorCallbacks(const PravikCursorCallbacks* callbacks);

#ifdef __cplusplus
}
#endif

#endif /* PRAVIK_PRAVIK_H_ */
