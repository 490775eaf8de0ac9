#include "feed_xml.h"

#include "encoding_labels.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "platform/utf8.h"

#include <iconv.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lp::feeds::xml {

namespace {

// Room for at least `needed` more bytes at outPtr.
void reserveOutput(std::string& out, char*& outPtr, size_t& outLeft, size_t needed) {
  if (outLeft >= needed) return;
  size_t used = outPtr - out.data();
  out.resize(out.size() * 2 + needed);
  outPtr = out.data() + used;
  outLeft = out.size() - used;
}

bool recode(std::string& bytes, const Decoder& decoder, size_t skip) {
  iconv_t cd = iconv_open("UTF-8", decoder.iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out;
  out.resize(bytes.size() * 3 + 16);
  char* in = bytes.data() + skip;
  size_t inLeft = bytes.size() - skip;
  char* outPtr = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      reserveOutput(out, outPtr, outLeft, outLeft + 1);
      continue;
    }
    if (decoder.kind != Decoder::Kind::Web) {
      ok = false;
      break;
    }
    // A byte the code page leaves undefined, or a sequence cut short: browsers read it as
    // a C1 control in the windows code pages and as U+FFFD elsewhere, and go on after it.
    auto byte = static_cast<unsigned char>(*in);
    bool c1 = decoder.c1Controls && byte >= 0x80 && byte <= 0x9F;
    std::string replacement = c1 ? std::string{'\xC2', static_cast<char>(byte)} : "\xEF\xBF\xBD";
    reserveOutput(out, outPtr, outLeft, replacement.size());
    outPtr = std::copy(replacement.begin(), replacement.end(), outPtr);
    outLeft -= replacement.size();
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  if (!ok) return false;
  out.resize(outPtr - out.data());
  bytes.swap(out);
  return true;
}

// The encoding named in the XML declaration, or "" when none is declared.
std::string_view declaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return {};
  std::string_view decl = bytes.substr(0, bytes.find("?>"));
  if (decl.size() == bytes.size()) return {};
  size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos = decl.find_first_of("\"'", pos);
  if (pos == std::string_view::npos) return {};
  size_t close = decl.find(decl[pos], pos + 1);
  if (close == std::string_view::npos) return {};
  return decl.substr(pos + 1, close - pos - 1);
}

// How a document's bytes become UTF-8: by its byte-order mark, else its declaration.
struct Recoding {
  Decoder decoder;
  size_t skip = 0;       // bytes of the byte-order mark
  bool refused = false;  // declared UTF-16 without a byte-order mark
};

Recoding recodingOf(std::string_view bytes) {
  auto strict = [](const char* name, size_t skip) {
    return Recoding{{Decoder::Kind::Declared, name}, skip};
  };
  if (bytes.starts_with("\xEF\xBB\xBF")) return {{Decoder::Kind::Utf8, "UTF-8"}, 3};
  if (bytes.starts_with("\xFF\xFE")) return strict("UTF-16LE", 2);
  if (bytes.starts_with("\xFE\xFF")) return strict("UTF-16BE", 2);
  if (bytes.starts_with(std::string_view("<\0?\0", 4))) return strict("UTF-16LE", 0);
  if (bytes.starts_with(std::string_view("\0<\0?", 4))) return strict("UTF-16BE", 0);
  Recoding recoding{decoderFor(declaredEncoding(bytes))};
  recoding.refused = recoding.decoder.kind == Decoder::Kind::Declared &&
                     strcasecmp(recoding.decoder.iconvName.c_str(), "utf-16") == 0;
  return recoding;
}

// The bytes can be parsed as they are: UTF-8, or only ASCII in an encoding that keeps it.
bool readsAsUtf8(const Recoding& recoding, std::string_view bytes) {
  switch (recoding.decoder.kind) {
    case Decoder::Kind::Utf8:
      return true;
    case Decoder::Kind::Web:
      return std::none_of(bytes.begin(), bytes.end(), [](char ch) { return ch & 0x80; });
    case Decoder::Kind::Declared:
      break;
  }
  return false;
}

}  // namespace

bool toUtf8(std::string& bytes) {
  Recoding recoding = recodingOf(bytes);
  if (recoding.refused) return false;
  if (readsAsUtf8(recoding, bytes)) {
    bytes.erase(0, recoding.skip);
    lp::utf8::repair(bytes);
    return true;
  }
  return recode(bytes, recoding.decoder, recoding.skip);
}

