/*
 * Builds the drive list the UI shows. A scan compares the removable drives that hold media with
 * the mask of the previous scan. It probes and adds devices for newly filled drives, removes those
 * that emptied, lists the manager's names and chooses the entry to select. The globals carry the
 * mask, the selected drive, the list position and the device count from one scan to the next.
 * Without a pending or requested scan, CDriveDeviceList rebuilds the names from them instead. A
 * device's kind comes from SCSI identification when a path-through object exists, otherwise from
 * the shell's drive name.
 */
#include "devices/drive_scan.h"

#include "appstate/app_state.h"
#include "devices/identify.h"
#include "drive_helpers/drive_helpers.h"
#include "platform/drive_table.h"
#include "platform/resources.h"
#include "scsi_host/client.h"

IScsiPathThrough* g_ScsiPathThrough = nullptr;
bool g_DriveScanPending = true;
uint32_t g_KnownDriveMask = 0;
int g_DeviceListIndex = -1;
int g_SelectedDrive = -1;
unsigned g_LastDeviceCount = 0;

HRESULT CreateScsiPathThrough() {
  IScsiPathThrough* object = nullptr;
  const HRESULT hr = lp::scsi::createPathThrough(&object);
  if (SUCCEEDED(hr)) g_ScsiPathThrough = object;
  return hr;
}

void ReleaseScsiPathThrough() {
  if (!g_ScsiPathThrough) return;
  g_ScsiPathThrough->Release();
  g_ScsiPathThrough = nullptr;
}

namespace {

// The shell's name of a drive root ("LABEL (E:)"); empty when there is none.
QString shellDisplayName(int driveIndex) {
  // Index 0 is A, so index 4 is E.
  const char letter = static_cast<char>('A' + driveIndex);
  std::string name = lp::drives::DriveTable::process().displayName(letter);
  // Asked once more: each ask refreshes the table, so a medium whose mount was still under
  // way at the first one is named by the second.
  if (name.empty()) name = lp::drives::DriveTable::process().displayName(letter);
  return QString::fromStdString(name);
}

QString entryName(int driveIndex, const QString& name) {
  // Drive 4 with the name Cam gives "(E:) Cam".
  return QStringLiteral("(%1:) ").arg(QChar('A' + driveIndex)) + name;
}

// Position in manager order of the device of a drive, or -1.
int positionOf(int driveIndex) {
  CDeviceManager& manager = CDeviceManager::GetInstance();
  for (int i = 0; i < manager.GetCount(); ++i)
    if (manager.GetAt(i)->GetDriveIndex() == driveIndex) return i;
  return -1;
}

// The last position, which also becomes the selected drive; -1 without devices.
int lastPositionSelected() {
  CDeviceManager& manager = CDeviceManager::GetInstance();
  if (manager.GetCount() == 0) return -1;
  g_SelectedDrive = manager.GetAt(manager.GetCount() - 1)->GetDriveIndex();
  return manager.GetCount() - 1;
}

}  // namespace

CDevice* CreateDeviceOfKind(int kind, int driveIndex, const QString& name) {
  switch (kind) {
    case kDeviceVtl: return new CDeviceVTL(driveIndex, name);
    case kDeviceHvx: return new CDeviceHVX(driveIndex, name);
    default: return new CDevice(driveIndex, name);
  }
}

bool ProbeDriveKind(int driveIndex, int* pKind, QString* pName) {
  int kind = 0;
  QString name;
  if (g_ScsiPathThrough) {
    // A family player needs both the mode-page identity and the marker in its information. An HVX
    // device also needs a non-empty resource name, else it falls back to the shell's name.
    if (IsEmprDevice(g_ScsiPathThrough, driveIndex) &&
        ReadVtlDeviceInfo(g_ScsiPathThrough, driveIndex, &kind, &name)) {
      kind = kDeviceVtl;
    } else if (IsHvxDevice(g_ScsiPathThrough, driveIndex)) {
      name = lp::resString(kHvxNameStringId);
      kind = name.isEmpty() ? 0 : kDeviceHvx;
    } else {
      kind = 0;
    }
  }
  if (kind == 0) {
    name = shellDisplayName(driveIndex);
    if (name.isEmpty()) return false;
    // Names of 7 characters or fewer stay whole, so "X (E:)" is kept while "CARD (E:)" becomes
    // "CARD ".
    if (name.size() > 7) name.chop(4);  // drops the "(E:)" the shell appends
    kind = kDeviceRemovable;
  }
  *pKind = kind;
  *pName = entryName(driveIndex, name);
  return true;
}

void AddDriveDevice(int driveIndex) {
  int kind = 0;
  QString name;
  if (!ProbeDriveKind(driveIndex, &kind, &name)) return;
  CDevice* device = CreateDeviceOfKind(kind, driveIndex, name);
  // A failed probe deletes the device, so a player whose pages cannot be read is not listed at
  // all.
  if (device->Probe(g_ScsiPathThrough) == 0)
    CDeviceManager::GetInstance().AddDevice(device);
  else
    delete device;
}

