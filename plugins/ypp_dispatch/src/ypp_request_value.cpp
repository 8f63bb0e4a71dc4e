// Lenient request values.
#include "ypp_request_value.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace YPPRequest {
namespace {

// Leading blanks, a sign, digits with single "," between digits, then (when allowed) a
// "." and digits. The digits without commas go to *clean. False for anything else.
bool cleanNumber(const std::string& text, bool allowFraction, std::string* clean) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    clean->clear();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) *clean += text[i++];
    bool digits = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            *clean += c;
            digits = true;
        } else if (c == ',' && digits && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            continue;
        } else {
            break;
        }
    }
    if (allowFraction && i < text.size() && text[i] == '.') {
        *clean += text[i++];
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            *clean += text[i];
            digits = true;
        }
    }
    return digits && i == text.size();
}

template <typename T>
T fromDouble(double d) {
    if (!std::isfinite(d)) return 0;
    double t = std::trunc(d);
    // The upper bound is exclusive: 2^63 itself is out of range for int64.
    if (t < static_cast<double>(std::numeric_limits<T>::min()) || t >= -static_cast<double>(std::numeric_limits<T>::min()))
        return 0;
    return static_cast<T>(t);
}

template <typename T>
T readInteger(const Value& v) {
    try {
        if (v.isEmpty()) return 0;
        if (v.isBoolean()) return v.extract<bool>() ? 1 : 0;
        if (v.isString()) {
            std::string clean;
            if (!cleanNumber(v.extract<std::string>(), false, &clean)) return 0;
            errno = 0;
            char* end = nullptr;
            long long n = std::strtoll(clean.c_str(), &end, 10);
            if (errno == ERANGE || n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return 0;
            return static_cast<T>(n);
        }
        if (v.isInteger()) {
            if (v.isSigned()) {
                auto n = v.convert<int64_t>();
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return 0;
                return static_cast<T>(n);
            }
            auto n = v.convert<uint64_t>();
            if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return 0;
            return static_cast<T>(n);
        }
        if (v.isNumeric()) return fromDouble<T>(v.convert<double>());
    } catch (...) {
    }
    return 0;
}

}  // namespace

bool Has(const Value& object, const std::string& key) { return YPPHelper::HasKey(object, key); }
Value Get(const Value& object, const std::string& key) { return YPPHelper::GetValue(object, key); }

std::string Text(const Value& value) { return YPPHelper::ToText(value); }
bool Bool(const Value& value) {
    try {
        if (!value.isEmpty() && value.isInteger())
            return value.isSigned() ? value.convert<int64_t>() != 0 : value.convert<uint64_t>() != 0;
    } catch (...) {
    }
    return YPPHelper::ToBool(value);
}
int32_t Int(const Value& value) { return readInteger<int32_t>(value); }
int64_t Int64(const Value& value) { return readInteger<int64_t>(value); }

double Float(const Value& value) {
    try {
        if (value.isEmpty()) return 0;
        if (value.isBoolean()) return value.extract<bool>() ? 1 : 0;
        if (value.isString()) {
            std::string clean;
            if (!cleanNumber(value.extract<std::string>(), true, &clean)) return 0;
            double d = std::strtod(clean.c_str(), nullptr);
            return std::isfinite(d) ? d : 0;
        }
        if (value.isNumeric()) return value.convert<double>();
    } catch (...) {
    }
    return 0;
}

}  // namespace YPPRequest
