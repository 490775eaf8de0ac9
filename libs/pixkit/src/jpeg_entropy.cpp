#include "jpeg_entropy.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace lp::pixkit::jpeg {

namespace {

// Huffman codes up to this length are found by one table look-up.
constexpr int kLookBits = 12;

struct Huffman {
  bool defined = false;
  // (code length << 8) | symbol for every code of up to kLookBits bits; 0 for longer ones.
  uint16_t lookup[1 << kLookBits] = {};
  // For AC codes whose extra bits fit in the look-up too: bits taken | (coefficient step << 5),
  // step 0 ending the block; 0 when the slow way must decode it.
  uint16_t acStep[1 << kLookBits] = {};
  int32_t maxCode[18] = {};  // largest code of each length, -1 when there is none
  int32_t valueOffset[17] = {};
  uint8_t values[256] = {};
  // For writing the predictor row: each symbol's code; length 0 when the table lacks it.
  uint16_t code[256] = {};
  uint8_t length[256] = {};
};

// Builds a table from a DHT's counts and symbols, refusing what libjpeg refuses.
bool buildTable(const uint8_t* counts, const uint8_t* symbols, int total, bool dc, Huffman& table) {
  table = Huffman();
  if (total > 256) return false;
  std::memcpy(table.values, symbols, size_t(total));
  uint32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    // The codes of a length must fit in it, all-ones excepted (as libjpeg demands); checked
    // before any is entered, as a code that does not fit would index past the look-up.
    if (code + uint32_t(count) >= (1u << length)) return false;
    table.valueOffset[length] = index - int32_t(code);
    table.maxCode[length] = -1;
    for (int i = 0; i < count; ++i, ++index, ++code) {
      const uint8_t symbol = symbols[index];
      if (dc && symbol > 15) return false;
      table.code[symbol] = uint16_t(code);
      table.length[symbol] = uint8_t(length);
      if (length > kLookBits) continue;
      const int shift = kLookBits - length;
      const int size = symbol & 15;
      const int run = symbol >> 4;
      const int step = size ? run + 1 : run == 15 ? 16 : 0;
      for (uint32_t fill = 0; fill < (1u << shift); ++fill) {
        const uint32_t slot = (code << shift) | fill;
        table.lookup[slot] = uint16_t((length << 8) | symbol);
        if (!dc && length + size <= kLookBits) table.acStep[slot] = uint16_t((length + size) | (step << 5));
      }
    }
    if (count) table.maxCode[length] = int32_t(code - 1);
    code <<= 1;
  }
  table.maxCode[17] = INT32_MAX;
  table.defined = true;
  return true;
}

// Reads bits of the unstuffed data from a register refilled eight bytes at a time;
// positions count bits from the start of the data. The data are followed by spare bytes, so
// reading up to a block's worth of bits past their end stays inside the buffer.
struct BitReader {
  const uint8_t* data;
  const uint8_t* next = nullptr;
  uint64_t buffer = 0;
  int count = 0;  // bits in the buffer, from its top

  BitReader(const uint8_t* bytes, uint64_t position) : data(bytes) { seek(position); }
  void seek(uint64_t position) {
    next = data + (position >> 3);
    buffer = 0;
    count = 0;
    refill();
    skip(int(position & 7));
  }
  // At least 56 bits in the buffer afterwards.
  void refill() {
    buffer |= qFromBigEndian<uint64_t>(next) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  uint64_t position() const { return uint64_t(next - data) * 8 - uint64_t(count); }
  uint32_t peek(int bits) const { return uint32_t(buffer >> (64 - bits)); }
  void skip(int bits) {
    buffer <<= bits;
    count -= bits;
  }
  uint32_t take(int bits) {
    const uint32_t value = peek(bits);
    skip(bits);
    return value;
  }
};

// Decodes one symbol of up to 16 bits; the buffer holds at least that many.
int decodeSymbol(BitReader& reader, const Huffman& table) {
  const uint32_t bits = reader.peek(32);
  const uint16_t entry = table.lookup[bits >> (32 - kLookBits)];
  if (entry) {
    reader.skip(entry >> 8);
    return entry & 0xFF;
  }
  for (int length = kLookBits + 1; length <= 16; ++length) {
    const int32_t code = int32_t(bits >> (32 - length));
    if (code <= table.maxCode[length]) {
      reader.skip(length);
      return table.values[(code + table.valueOffset[length]) & 0xFF];
    }
  }
  return -1;  // libjpeg warns of a bad code here: the whole-file decode handles it
}

int64_t extend(uint32_t bits, int size) {
  return bits < (1u << (size - 1)) ? int64_t(bits) - (int64_t(1) << size) + 1 : int64_t(bits);
}

// The DC predictors, modulo 2^32: a thread not yet in step adds up noise, and the offsets
// taken between true and found values stay right through wrap-around.
using Predictors = std::array<uint32_t, 4>;

// The MCU starts one thread found in its share, each with the DC predictors before it
// (relative to where the thread began), and where the last one ended.
struct ShareScan {
  std::vector<uint64_t> positions;
  std::vector<Predictors> predictors;
  uint64_t endPosition = 0;
  Predictors endPredictors{};
};

}  // namespace

