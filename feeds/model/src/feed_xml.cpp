#include "feed_xml.h"

#include "encoding_labels.h"
#include "platform/files.h"

#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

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
    return true;
  }
  return recode(bytes, recoding.decoder, recoding.skip);
}

namespace {

bool isDeclaredReference(std::string_view name) {
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
    return true;
  if (name.size() < 2 || name[0] != '#') return false;
  bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char d) {
    return hex ? std::isxdigit(static_cast<unsigned char>(d)) != 0
               : std::isdigit(static_cast<unsigned char>(d)) != 0;
  });
}

// Every '&' of the text starts a declared reference (true for most documents, which spares
// the walk over the markup).
bool allReferencesDeclared(std::string_view text) {
  for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    size_t semicolon = text.find(';', amp);
    if (semicolon == std::string_view::npos || semicolon - amp > 12 ||
        !isDeclaredReference(text.substr(amp + 1, semicolon - amp - 1)))
      return false;
  }
  return true;
}

}  // namespace

bool referencesAreDeclared(std::string_view text) {
  if (allReferencesDeclared(text)) return true;
  const size_t n = text.size();
  size_t i = 0;
  size_t amp = text.find('&');
  size_t lt = text.find('<');
  while (i < n) {
    // Only markup starts and references matter: jump to the next of either, searching
    // again for one only when it has been passed.
    if (amp != std::string_view::npos && amp < i) amp = text.find('&', i);
    if (lt != std::string_view::npos && lt < i) lt = text.find('<', i);
    if (amp == std::string_view::npos && lt == std::string_view::npos) break;
    if (amp < lt) {
      size_t semicolon = text.find(';', amp);
      if (semicolon == std::string_view::npos || semicolon - amp > 12) return false;
      if (!isDeclaredReference(text.substr(amp + 1, semicolon - amp - 1))) return false;
      i = semicolon + 1;
      continue;
    }
    i = lt;
    std::string_view rest = text.substr(i);
    auto skipPast = [&](std::string_view end) {
      size_t found = text.find(end, i);
      i = found == std::string_view::npos ? n : found + end.size();
    };
    if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      // A document type declaration, with an internal subset in brackets.
      int depth = 0;
      for (; i < n; ++i) {
        if (text[i] == '[') ++depth;
        if (text[i] == ']') --depth;
        if (text[i] == '>' && depth <= 0) break;
      }
      ++i;
    } else {
      ++i;
    }
  }
  return true;
}

bool loadBytes(std::string bytes, pugi::xml_document& doc) {
  doc.reset();
  if (!toUtf8(bytes) || !referencesAreDeclared(bytes)) return false;
  unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  pugi::xml_parse_result result =
      doc.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
  if (!result || !doc.document_element()) {
    doc.reset();
    return false;
  }
  return true;
}

namespace {

// Reads a whole file into memory the parser may own (one copy, no growing).
char* readForParser(const std::string& path, size_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  char* buffer = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size = static_cast<size_t>(st.st_size);
    buffer = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
    size_t done = 0;
    while (buffer && done < size) {
      ssize_t n = ::read(fd, buffer + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (buffer && done != size) {
      pugi::get_memory_deallocation_function()(buffer);
      buffer = nullptr;
    }
  }
  ::close(fd);
  return buffer;
}

}  // namespace

bool loadFile(const std::string& path, pugi::xml_document& doc) {
  doc.reset();
  size_t size = 0;
  char* buffer = path.empty() ? nullptr : readForParser(path, size);
  if (!buffer) return false;
  std::string_view text(buffer, size);
  Recoding recoding = recodingOf(text);
  bool utf8 = !recoding.refused && readsAsUtf8(recoding, text);
  if (!utf8) {
    std::string bytes(buffer, size);
    pugi::get_memory_deallocation_function()(buffer);
    return loadBytes(std::move(bytes), doc);
  }
  if (!referencesAreDeclared(text)) {
    pugi::get_memory_deallocation_function()(buffer);
    return false;
  }
  unsigned options = pugi::parse_default & ~pugi::parse_doctype;
  if (!doc.load_buffer_inplace_own(buffer, size, options, pugi::encoding_utf8) ||
      !doc.document_element()) {
    doc.reset();
    return false;
  }
  return true;
}

std::string allText(const pugi::xml_node& node) {
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
  pugi::xml_node only = node.first_child();
  if (only && !only.next_sibling() &&
      (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata))
    return only.value();
  // Depth-first without recursion: a feed may nest elements deeper than the stack allows.
  std::string text;
  pugi::xml_node current = node.first_child();
  while (current) {
    if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata)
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

std::string toString(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_indent, pugi::encoding_utf8);
  return out.str();
}

bool saveFile(const pugi::xml_document& doc, const std::string& path) {
  return !path.empty() && lp::files::writeAtomically(path, toString(doc));
}

std::string forwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace lp::feeds::xml
