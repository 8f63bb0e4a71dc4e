// The libvpx settings of the library's VP8 encoder, shared with the benchmark
// that compares the library against libvpx called directly.
#pragma once

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "VideoFrame.h"

namespace yalo {
namespace codec {

// Real-time constant-rate settings for a w x h stream at fps frames per second.
inline bool vp8Config(vpx_codec_enc_cfg_t* cfg, int w, int h, int fps, int kbps, int keyInterval) {
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), cfg, 0) != VPX_CODEC_OK) return false;
    cfg->g_w = static_cast<unsigned>(w);
    cfg->g_h = static_cast<unsigned>(h);
    cfg->g_timebase.num = 1;
    cfg->g_timebase.den = fps;
    cfg->g_threads = 1;
    cfg->g_lag_in_frames = 0;
    cfg->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg->g_pass = VPX_RC_ONE_PASS;
    cfg->rc_end_usage = VPX_CBR;
    cfg->rc_target_bitrate = static_cast<unsigned>(kbps);
    cfg->rc_dropframe_thresh = 0;
    cfg->rc_resize_allowed = 0;
    cfg->rc_min_quantizer = 2;
    cfg->rc_max_quantizer = 56;
    cfg->rc_undershoot_pct = 100;
    cfg->rc_overshoot_pct = 15;
    cfg->rc_buf_initial_sz = 500;
    cfg->rc_buf_optimal_sz = 600;
    cfg->rc_buf_sz = 1000;
    cfg->kf_mode = VPX_KF_AUTO;
    cfg->kf_min_dist = 0;
    cfg->kf_max_dist = static_cast<unsigned>(keyInterval);
    return true;
}

// Flags of vpx_codec_enc_init: each partition is its own output packet.
constexpr vpx_codec_flags_t kVp8InitFlags = VPX_CODEC_USE_OUTPUT_PARTITION;

// Controls applied after vpx_codec_enc_init: fast real-time speed, one token
// partition beside the first partition.
inline void vp8Controls(vpx_codec_ctx_t* codec) {
    vpx_codec_control(codec, VP8E_SET_CPUUSED, -6);
    vpx_codec_control(codec, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(codec, VP8E_SET_STATIC_THRESHOLD, 1);
    vpx_codec_control(codec, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_ONE_TOKENPARTITION));
    vpx_codec_control(codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
}

// An image over the frame's three planes (nothing copied).
inline void vp8WrapI420(vpx_image_t* img, const VideoFrame* frame) {
    vpx_img_wrap(img, VPX_IMG_FMT_I420, static_cast<unsigned>(frame->width()), static_cast<unsigned>(frame->height()),
                 1, const_cast<uint8_t*>(frame->DataY()));
    img->planes[VPX_PLANE_Y] = const_cast<uint8_t*>(frame->DataY());
    img->planes[VPX_PLANE_U] = const_cast<uint8_t*>(frame->DataU());
    img->planes[VPX_PLANE_V] = const_cast<uint8_t*>(frame->DataV());
    img->stride[VPX_PLANE_Y] = frame->StrideY();
    img->stride[VPX_PLANE_U] = frame->StrideU();
    img->stride[VPX_PLANE_V] = frame->StrideV();
}

}  // namespace codec
}  // namespace yalo
