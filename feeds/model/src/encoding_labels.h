// The decoder behind an encoding label declared by a feed: labels mean what they mean to
// browsers (a "Shift_JIS" feed is written in code page 932, an "ISO-8859-1" one in
// windows-1252), mapped onto the nearest iconv decoder.
#pragma once

#include <string>
#include <string_view>

namespace lp::feeds::xml {

struct Decoder {
  enum class Kind {
    Utf8,      // the bytes are UTF-8 already
    Web,       // a browser encoding: bytes it leaves undefined are replaced, never fatal
    Declared,  // an unknown label, given to iconv as written: any undecodable byte is fatal
  };
  Kind kind;
  std::string iconvName;
  // Undefined bytes 0x80 to 0x9F stand for U+0080 to U+009F, as browsers read them in
  // the windows single-byte code pages.
  bool c1Controls = false;
};

// The decoder for a label (letter case and surrounding blanks do not matter); no label
// means UTF-8.
Decoder decoderFor(std::string_view label);

}  // namespace lp::feeds::xml