CDevice* CDriveDeviceList::GetDevice(int driveIndex) {
  if (driveIndex < 2 || driveIndex > 26) return nullptr;
  return CDeviceManager::GetInstance().FindDevice(driveIndex);
}

uint32_t CDriveDeviceList::ScanRemovableDrives() {
  uint32_t mask = 0;
  // Indexes 2 to 25 are C to Z. Bit n of the mask is drive n.
  for (int index = 2; index <= 25; ++index)
    if (GetRemovableMediaState(index) != 0) mask |= 1u << index;
  // Only drives whose bit changed are probed or removed, so devices already listed keep their
  // capabilities without new SCSI reads.
  if (mask != g_KnownDriveMask) {
    for (int index = 2; index <= 25; ++index) {
      const uint32_t bit = 1u << index;
      if ((mask & bit) && !(g_KnownDriveMask & bit)) AddDriveDevice(index);
      if (!(mask & bit) && (g_KnownDriveMask & bit))
        CDeviceManager::GetInstance().RemoveDevice(index);
    }
  }
  CDeviceManager& manager = CDeviceManager::GetInstance();
  // Names are appended in manager order, so a list position equals a manager position.
  for (int i = 0; i < manager.GetCount(); ++i) m_names.append(manager.GetAt(i)->GetName());
  return mask;
}

int CDriveDeviceList::ChooseCurrentIndex(int target) {
  CDeviceManager& manager = CDeviceManager::GetInstance();
  const bool targetValid = target >= 0 && target <= 26;
  const unsigned count = static_cast<unsigned>(manager.GetCount());
  // During a transfer the selection never moves. The answer is the selected drive's position, or
  // -1 when the target is invalid or the drive is gone.
  if (g_TransferRunning.load()) return targetValid ? positionOf(g_SelectedDrive) : -1;
  // While a modal level is open, the selected drive is kept, falling back to the last device.
  if (g_ModalCount.load() > 0) {
    int position = targetValid ? positionOf(g_SelectedDrive) : -1;
    return position >= 0 ? position : lastPositionSelected();
  }
  // Fewer devices than last time means a drive emptied. The asked-for drive is preferred, then the
  // last device.
  if (count < g_LastDeviceCount) {
    g_LastDeviceCount = count;
    int position = targetValid ? positionOf(target) : -1;
    return position >= 0 ? position : lastPositionSelected();
  }
  g_LastDeviceCount = count;
  // The first device whose drive was absent from the previous mask wins. g_KnownDriveMask still
  // holds that mask here because the constructor stores the new one only after this call.
  for (int i = 0; i < manager.GetCount(); ++i) {
    const int drive = manager.GetAt(i)->GetDriveIndex();
    if (!(g_KnownDriveMask & (1u << drive))) {
      g_SelectedDrive = drive;
      return i;
    }
  }
  int position = positionOf(g_SelectedDrive);
  return position >= 0 ? position : lastPositionSelected();
}

CDriveDeviceList::CDriveDeviceList(char driveLetter, bool rescan) {
  m_names.clear();
  m_nCurrentIndex = -1;
  CDeviceManager& manager = CDeviceManager::GetInstance();
  if (g_DriveScanPending || rescan) {
    int target = -1;
    // Either case gives the index: 'e' and 'E' both give 4. Any other character leaves -1.
    if (driveLetter >= 'a' && driveLetter <= 'z') target = driveLetter - 'a';
    if (driveLetter >= 'A' && driveLetter <= 'Z') target = driveLetter - 'A';
    const uint32_t mask = ScanRemovableDrives();
    m_nCurrentIndex = ChooseCurrentIndex(target);
    // With no device, the list holds only the no-device string, at position 0.
    if (m_nCurrentIndex == -1) {
      m_names.append(lp::resString(kNoDeviceStringId));
      m_nCurrentIndex = 0;
    }
    g_KnownDriveMask = mask;
    g_DeviceListIndex = m_nCurrentIndex;
    g_DriveScanPending = false;
  } else if (manager.GetCount() > 0) {
    for (int i = 0; i < manager.GetCount(); ++i) m_names.append(manager.GetAt(i)->GetName());
    m_nCurrentIndex = g_DeviceListIndex;
  } else {
    m_names.append(lp::resString(kNoDeviceStringId));
    m_nCurrentIndex = 0;
    g_DeviceListIndex = 0;
  }
}

void ResetDriveScanForTests() {
  CDeviceManager::GetInstance().RemoveAll();
  g_DriveScanPending = true;
  g_KnownDriveMask = 0;
  g_DeviceListIndex = -1;
  g_SelectedDrive = -1;
  g_LastDeviceCount = 0;
}
