// What the TV converters handed over: the lines of TVOutPut.ini, without their CR LF.
#pragma once

#include "platform/files.h"
#include "recorded_output/recorded_output.h"

#include <string>
#include <vector>

namespace tvtest {

inline std::vector<std::string> tvOutputLines() {
  std::string bytes;
  lp::files::readAll(lp::tvwatch::TvOutputPath(), bytes);
  std::vector<std::string> lines;
  for (size_t at = 0; (at = bytes.find("\r\n")) != std::string::npos; bytes.erase(0, at + 2))
    lines.push_back(bytes.substr(0, at));
  return lines;
}

}  // namespace tvtest
