// Writing the subscribed channels as an OPML file the user names (menu command 40009 of the
// feed manager window).
#pragma once

#include <QString>

class QWidget;

namespace lp::feeds {

class CRSSMamager;

// The name the export saves under, from the name the user chose (without its folder): ""
// when it holds a character a file name on the desktop cannot carry (\ / : , ; * ? " < > |),
// else the name with ".opml" appended unless it already ends so (any case).
QString OpmlExportFileName(const QString& chosenName);

// Asks for a file with the file picker (owned by feedWindow) under the modal state and writes
// the store's channel list as OPML to the chosen folder under OpmlExportFileName. A refused
// name shows message 359 and writes nothing. False when nothing was written (cancelled,
// refused, or the file could not be written).
bool ExportOpmlFile(QWidget* feedWindow, const CRSSMamager& store);

}  // namespace lp::feeds