namespace {

// XML's Char production: what a character reference may stand for.
bool isXmlChar(uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

enum class Reference { Bad, Kept, Dropped };

// Reads the reference at text[amp] == '&' and sets end past its ';'.
Reference readReference(std::string_view text, size_t amp, size_t& end) {
  size_t semicolon = text.find(';', amp);
  if (semicolon == std::string_view::npos) return Reference::Bad;
  std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
  end = semicolon + 1;
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
    return Reference::Kept;
  if (name.size() < 2 || name[0] != '#') return Reference::Bad;
  bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return Reference::Bad;
  uint32_t code = 0;
  for (char d : digits) {
    int value = -1;
    if (d >= '0' && d <= '9') value = d - '0';
    else if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
    else if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
    if (value < 0) return Reference::Bad;
    // Leading zeros may make a reference long; past the last character the value stays.
    code = std::min<uint32_t>(code * (hex ? 16 : 10) + value, 0x110000);
  }
  return isXmlChar(code) ? Reference::Kept : Reference::Dropped;
}

// Every '&' of the text starts a kept reference (true for most documents, which spares
// the walk over the markup).
bool allReferencesKept(std::string_view text) {
  size_t end = 0;
  for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', end))
    if (readReference(text, amp, end) != Reference::Kept) return false;
  return true;
}

// The bytes that end a stretch of a tag: its end and the quotes of attribute values.
constexpr std::array<bool, 256> kTagStop = [] {
  std::array<bool, 256> stop{};
  stop['>'] = stop['"'] = stop['\''] = true;
  return stop;
}();

// The walk over the markup, in XML's lexical states; positions are past what was read,
// text.size() when the document ends inside a construct (the parser refuses it then).
class ReferenceScan {
 public:
  ReferenceScan(std::string_view text, std::vector<ByteRange>& dropped)
      : text_(text), dropped_(dropped), nextAmp_(text.find('&')), nextLt_(text.find('<')) {}

  bool run() {
    size_t i = 0;
    while (i < text_.size()) {
      size_t next = std::min(nextAmp(i), nextLt(i));
      if (next == std::string_view::npos) break;
      if (text_[next] == '&') {
        if (!reference(next, i)) return false;
        continue;
      }
      std::string_view rest = text_.substr(next);
      if (rest.starts_with("<![CDATA[")) {
        i = past("]]>", next + 9);
      } else if (rest.starts_with("<!--")) {
        i = past("-->", next + 4);
      } else if (rest.starts_with("<?")) {
        i = past("?>", next + 2);
      } else if (rest.starts_with("<!DOCTYPE")) {
        i = doctype(next);
      } else if (rest.starts_with("<!")) {
        i = next + 2;
      } else if (!tag(next, i)) {
        return false;
      }
    }
    return true;
  }

 private:
  // The next '&' or '<' at or after `from`. Each is searched again only once the scan has
  // passed the one found before (the scan only moves forward), so the text is searched
  // once for each however the states interleave.
  size_t nextAmp(size_t from) { return nextOf(nextAmp_, '&', from); }
  size_t nextLt(size_t from) { return nextOf(nextLt_, '<', from); }
  size_t nextOf(size_t& found, char ch, size_t from) const {
    if (found < from) found = text_.find(ch, from);
    return found;
  }

  size_t past(std::string_view end, size_t from) const {
    size_t found = text_.find(end, from);
    return found == std::string_view::npos ? text_.size() : found + end.size();
  }

  bool reference(size_t amp, size_t& end) {
    Reference kind = readReference(text_, amp, end);
    if (kind == Reference::Dropped) dropped_.push_back({amp, end});
    return kind != Reference::Bad;
  }

  // A start or end tag from its '<': attribute values in either quote hold references and
  // may hold '<' and '>' as plain text.
  bool tag(size_t lt, size_t& end) {
    size_t i = lt + 1;
    const size_t n = text_.size();
    while (true) {
      // Tags are short: a table lookup per byte beats a search call per byte kind.
      while (i < n && !kTagStop[static_cast<unsigned char>(text_[i])]) ++i;
      if (i >= n || text_[i] == '>') {
        end = std::min(i + 1, n);
        return true;
      }
      size_t close = std::min(text_.find(text_[i], i + 1), n);
      for (size_t amp = nextAmp(i + 1); amp < close; amp = nextAmp(amp)) {
        if (!reference(amp, amp)) return false;
      }
      i = close + 1;
    }
  }

  // The document type declaration, read as pugixml skips it: nested "<!" groups closed by
  // '>', quoted strings, processing instructions, comments and "<![" sections.
  size_t doctype(size_t lt) const {
    size_t depth = 0;
    size_t i = lt + 2;
    while (i < text_.size()) {
      std::string_view rest = text_.substr(i);
      if (rest.starts_with("<![")) {
        i = section(i + 3);
      } else if (rest.starts_with("<!") && !rest.starts_with("<!-")) {
        i += 2;
        ++depth;
      } else if (rest[0] == '"' || rest[0] == '\'') {
        size_t close = text_.find(rest[0], i + 1);
        i = close == std::string_view::npos ? text_.size() : close + 1;
      } else if (rest.starts_with("<?")) {
        i = past("?>", i + 2);
      } else if (rest.starts_with("<!--")) {
        i = past("-->", i + 4);
      } else if (rest[0] == '<') {
        return text_.size();
      } else if (rest[0] == '>') {
        if (depth == 0) return i + 1;
        --depth;
        ++i;
      } else {
        ++i;
      }
    }
    return i;
  }

  // A conditional section of the internal subset, past its "<![", nested ones included.
  size_t section(size_t i) const {
    size_t depth = 0;
    while (i < text_.size()) {
      std::string_view rest = text_.substr(i);
      if (rest.starts_with("<![")) {
        i += 3;
        ++depth;
      } else if (rest.starts_with("]]>")) {
        i += 3;
        if (depth == 0) return i;
        --depth;
      } else {
        ++i;
      }
    }
    return i;
  }

  std::string_view text_;
  std::vector<ByteRange>& dropped_;
  size_t nextAmp_;
  size_t nextLt_;
};

// Checks the references and cuts out the dropped ones; false when the document has a
// reference XML does not know.
bool prepareReferences(char* data, size_t& size) {
  std::string_view text(data, size);
  if (allReferencesKept(text)) return true;
  std::vector<ByteRange> dropped;
  if (!checkReferences(text, dropped)) return false;
  size_t out = 0;
  size_t from = 0;
  for (const ByteRange& range : dropped) {
    std::memmove(data + out, data + from, range.begin - from);
    out += range.begin - from;
    from = range.end;
  }
  std::memmove(data + out, data + from, size - from);
  size = out + size - from;
  return true;
}

}  // namespace

bool checkReferences(std::string_view text, std::vector<ByteRange>& dropped) {
  dropped.clear();
  return ReferenceScan(text, dropped).run();
}

namespace {

// No DTD; an element's leading text is its value rather than a node of its own, which saves a
// node (64 bytes) for every element that holds only text.
constexpr unsigned kParseOptions = (pugi::parse_default & ~pugi::parse_doctype) | pugi::parse_embed_pcdata;

}  // namespace

bool loadBytes(std::string bytes, pugi::xml_document& doc) {
  doc.reset();
  if (!toUtf8(bytes)) return false;
  size_t size = bytes.size();
  if (!prepareReferences(bytes.data(), size)) return false;
  bytes.resize(size);
  pugi::xml_parse_result result =
      doc.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_utf8);
  if (!result || !doc.document_element()) {
    doc.reset();
    return false;
  }
  return true;
}

