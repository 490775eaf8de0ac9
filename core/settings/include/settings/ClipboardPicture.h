// CClipboardPicture: saves the picture on the clipboard as a numbered BMP file
// ("Pic0001.bmp", …) in the suite's per-user temporary picture folder, for the photo page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

class CClipboardPicture {
 public:
  CClipboardPicture();
  ~CClipboardPicture();

  // Saves the clipboard's picture; false when the clipboard holds none or it cannot be
  // written. Needs the GUI application object.
  bool PasteClipboardPicture();
  // Writes the picture file from a device-independent bitmap (a 40-byte info header, colour
  // table or masks, pixel rows) of size bytes. False, writing nothing, when the header asks
  // for more bytes than the block holds.
  bool PasteDib(const void* dib, size_t size);
  // The file chosen by the last paste.
  std::string GetFilePath() const;

  // Folder of the picture files; created when missing.
  static std::filesystem::path pictureFolder();

 private:
  std::string filePath_;
};
