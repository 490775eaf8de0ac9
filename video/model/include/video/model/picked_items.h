// Rules of the content-picker road: which picked items the source list accepts, and how the
// picker's times and type texts are read. The picker's times are local wall-clock fields in
// FILETIME units; they are taken as they stand, never shifted by a time zone.
#pragma once

#include <QDateTime>

#include <string>

#include "clipkit/Movie.h"
#include "fileprops/FileInfo.h"
#include "video/model/meta_dates.h"

namespace lp::video {

// Kinds 5, 6 and 7 (protected or streamed contents) are taken even when the conversion library
// refuses the file; every other kind needs a supported video whose metadata give a length above
// 0. Judged from the clip's one read (Movie::ReadClip).
bool JudgePickedFile(int kind, const ClipFacts& facts);

// True for the kinds whose capture time stands for the recording date (8, 3, 4).
bool TakesCaptureTime(int kind);

// The six fields of a picker time (no zone conversion); all zero for 0.
MetaDateFields PickerTimeFields(fileprops::FileTime time);
// The same fields as a local QDateTime (invalid for 0), for the page's time texts.
QDateTime PickerLocalTime(fileprops::FileTime time);

// A picker's file-type text up to its first ';' (whole without one).
std::string PickedTypeText(const std::string& text);

}  // namespace lp::video
