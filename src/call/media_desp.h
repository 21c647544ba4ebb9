// The records that carry media descriptions and sender information between
// the control protocols and the call layer (a media session gets the
// ChannelSetup the call layer builds from them):
//
//   MediaDesp   (1164 bytes) one side's audio/video formats and receive ports
//   UeHostInfo  (480 bytes)  who the sending device is
//   MediaConfig (2588 bytes) the media part of the library configuration
//
// In memory all numbers are host order. The Pellor wire form of MediaDesp has
// the same layout in network byte order, except the two raw blocks (the file
// path and hdcpinfo), so the layout is fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cm {

// Values of MediaDesp::type.
enum MediaDespType : int32_t {
  kMediaDespInvalid = 0,
  kMediaDespAudio = 1,
  kMediaDespVideo = 2,
  AVN_MEDIA_TYPE_AUDIOVIDEO = 3,
  kMediaDespAudioVideo = AVN_MEDIA_TYPE_AUDIOVIDEO,
  kMediaDespNoPorts = 8,
  kMediaDespUrl = 10,
  kMediaDespLive = 11,  // "RIMO_LIVE"
};

// Where one medium is received. `addr` is an IPv4 address with the first
// dotted part in the most significant byte.
struct IpInfo {
  int32_t reserved0;
  uint32_t addr;
  int32_t port;
  int32_t reserved3;
};

struct AudioDesp {
  int32_t codecType;  // 0 = no audio description
  int32_t streamDir;
  int32_t payloadType;
  int32_t bitRate;
  int32_t sampleRate;
  int32_t channels;
  int32_t bitdepth;
  IpInfo ipinfo;
};

struct VideoDesp {
  int32_t codecType;  // 0 = no video description
  int32_t streamDir;  // also the jitter-buffer switch of a modify
  int32_t payloadType;
  int32_t width;  // -1 or 0 (with height) are control requests in a modify
  int32_t height;
  int32_t frameRate;
  int32_t bitRate;
  IpInfo ipinfo;
};

constexpr size_t kMediaPathSize = 1024;
constexpr size_t kHdcpInfoSize = 40;

struct FileDesp {
  char path[kMediaPathSize];  // NUL-terminated URL or path
  uint32_t ctrlInfo;
  int32_t pos;
};

struct MediaDesp {
  int32_t type;  // MediaDespType
  AudioDesp audioDesp;
  VideoDesp videoDesp;
  FileDesp fileDesp;
  uint8_t hdcpinfo[kHdcpInfoSize];  // opaque; carried, never interpreted
};

static_assert(sizeof(IpInfo) == 16, "IpInfo is four words");
static_assert(sizeof(MediaDesp) == 1164, "MediaDesp is 1164 bytes");
static_assert(offsetof(MediaDesp, type) == 0, "type");
static_assert(offsetof(MediaDesp, audioDesp.codecType) == 4, "audio codecType");
static_assert(offsetof(MediaDesp, audioDesp.streamDir) == 8, "audio streamDir");
static_assert(offsetof(MediaDesp, audioDesp.payloadType) == 12, "audio payloadType");
static_assert(offsetof(MediaDesp, audioDesp.bitRate) == 16, "audio bitRate");
static_assert(offsetof(MediaDesp, audioDesp.sampleRate) == 20, "audio sampleRate");
static_assert(offsetof(MediaDesp, audioDesp.channels) == 24, "audio channels");
static_assert(offsetof(MediaDesp, audioDesp.bitdepth) == 28, "audio bitdepth");
static_assert(offsetof(MediaDesp, audioDesp.ipinfo.reserved0) == 32, "audio ipinfo word 0");
static_assert(offsetof(MediaDesp, audioDesp.ipinfo.addr) == 36, "audio address");
static_assert(offsetof(MediaDesp, audioDesp.ipinfo.port) == 40, "audio port");
static_assert(offsetof(MediaDesp, audioDesp.ipinfo.reserved3) == 44, "audio ipinfo word 3");
static_assert(offsetof(MediaDesp, videoDesp.codecType) == 48, "video codecType");
static_assert(offsetof(MediaDesp, videoDesp.streamDir) == 52, "video streamDir");
static_assert(offsetof(MediaDesp, videoDesp.payloadType) == 56, "video payloadType");
static_assert(offsetof(MediaDesp, videoDesp.width) == 60, "video width");
static_assert(offsetof(MediaDesp, videoDesp.height) == 64, "video height");
static_assert(offsetof(MediaDesp, videoDesp.frameRate) == 68, "video frameRate");
static_assert(offsetof(MediaDesp, videoDesp.bitRate) == 72, "video bitRate");
static_assert(offsetof(MediaDesp, videoDesp.ipinfo.reserved0) == 76, "video ipinfo word 0");
static_assert(offsetof(MediaDesp, videoDesp.ipinfo.addr) == 80, "video address");
static_assert(offsetof(MediaDesp, videoDesp.ipinfo.port) == 84, "video port");
static_assert(offsetof(MediaDesp, videoDesp.ipinfo.reserved3) == 88, "video ipinfo word 3");
static_assert(offsetof(MediaDesp, fileDesp.path) == 92, "file path");
static_assert(offsetof(MediaDesp, fileDesp.ctrlInfo) == 1116, "file ctrlInfo");
static_assert(offsetof(MediaDesp, fileDesp.pos) == 1120, "file pos");
static_assert(offsetof(MediaDesp, hdcpinfo) == 1124, "hdcpinfo");

