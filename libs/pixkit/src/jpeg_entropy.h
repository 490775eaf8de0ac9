// The entropy-coded data of a sequential Huffman JPEG, mapped so that its rows of MCUs decode
// apart. A 12 MP photo's Huffman decoding is most of its conversion time and cannot be split
// where the file has no restart markers: here every thread starts at a guessed spot of its
// share and decodes until its symbols fall in step with the true ones (Huffman codes resync
// within a few blocks); one pass then walks the seams from the true start, so every row start
// taken is proven, never guessed. A row band then becomes a JPEG of its own that libjpeg
// decodes as it would the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lp::pixkit::jpeg {

struct MapData;

class EntropyMap {
 public:
  EntropyMap();
  ~EntropyMap();
  EntropyMap(EntropyMap&&) noexcept;
  EntropyMap& operator=(EntropyMap&&) noexcept;

  // Bytes a file must have behind it for build().
  static constexpr size_t kSpareBytes = 512;

  // Maps `file` (a whole JPEG file of `fileSize` bytes followed by kSpareBytes spare bytes,
  // which are overwritten; it must outlive the map's bands) with up to `threads` threads; its entropy-coded part is rewritten in place
  // without stuffed bytes. False for anything but one interleaved baseline or extended scan
  // of 8-bit samples without restart markers, and for data that do not decode cleanly to the
  // last MCU: the caller then decodes the file whole.
  bool build(uint8_t* file, size_t fileSize, int threads);

  int mcuRows() const;
  // Picture rows an MCU row covers.
  int mcuHeight() const;

  // A JPEG stream of the rows of MCUs [first, end), read in pieces. It may start with rows
  // that only carry the decoder's state (a row setting the DC predictors, the row above for
  // the chroma upsampling): `leadingRows()` rows to drop from the decoded picture.
  class Band {
   public:
    int leadingRows() const { return leadingRows_; }
    // The next bytes of the stream (capacity over 256); 0 once its end marker was given.
    size_t read(uint8_t* out, size_t capacity);

   private:
    friend class EntropyMap;
    const MapData* map_ = nullptr;
    std::string header_;
    size_t headerSent_ = 0;
    int leadingRows_ = 0;
    std::vector<int32_t> primingDc_;  // DC differences of the predictor row, block by block
    size_t primingWritten_ = 0;       // blocks of it written
    uint64_t position_ = 0;     // next bit of the mapped data to copy
    uint64_t stop_ = 0;
    uint64_t pending_ = 0;      // bits not yet written out
    int pendingCount_ = 0;
    bool ended_ = false;
  };
  // False when the predictors of `first` cannot be written with the file's own tables.
  bool band(int first, int end, Band& band) const;

 private:
  std::unique_ptr<MapData> data_;
};

}  // namespace lp::pixkit::jpeg
