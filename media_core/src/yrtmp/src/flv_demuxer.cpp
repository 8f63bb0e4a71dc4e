/*
 * Cuts a pushed FLV byte stream into tags and hands audio, video and metadata to a callback.
 * flv_demuxer_push appends to one growing buffer, flv_demuxer_parse consumes whole tags from it,
 * and audioTag, videoTag and scriptTag convert the payloads and call back synchronously. Stream
 * parameters stay in flv_demuxer between tags: an AAC config tag sets the fields that later audio
 * frames are packed with. The second half is a recursive AMF0 reader and printer; scriptTag learns
 * the metadata from the field calls amf0_dump makes while printing.
 */
#include "flv_demuxer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kInitialBuffer = 1024 * 1024;
// Consumed bytes are dropped only once readPos passes this mark, so a run of small tags does not
// cost one memmove each.
constexpr size_t kCompactAfter = 600 * 1024;
// A tag holds at most 2^24 - 1 data bytes; with its headers and a chunk of
// following data the buffer never needs to grow past this.
constexpr size_t kMaxBuffer = 64u * 1024 * 1024;
constexpr int kParamSetArea = 1024;
// Bounds the recursion of readValue, and with it that of amf0_free and amf0_dump on its results,
// since the input decides how deep values nest.
constexpr int kMaxAmfDepth = 64;
// Largest value of the 13-bit ADTS frame length, 2^13 - 1, which counts the header too.
constexpr int kMaxAdtsFrame = 8191;

uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | be24(p + 1); }

}  // namespace

// State of one stream. The unparsed bytes are buffer[readPos, writePos), and readPos <= writePos
// <= capacity must hold, because the unsigned subtractions below depend on it.
struct flv_demuxer {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t readPos = 0;
    size_t writePos = 0;
    uint8_t header[9] = {0};
    bool headerRead = false;
    // ADTS fixed header
    int syncword = 0xFFF, id = 0, layer = 0, protection_absent = 1, profile = 1, sampling_frequency_index = 4,
        private_bit = 0, channel_configuration = 2, original_copy = 0, home = 0;
    // ADTS variable header
    int copyright_identification_bit = 0, copyright_identification_start = 0, aac_frame_length = 30,
        adts_buffer_fullness = 0x7FF, number_of_raw_data_blocks_in_frame = 0;
    // The metadata values last as long as the demuxer, so a later script tag that omits a field
    // reports the earlier value again.
    int32_t audiochannels = -1, audiosamplerate = -1, framerate = -1, width = -1, height = -1;
    IFlVDemuxCallback* callback = nullptr;
    // Reused for each audio tag, so a callback must copy whatever it wants to keep.
    uint8_t* audioFrame = nullptr;
    size_t audioCapacity = 0;
    // The start code is set once here; videoTag copies behind it and never rewrites it.
    uint8_t sps[4 + kParamSetArea] = {0, 0, 0, 1};
    int32_t spsLength = 0;
    uint8_t pps[4 + kParamSetArea] = {0, 0, 0, 1};
    int32_t ppsLength = 0;
    uint8_t* nal = nullptr;
    size_t nalCapacity = 0;
};

