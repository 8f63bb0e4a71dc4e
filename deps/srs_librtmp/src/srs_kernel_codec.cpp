/*
 * Splits FLV audio and video tag bodies into codec fields and elementary units. Each demux call
 * reads the tag's flag bytes into the caller's sample, then either stores a sequence header in the
 * codec object or adds the payload to the sample as units. Later tags depend on that stored state:
 * the NAL length size from the last AVC sequence header decides how the following video tags are
 * cut. Units point into the caller's buffer, while parameter sets and extra data are copies owned
 * by the codec object.
 */
#include "srs_kernel_codec.h"

#include <cstring>

#include "srs_librtmp.h"

SrsCodecSample::SrsCodecSample() { clear(); }

// Resetting the count is enough to forget the units; the old entries in sample_units stay until
// overwritten. The demuxers append units and has_idr is only ever raised, so a sample reused
// without this call mixes two packets.
void SrsCodecSample::clear() {
    nb_sample_units = 0;
    is_video = false;
    cts = 0;
    frame_type = SrsCodecVideoAVCFrameReserved;
    avc_packet_type = SrsCodecVideoAVCTypeReserved;
    has_idr = false;
    first_nalu_type = SrsAvcNaluTypeReserved;
    acodec = SrsCodecAudioReserved1;
    sound_rate = 0;
    sound_size = 0;
    sound_type = 0;
    aac_packet_type = SrsCodecAudioTypeReserved;
}

// Keeps the pointer without copying, so the packet buffer must outlive the sample's use. is_video
// has to be set beforehand, because it decides whether the first byte is read as a NAL header.
int SrsCodecSample::add_sample_unit(char* bytes, int size) {
    if (nb_sample_units >= SRS_MAX_CODEC_SAMPLE) return ERROR_CODEC_TOO_MANY_UNITS;
    SrsCodecSampleUnit& u = sample_units[nb_sample_units++];
    u.bytes = bytes;
    u.size = size;
    if (is_video && size > 0) {
        // NAL unit types past the ones named here (13 to 31) are reserved or
        // unspecified: they count as reserved.
        int raw = bytes[0] & 0x1F;
        // For example, a first byte of 0x65 gives raw 5, an IDR slice. The range test comes before
        // the cast so that the enum only receives values it names.
        auto t = raw <= SrsAvcNaluTypeFilterData ? static_cast<SrsAvcNaluType>(raw) : SrsAvcNaluTypeReserved;
        if (t == SrsAvcNaluTypeIDR) has_idr = true;
        // The count was already incremented above, so 1 means this is the first unit.
        if (nb_sample_units == 1) first_nalu_type = t;
    }
    return ERROR_SUCCESS;
}

// NAL_unit_length holds the byte count minus one, as the AVC record does. The initial 3 therefore
// means 4-byte lengths until a sequence header says otherwise.
SrsAvcAacCodec::SrsAvcAacCodec()
    : video_codec_id(0),
      avc_profile(0),
      avc_level(0),
      NAL_unit_length(3),
      sequenceParameterSetLength(0),
      sequenceParameterSetNALUnit(nullptr),
      pictureParameterSetLength(0),
      pictureParameterSetNALUnit(nullptr),
      avc_extra_size(0),
      avc_extra_data(nullptr),
      audio_codec_id(0),
      aac_object(SrsAacObjectTypeReserved),
      aac_sample_rate(0),
      aac_channels(0),
      aac_extra_size(0),
      aac_extra_data(nullptr) {}

SrsAvcAacCodec::~SrsAvcAacCodec() {
    delete[] sequenceParameterSetNALUnit;
    delete[] pictureParameterSetNALUnit;
    delete[] avc_extra_data;
    delete[] aac_extra_data;
}

namespace {

// Allocates at least one byte, so an empty input still gives a non-null array that the owner
// releases with delete[].
char* copyBytes(const char* p, int n) {
    char* b = new char[n > 0 ? n : 1];
    if (n > 0) std::memcpy(b, p, static_cast<size_t>(n));
    return b;
}

}  // namespace

// The low four bits of the first video byte are the codec id and the high four the frame type:
// 0x17 is a keyframe (1) in H.264 (7).
bool SrsAvcAacCodec::video_is_h264(char* data, int size) { return data && size >= 1 && (data[0] & 0x0F) == 7; }
bool SrsAvcAacCodec::audio_is_aac(char* data, int size) {
    return data && size >= 1 && ((uint8_t(data[0]) >> 4) & 0x0F) == SrsCodecAudioAAC;
}
bool SrsAvcAacCodec::video_is_keyframe(char* data, int size) {
    return data && size >= 1 && ((uint8_t(data[0]) >> 4) & 0x0F) == SrsCodecVideoAVCFrameKeyFrame;
}
bool SrsAvcAacCodec::video_is_sequence_header(char* data, int size) {
    return video_is_h264(data, size) && video_is_keyframe(data, size) && size >= 2 &&
           data[1] == SrsCodecVideoAVCTypeSequenceHeader;
}
bool SrsAvcAacCodec::audio_is_sequence_header(char* data, int size) {
    return audio_is_aac(data, size) && size >= 2 && data[1] == SrsCodecAudioTypeSequenceHeader;
}