namespace {

// Reads a whole file into memory the parser may own (one copy, no growing). The feed files
// are the account's own: read by its private-file rule, never waiting on a FIFO, and bounded.
char* readForParser(const std::string& path, uint64_t maxBytes, size_t& size, std::string* problem) {
  uint64_t length = 0;
  lp::Fd fd = lp::files::openPrivateFile(path, maxBytes, length, problem);
  if (!fd.valid()) return nullptr;
  size = static_cast<size_t>(length);
  char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
  size_t done = 0;
  while (buffer && done < size) {
    ssize_t n = ::read(fd.get(), buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (buffer && done != size) {
    pugi::get_memory_deallocation_function()(buffer);
    buffer = nullptr;
  }
  if (!buffer && problem) *problem = "unreadable";
  return buffer;
}

// What parsing text may cost at most (see kMaxFeedParseBytes): the text parsed in place, or
// about six times its size while it is recoded and copied for the parser.
uint64_t parseCostBound(std::string_view text, bool inPlace) {
  uint64_t tags = 0, opening = 0, equals = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '<') {
      ++tags;
      if (at + 1 >= text.size() || text[at + 1] != '/') ++opening;
    } else if (text[at] == '=') {
      ++equals;
    }
  }
  constexpr uint64_t kNodeBytes = 64, kAttributeBytes = 40, kRecodedCopies = 6;
  return (inPlace ? 1 : kRecodedCopies) * text.size() + kNodeBytes * (opening + tags) + kAttributeBytes * equals;
}

struct ReadBounds {
  uint64_t fileBytes;
  uint64_t parseBytes;
};

constexpr ReadBounds kStoreFileBounds{kMaxFileBytes, UINT64_MAX};
constexpr ReadBounds kFeedFileBounds{kMaxFeedFileBytes, kMaxFeedParseBytes};

// loadFile within bounds; tooLarge tells a refusal for the size or the parse's cost.
bool loadBounded(const std::string& path, pugi::xml_document& doc, std::string* problem,
                 const ReadBounds& bounds, bool& tooLarge) {
  doc.reset();
  tooLarge = false;
  size_t size = 0;
  std::string why;
  char* buffer = path.empty() ? nullptr : readForParser(path, bounds.fileBytes, size, &why);
  if (!buffer) {
    tooLarge = why.find("larger than") != std::string::npos;
    if (problem) *problem = why;
    return false;
  }
  std::string_view text(buffer, size);
  Recoding recoding = recodingOf(text);
  bool utf8 = !recoding.refused && readsAsUtf8(recoding, text) && lp::utf8::isValid(text);
  if (uint64_t cost = bounds.parseBytes == UINT64_MAX ? 0 : parseCostBound(text, utf8);
      cost > bounds.parseBytes) {
    pugi::get_memory_deallocation_function()(buffer);
    tooLarge = true;
    if (problem)
      *problem = std::to_string(size) + " bytes, whose parse could take " + std::to_string(cost / 1000000) +
                 " MB, more than the " + std::to_string(bounds.parseBytes / 1000000) + " MB allowed";
    return false;
  }
  if (problem) *problem = "damaged (not a readable XML document)";
  if (!utf8) {
    std::string bytes(buffer, size);
    pugi::get_memory_deallocation_function()(buffer);
    return loadBytes(std::move(bytes), doc);
  }
  if (!prepareReferences(buffer, size)) {
    pugi::get_memory_deallocation_function()(buffer);
    return false;
  }
  if (!doc.load_buffer_inplace_own(buffer, size, kParseOptions, pugi::encoding_utf8) ||
      !doc.document_element()) {
    doc.reset();
    return false;
  }
  return true;
}

}  // namespace

