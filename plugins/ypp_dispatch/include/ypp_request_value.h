// The lenient reading of page request values shared by the YPP plug-ins: a reading never
// fails, it falls back to the empty text, 0 or false.
#pragma once

#include <cstdint>
#include <string>

#include "ypphelper.h"

namespace YPPRequest {

using Value = YPPHelper::Value;

// A key is present only when the value is an object holding it, whatever its value.
bool Has(const Value& object, const std::string& key);
Value Get(const Value& object, const std::string& key);

// A string as is; an integer in decimal; another number in decimal notation; true "1",
// false ""; anything else "".
std::string Text(const Value& value);
// A number with its fraction cut (0 when out of range); a boolean 0 or 1; a string holding
// a decimal integer (leading blanks, a sign and "," between digits allowed), else 0.
int32_t Int(const Value& value);
int64_t Int64(const Value& value);
// A number; a string holding a decimal number ("." point, "," between digits); a boolean
// 0 or 1; anything else 0.
double Float(const Value& value);
// A boolean as is; a non-zero integer; a float of magnitude at least 0.000001; any
// non-empty string ("false" too); anything else false.
bool Bool(const Value& value);

inline std::string Text(const Value& object, const std::string& key) { return Text(Get(object, key)); }
inline int32_t Int(const Value& object, const std::string& key) { return Int(Get(object, key)); }
inline int64_t Int64(const Value& object, const std::string& key) { return Int64(Get(object, key)); }
inline double Float(const Value& object, const std::string& key) { return Float(Get(object, key)); }
inline bool Bool(const Value& object, const std::string& key) { return Bool(Get(object, key)); }

}  // namespace YPPRequest
