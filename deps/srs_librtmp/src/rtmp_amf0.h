// Minimal AMF0 writer and reader for RTMP command messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace srs_internal {

struct Amf0Value {
    enum Type : uint8_t { Number = 0, Boolean = 1, String = 2, Object = 3, Null = 5, Undefined = 6, EcmaArray = 8,
                          StrictArray = 10, Date = 11 };
    Type type = Null;
    double number = 0;
    bool boolean = false;
    std::string str;
    std::vector<std::pair<std::string, Amf0Value>> members;  // Object, EcmaArray
    std::vector<Amf0Value> items;                            // StrictArray

    const Amf0Value* member(const std::string& name) const;
};

class Amf0Writer {
public:
    void number(double v);
    void boolean(bool v);
    void string(const std::string& v);
    void null();
    void objectStart();
    void key(const std::string& name);  // property name without marker
    void objectEnd();
    const std::vector<uint8_t>& bytes() const { return buf_; }

private:
    std::vector<uint8_t> buf_;
};

// Reads every value of data[0..size). False on malformed data; values read
// before the error stay in out.
bool amf0ReadAll(const uint8_t* data, size_t size, std::vector<Amf0Value>* out);

}  // namespace srs_internal