// The sending device. All texts are NUL-terminated within their field.
constexpr size_t kHostNameSize = 256;
constexpr size_t kHostIpSize = 40;
constexpr size_t kHostMacSize = 52;
constexpr size_t kHostVersionSize = 64;

struct UeHostInfo {
  char hostName[kHostNameSize];
  char ipAddr[kHostIpSize];
  char macAddr[kHostMacSize];
  int32_t deviceType;
  char osVersion[kHostVersionSize];
  char softVersion[kHostVersionSize];
};

static_assert(sizeof(UeHostInfo) == 480, "UeHostInfo is 480 bytes");
static_assert(offsetof(UeHostInfo, hostName) == 0, "host name");
static_assert(offsetof(UeHostInfo, ipAddr) == 256, "IP text");
static_assert(offsetof(UeHostInfo, macAddr) == 296, "MAC text");
static_assert(offsetof(UeHostInfo, deviceType) == 348, "device type");
static_assert(offsetof(UeHostInfo, osVersion) == 352, "OS version");
static_assert(offsetof(UeHostInfo, softVersion) == 416, "software version");

// One network entry of the media configuration.
constexpr size_t kMediaNetEntries = 6;
constexpr size_t kNetNameSize = 68;
constexpr size_t kNetAddrSize = 40;

struct MediaNetEntry {
  int32_t reserved0;
  char name[kNetNameSize];    // interface name
  char ipAddr[kNetAddrSize];  // dotted IPv4 text
  char mask[kNetAddrSize];    // dotted IPv4 text
  uint8_t reserved[240];
  int32_t enabled;  // non-zero = enabled
};

struct MediaPortRange {
  uint16_t maxUDP;
  uint16_t minUDP;
};

struct MediaConfig {
  MediaNetEntry net[kMediaNetEntries];
  uint8_t reserved[4];
  MediaPortRange portRange;
  uint8_t further[204];  // not read by the media side
};

static_assert(sizeof(MediaNetEntry) == 396, "a net entry is 396 bytes");
static_assert(offsetof(MediaNetEntry, name) == 4, "net name");
static_assert(offsetof(MediaNetEntry, ipAddr) == 72, "net ipAddr");
static_assert(offsetof(MediaNetEntry, mask) == 112, "net mask");
static_assert(offsetof(MediaNetEntry, enabled) == 392, "net enabled");
static_assert(sizeof(MediaConfig) == 2588, "MediaConfig is 2588 bytes");
static_assert(offsetof(MediaConfig, net[1].ipAddr) == 468, "net entry 1 ipAddr");
static_assert(offsetof(MediaConfig, net[1].enabled) == 788, "net entry 1 enabled");
static_assert(offsetof(MediaConfig, reserved) == 2376, "reserved word");
static_assert(offsetof(MediaConfig, portRange.maxUDP) == 2380, "maxUDP");
static_assert(offsetof(MediaConfig, portRange.minUDP) == 2382, "minUDP");

}  // namespace cm
