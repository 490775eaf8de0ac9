// Identification of a drive's device through IScsiPathThrough: INQUIRY, MODE SENSE(10) page
// 0x21 and the vendor command 0xD7 that returns parameter pages.
#pragma once

#include "scsi_host/scsi_path_through.h"

#include <QString>

bool ReadInquiry(IScsiPathThrough* pScsi, int driveIndex, unsigned char* pBuffer, int length);
bool ReadModePage21(IScsiPathThrough* pScsi, int driveIndex, unsigned char* pBuffer, int length);
bool ExecVendorRead(IScsiPathThrough* pScsi, int driveIndex, int parameter,
                    unsigned char* pBuffer, int length);

bool IsEmprDevice(IScsiPathThrough* pScsi, int driveIndex);
bool IsHvxDevice(IScsiPathThrough* pScsi, int driveIndex);
// Kind 2 and the device's name when its information carries the player marker.
bool ReadVtlDeviceInfo(IScsiPathThrough* pScsi, int driveIndex, int* pKind, QString* pName);
// True when text holds "$VID_TL$1." followed by decimal digits (maybe none) and "$".
bool HasVtlMarker(const char* text, size_t length);

// Resource string of the HVX device's name.
inline constexpr int kHvxNameStringId = 326;
