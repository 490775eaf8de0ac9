// The program's help: CMyHtmlHelp reads the help file's path (HKLM HELPPATH) and hands each
// request to the help viewer, one window every help request moves to its topic.
#pragma once

#include <QString>

namespace lp {

// Shows the help file. The real one is a QTextBrowser window; tests record the requests.
class HelpViewer {
 public:
  virtual ~HelpViewer() = default;
  // "<path>::/<topic>": the file, at the topic's anchor.
  virtual void DisplayTopic(const QString& request) = 0;
  // The file at the anchor of a context number ("ctx<number>").
  virtual void HelpContext(const QString& path, long context) = 0;
};

// The viewer in use: the real window unless a test set another (null: the real one again).
HelpViewer& helpViewer();
void SetHelpViewer(HelpViewer* viewer);

}  // namespace lp

// Help topics and context numbers.
inline constexpr const char* kHelpTopicWhat = "IDH_WHAT";
inline constexpr long kHelpContextWhat = 1010;

class CMyHtmlHelp {
 public:
  // Reads HELPPATH; empty when the key or the value cannot be read.
  CMyHtmlHelp();
  CMyHtmlHelp(const CMyHtmlHelp&) = default;
  CMyHtmlHelp& operator=(const CMyHtmlHelp&) = default;
  virtual ~CMyHtmlHelp();

  // 1 when the help was asked for, 0 when the help file does not exist.
  int DisplayTopic(QString topic);
  int HelpContext(long context);
  const QString& GetPath() const { return path_; }

 private:
  bool fileExists() const;
  QString path_;
};