// Flag byte 0xAF, for example, splits into format 10 (AAC), rate 3, size 1 and type 1. The
// sample's sound fields and audio_codec_id are filled before the format is checked, so they
// describe the tag even when another codec makes the call fail.
int SrsAvcAacCodec::audio_aac_demux(char* data, int size, SrsCodecSample* sample) {
    if (!data || !sample || size < 1) return ERROR_CODEC_DEMUX;
    sample->is_video = false;
    uint8_t flags = static_cast<uint8_t>(data[0]);
    sample->acodec = static_cast<SrsCodecAudio>(flags >> 4);
    sample->sound_rate = (flags >> 2) & 3;
    sample->sound_size = (flags >> 1) & 1;
    sample->sound_type = flags & 1;
    audio_codec_id = flags >> 4;
    if (sample->acodec != SrsCodecAudioAAC) return ERROR_CODEC_DEMUX;
    if (size < 2) return ERROR_CODEC_DEMUX;
    // Packet types past the reserved one are malformed, never cast blindly.
    uint8_t packetType = static_cast<uint8_t>(data[1]);
    if (packetType > SrsCodecAudioTypeReserved) return ERROR_CODEC_DEMUX;
    sample->aac_packet_type = static_cast<SrsCodecAudioType>(packetType);
    char* body = data + 2;
    int n = size - 2;
    if (sample->aac_packet_type == SrsCodecAudioTypeSequenceHeader) {
        if (n < 2) return ERROR_CODEC_DEMUX;
        delete[] aac_extra_data;
        aac_extra_data = copyBytes(body, n);
        aac_extra_size = n;
        uint8_t b0 = static_cast<uint8_t>(body[0]), b1 = static_cast<uint8_t>(body[1]);
        // Unpacks 5 bits of object type, 4 of sample rate index and 4 of channels. Bytes 0x12 0x10
        // give object 2, index 4 and 2 channels; aac_sample_rate is thus a table index, not hertz.
        aac_object = static_cast<SrsAacObjectType>(b0 >> 3);
        aac_sample_rate = static_cast<uint8_t>(((b0 & 7) << 1) | (b1 >> 7));
        aac_channels = static_cast<uint8_t>((b1 >> 3) & 0x0F);
        return ERROR_SUCCESS;
    }
    if (sample->aac_packet_type == SrsCodecAudioTypeRawData) {
        // A raw packet without a body is accepted and adds no unit.
        if (n <= 0) return ERROR_SUCCESS;
        return sample->add_sample_unit(body, n);
    }
    return ERROR_CODEC_DEMUX;
}

// MP3 has no packet type byte, so the frame starts right after the flags. Here audio_codec_id
// changes only once the format is confirmed.
int SrsAvcAacCodec::audio_mp3_demux(char* data, int size, SrsCodecSample* sample) {
    if (!data || !sample || size < 1) return ERROR_CODEC_DEMUX;
    sample->is_video = false;
    uint8_t flags = static_cast<uint8_t>(data[0]);
    sample->acodec = static_cast<SrsCodecAudio>(flags >> 4);
    if (sample->acodec != SrsCodecAudioMP3) return ERROR_CODEC_DEMUX;
    sample->sound_rate = (flags >> 2) & 3;
    sample->sound_size = (flags >> 1) & 1;
    sample->sound_type = flags & 1;
    audio_codec_id = SrsCodecAudioMP3;
    if (size > 1) return sample->add_sample_unit(data + 1, size - 1);
    return ERROR_SUCCESS;
}

