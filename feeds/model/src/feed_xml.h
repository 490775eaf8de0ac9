// XML reading and writing shared by the feed files: documents in legacy encodings are
// recoded to UTF-8 first; a document that is not well-formed, an entity other than the
// five predefined ones included, does not load. No DTD is read and nothing is expanded.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace lp::feeds::xml {

// Loads a file; false when it cannot be read, recoded or parsed.
bool loadFile(const std::string& path, pugi::xml_document& doc);
bool loadBytes(std::string bytes, pugi::xml_document& doc);

// Recodes a document's bytes to UTF-8 by its byte-order mark or declared encoding.
bool toUtf8(std::string& bytes);

// True when every '&' outside CDATA sections, comments, processing instructions and the
// document type declaration starts a predefined or numeric character reference.
bool referencesAreDeclared(std::string_view text);

// All text below a node, CDATA included, in document order.
std::string allText(const pugi::xml_node& node);

// The first element with that name in document order below node (node itself excluded).
pugi::xml_node firstElement(const pugi::xml_node& node, const char* name);

// A new document with the declaration every feed file carries.
void startDocument(pugi::xml_document& doc);
std::string toString(const pugi::xml_document& doc);
// Writes the document atomically; false (and the old file untouched) on failure.
bool saveFile(const pugi::xml_document& doc, const std::string& path);

// Turns every "\" into "/" (paths written on other systems).
std::string forwardSlashes(std::string path);

}  // namespace lp::feeds::xml
