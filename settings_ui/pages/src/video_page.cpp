/*
 * Backs the video settings page. An output type either fixes the codec and quality or, for the
 * free type, lets the user pick both. Combos hold resource-name ids in items and a position in
 * selection, and selectedItem() turns the position back into the name. load() builds the type list
 * from the support flags, derives or restores codec and quality, and applies the squeeze rules;
 * each change handler re-derives the controls below it. apply() stores type, codec and quality as
 * table indexes. When kMovieQuality has an entry for the codec and quality positions, it also
 * writes the movie hand-over values to the settings key and the INI.
 */
#include "settings_pages/video_page.h"

#include "fileprops/FileInfo.h"
#include "settings/settings_store.h"
#include "settings_pages/video_tables.h"

#include <algorithm>

namespace lp::settings_pages {

using namespace video_ids;

namespace {

const OutputTypeRow* rowOfType(int outputType) {
  for (const auto& row : kOutputTypes)
    if (row.outputType == outputType) return &row;
  return nullptr;
}

// Returns the name's position in the combo's items, or -1 when it is absent.
int selectIndex(const Control& combo, int name) {
  for (size_t i = 0; i < combo.items.size(); ++i)
    if (combo.items[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Returns 0 for an empty combo or an out-of-range position, and treats no selection as the first
// item.
int VideoPagePresenter::selectedItem(int id) const {
  const Control& combo = control(id);
  if (combo.items.empty()) return 0;
  const int at = combo.selection < 0 ? 0 : combo.selection;
  return at < int(combo.items.size()) ? combo.items[size_t(at)] : 0;
}

bool VideoPagePresenter::freeTypeSelected() const {
  return selectedItem(kOutputType) == kFreeOutputType;
}

void VideoPagePresenter::load() {
  uint32_t tl = 0, phone = 0;
  GetEnableTlSupport(&tl);
  GetEnableMobilePhoneSupport(&phone);
  Control& types = control(kOutputType);
  types.items.clear();
  for (const auto& row : kOutputTypes) {
    // Rows tied to a support flag are listed only when that flag is exactly 1.
    if (row.shownWhen == ShownWhen::TlSupport && tl != 1) continue;
    if (row.shownWhen == ShownWhen::MobilePhoneSupport && phone != 1) continue;
    types.items.push_back(row.outputType);
  }
  uint32_t quality = 0, type = 0;
  GetVideoQuality(&quality);
  if (quality == 0) SetVideoRecordType(7);  // quality 384 exists only under the free type
  GetVideoRecordType(&type);
  // The stored type is a row of kOutputTypes. If that row is hidden here, the first listed type is
  // selected.
  types.selection = std::max(0, selectIndex(types, kOutputTypes[type].outputType));

  Control& codec = control(kCodec);
  codec.items.assign(kCodecNames.begin(), kCodecNames.end());
  // The codec combo is disabled by default and enabled only for the free type, whose codec comes
  // from storage rather than from the type's row.
  enable({kCodecLabel, kCodec}, false);
  if (!freeTypeSelected()) {
    outputTypeToCodec();
  } else {
    uint32_t storedCodec = 0;
    GetVideoCodec(&storedCodec);
    codec.selection = int(storedCodec);
    enable({kCodecLabel, kCodec}, true);
  }
  fillQuality();

  uint32_t sound = 0, squeezed = 0;
  GetVideoSound(&sound);
  control(kSound).items.assign(kSoundNames.begin(), kSoundNames.end());
  control(kSound).selection = sound < kSoundNames.size() ? int(sound) : -1;
  GetVideoSqueezed(&squeezed);
  control(kNotSqueezed).checked = squeezed == 0;
  // A stored value other than 0 or 1 leaves both radios unchecked.
  control(kSqueezed).checked = squeezed == 1;
  // MPEG-4 Simple Profile is never squeezed, whatever an older setting says.
  lockSqueezeForMpeg4();
}

void VideoPagePresenter::outputTypeToCodec() {
  const OutputTypeRow* row = rowOfType(selectedItem(kOutputType));
  if (!row) return;
  // Remembers the row's quality so that fillQuality() can select it once the codec's qualities are
  // listed.
  currentQuality_ = row->quality;
  control(kCodec).selection = selectIndex(control(kCodec), row->codec);
}

void VideoPagePresenter::fillQuality() {
  enable({kQualityLabel, kQuality}, false);
  if (freeTypeSelected()) return freeQuality();
  Control& quality = control(kQuality);
  quality.items = codecQualities(selectedItem(kCodec));
  quality.selection = -1;
  // The last item whose value name matches currentQuality_ is selected; if none matches, the
  // selection stays -1.
  for (size_t i = 0; i < quality.items.size(); ++i)
    if (qualityValueName(quality.items[i]) == currentQuality_) quality.selection = int(i);
}

void VideoPagePresenter::freeQuality() {
  enable({kQualityLabel, kQuality}, true);
  Control& quality = control(kQuality);
  quality.items = codecQualities(selectedItem(kCodec));
  uint32_t stored = 0;
  GetVideoQuality(&stored);
  // A stored 2 maps to kMainHighQuality instead of its table name, and values above 4 use entry 4.
  // A name the codec does not offer falls back to position 0.
  const int wanted = stored == 2 ? kMainHighQuality : kQualityNames[std::min<size_t>(stored, 4)];
  quality.selection = std::max(0, selectIndex(quality, wanted));
}

void VideoPagePresenter::lockSqueezeForMpeg4() {
  if (selectedItem(kCodec) != kCodecMpeg4) return;
  enable({kNotSqueezed, kSqueezed}, false);
  control(kNotSqueezed).checked = true;
  control(kSqueezed).checked = false;
}

void VideoPagePresenter::onOutputTypeChanged(int selection) {
  control(kOutputType).selection = selection;
  // The squeeze radios are re-enabled first, so switching away from MPEG-4 frees them. They are
  // locked again if the new codec is MPEG-4.
  enable({kNotSqueezed, kSqueezed}, true);
  const bool free = freeTypeSelected();
  enable({kCodecLabel, kCodec}, free);
  if (!free) outputTypeToCodec();
  fillQuality();
  lockSqueezeForMpeg4();
}

void VideoPagePresenter::onCodecChanged(int selection) {
  control(kCodec).selection = selection;
  // Only the free type enables the codec combo, so a codec change refills the qualities from the
  // stored quality rather than from a type row.
  freeQuality();
  enable({kNotSqueezed, kSqueezed}, true);
  lockSqueezeForMpeg4();
}

void VideoPagePresenter::onQualityChanged(int selection) {
  control(kQuality).selection = selection;
  const bool mpeg4 = selectedItem(kCodec) == kCodecMpeg4;
  enable({kNotSqueezed, kSqueezed}, !mpeg4);
}

void VideoPagePresenter::onSqueezed(bool squeezed) {
  control(kNotSqueezed).checked = !squeezed;
  control(kSqueezed).checked = squeezed;
}

void VideoPagePresenter::onSupportSite() { openSupportSite(context_); }

bool VideoPagePresenter::apply() {
  // The type is stored as its row index in kOutputTypes, the same index load() reads back.
  const int typeRow = [&] {
    for (size_t i = 0; i < kOutputTypes.size(); ++i)
      if (kOutputTypes[i].outputType == selectedItem(kOutputType)) return int(i);
    return -1;
  }();
  if (typeRow >= 0) SetVideoRecordType(typeRow);

  const int codecValue = indexOf(kCodecNames, selectedItem(kCodec));
  if (codecValue >= 0) SetVideoCodec(codecValue);
  // p and q are combo positions, not stored values. The codec combo lists kCodecNames in order, so
  // p equals the codec index.
  const int p = std::max(control(kCodec).selection, 0);

  const int qualityValue = indexOf(kQualityNames, qualityValueName(selectedItem(kQuality)));
  if (qualityValue >= 0) SetVideoQuality(qualityValue);
  const int q = std::max(control(kQuality).selection, 0);

  int movieSqueezed = 0;
  if (control(kNotSqueezed).checked) {
    SetVideoSqueezed(0);
    // Not squeezed maps to 2 and squeezed to 3 for the hand-over. If neither is checked, the value
    // stays 0 and no squeezed setting is written.
    movieSqueezed = 2;
  } else if (control(kSqueezed).checked) {
    SetVideoSqueezed(1);
    movieSqueezed = 3;
  }
  const int movieSound = std::max(control(kSound).selection, 0);
  SetVideoSound(movieSound);

  movieQuality_ = (p < 3 && q < 4) ? kMovieQuality[size_t(p)][size_t(q)] : -1;
  if (movieQuality_ < 0) return true;  // no profile for this pair: the hand-over stays as it was

  fileprops::CFileInfo info;
  fileprops::CFileInfo::HKEY key = info.GetRegCurrentUserHandleVersion();
  if (key.valid()) {
    info.SetRegCurrentUser(key, "MOVIE_SOUND", movieSound);
    info.SetRegCurrentUser(key, "MOVIE_SQUEEZED", movieSqueezed);
    info.SetRegCurrentUser(key, "MOVIE_QUALITY", movieQuality_);
    info.CloseRegKeyHandle(key);
  }
  // The INI is written even when the settings key cannot be opened.
  fileprops::CFileInfo::SetMovieSettingsToINI(movieQuality_, movieSound, movieSqueezed);
  return true;
}

}  // namespace lp::settings_pages
