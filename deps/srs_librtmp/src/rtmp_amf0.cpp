/*
 * Turns AMF0 values into bytes and back. The writer appends markers and big-endian payloads to one
 * buffer; a caller builds an object with objectStart, then key and a value for each property, then
 * objectEnd. Reading goes from amf0ReadAll into a bounds-checked cursor, whose value method calls
 * itself for nested objects and arrays. A failed read at any depth ends the whole parse.
 */
#include "rtmp_amf0.h"

#include <cstring>

namespace srs_internal {

// Linear search in arrival order, so the first of several equal names wins. The pointer refers
// into members and goes stale when that vector changes.
const Amf0Value* Amf0Value::member(const std::string& name) const {
    for (const auto& m : members) {
        if (m.first == name) return &m.second;
    }
    return nullptr;
}

void Amf0Writer::number(double v) {
    // The Type values double as the wire marker bytes, so renumbering the enum would change the
    // format for both writer and reader.
    buf_.push_back(Amf0Value::Number);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // Shifting from the top byte down gives big-endian order on any host: 1.0 goes out as 3F F0
    // followed by six zero bytes.
    for (int i = 7; i >= 0; --i) buf_.push_back(static_cast<uint8_t>(bits >> (i * 8)));
}

void Amf0Writer::boolean(bool v) {
    buf_.push_back(Amf0Value::Boolean);
    buf_.push_back(v ? 1 : 0);
}

// The length prefix has 16 bits, so a longer name is cut to its first 65535 bytes and the prefix
// still matches what follows.
void Amf0Writer::key(const std::string& name) {
    size_t n = name.size() > 0xFFFF ? 0xFFFF : name.size();
    buf_.push_back(static_cast<uint8_t>(n >> 8));
    buf_.push_back(static_cast<uint8_t>(n));
    buf_.insert(buf_.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
}

// A string value is a marker plus the same length-prefixed form as a key: "live" becomes 02 00 04
// and its four letters.
void Amf0Writer::string(const std::string& v) {
    buf_.push_back(Amf0Value::String);
    key(v);
}

void Amf0Writer::null() { buf_.push_back(Amf0Value::Null); }
void Amf0Writer::objectStart() { buf_.push_back(Amf0Value::Object); }
// An object ends with an empty property name (two zero length bytes) followed by the end marker 9.
void Amf0Writer::objectEnd() {
    buf_.push_back(0);
    buf_.push_back(0);
    buf_.push_back(9);
}

namespace {

// Bounds the recursion of Reader::value, so deeply nested input fails instead of using up the
// stack.
constexpr int kMaxDepth = 32;

// Cursor over a borrowed buffer. Every read checks left() before it moves pos_, which keeps pos_
// <= n_ and the unsigned subtraction in left() from wrapping. skip does no check, so its caller
// must have done it.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    size_t left() const { return n_ - pos_; }
    bool u8(uint8_t* v) {
        if (left() < 1) return false;
        *v = d_[pos_++];
        return true;
    }
    bool u16(uint16_t* v) {
        if (left() < 2) return false;
        *v = static_cast<uint16_t>((d_[pos_] << 8) | d_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t* v) {
        if (left() < 4) return false;
        *v = (uint32_t(d_[pos_]) << 24) | (uint32_t(d_[pos_ + 1]) << 16) | (uint32_t(d_[pos_ + 2]) << 8) |
             d_[pos_ + 3];
        pos_ += 4;
        return true;
    }
    bool f64(double* v) {
        if (left() < 8) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | d_[pos_ + i];
        pos_ += 8;
        std::memcpy(v, &bits, 8);
        return true;
    }
    bool str(std::string* s) {
        uint16_t n;
        // The order matters: n is set only when u16 succeeds, and left() then already excludes the
        // two length bytes.
        if (!u16(&n) || left() < n) return false;
        s->assign(reinterpret_cast<const char*>(d_ + pos_), n);
        pos_ += n;
        return true;
    }
    bool peekObjectEnd() const { return left() >= 3 && d_[pos_] == 0 && d_[pos_ + 1] == 0 && d_[pos_ + 2] == 9; }
    void skip(size_t n) { pos_ += n; }

    bool value(Amf0Value* v, int depth) {
        if (depth > kMaxDepth) return false;
        uint8_t marker;
        if (!u8(&marker)) return false;
        switch (marker) {
            case Amf0Value::Number:
                v->type = Amf0Value::Number;
                return f64(&v->number);
            case Amf0Value::Boolean: {
                uint8_t b;
                if (!u8(&b)) return false;
                v->type = Amf0Value::Boolean;
                v->boolean = b != 0;
                return true;
            }
            case Amf0Value::String:
                v->type = Amf0Value::String;
                return str(&v->str);
            case Amf0Value::Null:
            case Amf0Value::Undefined:
                v->type = static_cast<Amf0Value::Type>(marker);
                return true;
            case Amf0Value::Object:
            case Amf0Value::EcmaArray: {
                v->type = static_cast<Amf0Value::Type>(marker);
                // The array's count is read only to step over it; the end marker or the end of the
                // data decides where the members stop.
                if (marker == Amf0Value::EcmaArray) {
                    uint32_t count;
                    if (!u32(&count)) return false;
                }
                while (true) {
                    if (peekObjectEnd()) {
                        skip(3);
                        return true;
                    }
                    if (left() == 0) return marker == Amf0Value::EcmaArray;  // tolerated: array without end
                    std::string name;
                    // An empty name not followed by 9 is read here as an ordinary property.
                    if (!str(&name)) return false;
                    Amf0Value member;
                    if (!value(&member, depth + 1)) return false;
                    v->members.emplace_back(std::move(name), std::move(member));
                }
            }
            case Amf0Value::StrictArray: {
                uint32_t count;
                if (!u32(&count)) return false;
                v->type = Amf0Value::StrictArray;
                for (uint32_t i = 0; i < count; ++i) {
                    // The count comes from the data and may be huge. Nothing is reserved from it,
                    // and since each item takes at least its marker byte, the loop ends with the
                    // input.
                    if (left() == 0) return false;
                    Amf0Value item;
                    if (!value(&item, depth + 1)) return false;
                    v->items.push_back(std::move(item));
                }
                return true;
            }
            case Amf0Value::Date: {
                uint16_t tz;
                v->type = Amf0Value::Date;
                // The time zone must be present but its value is dropped.
                return f64(&v->number) && u16(&tz);
            }
            default:
                return false;
        }
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace

// Appends to out without clearing it. Empty input succeeds and adds nothing; a value that fails
// partway is not added.
bool amf0ReadAll(const uint8_t* data, size_t size, std::vector<Amf0Value>* out) {
    Reader r(data, size);
    while (r.left() > 0) {
        Amf0Value v;
        if (!r.value(&v, 0)) return false;
        out->push_back(std::move(v));
    }
    return true;
}

}  // namespace srs_internal
