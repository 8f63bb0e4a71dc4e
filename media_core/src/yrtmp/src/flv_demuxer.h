// FLV tag demuxer for a byte stream fed in pieces, and the AMF0 value reader
// it uses for script tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class IFlVDemuxCallback {
public:
    // -1 for a field the metadata did not carry.
    virtual void onMetaData(int32_t width, int32_t height, int32_t framerate, int32_t audiochannels,
                            int32_t audiosamplerate) = 0;
    // 00 00 00 01 followed by one H.264 NAL unit.
    virtual void onVideoNalu(const uint8_t* data, int32_t size, uint32_t timestamp) = 0;
    // A 7-byte ADTS header followed by one raw AAC frame.
    virtual void onAudioFrame(const uint8_t* data, int32_t size, uint32_t timestamp) = 0;
    // 00 00 00 01 + SPS and 00 00 00 01 + PPS; sizes include the start codes.
    virtual int onSequenceHeader(const uint8_t* sps, int32_t spsSize, const uint8_t* pps, int32_t ppsSize) = 0;

protected:
    ~IFlVDemuxCallback() = default;
};

struct flv_demuxer;

flv_demuxer* flv_demuxer_create(IFlVDemuxCallback* callback);
// Takes all len bytes (the buffer makes room as needed; a tag is at most
// 16 MiB); -1 only for a null demuxer or data.
int flv_demuxer_push(flv_demuxer* demuxer, const uint8_t* data, size_t len);
// Handles every complete tag; -1 once it has to wait for more data.
int flv_demuxer_parse(flv_demuxer* demuxer);
void flv_demuxer_free(flv_demuxer* demuxer);

// AMF0 values.
enum amf0_type : uint8_t {
    AMF0_NUMBER = 0,
    AMF0_BOOLEAN = 1,
    AMF0_STRING = 2,
    AMF0_OBJECT = 3,
    AMF0_MOVIECLIP = 4,
    AMF0_NULL = 5,
    AMF0_UNDEFINED = 6,
    AMF0_REFERENCE = 7,
    AMF0_ECMA_ARRAY = 8,
    AMF0_OBJECT_END = 9,
    AMF0_STRICT_ARRAY = 10,
    AMF0_DATE = 11,
    AMF0_LONG_STRING = 12,
    AMF0_UNSUPPORTED = 13,
    AMF0_RECORDSET = 14,
    AMF0_XML_DOCUMENT = 15,
    AMF0_TYPED_OBJECT = 16,
};

// Error codes carried by a Null value.
enum amf0_error : uint8_t { AMF0_OK = 0, AMF0_DATA_SHORT = 1, AMF0_END = 2, AMF0_OBJECT_END_READ = 3, AMF0_VALUE_MISSING = 4 };

struct amf0_value;
struct amf0_node {
    amf0_value* value;
    amf0_node* prev;
    amf0_node* next;
};
struct amf0_list {
    amf0_node* first;
    amf0_node* last;
    size_t size;
};
struct amf0_value {
    uint8_t type;
    uint8_t error;
    union {
        double number;
        uint8_t boolean;
        struct {
            uint16_t size;
            char* data;
        } string;
        amf0_list list;  // Object / ECMA array: name, value, name, value...; strict array: values
        struct {
            double milliseconds;
            int16_t timezone;
        } date;
    } u;
};

using amf0_read_proc = size_t (*)(void* out, size_t n, void* context);
amf0_value* amf0_read(amf0_read_proc read, void* context);
amf0_value* amf0_read_mem(const uint8_t* data, size_t len, size_t* consumed);
void amf0_free(amf0_value* value);
using amf0_field_proc = void (*)(void* context, const char* name, const char* value);
// Prints the value to out (may be null: nothing printed); the printed form of
// a scalar goes to text (may be null); field is called for every member.
void amf0_dump(FILE* out, const amf0_value* value, int depth, char* text, size_t textSize, amf0_field_proc field,
               void* context);