struct MapData {
  Huffman dc[4];
  Huffman ac[4];
  struct BlockCoding {
    const Huffman* dc;
    const Huffman* ac;
    int component;
  };
  std::vector<BlockCoding> blocks;  // of one MCU, in scan order
  int width = 0;
  int height = 0;
  int mcuHeight = 0;
  int mcusPerRow = 0;
  int mcuRows = 0;
  std::string header;         // SOI and the segments libjpeg needs, through SOS
  size_t heightOffset = 0;    // of the frame height in `header`
  const uint8_t* data = nullptr;
  uint64_t endBits = 0;
  struct RowStart {
    uint64_t position = 0;
    Predictors predictors{};
  };
  std::vector<RowStart> rows;

  bool parse(const uint8_t* file, size_t size, size_t& dataStart);
  // Decodes one MCU's symbols, adding its DC differences to `predictors`. False on a code no
  // table holds or when it would read past the data.
  bool skipMcu(BitReader& reader, Predictors& predictors) const;
  // `expected`: about how many MCUs the share holds.
  ShareScan scan(uint64_t start, uint64_t stop, bool trueStart, size_t expected) const;
  bool link(const std::vector<ShareScan>& scans);
};

// Takes only what it can prove well-formed, each count checked against its segment before it
// is used: anything else is left to libjpeg's whole-file decode, which reports or mends it.
bool MapData::parse(const uint8_t* file, size_t size, size_t& dataStart) {
  if (size < 4 || file[0] != 0xFF || file[1] != 0xD8) return false;
  header.assign("\xFF\xD8", 2);
  struct Component {
    int id, h, v;
  };
  std::vector<Component> components;
  size_t at = 2;
  while (true) {
    while (at + 1 < size && file[at] == 0xFF && file[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 4 > size || file[at] != 0xFF) return false;
    const uint8_t marker = file[at + 1];
    const size_t length = qFromBigEndian<uint16_t>(file + at + 2);
    if (length < 2 || at + 2 + length > size) return false;
    const uint8_t* body = file + at + 4;
    const size_t bodySize = length - 2;
    const std::string segment(reinterpret_cast<const char*>(file + at), length + 2);
    switch (marker) {
      case 0xC0:
      case 0xC1: {  // baseline, extended sequential
        if (bodySize < 6 || body[0] != 8 || !components.empty()) return false;
        height = qFromBigEndian<uint16_t>(body + 1);
        width = qFromBigEndian<uint16_t>(body + 3);
        const int count = body[5];
        if (height == 0 || width == 0 || count < 1 || count > 4 || bodySize != size_t(6 + 3 * count)) return false;
        for (int i = 0; i < count; ++i) {
          const uint8_t* c = body + 6 + 3 * i;
          const Component component{c[0], c[1] >> 4, c[1] & 15};
          const bool known = std::any_of(components.begin(), components.end(),
                                         [&](const Component& k) { return k.id == component.id; });
          if (known || component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || c[2] > 3)
            return false;
          components.push_back(component);
        }
        heightOffset = header.size() + 5;
        header += segment;
        break;
      }
      case 0xC4: {  // Huffman tables
        size_t p = 0;
        while (p < bodySize) {
          if (p + 17 > bodySize) return false;
          const int kind = body[p] >> 4;
          const int slot = body[p] & 15;
          if (kind > 1 || slot > 3) return false;
          int total = 0;
          for (int i = 0; i < 16; ++i) total += body[p + 1 + i];
          if (p + 17 + size_t(total) > bodySize) return false;
          if (!buildTable(body + p + 1, body + p + 17, total, kind == 0, kind == 0 ? dc[slot] : ac[slot]))
            return false;
          p += 17 + size_t(total);
        }
        header += segment;
        break;
      }
      case 0xDD:  // restart interval: a file with restart markers is decoded whole
        if (bodySize != 2 || qFromBigEndian<uint16_t>(body) != 0) return false;
        break;
      case 0xDB:  // quantisation tables
      case 0xE0:  // JFIF: the resolution, and YCbCr
      case 0xEE:  // Adobe: the colour transform
        header += segment;
        break;
      case 0xDA: {  // the scan
        if (components.empty() || bodySize < 1) return false;
        const int count = body[0];
        if (count != int(components.size()) || bodySize != size_t(4 + 2 * count)) return false;
        const uint8_t* tail = body + 1 + 2 * count;
        if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
        int hMax = 1, vMax = 1;
        for (const Component& c : components) {
          hMax = std::max(hMax, c.h);
          vMax = std::max(vMax, c.v);
        }
        unsigned scanned = 0;  // the components named so far, one bit each
        for (int i = 0; i < count; ++i) {
          const uint8_t* s = body + 1 + 2 * i;
          const auto c = std::find_if(components.begin(), components.end(),
                                      [&](const Component& k) { return k.id == s[0]; });
          const int dcSlot = s[1] >> 4, acSlot = s[1] & 15;
          if (c == components.end() || dcSlot > 3 || acSlot > 3 || !dc[dcSlot].defined || !ac[acSlot].defined ||
              hMax % c->h != 0 || vMax % c->v != 0)
            return false;
          const int component = int(c - components.begin());
          if (scanned & (1u << component)) return false;
          scanned |= 1u << component;
          // One component alone is coded block by block; only plain sampling is taken then.
          const int blockCount = count == 1 ? 1 : c->h * c->v;
          if (count == 1 && (c->h != 1 || c->v != 1)) return false;
          for (int b = 0; b < blockCount; ++b) blocks.push_back({&dc[dcSlot], &ac[acSlot], component});
        }
        if (blocks.size() > 10) return false;
        mcuHeight = 8 * vMax;
        mcusPerRow = (width + 8 * hMax - 1) / (8 * hMax);
        mcuRows = (height + mcuHeight - 1) / mcuHeight;
        header += segment;
        dataStart = at + 2 + length;
        return true;
      }
      default:
        // Application data and comments: libjpeg does not need them. Every other marker (other
        // coding processes, restart or end markers, ones without a length) ends the map.
        if ((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE) break;
        return false;
    }
    at += 2 + length;
  }
}

bool MapData::skipMcu(BitReader& reader, Predictors& predictors) const {
  for (const BlockCoding& block : blocks) {
    // A block reads at most 63 * 31 bits: within the spare bytes when it starts in the data.
    if (reader.position() > endBits) return false;
    reader.refill();
    const int size = decodeSymbol(reader, *block.dc);
    if (size < 0) return false;
    if (size) predictors[size_t(block.component)] += uint32_t(extend(reader.take(size), size));
    const Huffman& ac = *block.ac;
    for (int k = 1; k < 64;) {
      reader.refill();
      const uint16_t step = ac.acStep[reader.peek(kLookBits)];
      if (step) {
        reader.skip(step & 31);
        if (!(step >> 5)) break;
        k += step >> 5;
        continue;
      }
      const int symbol = decodeSymbol(reader, ac);
      if (symbol < 0) return false;
      const int run = symbol >> 4, bits = symbol & 15;
      if (bits) {
        reader.skip(bits);
        k += run + 1;
      } else if (run == 15) {
        k += 16;
      } else {
        break;
      }
    }
  }
  return reader.position() <= endBits;
}

ShareScan MapData::scan(uint64_t start, uint64_t stop, bool trueStart, size_t expected) const {
  ShareScan found;
  found.positions.reserve(expected);
  found.predictors.reserve(expected);
  BitReader reader(data, start);
  Predictors predictors{};
  uint64_t at = start;
  while (at < stop) {
    const Predictors before = predictors;
    if (!skipMcu(reader, predictors)) {
      if (trueStart || reader.position() > endBits) {
        // The data end (or, from the true start, turn bad) here: the walk takes it from there.
        predictors = before;
        break;
      }
      // Not in step with the true symbols yet: start again a byte further on.
      found.positions.clear();
      found.predictors.clear();
      predictors = {};
      at = (at & ~uint64_t(7)) + 8;
      reader.seek(at);
      continue;
    }
    found.positions.push_back(at);
    found.predictors.push_back(before);
    at = reader.position();
  }
  found.endPosition = at;
  found.endPredictors = predictors;
  return found;
}

// Walks from the true start across each seam until it stands on an MCU start the next share
// found too: from there on that share's starts are true, its predictors off by a constant.
bool MapData::link(const std::vector<ShareScan>& scans) {
  const uint64_t total = uint64_t(mcusPerRow) * uint64_t(mcuRows);
  rows.assign(size_t(mcuRows), {});
  uint64_t index = 0;
  BitReader walker(data, 0);
  Predictors predictors{};
  auto note = [&](uint64_t mcu, uint64_t position, const Predictors& p) {
    if (mcu < total && mcu % uint64_t(mcusPerRow) == 0) rows[size_t(mcu / uint64_t(mcusPerRow))] = {position, p};
  };
  for (const ShareScan& share : scans) {
    size_t j = 0;
    while (index < total) {
      while (j < share.positions.size() && share.positions[j] < walker.position()) ++j;
      if (j == share.positions.size()) break;  // this share never fell in step
      if (share.positions[j] == walker.position()) {
        Predictors offset;
        for (size_t c = 0; c < 4; ++c) offset[c] = predictors[c] - share.predictors[j][c];
        for (size_t k = j; k < share.positions.size(); ++k) {
          Predictors p = share.predictors[k];
          for (size_t c = 0; c < 4; ++c) p[c] += offset[c];
          note(index + (k - j), share.positions[k], p);
        }
        index += share.positions.size() - j;
        walker.seek(share.endPosition);
        for (size_t c = 0; c < 4; ++c) predictors[c] = share.endPredictors[c] + offset[c];
        break;
      }
      note(index, walker.position(), predictors);
      if (!skipMcu(walker, predictors)) return false;
      ++index;
    }
  }
  while (index < total) {
    note(index, walker.position(), predictors);
    if (!skipMcu(walker, predictors)) return false;
    ++index;
  }
  return true;
}

namespace {

// Removes the zero stuffed after each 0xFF data byte of [first, last) in place. Returns the
// bytes kept; `marker` is set to the marker byte that ends the data there (0 when none does).
size_t unstuff(uint8_t* file, size_t fileSize, size_t first, size_t last, uint8_t& marker) {
  marker = 0;
  uint8_t* out = file + first;
  const uint8_t* in = file + first;
  const uint8_t* end = file + last;
  while (in < end) {
    const auto* ff = static_cast<const uint8_t*>(std::memchr(in, 0xFF, size_t(end - in)));
    const uint8_t* runEnd = ff ? ff : end;
    if (out != in) std::memmove(out, in, size_t(runEnd - in));
    out += runEnd - in;
    if (!ff) break;
    if (size_t(ff + 1 - file) >= fileSize) {
      marker = 0xD9;  // a lone 0xFF at the end of a cut file
      break;
    }
    if (ff[1] != 0) {
      marker = ff[1];
      break;
    }
    *out++ = 0xFF;
    in = ff + 2;
  }
  return size_t(out - (file + first));
}

template <typename Work>
void runShares(int count, Work work) {
  std::vector<std::thread> threads;
  threads.reserve(size_t(count - 1));
  for (int i = 1; i < count; ++i) threads.emplace_back(work, i);
  work(0);
  for (std::thread& t : threads) t.join();
}

}  // namespace

EntropyMap::EntropyMap() = default;
EntropyMap::~EntropyMap() = default;
EntropyMap::EntropyMap(EntropyMap&&) noexcept = default;
EntropyMap& EntropyMap::operator=(EntropyMap&&) noexcept = default;

int EntropyMap::mcuRows() const { return data_ ? data_->mcuRows : 0; }
int EntropyMap::mcuHeight() const { return data_ ? data_->mcuHeight : 0; }

bool EntropyMap::build(uint8_t* file, size_t fileSize, int threads) {
  auto map = std::make_unique<MapData>();
  size_t dataStart = 0;
  if (!map->parse(file, fileSize, dataStart)) return false;
  threads = std::clamp(threads, 1, std::max(1, map->mcuRows / 2));

  // Shares of the stuffed data; none starts right after a 0xFF, which pairs with the next byte.
  std::vector<size_t> bounds(static_cast<size_t>(threads) + 1);
  for (int i = 0; i <= threads; ++i) {
    size_t b = dataStart + (fileSize - dataStart) * size_t(i) / size_t(threads);
    if (i > 0) b = std::max(b, bounds[size_t(i) - 1]);
    while (i < threads && b > dataStart && b < fileSize && file[b - 1] == 0xFF) ++b;
    bounds[size_t(i)] = b;
  }
  std::vector<size_t> kept(static_cast<size_t>(threads));
  std::vector<uint8_t> markers(static_cast<size_t>(threads));
  runShares(threads, [&](int i) {
    kept[size_t(i)] = unstuff(file, fileSize, bounds[size_t(i)], bounds[size_t(i) + 1], markers[size_t(i)]);
  });
  size_t length = 0;
  for (int i = 0; i < threads; ++i) {
    if (markers[size_t(i)] >= 0xD0 && markers[size_t(i)] <= 0xD7) return false;  // restart markers
    std::memmove(file + dataStart + length, file + bounds[size_t(i)], kept[size_t(i)]);
    length += kept[size_t(i)];
    if (markers[size_t(i)]) break;
  }
  std::memset(file + dataStart + length, 0, kSpareBytes);
  map->data = file + dataStart;
  map->endBits = uint64_t(length) * 8;
  // Every block takes two bits at least (a DC code and an end of block): a picture the data
  // cannot hold is a cut or damaged file.
  const uint64_t mcus = uint64_t(map->mcusPerRow) * uint64_t(map->mcuRows);
  if (mcus * map->blocks.size() * 2 > map->endBits) return false;

  // Each share of the unstuffed data scanned at once; the first from the true start.
  std::vector<ShareScan> scans(static_cast<size_t>(threads));
  runShares(threads, [&](int i) {
    const uint64_t start = map->endBits * uint64_t(i) / uint64_t(threads) & ~uint64_t(7);
    const uint64_t stop = i + 1 == threads ? map->endBits : map->endBits * uint64_t(i + 1) / uint64_t(threads);
    scans[size_t(i)] = map->scan(start, stop, i == 0, size_t(mcus / uint64_t(threads) * 5 / 4 + 16));
  });
  if (!map->link(scans)) return false;
  data_ = std::move(map);
  return true;
}

namespace {

void put(uint64_t bits, int count, uint64_t& pending, int& pendingCount, uint8_t*& out) {
  pending = (pending << count) | bits;
  pendingCount += count;
  while (pendingCount >= 8) {
    pendingCount -= 8;
    const auto byte = uint8_t(pending >> pendingCount);
    *out++ = byte;
    if (byte == 0xFF) *out++ = 0;
  }
}

// Bytes one step of Band::read may write at most.
constexpr size_t kLargestStep = 256;

int magnitudeBits(int64_t value) {
  const uint64_t magnitude = uint64_t(value < 0 ? -value : value);
  return magnitude ? 64 - __builtin_clzll(magnitude) : 0;
}

bool codable(const Huffman& table, int64_t difference) {
  const int size = magnitudeBits(difference);
  return size <= 15 && table.length[size];
}

// DC differences for `count` blocks that sum to `target`, each of a size the table codes
// (optimised tables often lack the size the whole sum would need). False when none fit.
bool planDifferences(const Huffman& table, int64_t target, size_t count, std::vector<int64_t>& steps) {
  int64_t rest = target;
  for (size_t i = 0; i < count; ++i) {
    int64_t step = rest;
    if (!codable(table, rest)) {
      // A step that leaves a codable rest; else the largest one towards the target. Beyond
      // two steps' reach no step leaves a codable rest, so the search is skipped there.
      int largest = 0;
      for (int size = 15; size >= 1 && !largest; --size)
        if (table.length[size]) largest = size;
      if (largest == 0) return false;
      step = ((int64_t(1) << largest) - 1) * (rest < 0 ? -1 : 1);
      bool found = magnitudeBits(rest) > 16;
      for (int size = largest; size >= 1 && !found; --size) {
        if (!table.length[size]) continue;
        for (int64_t magnitude = int64_t(1) << (size - 1); magnitude < (int64_t(1) << size) && !found; ++magnitude)
          for (const int64_t candidate : {magnitude, -magnitude})
            if (!found && codable(table, rest - candidate)) {
              step = candidate;
              found = true;
            }
      }
    }
    steps.push_back(step);
    rest -= step;
  }
  return rest == 0;
}

}  // namespace

bool EntropyMap::band(int first, int end, Band& band) const {
  const MapData& map = *data_;
  first = std::clamp(first, 0, map.mcuRows);
  end = std::clamp(end, first, map.mcuRows);
  // The row above decodes along for the chroma upsampling of the first row, and the row below
  // for that of the last; a band not starting at the top also needs the DC predictors of its
  // start, which a row of otherwise flat blocks in front sets.
  const int from = std::max(0, first - 1);
  const int to = std::min(map.mcuRows, end + 1);
  const bool priming = from > 0;
  const MapData::RowStart& start = map.rows[size_t(from)];
  band = Band();
  if (priming) {
    for (const MapData::BlockCoding& block : map.blocks)
      if (!block.ac->length[0]) return false;  // a flat block needs the end-of-block code
    const size_t perMcu = map.blocks.size();
    band.primingDc_.assign(perMcu * size_t(map.mcusPerRow), 0);
    for (int component = 0; component < 4; ++component) {
      std::vector<size_t> blockSlots;
      for (size_t mcu = 0; mcu < size_t(map.mcusPerRow); ++mcu)
        for (size_t b = 0; b < perMcu; ++b)
          if (map.blocks[b].component == component) blockSlots.push_back(mcu * perMcu + b);
      if (blockSlots.empty()) continue;
      std::vector<int64_t> steps;
      if (!planDifferences(*map.blocks[blockSlots[0] % perMcu].dc, int32_t(start.predictors[size_t(component)]), blockSlots.size(), steps))
        return false;
      for (size_t i = 0; i < blockSlots.size(); ++i) band.primingDc_[blockSlots[i]] = int32_t(steps[i]);
    }
  }
  const int rowsHigh = (priming ? map.mcuHeight : 0) +
                       (to == map.mcuRows ? map.height - from * map.mcuHeight : (to - from) * map.mcuHeight);
  if (rowsHigh > 0xFFFF) return false;

  band.map_ = &map;
  band.header_ = map.header;
  band.header_[map.heightOffset] = char(rowsHigh >> 8);
  band.header_[map.heightOffset + 1] = char(rowsHigh & 0xFF);
  band.leadingRows_ = (priming ? 1 : 0) + first - from;
  band.position_ = start.position;
  band.stop_ = to == map.mcuRows ? map.endBits : map.rows[size_t(to)].position;
  return true;
}

size_t EntropyMap::Band::read(uint8_t* out, size_t capacity) {
  if (capacity <= kLargestStep) return 0;
  if (headerSent_ < header_.size()) {
    const size_t count = std::min(capacity, header_.size() - headerSent_);
    std::memcpy(out, header_.data() + headerSent_, count);
    headerSent_ += count;
    return count;
  }
  if (ended_) return 0;
  uint8_t* const begin = out;
  // Room for the largest step below, each of its bytes stuffed: a flat MCU of ten blocks.
  uint8_t* const limit = out + capacity - kLargestStep;
  const size_t perMcu = map_->blocks.size();
  while (primingWritten_ < primingDc_.size() && out < limit) {
    for (size_t b = 0; b < perMcu; ++b, ++primingWritten_) {
      const MapData::BlockCoding& block = map_->blocks[b];
      const int64_t difference = primingDc_[primingWritten_];
      const int size = magnitudeBits(difference);
      put(block.dc->code[size], block.dc->length[size], pending_, pendingCount_, out);
      if (size) put(uint64_t(difference < 0 ? difference - 1 : difference) & ((1u << size) - 1), size, pending_, pendingCount_, out);
      put(block.ac->code[0], block.ac->length[0], pending_, pendingCount_, out);
    }
  }
  const bool primed = primingWritten_ == primingDc_.size();
  if (primed && position_ < stop_) {
    BitReader reader(map_->data, position_);
    uint64_t position = position_;
    while (position < stop_ && out < limit) {
      const int count = int(std::min<uint64_t>(32, stop_ - position));
      reader.refill();
      put(reader.take(count), count, pending_, pendingCount_, out);
      position += uint64_t(count);
    }
    position_ = position;
  }
  if (primed && position_ >= stop_ && out < limit) {
    if (pendingCount_) put((1u << (8 - pendingCount_)) - 1, 8 - pendingCount_, pending_, pendingCount_, out);
    *out++ = 0xFF;
    *out++ = 0xD9;
    ended_ = true;
  }
  return size_t(out - begin);
}

}  // namespace lp::pixkit::jpeg
