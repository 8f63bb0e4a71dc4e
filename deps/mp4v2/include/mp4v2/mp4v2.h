// The MP4v2 calls our recorders make, with MP4v2's own names and meaning,
// written over libavformat's MP4 muxer.
//
// Samples are appended to the file as they arrive (the file is created by
// MP4Create, so a bad path fails there); MP4Close lays the file out as an MP4
// (mdat, then moov) from them, and MP4Optimize rewrites it with moov first.
// A handle is used from one thread at a time (the caller serialises).
#pragma once

#include <cstdint>

typedef void* MP4FileHandle;
typedef uint32_t MP4TrackId;
typedef uint64_t MP4Duration;

#define MP4_INVALID_FILE_HANDLE ((MP4FileHandle) nullptr)
#define MP4_INVALID_TRACK_ID ((MP4TrackId)0)
#define MP4_INVALID_DURATION ((MP4Duration)-1)
#define MP4_MPEG4_AUDIO_TYPE 0x40
#define MP4_CLOSE_DO_NOT_COMPUTE_BITRATE 0x00000001

MP4FileHandle MP4Create(const char* fileName, uint32_t flags = 0);
bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value);

MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                                uint16_t width, uint16_t height, uint8_t AVCProfileIndication,
                                uint8_t profile_compat, uint8_t AVCLevelIndication,
                                uint8_t sampleLenFieldSizeMinusOne);
void MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value);
void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSequence,
                                    uint16_t sequenceLen);
void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPict,
                                   uint16_t pictLen);

MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                            uint8_t audioType = MP4_MPEG4_AUDIO_TYPE);
void MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value);
bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pConfig,
                                uint32_t configSize);

// duration is this sample's own duration in the track's time scale; the
// sample starts where the previous one of its track ended.
bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration = MP4_INVALID_DURATION, MP4Duration renderingOffset = 0,
                    bool isSyncSample = true);

void MP4Close(MP4FileHandle hFile, uint32_t flags = 0);
// Rewrites fileName with its moov box before mdat, into newFileName or, when
// that is null, in place.
bool MP4Optimize(const char* fileName, const char* newFileName = nullptr);
