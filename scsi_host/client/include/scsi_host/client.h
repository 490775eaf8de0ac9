// The client side of LPScsiHost: CoCreateInstance of LpScsiPathThrough in our world.
#pragma once

#include "scsi_host/scsi_path_through.h"

#include <string>

namespace lp::scsi {

// An object over a connection to socketPath. E_* result and null when it cannot connect.
HRESULT connectPathThrough(const std::string& socketPath, IScsiPathThrough** out);

// Reads the class registration (HKEY_CLASSES_ROOT): with LocalService the installed service's
// socket, else the user's local server, started from LocalServer32 when nobody listens yet.
// REGDB_E_CLASSNOTREG when the class is not registered.
HRESULT createPathThrough(IScsiPathThrough** out);

}  // namespace lp::scsi
