/*
 * Runs one blocking RTMP session on the network thread and turns its FLV tags into packets for the
 * base class's decode queues. The session goes through create, time-outs, handshake, connect and
 * play before the workers start and the read loop begins. One codec object keeps the AAC and AVC
 * parameters found in sequence headers, and later tags are demuxed against them, so tags must be
 * handled in arrival order. AAC units leave as ADTS frames, and the AVC units of a tag leave as
 * one start-code-separated access unit.
 */
#include "RtmpPullStream.h"

#include <cstdlib>
#include <cstring>

#include "AppData.h"
#include "rtc_base/logging.h"

namespace yrtmp {

RtmpPullStream::RtmpPullStream(std::string streamId, std::string url)
    : PullStreamCore(std::move(streamId), std::move(url)), codec_(std::make_unique<SrsAvcAacCodec>()) {}

RtmpPullStream::~RtmpPullStream() {
    // Stopping here, not in the base destructor, matters because the network thread runs this
    // class's netBody and uses codec_, and both are gone by the time the base destructor runs.
    Stop();
    RTC_LOG(LS_INFO) << "destroy RtmpPullStream";
}

void RtmpPullStream::netBody() {
    srs_rtmp_t rtmp = srs_rtmp_create(url_.c_str());
    // A single-pass loop: a failed step breaks out to the shared teardown at the bottom, where
    // rtmp is still null if the create call failed.
    do {
        if (!rtmp) {
            RTC_LOG(LS_ERROR) << "create srs rtmp failed.";
            AppData::onSubscribeResult(-1, "create rtmp fail", m_streamId);
            break;
        }
        // The time-outs bound the handshake as well.
        if (srs_rtmp_set_timeout(rtmp, timeoutMs_, timeoutMs_) != 0) {
            AppData::onSubscribeResult(-1, "set rtmp timeout fail", m_streamId);
            break;
        }
        int r = srs_rtmp_handshake(rtmp);
        if (r != 0) {
            RTC_LOG(LS_ERROR) << "simple handshake fail:" << r;
            AppData::onSubscribeResult(-1, "handshake fail", m_streamId);
            break;
        }
        RTC_LOG(LS_INFO) << "simple handshake success.";
        if (srs_rtmp_connect_app(rtmp) != 0) {
            RTC_LOG(LS_ERROR) << "connect vhost/app failed.";
            AppData::onSubscribeResult(-1, "connect app fail", m_streamId);
            break;
        }
        RTC_LOG(LS_INFO) << "connect vhost/app success.";
        if (srs_rtmp_play_stream(rtmp) != 0) {
            RTC_LOG(LS_ERROR) << "play stream failed.";
            AppData::onSubscribeResult(-1, "start play stream fail", m_streamId);
            break;
        }
        RTC_LOG(LS_INFO) << "play stream success.";
        startWorkers();
        while (true) {
            // Tested between reads, so a stop takes effect once the current read returns. This
            // exit destroys the handle itself and returns, which keeps the teardown below from
            // destroying it twice.
            if (!running_) {
                srs_rtmp_disconnect_server(rtmp);
                srs_rtmp_destroy(rtmp);
                RTC_LOG(LS_INFO) << "netThread done";
                if (!firstMedia_) AppData::onSubscribeResult(-1, "subscribe thread stop but no first pkt", m_streamId);
                return;
            }
            char type = 0;
            uint32_t ts = 0;
            char* data = nullptr;
            int size = 0;
            // The client allocates data and this loop must free it, after an error as well as
            // after handling. The demuxed sample units point into that buffer, so a handler must
            // copy whatever outlives its call.
            r = srs_rtmp_read_packet(rtmp, &type, &ts, &data, &size);
            if (r != 0) {
                std::free(data);
                if (!running_) continue;  // asked to stop: a normal end, not a lost connection
                RTC_LOG(LS_ERROR) << "read packet error, ret :" << r;
                if (r == ERROR_RTMP_CHUNK_LIMIT)
                    RTC_LOG(LS_ERROR) << "server passed the chunk reader's bounds, connection closed";
                if (firstMedia_) {
                    RTC_LOG(LS_ERROR) << "pull rtmp stream connection has disconnect,streamId:" << m_streamId;
                    AppData::onStreamDisconnect(r, url_, m_streamId);
                } else {
                    AppData::onSubscribeResult(r, "read rtmp packet fail", m_streamId);
                }
                break;
            }
            // Script tags do not count as media: a server that accepts the play request but sends
            // just metadata is not reported as a successful subscription. The flag also decides
            // whether a later read error is a lost connection or a failed subscription.
            if ((type == SRS_RTMP_TYPE_AUDIO || type == SRS_RTMP_TYPE_VIDEO) && !firstMedia_) {
                firstMedia_ = true;
                AppData::onSubscribeResult(0, "success", m_streamId);
            }
            if (type == SRS_RTMP_TYPE_AUDIO) {
                handleAudioTag(data, size, ts);
            } else if (type == SRS_RTMP_TYPE_VIDEO) {
                handleVideoTag(data, size, ts);
            } else {
                RTC_LOG(LS_INFO) << "packet is script,size:" << size;
            }
            std::free(data);
        }
    } while (false);
    RTC_LOG(LS_ERROR) << "goto rtmp destroy...";
    if (rtmp) {
        srs_rtmp_disconnect_server(rtmp);
        srs_rtmp_destroy(rtmp);
    }
}

void RtmpPullStream::handleAudioTag(char* data, int size, uint32_t timestamp) {
    audioBytes_ += size;
    SrsCodecSample sample;
    if (codec_->audio_aac_demux(data, size, &sample) != 0) {
        // The AAC demuxer fails on MP3 but leaves the codec id in the sample. MP3 is then parsed
        // just to log a malformed tag; it is not queued in either case.
        if (sample.acodec == SrsCodecAudioMP3) {
            sample.clear();
            if (codec_->audio_mp3_demux(data, size, &sample) != 0) RTC_LOG(LS_ERROR) << "demux mp3 fail";
        } else {
            RTC_LOG(LS_ERROR) << "demux aac fail";
        }
        return;
    }
    if (sample.acodec != SrsCodecAudioAAC) return;
    // The ADTS header is built from the codec state, so raw frames are dropped as long as no
    // sequence header has given a usable object type.
    if (sample.aac_packet_type == SrsCodecAudioTypeSequenceHeader || codec_->aac_object == SrsAacObjectTypeReserved) {
        RTC_LOG(LS_ERROR) << "for aac: ignore sequence header";
        return;
    }
    int object = codec_->aac_object;
    // The ADTS profile is the object type minus one: Main 1 gives 0, LC 2 gives 1, SSR 3 gives 2.
    // The HE types 5 and 29 are signalled as LC, their core.
    int profile = object == 1 ? 0 : (object == 2 || object == 5 || object == 29) ? 1 : object == 3 ? 2 : 3;
    int sr = codec_->aac_sample_rate, ch = codec_->aac_channels;
    for (int i = 0; i < sample.nb_sample_units; ++i) {
        const SrsCodecSampleUnit& u = sample.sample_units[i];
        // A bad unit ends the whole tag, but units before it are already queued.
        if (!u.bytes || u.size < 1 || u.size > 8191) return;
        int L = u.size + 7;
        uint8_t frame[8191 + 7];
        frame[0] = 0xFF;
        frame[1] = 0xF9;
        // sr is the sampling-frequency index, not hertz. For LC, index 4, two channels and a
        // 200-byte unit, L is 207 and bytes 2 to 5 become 0x50, 0x80, 0x19 and 0xFF.
        frame[2] = static_cast<uint8_t>(profile * 64 + ((sr * 4) & 0x3C) + ((ch >> 2) & 1));
        frame[3] = static_cast<uint8_t>(((ch * 64) & 0xC0) + ((L >> 11) & 3));
        frame[4] = static_cast<uint8_t>((L >> 3) & 0xFF);
        frame[5] = static_cast<uint8_t>(((L & 7) << 5) | 0x1F);
        frame[6] = 0xFC;
        std::memcpy(frame + 7, u.bytes, static_cast<size_t>(u.size));
        pushAudio(MediaPkt::make(frame, L, timestamp, false));
    }
}

void RtmpPullStream::handleVideoTag(char* data, int size, uint32_t timestamp) {
    videoBytes_ += size;
    SrsCodecSample sample;
    if (codec_->video_avc_demux(data, size, &sample) != 0) {
        RTC_LOG(LS_ERROR) << "video_avc_demux fail,size:" << size;
        return;
    }
    if (sample.frame_type == SrsCodecVideoAVCFrameVideoInfoFrame) {
        RTC_LOG(LS_INFO) << "SrsCodecVideoAVCFrameVideoInfoFrame,len:" << sample.first_nalu_type;
        return;
    }
    if (codec_->video_codec_id != SrsCodecVideoAVC) {
        RTC_LOG(LS_ERROR) << "Don't support video format!";
        return;
    }
    // The demuxer has already stored the parameter sets in codec_; they are put in front of IDR
    // pictures below.
    if (sample.frame_type == SrsCodecVideoAVCFrameKeyFrame &&
        sample.avc_packet_type == SrsCodecVideoAVCTypeSequenceHeader) {
        RTC_LOG(LS_ERROR) << "ignore sequence header";
        return;
    }
    size_t need = 0;
    // An upper bound used for the reservation, with 4 bytes per start code. Clamping at 0 stops a
    // negative size from turning into a huge size_t.
    for (int i = 0; i < sample.nb_sample_units; ++i) need += size_t(std::max(0, sample.sample_units[i].size)) + 4;
    if (sample.has_idr) need += size_t(codec_->sequenceParameterSetLength) + codec_->pictureParameterSetLength + 16;
    if (sample.nb_sample_units == 0 || need == 0) return;
    std::vector<uint8_t> au;
    au.reserve(need);
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    bool key = false;
    for (int i = 0; i < sample.nb_sample_units; ++i) {
        const SrsCodecSampleUnit& u = sample.sample_units[i];
        if (!u.bytes || u.size < 1) {
            RTC_LOG(LS_ERROR) << "sample parse error";
            return;
        }
        // Parameter sets go ahead of an IDR picture so that decoding can begin there.
        if (i == 0 && sample.has_idr) {
            if (codec_->sequenceParameterSetLength) {
                au.insert(au.end(), kStart, kStart + 4);
                au.insert(au.end(), codec_->sequenceParameterSetNALUnit,
                          codec_->sequenceParameterSetNALUnit + codec_->sequenceParameterSetLength);
            }
            if (codec_->pictureParameterSetLength) {
                au.insert(au.end(), kStart, kStart + 4);
                au.insert(au.end(), codec_->pictureParameterSetNALUnit,
                          codec_->pictureParameterSetNALUnit + codec_->pictureParameterSetLength);
            }
        }
        auto* b = reinterpret_cast<const uint8_t*>(u.bytes);
        int t = b[0] & 0x1F;
        if (t != 6) ++receivedVideoFrames_;
        // In-band parameter sets are skipped because the stored copies were inserted above; access
        // unit delimiters are dropped too.
        if (t == 7 || t == 8 || t == 9) continue;
        if (t == 0) {
            RTC_LOG(LS_INFO) << "rescan video frame";
            continue;
        }
        // SEI payload type 5, user data, leaves the video path here. Other SEI units stay in the
        // access unit.
        if (t == 6) {
            if (u.size >= 2 && b[1] == 5) {
                parseSideInfo(b, size_t(u.size), timestamp);
                continue;
            }
        }
        // The key flag comes from an actual IDR slice, not from the frame type in the tag.
        if (t == 5) key = true;
        au.insert(au.end(), kStart, kStart + 4);
        au.insert(au.end(), b, b + u.size);
    }
    // Nothing is left to decode when the tag held just side information or skipped units.
    if (au.empty()) return;
    auto pkt = MediaPkt::make(au.data(), static_cast<int32_t>(au.size()), timestamp, key);
    std::lock_guard<std::mutex> l(videoMu_);
    pushVideoLocked(std::move(pkt));
}

}  // namespace yrtmp
