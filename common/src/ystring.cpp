#include "ycommon/ystring.h"

namespace Yalo {
namespace Common {
namespace String {

std::string Replace(const std::string& text, const std::string& search, const std::string& replacement) {
  try {
    if (search.empty()) return text;
    std::string out;
    size_t pos = 0;
    for (;;) {
      size_t hit = text.find(search, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out.append(replacement);
      pos = hit + search.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
  } catch (...) {
    return std::string();
  }
}

std::vector<std::string> Split(const std::string& text, const std::string& separator, bool skipEmpty) {
  std::vector<std::string> out;
  try {
    if (text.empty()) return out;
    if (separator.empty()) {
      out.push_back(text);
      return out;
    }
    size_t pos = 0;
    for (;;) {
      size_t hit = text.find(separator, pos);
      std::string piece = text.substr(pos, hit == std::string::npos ? std::string::npos : hit - pos);
      if (!piece.empty() || !skipEmpty) out.push_back(std::move(piece));
      if (hit == std::string::npos) break;
      pos = hit + separator.size();
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

std::string Tolower(const std::string& text) {
  std::string out;
  try {
    out = text;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  } catch (...) {
    out.clear();
  }
  return out;
}

std::string Toupper(const std::string& text) {
  std::string out;
  try {
    out = text;
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } catch (...) {
    out.clear();
  }
  return out;
}

std::string Trim(const std::string& text) {
  try {
    static const char kBlanks[] = " \t\n\r";
    size_t last = text.find_last_not_of(kBlanks);
    if (last == std::string::npos) return text;
    size_t first = text.find_first_not_of(kBlanks);
    return text.substr(first, last - first + 1);
  } catch (...) {
    return std::string();
  }
}

}  // namespace String
}  // namespace Common
}  // namespace Yalo
