// UTF-8 text helpers shared by every library that cuts or counts names.
#pragma once

#include <cstddef>
#include <string>

namespace lp::utf8 {

// Cuts UTF-8 text to at most maxBytes without splitting a character.
std::string cut(const std::string& text, size_t maxBytes);

}  // namespace lp::utf8