bool loadFile(const std::string& path, pugi::xml_document& doc, std::string* problem) {
  bool tooLarge = false;
  return loadBounded(path, doc, problem, kStoreFileBounds, tooLarge);
}

bool loadFeedFile(const std::string& path, pugi::xml_document& doc) {
  std::string problem;
  bool tooLarge = false;
  if (loadBounded(path, doc, &problem, kFeedFileBounds, tooLarge)) return true;
  // Only a refusal for the size is news: a file that is no feed is told by its caller.
  if (tooLarge) lp::files::reportSetAside("the feed file " + path + " was refused: " + problem);
  return false;
}

std::string allText(const pugi::xml_node& node) {
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
  // An element's value is the text before its first child (parse_embed_pcdata).
  const char* lead = node.type() == pugi::node_element ? node.value() : "";
  pugi::xml_node only = node.first_child();
  if (!only) return lead;
  if (!*lead && !only.next_sibling() &&
      (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata))
    return only.value();
  // Depth-first without recursion: a feed may nest elements deeper than the stack allows.
  std::string text = lead;
  pugi::xml_node current = node.first_child();
  while (current) {
    if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata ||
        current.type() == pugi::node_element)
      text += current.value();
    if (current.type() == pugi::node_element && current.first_child()) {
      current = current.first_child();
      continue;
    }
    while (current && !current.next_sibling() && current != node) current = current.parent();
    if (!current || current == node) break;
    current = current.next_sibling();
  }
  return text;
}

pugi::xml_node firstElement(const pugi::xml_node& node, const char* name) {
  // Depth-first in document order without recursion.
  pugi::xml_node current = node.first_child();
  while (current) {
    if (current.type() == pugi::node_element && std::strcmp(current.name(), name) == 0)
      return current;
    if (current.first_child()) {
      current = current.first_child();
      continue;
    }
    while (current && !current.next_sibling() && current != node) current = current.parent();
    if (!current || current == node) break;
    current = current.next_sibling();
  }
  return {};
}

void startDocument(pugi::xml_document& doc) {
  doc.reset();
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
}

std::string toString(const pugi::xml_document& doc, size_t expectedSize) {
  // Straight into the string: through a string stream this costs several times as much,
  // and channel.xml is made under the channel-list lock.
  struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override {
      text.append(static_cast<const char*>(data), size);
    }
  } writer;
  writer.text.reserve(expectedSize);
  doc.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
  return std::move(writer.text);
}

bool saveFile(const pugi::xml_document& doc, const std::string& path) {
  if (path.empty()) return false;
  // Through the account's own link the file it names is replaced, and the link stays.
  const lp::files::PrivateFile found = lp::files::resolvePrivateFile(path);
  const bool linked = found.state == lp::files::PrivateFile::State::Usable;
  return lp::files::writeAtomically(linked ? found.file : lp::files::Path(path), toString(doc));
}

std::string forwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace lp::feeds::xml
