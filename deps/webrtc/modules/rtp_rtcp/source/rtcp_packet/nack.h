#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_NACK_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_NACK_H_
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#endif
