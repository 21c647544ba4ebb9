// pravik_sender: the pieces of a casting sender, for tools and tests.
//
//   H264Encoder enc; enc.open({1280, 720, 30, 4000, 60});
//   TestPattern pattern(1280, 720); YuvFrame pic; pattern.render(n, &pic);
//   std::vector<EncodedAccessUnit> aus; enc.encode(pic, n, &aus);
//   H264Packetizer pk;                         // 1400-byte payloads
//   RtpPacketBuilder video(kH264PayloadType, ssrc);
//   for (auto& p : pk.packetize(au.data.data(), au.data.size()))
//     sink.sendPacket(video.build(p.bytes.data(), p.bytes.size(), ts90k, p.marker));
//
//   AacEncoder aac; aac.open(); ToneGenerator tone; int16_t pcm[1024];
//   tone.next(pcm); aac.encode(pcm, &unit);
//   auto payload = aacRtpPayload(unit.data(), unit.size());  // pt 37, 48 kHz ts
//
//   UdpPacketSender / TcpPacketSender(kTcpMediaVideo) deliver packets;
//   tcpMediaFrame() gives the TCP framing on its own.
//   Pravik2Client: login / setup / poll for "update" and "hangup" / hangup.
//   rimoDiscover(): the name-service request and its answers.
#pragma once

#include "sender/aac_encoder.h"
#include "sender/aac_rtp.h"
#include "sender/h264_encoder.h"
#include "sender/h264_packetizer.h"
#include "sender/media_socket.h"
#include "sender/pravik2_client.h"
#include "sender/pravik2_client_codec.h"
#include "sender/rimo_client.h"
#include "sender/rtp_packet_builder.h"
#include "sender/tcp_media_frame.h"
#include "sender/test_pattern.h"
#include "sender/video_frame.h"
