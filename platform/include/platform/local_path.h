// A local path held in a QString without losing its bytes. Linux names are bytes; a name that
// is no UTF-8 (a Latin-1 "Caf\xE9") would come out of Qt's decoders as U+FFFD for good. Here
// each byte that is no part of well-formed UTF-8 stands as the lone surrogate U+DC80..U+DCFF,
// which no decoded text holds, so the QString names exactly that file; well-formed UTF-8 reads
// as QString::fromUtf8 reads it, so every other path is the text it always was.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>
#include <string_view>

namespace lp::localpath {

// The path of the file whose name is bytes.
QString fromBytes(std::string_view bytes);

// The local path a "file:" URL names: its "%XX" are the name's bytes (QUrl::toLocalFile
// would read them as UTF-8 and keep U+FFFD).
QString fromFileUrl(const QUrl& url);

// The bytes the file system knows the path by (fromBytes undone).
std::string toBytes(const QString& path);

// Whether anything stands at the path (links followed), as QFileInfo::exists says for a
// path that is text.
bool exists(const QString& path);

// The path as a user reads it: each byte that is no text shown as U+FFFD.
QString shown(const QString& path);

// The paths in the folder of a shown path whose names are shown as its name: the files a name
// that came through Qt (a file dialog's choice, U+FFFD for good) may stand for.
QStringList entriesShownAs(const QString& shownPath);

}  // namespace lp::localpath
