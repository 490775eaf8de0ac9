// Small text helpers of the feed code (byte-wise, ASCII case rules).
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace lp::feeds::text {

inline std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace lp::feeds::text