namespace {

// realloc keeps the old contents, which the stream buffer relies on, and leaves the old block
// valid on failure, so *buf and *capacity change only on success.
bool grow(uint8_t** buf, size_t* capacity, size_t need) {
    if (*capacity >= need) return true;
    auto* p = static_cast<uint8_t*>(std::realloc(*buf, need));
    if (!p) return false;
    *buf = p;
    *capacity = need;
    return true;
}

// n must not exceed the unparsed bytes, or the subtraction below wraps. Pointers into the buffer
// are stale afterwards, because the remaining bytes may have moved to the front.
void skip(flv_demuxer* d, size_t n) {
    d->readPos += n;
    if (d->readPos > kCompactAfter) {
        size_t left = d->writePos - d->readPos;
        std::memmove(d->buffer, d->buffer + d->readPos, left);
        d->readPos = 0;
        d->writePos = left;
    }
}

// Runs for every object or ECMA array member at any depth, with the value already printed as text.
// atoi keeps the whole part only, so "29.97" becomes 29.
void metadataField(void* context, const char* name, const char* value) {
    auto* d = static_cast<flv_demuxer*>(context);
    // An explicit audiochannels wins over stereo in either order: it overwrites unconditionally,
    // while stereo is ignored once a count is known.
    if (std::strcmp(name, "audiochannels") == 0) d->audiochannels = std::atoi(value);
    else if (std::strcmp(name, "audiosamplerate") == 0) d->audiosamplerate = std::atoi(value);
    else if (std::strcmp(name, "framerate") == 0) d->framerate = std::atoi(value);
    else if (std::strcmp(name, "width") == 0) d->width = std::atoi(value);
    else if (std::strcmp(name, "height") == 0) d->height = std::atoi(value);
    else if (std::strcmp(name, "stereo") == 0 && d->audiochannels == -1)
        d->audiochannels = std::strcmp(value, "true") == 0 ? 2 : 1;
}

// Byte 1 of the body tells a config (0) from a raw frame (1). Frames that arrive before any config
// are packed with the defaults, index 4 and 2 channels.
void audioTag(flv_demuxer* d, const uint8_t* p, uint32_t size, uint32_t ts) {
    if (size < 2) return;
    if (p[1] == 0) {
        if (size < 4) return;
        // The 4-bit index spans two bytes and the channel count is the next four bits. Config
        // bytes 11 90 give (1 << 1) | 1 = 3 and (0x90 >> 3) & 15 = 2.
        d->sampling_frequency_index = ((p[2] & 7) << 1) | (p[3] >> 7);
        d->channel_configuration = (p[3] >> 3) & 0x0F;
        return;
    }
    if (p[1] != 1) return;
    uint32_t total = size + 5;  // 7-byte header + (size - 2) frame bytes
    // The largest body that still fits is 8186 bytes.
    if (total > static_cast<uint32_t>(kMaxAdtsFrame)) return;  // the ADTS length field cannot carry it
    d->aac_frame_length = static_cast<int>(total);
    if (!grow(&d->audioFrame, &d->audioCapacity, total)) return;
    uint8_t* h = d->audioFrame;
    h[0] = static_cast<uint8_t>(d->syncword >> 4);
    // With the defaults the first two bytes are FF F1. The last bit set means no CRC follows,
    // which is what makes the header 7 bytes long.
    h[1] = static_cast<uint8_t>(((d->syncword & 0x0F) << 4) | (d->id << 3) | (d->layer << 1) | d->protection_absent);
    // The 3-bit channel configuration is split: its top bit ends this byte and its low two bits
    // start the next.
    h[2] = static_cast<uint8_t>((d->profile << 6) | (d->sampling_frequency_index << 2) | (d->private_bit << 1) |
                                ((d->channel_configuration >> 2) & 1));
    h[3] = static_cast<uint8_t>(((d->channel_configuration & 3) << 6) | (d->original_copy << 5) | (d->home << 4) |
                                (d->copyright_identification_bit << 3) | (d->copyright_identification_start << 2) |
                                ((d->aac_frame_length >> 11) & 3));
    // The 13 length bits are spread over h[3] to h[5]. A length of 107 stores 107 >> 11 = 0, 107
    // >> 3 = 13 and 107 & 7 = 3.
    h[4] = static_cast<uint8_t>((d->aac_frame_length >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((d->aac_frame_length & 7) << 5) | ((d->adts_buffer_fullness >> 6) & 0x1F));
    h[6] = static_cast<uint8_t>(((d->adts_buffer_fullness & 0x3F) << 2) | (d->number_of_raw_data_blocks_in_frame & 3));
    std::memcpy(h + 7, p + 2, size - 2);
    d->callback->onAudioFrame(h, static_cast<int32_t>(total), ts);
}

void videoTag(flv_demuxer* d, const uint8_t* p, uint32_t size, uint32_t ts) {
    if (size < 5) return;
    if (p[1] == 0) {
        // one SPS and one PPS of an AVCDecoderConfigurationRecord, each bounded
        // by the tag and by its 1024-byte area
        if (size < 13) return;
        // Five tag bytes and six record bytes come first, so the SPS length is at 11 and its data
        // at 13. One count byte follows the SPS, which puts the PPS length at 14 + spsLen and its
        // data at 16 + spsLen.
        uint32_t spsLen = be16(p + 11);
        // Besides bounding the SPS, 16 + spsLen <= size makes the two PPS length bytes readable.
        if (spsLen > kParamSetArea || 16 + spsLen > size) return;
        uint32_t ppsLen = be16(p + 14 + spsLen);
        if (ppsLen > kParamSetArea || 16 + spsLen + ppsLen > size) return;
        // Copying waits until both lengths have passed, so a rejected record leaves the previous
        // pair whole and causes no callback.
        std::memcpy(d->sps + 4, p + 13, spsLen);
        std::memcpy(d->pps + 4, p + 16 + spsLen, ppsLen);
        d->spsLength = static_cast<int32_t>(spsLen + 4);
        d->ppsLength = static_cast<int32_t>(ppsLen + 4);
        d->callback->onSequenceHeader(d->sps, d->spsLength, d->pps, d->ppsLength);
        return;
    }
    if (p[1] != 1) return;
    uint32_t pos = 5;
    // pos never exceeds size, by the size < 5 check at first and by the check on n later, so the
    // subtraction cannot wrap.
    while (size - pos >= 4) {
        uint32_t n = be32(p + pos);
        pos += 4;
        // Comparing with the bytes left avoids pos + n, which could overflow 32 bits. Units
        // already delivered from this tag stand; only the rest is dropped.
        if (n > size - pos) break;
        if (!grow(&d->nal, &d->nalCapacity, size_t(n) + 4)) return;
        // The four-byte length gives way to a start code of the same size, so a 10-byte unit goes
        // out as 14 bytes.
        d->nal[0] = d->nal[1] = d->nal[2] = 0;
        d->nal[3] = 1;
        std::memcpy(d->nal + 4, p + pos, n);
        d->callback->onVideoNalu(d->nal, static_cast<int32_t>(n + 4), ts);
        pos += n;
    }
}

void scriptTag(flv_demuxer* d, const uint8_t* p, uint32_t size) {
    size_t pos = 0;
    while (pos < size) {
        size_t consumed = 0;
        // consumed counts the bytes read even when the result is null or an error, so the loop
        // gets past a value it cannot decode. amf0_dump and amf0_free both accept null.
        amf0_value* v = amf0_read_mem(p + pos, size - pos, &consumed);
        amf0_dump(stdout, v, 0, nullptr, 0, metadataField, d);
        amf0_free(v);
        if (consumed == 0) break;
        pos += consumed;
    }
    if (size > 0) std::fputc('\n', stdout);
    // Called once per script tag after all its values, even if no known field was among them.
    d->callback->onMetaData(d->width, d->height, d->framerate, d->audiochannels, d->audiosamplerate);
}

}  // namespace

// The callback is not owned and must outlive its use by the demuxer. Null is refused here, so the
// tag handlers call it unchecked.
flv_demuxer* flv_demuxer_create(IFlVDemuxCallback* callback) {
    if (!callback) return nullptr;
    auto* d = new flv_demuxer();
    d->buffer = static_cast<uint8_t*>(std::calloc(kInitialBuffer, 1));
    if (!d->buffer) {
        delete d;
        return nullptr;
    }
    d->capacity = kInitialBuffer;
    d->callback = callback;
    return d;
}

// Only stores a copy; no callback runs until flv_demuxer_parse. When it returns -1, none of data
// is stored and the bytes buffered earlier can still be parsed.
int flv_demuxer_push(flv_demuxer* d, const uint8_t* data, size_t len) {
    if (!d || (!data && len > 0)) return -1;
    if (d->capacity - d->writePos < len) {
        // move the unparsed bytes to the start, then grow if that is not enough
        size_t left = d->writePos - d->readPos;
        std::memmove(d->buffer, d->buffer + d->readPos, left);
        d->readPos = 0;
        d->writePos = left;
        if (d->capacity - left < len) {
            size_t need = left + len;
            if (need > kMaxBuffer) return -1;
            // Doubling keeps reallocations few when a large tag arrives in small pieces: a need of
            // 2.5 MiB takes a 1 MiB buffer to 4 MiB.
            size_t cap = d->capacity;
            while (cap < need) cap *= 2;
            if (cap > kMaxBuffer) cap = kMaxBuffer;
            if (!grow(&d->buffer, &d->capacity, cap)) return -1;
        }
    }
    if (len > 0) std::memcpy(d->buffer + d->writePos, data, len);
    d->writePos += len;
    return 0;
}

// Meant to be called after each push. Callbacks run inside it and must neither push into nor free
// the same demuxer, because the tag pointers refer to its buffer.
int flv_demuxer_parse(flv_demuxer* d) {
    if (!d) return -1;
    while (!d->headerRead) {
        if (d->writePos - d->readPos < 9) return -1;
        std::memcpy(d->header, d->buffer + d->readPos, 9);
        d->headerRead = true;
        skip(d, 9);
    }
    while (true) {
        size_t avail = d->writePos - d->readPos;
        // 15 is the 4-byte previous-tag size plus the 11-byte tag header.
        if (avail < 15) return -1;
        const uint8_t* t = d->buffer + d->readPos + 4;  // past the previous-tag size
        uint8_t type = t[0];
        uint32_t size = be24(t + 1);
        // The low 24 bits come first and the top byte last: 00 00 05 followed by 01 gives
        // 0x01000005, or 16777221.
        uint32_t ts = be24(t + 4) | (uint32_t(t[7]) << 24);  // with the extension byte
        // Nothing has been consumed yet, so the next call examines the same tag again from its
        // start.
        if (avail - 15 < size) return -1;
        const uint8_t* data = t + 11;
        switch (type) {
            case 8:
                audioTag(d, data, size, ts);
                break;
            case 9:
                videoTag(d, data, size, ts);
                break;
            case 18:
                scriptTag(d, data, size);
                break;
            default:
                break;
        }
        // Has to come after the handlers, since it may move the bytes that data points to.
        // Unhandled tag types are passed over here too.
        skip(d, 15 + size_t(size));
    }
}

// The struct comes from new and the buffers from the C allocator, hence delete for one and free
// for the others.
void flv_demuxer_free(flv_demuxer* d) {
    if (!d) return;
    std::free(d->audioFrame);
    std::free(d->nal);
    std::free(d->buffer);
    delete d;
}

// ---------------------------------------------------------------- AMF0

namespace {

// Zeroed memory means error AMF0_OK, a null string pointer and an empty list, so amf0_free can
// take a value that is only partly filled.
amf0_value* newValue(uint8_t type) {
    auto* v = static_cast<amf0_value*>(std::calloc(1, sizeof(amf0_value)));
    if (v) v->type = type;
    return v;
}

// Failures travel as a Null value with a nonzero code, so callers must test error and not just the
// type. The result is itself null if allocation fails.
amf0_value* errorValue(uint8_t code) {
    amf0_value* v = newValue(AMF0_NULL);
    if (v) v->error = code;
    return v;
}

// Takes ownership of v in every case: without memory for a node, v is freed and the list stays as
// it was.
void listAppend(amf0_list* l, amf0_value* v) {
    auto* n = static_cast<amf0_node*>(std::calloc(1, sizeof(amf0_node)));
    if (!n) {
        amf0_free(v);
        return;
    }
    n->value = v;
    n->prev = l->last;
    if (l->last) l->last->next = n;
    else l->first = n;
    l->last = n;
    ++l->size;
}

bool readExact(amf0_read_proc read, void* ctx, void* out, size_t n) { return n == 0 || read(out, n, ctx) == n; }

double readDouble(const uint8_t* b) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// A String value without marker: 16-bit length and bytes. Null with *code set on failure.
amf0_value* readString(amf0_read_proc read, void* ctx, uint8_t* code) {
    uint8_t len[2];
    if (!readExact(read, ctx, len, 2)) {
        *code = AMF0_DATA_SHORT;
        return nullptr;
    }
    uint16_t n = static_cast<uint16_t>(be16(len));
    amf0_value* v = newValue(AMF0_STRING);
    if (!v) {
        *code = AMF0_DATA_SHORT;
        return nullptr;
    }
    v->u.string.size = n;
    // The extra byte holds a terminator that size does not count.
    v->u.string.data = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!v->u.string.data || !readExact(read, ctx, v->u.string.data, n)) {
        amf0_free(v);
        *code = AMF0_DATA_SHORT;
        return nullptr;
    }
    v->u.string.data[n] = 0;
    return v;
}

amf0_value* readValue(amf0_read_proc read, void* ctx, int depth);

// Owns obj: it is either returned complete or freed in favour of an error value. The usual end is
// 00 00 09, an empty name followed by the end marker, which readValue reports as
// AMF0_OBJECT_END_READ.
amf0_value* readMembers(amf0_read_proc read, void* ctx, amf0_value* obj, bool ecma, int depth) {
    while (true) {
        uint8_t code = 0;
        amf0_value* name = readString(read, ctx, &code);
        if (!name) {
            amf0_free(obj);
            return errorValue(code);
        }
        amf0_value* value = readValue(read, ctx, depth + 1);
        // Null stands for input that ended before the marker, a type readValue does not decode, or
        // failed allocation.
        if (!value) {
            amf0_free(name);
            amf0_free(obj);
            return errorValue(AMF0_VALUE_MISSING);
        }
        if (value->error == AMF0_END || value->error == AMF0_OBJECT_END_READ) {
            amf0_free(name);
            amf0_free(value);
            return obj;
        }
        if (value->error != AMF0_OK) {
            uint8_t e = value->error;
            amf0_free(name);
            amf0_free(value);
            amf0_free(obj);
            return errorValue(e);
        }
        bool emptyName = name->u.string.size == 0;
        // An ECMA array also ends at an empty name with an ordinary value, which is dropped; a
        // plain object keeps such a member.
        if (ecma && emptyName) {
            amf0_free(name);
            amf0_free(value);
            return obj;
        }
        listAppend(&obj->u.list, name);
        listAppend(&obj->u.list, value);
    }
}

amf0_value* readValue(amf0_read_proc read, void* ctx, int depth) {
    uint8_t type;
    if (!readExact(read, ctx, &type, 1)) return nullptr;
    // The outermost value has depth 0, so depth 64 is still read and 65 is refused. The marker has
    // been consumed by then.
    if (depth > kMaxAmfDepth) return errorValue(AMF0_DATA_SHORT);
    uint8_t b[8];
    switch (type) {
        case AMF0_NUMBER: {
            if (!readExact(read, ctx, b, 8)) return errorValue(AMF0_DATA_SHORT);
            amf0_value* v = newValue(type);
            if (v) v->u.number = readDouble(b);
            return v;
        }
        case AMF0_BOOLEAN: {
            if (!readExact(read, ctx, b, 1)) return errorValue(AMF0_DATA_SHORT);
            amf0_value* v = newValue(type);
            if (v) v->u.boolean = b[0];
            return v;
        }
        case AMF0_STRING: {
            uint8_t code = 0;
            amf0_value* v = readString(read, ctx, &code);
            return v ? v : errorValue(code);
        }
        case AMF0_OBJECT: {
            amf0_value* v = newValue(type);
            return v ? readMembers(read, ctx, v, false, depth) : nullptr;
        }
        case AMF0_NULL:
        case AMF0_UNDEFINED:
            return newValue(type);
        case AMF0_ECMA_ARRAY: {
            // The count is read only to get past it; the members run until an end is found.
            if (!readExact(read, ctx, b, 4)) return errorValue(AMF0_DATA_SHORT);
            amf0_value* v = newValue(type);
            return v ? readMembers(read, ctx, v, true, depth) : nullptr;
        }
        case AMF0_OBJECT_END:
            return errorValue(AMF0_OBJECT_END_READ);
        case AMF0_STRICT_ARRAY: {
            if (!readExact(read, ctx, b, 4)) return errorValue(AMF0_DATA_SHORT);
            uint32_t count = be32(b);
            amf0_value* arr = newValue(type);
            if (!arr) return nullptr;
            // Nothing is allocated from count, so a huge count with little data behind it stops at
            // the first item that cannot be read, and the whole array is discarded.
            for (uint32_t i = 0; i < count; ++i) {
                amf0_value* item = readValue(read, ctx, depth + 1);
                if (!item || item->error != AMF0_OK) {
                    uint8_t e = item ? item->error : uint8_t(AMF0_VALUE_MISSING);
                    amf0_free(item);
                    amf0_free(arr);
                    return errorValue(e);
                }
                listAppend(&arr->u.list, item);
            }
            return arr;
        }
        case AMF0_DATE: {
            uint8_t tz[2];
            if (!readExact(read, ctx, b, 8) || !readExact(read, ctx, tz, 2)) return errorValue(AMF0_DATA_SHORT);
            amf0_value* v = newValue(type);
            if (v) {
                v->u.date.milliseconds = readDouble(b);
                // The cast restores the sign: FF C4 becomes -60.
                v->u.date.timezone = static_cast<int16_t>(be16(tz));
            }
            return v;
        }
        default:
            return nullptr;
    }
}

struct MemReader {
    const uint8_t* data;
    size_t len;
    size_t pos;
};

size_t memRead(void* out, size_t n, void* context) {
    auto* m = static_cast<MemReader*>(context);
    // All or nothing: a short read copies nothing and leaves pos alone, so pos never passes len.
    if (m->len - m->pos < n) return 0;
    std::memcpy(out, m->data + m->pos, n);
    m->pos += n;
    return n;
}

void emit(FILE* out, char* text, size_t textSize, const char* fmt, ...) {
    va_list ap;
    if (out) {
        va_start(ap, fmt);
        std::vfprintf(out, fmt, ap);
        va_end(ap);
    }
    if (text && textSize > 0) {
        // vfprintf has used up the argument list, so it is started again for the second pass.
        // vsnprintf cuts the text to textSize - 1 characters.
        va_start(ap, fmt);
        std::vsnprintf(text, textSize, fmt, ap);
        va_end(ap);
    }
}

}  // namespace

