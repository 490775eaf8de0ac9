// XML reading and writing shared by the feed files: documents in legacy encodings are
// recoded to UTF-8 first; a document that is not well-formed, an entity other than the
// five predefined ones included, does not load; a reference to a character XML does not
// allow is dropped. No DTD is read and nothing is expanded.
#pragma once

#include "feeds/rss_http_get.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lp::feeds::xml {

// The largest store file read (the index, a channel.xml): far above any real one, so a
// planted or runaway file cannot take the memory.
constexpr uint64_t kMaxFileBytes = 64 * 1024 * 1024;

// Feed and OPML files come from outside. Besides their size (kMaxFeedFileBytes), the memory
// their parse may take is bounded: the parser spends 64 bytes on each element and each run of
// text and 40 on each attribute, so four bytes of "<a/>" cost 64, and a file far below the
// size bound could take gigabytes. The estimate counts every tag as an element with a text
// run after it, every "=" as an attribute, and the text itself (copies included when it
// has to be recoded first); a file whose estimate is over this is refused before parsing.
constexpr uint64_t kMaxFeedParseBytes = 250 * 1000 * 1000;

// Loads a file, read by the account's private-file rule (lp::files::openPrivateFile) and
// bounded by kMaxFileBytes; false when it cannot be read, recoded or parsed, and problem then
// says why ("missing", "a FIFO", "damaged ...").
bool loadFile(const std::string& path, pugi::xml_document& doc, std::string* problem = nullptr);
// A feed or OPML file: as loadFile, bounded by kMaxFeedFileBytes and kMaxFeedParseBytes; one
// refused for either is named with its size on stderr and in the system log.
bool loadFeedFile(const std::string& path, pugi::xml_document& doc);
bool loadBytes(std::string bytes, pugi::xml_document& doc);

// Recodes a document's bytes to UTF-8 by its byte-order mark or declared encoding; ill-formed
// UTF-8 becomes U+FFFD.
bool toUtf8(std::string& bytes);

// Bytes [begin, end) of a document.
struct ByteRange {
  size_t begin;
  size_t end;
};

// Follows XML's lexical states (content, tags with attribute values in either quote,
// comments, CDATA sections, processing instructions, the document type declaration) and
// reads every '&' where XML reads a reference: false when one is not a predefined or
// character reference. References to characters XML does not allow (NUL among them) are
// listed in `dropped`, in order, for the loader to cut out.
bool checkReferences(std::string_view text, std::vector<ByteRange>& dropped);

// All text below a node, CDATA included, in document order. Documents are parsed with the
// text before an element's first child kept as the element's value (one node fewer for each
// element that holds only text): that value counts as the element's first text.
std::string allText(const pugi::xml_node& node);

// The first element with that name in document order below node (node itself excluded).
pugi::xml_node firstElement(const pugi::xml_node& node, const char* name);

// A new document with the declaration every feed file carries.
void startDocument(pugi::xml_document& doc);
// expectedSize: room made at once, which saves the copies of a growing text.
std::string toString(const pugi::xml_document& doc, size_t expectedSize = 0);
// Writes the document atomically (through the account's own link, to the file it names);
// false (and the old file untouched) on failure.
bool saveFile(const pugi::xml_document& doc, const std::string& path);

// Turns every "\" into "/" (paths written on other systems).
std::string forwardSlashes(std::string path);

}  // namespace lp::feeds::xml
