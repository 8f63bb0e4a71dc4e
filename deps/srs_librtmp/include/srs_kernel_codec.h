// Demuxing of FLV audio and video tag bodies (AAC, MP3, AVC) into sample
// units, keeping the AVC sequence header and the AAC configuration.
#pragma once

#include <cstdint>

enum SrsCodecVideo {
    SrsCodecVideoReserved = 0,
    SrsCodecVideoSorensonH263 = 2,
    SrsCodecVideoScreenVideo = 3,
    SrsCodecVideoOn2VP6 = 4,
    SrsCodecVideoOn2VP6WithAlphaChannel = 5,
    SrsCodecVideoScreenVideoVersion2 = 6,
    SrsCodecVideoAVC = 7,
};

enum SrsCodecVideoAVCFrame {
    SrsCodecVideoAVCFrameReserved = 0,
    SrsCodecVideoAVCFrameKeyFrame = 1,
    SrsCodecVideoAVCFrameInterFrame = 2,
    SrsCodecVideoAVCFrameDisposableInterFrame = 3,
    SrsCodecVideoAVCFrameGeneratedKeyFrame = 4,
    SrsCodecVideoAVCFrameVideoInfoFrame = 5,
};

enum SrsCodecVideoAVCType {
    SrsCodecVideoAVCTypeSequenceHeader = 0,
    SrsCodecVideoAVCTypeNALU = 1,
    SrsCodecVideoAVCTypeSequenceHeaderEOF = 2,
    SrsCodecVideoAVCTypeReserved = 3,
};

enum SrsCodecAudio {
    SrsCodecAudioLinearPCMPlatformEndian = 0,
    SrsCodecAudioADPCM = 1,
    SrsCodecAudioMP3 = 2,
    SrsCodecAudioLinearPCMLittleEndian = 3,
    SrsCodecAudioNellymoser16kHzMono = 4,
    SrsCodecAudioNellymoser8kHzMono = 5,
    SrsCodecAudioNellymoser = 6,
    SrsCodecAudioReservedG711AlawLogarithmicPCM = 7,
    SrsCodecAudioReservedG711MuLawLogarithmicPCM = 8,
    SrsCodecAudioReserved = 9,
    SrsCodecAudioAAC = 10,
    SrsCodecAudioSpeex = 11,
    SrsCodecAudioReserved1 = 13,
    SrsCodecAudioReservedMP3_8kHz = 14,
    SrsCodecAudioReservedDeviceSpecificSound = 15,
};

enum SrsCodecAudioType {
    SrsCodecAudioTypeSequenceHeader = 0,
    SrsCodecAudioTypeRawData = 1,
    SrsCodecAudioTypeReserved = 2,
};

enum SrsAvcNaluType {
    SrsAvcNaluTypeReserved = 0,
    SrsAvcNaluTypeNonIDR = 1,
    SrsAvcNaluTypeDataPartitionA = 2,
    SrsAvcNaluTypeDataPartitionB = 3,
    SrsAvcNaluTypeDataPartitionC = 4,
    SrsAvcNaluTypeIDR = 5,
    SrsAvcNaluTypeSEI = 6,
    SrsAvcNaluTypeSPS = 7,
    SrsAvcNaluTypePPS = 8,
    SrsAvcNaluTypeAccessUnitDelimiter = 9,
    SrsAvcNaluTypeEOSequence = 10,
    SrsAvcNaluTypeEOStream = 11,
    SrsAvcNaluTypeFilterData = 12,
};

enum SrsAacObjectType {
    SrsAacObjectTypeReserved = 0,
    SrsAacObjectTypeAacMain = 1,
    SrsAacObjectTypeAacLC = 2,
    SrsAacObjectTypeAacSSR = 3,
    SrsAacObjectTypeAacHE = 5,
    SrsAacObjectTypeAacHEV2 = 29,
};

// Most units one sample holds; a tag with more is refused.
#define SRS_MAX_CODEC_SAMPLE 128

struct SrsCodecSampleUnit {
    int size = 0;
    char* bytes = nullptr;  // points into the demuxed tag body
};

// The units of one tag. The unit bytes point into the tag body given to the
// demuxer, so they are valid while that buffer is.
class SrsCodecSample {
public:
    SrsCodecSample();
    void clear();
    int add_sample_unit(char* bytes, int size);

    int nb_sample_units;
    SrsCodecSampleUnit sample_units[SRS_MAX_CODEC_SAMPLE];
    bool is_video;
    int32_t cts;
    // video
    SrsCodecVideoAVCFrame frame_type;
    SrsCodecVideoAVCType avc_packet_type;
    bool has_idr;
    SrsAvcNaluType first_nalu_type;
    // audio
    SrsCodecAudio acodec;
    int sound_rate;
    int sound_size;
    int sound_type;
    SrsCodecAudioType aac_packet_type;
};

class SrsAvcAacCodec {
public:
    SrsAvcAacCodec();
    ~SrsAvcAacCodec();
    SrsAvcAacCodec(const SrsAvcAacCodec&) = delete;
    SrsAvcAacCodec& operator=(const SrsAvcAacCodec&) = delete;

    // Each returns 0 on success and fills the sample; on failure the sample
    // still names the tag's codec (acodec / frame type) where it was read.
    int audio_aac_demux(char* data, int size, SrsCodecSample* sample);
    int audio_mp3_demux(char* data, int size, SrsCodecSample* sample);
    int video_avc_demux(char* data, int size, SrsCodecSample* sample);

    static bool video_is_h264(char* data, int size);
    static bool audio_is_aac(char* data, int size);
    static bool video_is_keyframe(char* data, int size);
    static bool video_is_sequence_header(char* data, int size);
    static bool audio_is_sequence_header(char* data, int size);

    bool is_avc_codec_ok() const { return avc_extra_size > 0 && avc_extra_data != nullptr; }
    bool is_aac_codec_ok() const { return aac_extra_size > 0 && aac_extra_data != nullptr; }

    // video
    int video_codec_id;
    uint8_t avc_profile;
    uint8_t avc_level;
    int8_t NAL_unit_length;  // length-field size minus one
    uint16_t sequenceParameterSetLength;
    char* sequenceParameterSetNALUnit;
    uint16_t pictureParameterSetLength;
    char* pictureParameterSetNALUnit;
    int avc_extra_size;
    char* avc_extra_data;
    // audio
    int audio_codec_id;
    SrsAacObjectType aac_object;
    uint8_t aac_sample_rate;  // sampling frequency index
    uint8_t aac_channels;     // channel configuration
    int aac_extra_size;
    char* aac_extra_data;

private:
    int avc_demux_sps_pps(char* data, int size);
};
