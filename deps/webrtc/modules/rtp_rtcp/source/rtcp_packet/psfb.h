#ifndef MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PSFB_H_
#define MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_PSFB_H_
#include "modules/rtp_rtcp/source/rtcp_packet/feedback.h"
#endif