// Walks the whole record before changing any member, so a malformed one leaves the previous
// parameter sets and length size in force. All sets are bounds-checked, but only the first SPS and
// first PPS are kept.
int SrsAvcAacCodec::avc_demux_sps_pps(char* data, int size) {
    // AVCDecoderConfigurationRecord
    auto* p = reinterpret_cast<uint8_t*>(data);
    if (size < 7) return ERROR_CODEC_DEMUX;
    int lengthSize = (p[4] & 3);
    if (lengthSize == 2) return ERROR_CODEC_DEMUX;  // 3-byte lengths do not exist
    int pos = 5;
    int numSps = p[pos++] & 0x1F;
    if (numSps < 1) return ERROR_CODEC_DEMUX;
    char* sps = nullptr;
    int spsLen = 0;
    for (int i = 0; i < numSps; ++i) {
        if (size - pos < 2) return ERROR_CODEC_DEMUX;
        int len = (p[pos] << 8) | p[pos + 1];
        pos += 2;
        // Comparing with the bytes left, after the two length bytes are consumed, keeps pos from
        // ever passing size.
        if (size - pos < len) return ERROR_CODEC_DEMUX;
        if (i == 0) {
            sps = data + pos;
            spsLen = len;
        }
        pos += len;
    }
    if (size - pos < 1) return ERROR_CODEC_DEMUX;
    int numPps = p[pos++];
    if (numPps < 1) return ERROR_CODEC_DEMUX;
    char* pps = nullptr;
    int ppsLen = 0;
    for (int i = 0; i < numPps; ++i) {
        if (size - pos < 2) return ERROR_CODEC_DEMUX;
        int len = (p[pos] << 8) | p[pos + 1];
        pos += 2;
        if (size - pos < len) return ERROR_CODEC_DEMUX;
        if (i == 0) {
            pps = data + pos;
            ppsLen = len;
        }
        pos += len;
    }
    // Parsing has succeeded; from here on the old copies are replaced.
    avc_profile = p[1];
    avc_level = p[3];
    NAL_unit_length = static_cast<int8_t>(lengthSize);
    delete[] sequenceParameterSetNALUnit;
    sequenceParameterSetNALUnit = copyBytes(sps, spsLen);
    sequenceParameterSetLength = static_cast<uint16_t>(spsLen);
    delete[] pictureParameterSetNALUnit;
    pictureParameterSetNALUnit = copyBytes(pps, ppsLen);
    pictureParameterSetLength = static_cast<uint16_t>(ppsLen);
    delete[] avc_extra_data;
    avc_extra_data = copyBytes(data, size);
    avc_extra_size = size;
    return ERROR_SUCCESS;
}

// Video info frames and codecs other than H.264 return success without units, so success alone
// does not mean there is a picture. On failure, units added earlier in the same tag stay in the
// sample.
int SrsAvcAacCodec::video_avc_demux(char* data, int size, SrsCodecSample* sample) {
    if (!data || !sample || size < 1) return ERROR_CODEC_DEMUX;
    sample->is_video = true;
    uint8_t b0 = static_cast<uint8_t>(data[0]);
    // Frame types past "video info" (6 to 15) are malformed.
    if ((b0 >> 4) > SrsCodecVideoAVCFrameVideoInfoFrame) return ERROR_CODEC_DEMUX;
    sample->frame_type = static_cast<SrsCodecVideoAVCFrame>(b0 >> 4);
    video_codec_id = b0 & 0x0F;
    if (sample->frame_type == SrsCodecVideoAVCFrameVideoInfoFrame) return ERROR_SUCCESS;
    if (video_codec_id != SrsCodecVideoAVC) return ERROR_SUCCESS;  // caller checks the codec id
    if (size < 5) return ERROR_CODEC_DEMUX;
    auto* p = reinterpret_cast<uint8_t*>(data);
    if (p[1] > SrsCodecVideoAVCTypeReserved) return ERROR_CODEC_DEMUX;
    sample->avc_packet_type = static_cast<SrsCodecVideoAVCType>(p[1]);
    int32_t cts = (p[2] << 16) | (p[3] << 8) | p[4];
    // Sign-extends the 24-bit composition offset: FF FF D8 is 0xFFFFD8, and subtracting 0x1000000
    // gives -40.
    if (cts & 0x800000) cts -= 0x1000000;
    sample->cts = cts;
    char* body = data + 5;
    int n = size - 5;
    if (sample->avc_packet_type == SrsCodecVideoAVCTypeSequenceHeader) return avc_demux_sps_pps(body, n);
    if (sample->avc_packet_type != SrsCodecVideoAVCTypeNALU) return ERROR_SUCCESS;
    // Comes from the last accepted sequence header, which therefore has to be demuxed before the
    // pictures that use it.
    int lengthBytes = NAL_unit_length + 1;
    int pos = 0;
    while (pos < n) {
        if (n - pos < lengthBytes) return ERROR_CODEC_DEMUX;
        uint32_t len = 0;
        for (int i = 0; i < lengthBytes; ++i) len = (len << 8) | static_cast<uint8_t>(body[pos + i]);
        pos += lengthBytes;
        // The comparison is unsigned, so a length such as 0xFFFFFFFF is rejected rather than
        // turning negative. Once past it, len fits an int.
        if (len > static_cast<uint32_t>(n - pos)) return ERROR_CODEC_DEMUX;
        int ret = sample->add_sample_unit(body + pos, static_cast<int>(len));
        if (ret) return ret;
        pos += static_cast<int>(len);
    }
    return ERROR_SUCCESS;
}