amf0_value* amf0_read(amf0_read_proc read, void* context) {
    if (!read) return nullptr;
    return readValue(read, context, 0);
}

amf0_value* amf0_read_mem(const uint8_t* data, size_t len, size_t* consumed) {
    MemReader m{data, data ? len : 0, 0};
    amf0_value* v = amf0_read(memRead, &m);
    if (consumed) *consumed = m.pos;
    return v;
}

void amf0_free(amf0_value* v) {
    if (!v) return;
    if (v->type == AMF0_STRING) {
        std::free(v->u.string.data);
    } else if (v->type == AMF0_OBJECT || v->type == AMF0_ECMA_ARRAY || v->type == AMF0_STRICT_ARRAY) {
        // Member names are String values in the same list, so this loop frees them as well.
        amf0_node* n = v->u.list.first;
        while (n) {
            amf0_node* next = n->next;
            amf0_free(n->value);
            std::free(n);
            n = next;
        }
    }
    std::free(v);
}

void amf0_dump(FILE* out, const amf0_value* v, int depth, char* text, size_t textSize, amf0_field_proc field,
               void* context) {
    if (!v) return;
    switch (v->type) {
        case AMF0_NUMBER:
            emit(out, text, textSize, "%.12g", v->u.number);
            return;
        case AMF0_BOOLEAN:
            emit(out, text, textSize, "%s", v->u.boolean ? "true" : "false");
            return;
        case AMF0_STRING:
            emit(out, text, textSize, "%.*s", int(v->u.string.size), v->u.string.data ? v->u.string.data : "");
            return;
        case AMF0_OBJECT:
        case AMF0_ECMA_ARRAY: {
            const char* sep = v->type == AMF0_OBJECT ? ": " : " => ";
            if (out) std::fprintf(out, "{\n");
            // Nodes are taken in pairs, name then value.
            for (amf0_node* n = v->u.list.first; n && n->next; n = n->next->next) {
                // Zeroed buffers matter because an object or null value writes no text; field then
                // receives an empty string. Longer text is cut to 127 characters.
                char name[128] = {0}, value[128] = {0};
                if (out) std::fprintf(out, "%*s", depth * 4 + 4, "");
                amf0_dump(out, n->value, depth + 1, name, sizeof(name), field, context);
                if (out) std::fprintf(out, "%s", sep);
                amf0_dump(out, n->next->value, depth + 1, value, sizeof(value), field, context);
                if (out) std::fprintf(out, "\n");
                // Runs after the recursion, so members of a nested object are reported before the
                // member that holds it.
                if (field) field(context, name, value);
            }
            // The width right-aligns the brace: at depth 1 it is 5, four spaces and the brace.
            if (out) std::fprintf(out, "%*s", depth * 4 + 1, "}");
            return;
        }
        case AMF0_STRICT_ARRAY:
            if (out) std::fprintf(out, "[\n");
            for (amf0_node* n = v->u.list.first; n; n = n->next) {
                if (out) std::fprintf(out, "%*s", depth * 4 + 4, "");
                // Elements share the caller's text buffer, each scalar replacing the one before,
                // so [1, 2, 3] leaves "3".
                amf0_dump(out, n->value, depth + 1, text, textSize, field, context);
                if (out) std::fprintf(out, "\n");
            }
            if (out) std::fprintf(out, "%*s", depth * 4 + 1, "]");
            return;
        case AMF0_DATE: {
            char buf[128] = "[invalid date]";
            double secs = v->u.date.milliseconds / 1000;
            // NaN and infinities fail this test, and the cast to time_t stays in range; such dates
            // keep the default text.
            if (secs > -6.7e10 && secs < 6.7e10) {
                time_t t = static_cast<time_t>(secs);
                struct tm tmv;
                if (localtime_r(&t, &tmv)) std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S %z", &tmv);
            }
            emit(out, text, textSize, "%s", buf);
            return;
        }
        default: {
            const char* name = nullptr;
            switch (v->type) {
                case AMF0_MOVIECLIP: name = "[movieclip]"; break;
                case AMF0_NULL: name = "null"; break;
                case AMF0_UNDEFINED: name = "undefined"; break;
                case AMF0_REFERENCE: name = "[reference]"; break;
                case AMF0_OBJECT_END: name = "[object end]"; break;
                case AMF0_LONG_STRING: name = "[long string]"; break;
                case AMF0_UNSUPPORTED: name = "[unsupported]"; break;
                case AMF0_RECORDSET: name = "[recordset]"; break;
                case AMF0_XML_DOCUMENT: name = "[xml document]"; break;
                case AMF0_TYPED_OBJECT: name = "[typed object]"; break;
                default: break;
            }
            if (!out) return;
            if (name) std::fprintf(out, "%s", name);
            else std::fprintf(out, "[unknown data type 0x%x]", v->type);
            return;
        }
    }
}
