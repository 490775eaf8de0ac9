/*
 * Turns an encoding label, as a feed's XML declaration or a server names it, into the decoder to
 * read it with. The label is trimmed of blanks at both ends, lower-cased and looked up in the
 * label groups below. A match gives that group's decoder kind, iconv name and C1 flag. An empty
 * label gives UTF-8. Any other label is passed on as Declared with its trimmed text, case kept, so
 * iconv interprets it itself.
 */
#include "encoding_labels.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

namespace lp::feeds::xml {

namespace {

// One group of the table: every label in labels maps to the same kind and iconvName; c1Controls is
// handed to the Decoder unchanged and is set only on the three single-byte Windows groups.
struct LabelGroup {
  Decoder::Kind kind;
  const char* iconvName;
  bool c1Controls;
  std::initializer_list<std::string_view> labels;
};

// The labels of the web's encoding table for the encodings whose decoder differs from
// what iconv makes of the label, each group onto the iconv decoder nearest to it.
const std::array<LabelGroup, 9> kLabelGroups = {{
    {Decoder::Kind::Utf8, "UTF-8", false,
     {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
      "x-unicode20utf8"}},
    {Decoder::Kind::Web, "WINDOWS-1252", true,
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
      "us-ascii", "windows-1252", "x-cp1252"}},
    {Decoder::Kind::Web, "WINDOWS-1254", true,
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599",
      "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {Decoder::Kind::Web, "WINDOWS-874", true,
     {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {Decoder::Kind::Web, "CP932", false,
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
      "x-sjis"}},
    {Decoder::Kind::Web, "EUC-JP-MS", false, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {Decoder::Kind::Web, "CP949", false,
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
      "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {Decoder::Kind::Web, "GB18030", false,
     {"chinese", "csgb2312", "csiso58gb231280", "gb18030", "gb2312", "gb_2312", "gb_2312-80",
      "gbk", "iso-ir-58", "x-gbk"}},
    {Decoder::Kind::Web, "BIG5-HKSCS", false,
     {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
}};

// The five characters trimmed from both ends of a label; other whitespace stays part of it.
bool isBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
}

}  // namespace

Decoder decoderFor(std::string_view label) {
  while (!label.empty() && isBlank(label.front())) label.remove_prefix(1);
  while (!label.empty() && isBlank(label.back())) label.remove_suffix(1);
  // A blank or all-blank label falls back to UTF-8 rather than to a declared decoder with no name.
  if (label.empty()) return {Decoder::Kind::Utf8, "UTF-8"};
  std::string lower(label);
  // Labels match case-insensitively: " Shift_JIS " trims to "Shift_JIS", lowers to "shift_jis" and
  // finds the CP932 group. The cast to unsigned char keeps bytes above 127 valid for tolower.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  for (const LabelGroup& group : kLabelGroups)
    if (std::find(group.labels.begin(), group.labels.end(), lower) != group.labels.end())
      return {group.kind, group.iconvName, group.c1Controls};
  // The trimmed label in its original case, not the lowered copy, goes to iconv.
  return {Decoder::Kind::Declared, std::string(label)};
}

}  // namespace lp::feeds::xml
