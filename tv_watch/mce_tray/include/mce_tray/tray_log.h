// LpMceTray's log, written only while bit 0 of OUTPUTLOG (machine key of the product) is set:
// <common videos>/Lumaport/log/LpMceTray_YYYYMMDD_hhmmss.log (with a random suffix before
// ".log" when that name is taken), one CR LF line per entry.
#pragma once

#include <cstdio>
#include <string>

namespace lp::mcetray {

class TrayLog {
 public:
  TrayLog();   // opens the log when OUTPUTLOG asks for it; writes the start line
  ~TrayLog();  // writes the end line
  TrayLog(const TrayLog&) = delete;
  TrayLog& operator=(const TrayLog&) = delete;

  bool open() const { return file_ != nullptr; }
  void write(const std::string& message, const std::string& detail = {});

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace lp::mcetray
