/*
 * Produces damaged copies of JPEG and MP4 box files for fuzzing, and appends each change as one
 * text line to `done` so a failing mutant can be explained. mutateJpeg walks the JPEG segments
 * from after the start marker through SOS. In half the mutants it only makes changes the banded
 * decoder still accepts (mutateWithinBanded); in the rest it damages Huffman counts, quantisation
 * tables, the frame or scan header, the restart interval, whole segments or the entropy-coded
 * data. mutateBoxes walks the box tree with boxesIn and breaks sizes, nesting, types or index time
 * fields, or truncates the file. Both re-parse the layout before every change, because each
 * earlier insertion or removal moves the offsets.
 */
#include "structure_mutators.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fuzz {

namespace {

// Big-endian, with no bounds check, so the caller must know at+1 is inside s. For example, bytes
// 01 02 read as 0x0102 = 258.
uint32_t read16(const std::string& s, size_t at) { return uint32_t(uint8_t(s[at])) << 8 | uint8_t(s[at + 1]); }
uint32_t read32(const std::string& s, size_t at) { return read16(s, at) << 16 | read16(s, at + 2); }
uint64_t read64(const std::string& s, size_t at) { return uint64_t(read32(s, at)) << 32 | read32(s, at + 4); }
// Stores only the low 16 bits, most significant byte first. A value such as 0x12345 writes 23 45.
void write16(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v >> 8);
  s[at + 1] = char(v);
}
void write32(std::string& s, size_t at, uint32_t v) {
  write16(s, at, v >> 16);
  write16(s, at + 2, v);
}
void write64(std::string& s, size_t at, uint64_t v) {
  write32(s, at, uint32_t(v >> 32));
  write32(s, at + 4, uint32_t(v));
}
// Builds a 4-byte big-endian field as a separate string, so it can be inserted or concatenated
// into new boxes.
std::string bytes32(uint32_t v) {
  std::string s(4, '\0');
  write32(s, 0, v);
  return s;
}
std::string bytes64(uint64_t v) {
  std::string s(8, '\0');
  write64(s, 0, v);
  return s;
}

// Every mutator logs through here, so `done` ends up as a newline-separated list of the changes,
// in the order they were made.
void note(std::string& done, const std::string& what) { done += what + "\n"; }
std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
  return text;
}

// ---- JPEG ----

struct Segment {
  uint8_t marker;
  size_t at;    // of its 0xFF
  size_t size;  // marker and length included
};

// Used only for log text. Any marker not listed, including other frame types, is labelled APP/COM.
const char* markerName(uint8_t marker) {
  switch (marker) {
    case 0xC0: return "SOF0";
    case 0xC1: return "SOF1";
    case 0xC4: return "DHT";
    case 0xDB: return "DQT";
    case 0xDD: return "DRI";
    case 0xDA: return "SOS";
    default: return "APP/COM";
  }
}

// The segments from the start marker through SOS; the entropy-coded data follow the last one.
std::vector<Segment> segmentsOf(const std::string& s) {
  std::vector<Segment> found;
  // Starts at 2 to step over the two-byte start marker. The walk stops at a byte that is not 0xFF,
  // when fewer than 4 bytes remain, at a segment that runs past the end, or after SOS.
  size_t at = 2;
  while (at + 4 <= s.size() && uint8_t(s[at]) == 0xFF) {
    if (uint8_t(s[at + 1]) == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    const uint8_t marker = uint8_t(s[at + 1]);
    // The length field counts itself but not the marker, hence the added 2. A DQT with length 67
    // takes 69 bytes.
    const size_t size = 2 + read16(s, at + 2);
    if (at + size > s.size()) break;
    found.push_back({marker, at, size});
    // Entropy-coded data follow SOS with no length field, so the segment walk cannot go further.
    if (marker == 0xDA) break;
    at += size;
  }
  return found;
}

// Asking for 0xC0 also returns 0xC1 frames, so extended sequential frames are mutated like
// baseline ones.
std::vector<const Segment*> withMarker(const std::vector<Segment>& segments, uint8_t marker) {
  std::vector<const Segment*> found;
  for (const Segment& segment : segments)
    if (segment.marker == marker || (marker == 0xC0 && segment.marker == 0xC1)) found.push_back(&segment);
  return found;
}

// Where each Huffman table of a DHT segment starts (its class/slot byte).
std::vector<size_t> tablesOf(const std::string& s, const Segment& dht) {
  std::vector<size_t> tables;
  // Each table is a class/slot byte, 16 count bytes, then as many symbol bytes as the counts add
  // up to. A table whose counts sum to 12 therefore takes 29 bytes. The check p + 17 <= end keeps
  // the count reads inside the segment.
  size_t p = dht.at + 4;
  const size_t end = dht.at + dht.size;
  while (p + 17 <= end) {
    tables.push_back(p);
    size_t total = 0;
    for (int i = 1; i <= 16; ++i) total += uint8_t(s[p + size_t(i)]);
    p += 17 + total;
  }
  return tables;
}

// A field value near `value` or at an edge.
uint32_t nearOrEdge(uint32_t value, uint32_t largest, Random& random) {
  // Picks one of five choices: zero, the largest value, a value anywhere in range, a little above
  // (capped at largest), or a little below. Values of 64 or less are replaced by a small positive
  // number, so the result never goes below zero.
  switch (random.below(5)) {
    case 0: return 0;
    case 1: return largest;
    case 2: return uint32_t(random.below(largest + 1));
    case 3: return std::min<uint32_t>(largest, value + 1 + uint32_t(random.below(64)));
    default: return value > 64 ? value - 1 - uint32_t(random.below(64)) : 1 + uint32_t(random.below(8));
  }
}

void mutateHuffmanCounts(std::string& s, const Segment& dht, Random& random, std::string& done) {
  const std::vector<size_t> tables = tablesOf(s, dht);
  if (tables.empty()) return;
  const size_t table = tables[random.below(tables.size())];
  uint8_t counts[16];
  for (int i = 0; i < 16; ++i) counts[i] = uint8_t(s[table + 1 + size_t(i)]);
  int total = 0;
  for (uint8_t c : counts) total += c;
  // The chosen length gets at least `wanted` codes; `taken` is how many it gained. That many are
  // removed from the other lengths, starting at 16 bits. If the count already held more than
  // `wanted`, taken is negative and nothing changes. Example: counts[2] = 3 and wanted = 10 gives
  // counts[2] = 10, and 7 codes come off the longest lengths. If the other lengths hold fewer than
  // 7 codes, the total grows.
  if (random.below(2)) {
    // Many codes of one short length, the others taken from the rest (total kept).
    const int length = 1 + int(random.below(random.below(2) ? 4 : 12));
    int wanted = std::min(255, std::max(1, int(random.below(size_t(total) + 1))));
    int taken = wanted - counts[length - 1];
    counts[length - 1] = uint8_t(std::max<int>(wanted, counts[length - 1]));
    for (int i = 15; i >= 0 && taken > 0; --i) {
      if (i == length - 1) continue;
      const int give = std::min<int>(counts[i], taken);
      counts[i] = uint8_t(counts[i] - give);
      taken -= give;
    }
  } else {
    // Some codes moved from one length to another.
    const int from = int(random.below(16)), to = int(random.below(16));
    // from and to may be the same length, which leaves the counts as they were. `room` keeps the
    // target count at 255 or less, so the uint8_t cannot wrap.
    const int moved = std::min<int>(counts[from], 1 + int(random.below(counts[from] + 1u)));
    const int room = 255 - counts[to];
    const int n = std::min(moved, room);
    counts[from] = uint8_t(counts[from] - n);
    counts[to] = uint8_t(counts[to] + n);
  }
  std::string text = "DHT table " + hex(uint8_t(s[table])) + " counts";
  for (int i = 0; i < 16; ++i) {
    s[table + 1 + size_t(i)] = char(counts[i]);
    text += " " + std::to_string(counts[i]);
  }
  note(done, text);
}

// Logs the old and new value before overwriting, so the log still shows what the byte held.
void setByte(std::string& s, size_t at, uint8_t value, const std::string& what, std::string& done) {
  note(done, what + " byte " + std::to_string(at) + " " + hex(uint8_t(s[at])) + " -> " + hex(value));
  s[at] = char(value);
}

void mutateFrame(std::string& s, const Segment& sof, Random& random, std::string& done) {
  // Frame body layout: precision at body, height at body+1, width at body+3, component count at
  // body+5, then 3-byte components from body+6. The clamp uses (size-10)/3 because the marker,
  // length and fixed header take 10 bytes; a 19-byte segment holds 3 components.
  const size_t body = sof.at + 4;
  const size_t components = std::min<size_t>(uint8_t(s[body + 5]), (sof.size - 10) / 3);
  switch (random.below(5)) {
    case 0:
    case 1: {  // height or width
      // Picks the height at body+1 or the width at body+3.
      const size_t at = body + 1 + 2 * random.below(2);
      const uint32_t value = nearOrEdge(read16(s, at), 0xFFFF, random);
      note(done, std::string("SOF ") + (at == body + 1 ? "height " : "width ") + std::to_string(read16(s, at)) +
                     " -> " + std::to_string(value));
      write16(s, at, value);
      break;
    }
    // Changes the count to a value from 0 to 5 while the component bytes stay, so the count and
    // the segment length can disagree.
    case 2: setByte(s, body + 5, uint8_t(random.below(6)), "SOF component count", done); break;
    default: {  // a component's id, sampling factors or quantisation table
      if (!components) return;
      const size_t at = body + 6 + 3 * random.below(components) + random.below(3);
      // The middle byte of each triple holds horizontal and vertical sampling factors, each 0 to
      // 5. The id and table bytes are mostly small or else any byte.
      const uint8_t value = (at - body - 6) % 3 == 1 ? uint8_t(random.below(6) << 4 | random.below(6))
                                                   : uint8_t(random.below(2) ? random.below(5) : random.below(256));
      setByte(s, at, value, "SOF component", done);
    }
  }
}

void mutateScan(std::string& s, const Segment& sos, Random& random, std::string& done) {
  // Scan body: a count byte, then (id, table-slot) pairs, then the three bytes Ss, Se and Ah/Al.
  // From body, ids sit at odd offsets and slots at even ones, which is what the parity test below
  // relies on.
  const size_t body = sos.at + 4;
  const size_t size = sos.size - 4;
  const size_t at = body + random.below(size);
  uint8_t value;
  if (at == body) value = uint8_t(random.below(6));  // component count
  else if (at + 3 >= body + size) value = uint8_t(random.below(2) ? random.below(64) : random.below(256));  // Ss Se AhAl
  else if ((at - body) % 2 == 0) value = uint8_t(random.below(5) << 4 | random.below(5));  // table slots
  else value = uint8_t(random.below(5));  // component id
  setByte(s, at, value, "SOS", done);
}

void mutateRestartInterval(std::string& s, std::vector<Segment>& segments, Random& random, std::string& done) {
  // One draw in three gives interval 0; otherwise a small or a large positive interval.
  const uint32_t interval = random.below(3) == 0 ? 0 : uint32_t(1 + random.below(random.below(2) ? 8 : 4096));
  // Only the first DRI is changed or removed; the function returns after it, so a second DRI is
  // never touched.
  for (const Segment& segment : segments)
    if (segment.marker == 0xDD) {
      if (random.below(3) == 0) {
        note(done, "DRI removed");
        s.erase(segment.at, segment.size);
      } else {
        note(done, "DRI " + std::to_string(read16(s, segment.at + 4)) + " -> " + std::to_string(interval));
        write16(s, segment.at + 4, interval);
      }
      return;
    }
  // The caller has checked that the last segment is SOS, so a new 6-byte DRI goes just before it,
  // still inside the header.
  const Segment& sos = segments.back();
  // The two spaces are placeholders for the interval, which write16 fills in on the next line.
  std::string dri("\xFF\xDD\x00\x04  ", 6);
  write16(dri, 4, interval);
  note(done, "DRI " + std::to_string(interval) + " inserted before SOS");
  s.insert(sos.at, dri);
}

void mutateData(std::string& s, size_t start, Random& random, std::string& done) {
  // start is where the entropy-coded data begin, or 2 when no SOS was found. At least 17 bytes
  // must follow it, and `at` falls within the first length-2 of them.
  if (s.size() <= start + 16) return;
  const size_t length = s.size() - start;
  const size_t at = start + random.below(length - 2);
  const std::string where = "data+" + std::to_string(at - start) + " (of " + std::to_string(length) + ")";
  switch (random.below(6)) {
    case 0:
      note(done, where + " bits flipped");
      for (size_t i = 0, n = 1 + random.below(16); i < n; ++i) {
        // Each flip lands within 64 bytes of `at`, clamped to the last byte, so it stays inside
        // the file.
        const size_t flip = std::min(s.size() - 1, at + random.below(64));
        s[flip] = char(s[flip] ^ (1 << random.below(8)));
      }
      break;
    case 1: {
      // Inserts an 0xFF pair into the coded data, with the second byte drawn from this table.
      static const uint8_t markers[] = {0xD0, 0xD1, 0xD7, 0xD9, 0xC4, 0xDA, 0xDC, 0xFF, 0x01};
      const uint8_t marker = markers[random.below(sizeof markers)];
      note(done, where + " marker FF " + hex(marker) + " inserted");
      s.insert(at, std::string{'\xFF', char(marker)});
      break;
    }
    case 2: {
      const size_t n = std::min(s.size() - at, 1 + random.below(256));
      const char fill = random.below(2) ? '\xFF' : '\0';
      note(done, where + " " + std::to_string(n) + " bytes set to " + hex(uint8_t(fill)));
      std::fill_n(s.begin() + long(at), n, fill);
      break;
    }
    case 3: {
      const size_t n = std::min(s.size() - at, 1 + random.below(4096));
      note(done, where + " " + std::to_string(n) + " bytes removed");
      s.erase(at, n);
      break;
    }
    case 4:
      note(done, where + " cut");
      // Truncates the file at `at`, dropping everything from there on, including any end marker.
      s.resize(at);
      break;
    default: {
      const size_t n = std::min(s.size() - at, 1 + random.below(4096));
      note(done, where + " " + std::to_string(n) + " bytes repeated");
      // Duplicates n bytes in place, so the copy directly follows the original run.
      s.insert(at, s.substr(at, n));
    }
  }
}

void mutateSegmentWhole(std::string& s, const std::vector<Segment>& segments, Random& random, std::string& done) {
  const Segment& segment = segments[random.below(segments.size())];
  const std::string name = std::string(markerName(segment.marker)) + " at " + std::to_string(segment.at);
  switch (random.below(3)) {
    case 0: {
      const uint32_t length = read16(s, segment.at + 2);
      // The length moves by -4 to +4 or becomes random, and is masked to 16 bits. A length of 2
      // minus 4 wraps to 0xFFFE.
      const uint32_t value = random.below(2) ? length + uint32_t(random.below(9)) - 4 : uint32_t(random.below(0x10000));
      note(done, name + " length " + std::to_string(length) + " -> " + std::to_string(value & 0xFFFF));
      write16(s, segment.at + 2, value & 0xFFFF);
      break;
    }
    case 1:
      // SOS is never removed; the entropy-coded data would otherwise follow some other header
      // segment.
      if (segment.marker == 0xDA) return;
      note(done, name + " removed");
      s.erase(segment.at, segment.size);
      break;
    default:
      note(done, name + " repeated");
      // The copy is inserted before the original, so both instances sit side by side.
      s.insert(segment.at, s.substr(segment.at, segment.size));
  }
}

// A quantisation table of a DQT segment: its slot, where its 64 steps start, 1 or 2 bytes each.
struct QuantTable {
  uint8_t slot;
  // values is the offset of the first step; width is 2 when the precision nibble is non-zero,
  // otherwise 1.
  size_t values;
  size_t width;
};

// Each table takes 1 + 64*width bytes. A length-132 DQT holds two 8-bit tables (2 x 65 bytes). A
// table that would overrun its segment ends the walk of that segment.
std::vector<QuantTable> quantTablesOf(const std::string& s, const std::vector<const Segment*>& dqts) {
  std::vector<QuantTable> tables;
  for (const Segment* dqt : dqts) {
    const size_t end = dqt->at + dqt->size;
    for (size_t p = dqt->at + 4; p < end;) {
      const size_t width = (uint8_t(s[p]) >> 4) ? 2 : 1;
      if (p + 1 + 64 * width > end) break;
      tables.push_back({uint8_t(uint8_t(s[p]) & 15), p + 1, width});
      p += 1 + 64 * width;
    }
  }
  return tables;
}

// Changes the banded decode takes as readily as libjpeg does, so that both decode and their
// pixels are compared: its own header (the segments it keeps and hands to each band) must
// mean what the file's does.
void mutateWithinBanded(std::string& s, const std::vector<Segment>& segments, Random& random, std::string& done) {
  const Segment& sos = segments.back();
  std::vector<const Segment*> sofs = withMarker(segments, 0xC0), dqts = withMarker(segments, 0xDB);
  switch (random.below(8)) {
    case 0: {  // quantisation steps, never 0 (libjpeg warns of none)
      const std::vector<QuantTable> tables = quantTablesOf(s, dqts);
      if (tables.empty()) break;
      const QuantTable& table = tables[random.below(tables.size())];
      for (size_t i = 0, n = 1 + random.below(8); i < n; ++i) {
        const size_t step = table.values + table.width * random.below(64);
        // The high byte of a 16-bit step is mostly 0, but the low byte is always 1 to 255, so no
        // step becomes 0.
        if (table.width == 2) setByte(s, step, uint8_t(random.below(2) ? 0 : random.below(256)), "DQT step high", done);
        setByte(s, step + table.width - 1, uint8_t(1 + random.below(255)), "DQT step", done);
      }
      break;
    }
    case 1: {  // a segment the decoders skip (application data or comment), of any bytes
      const uint8_t marker = random.below(4) == 0 ? 0xFE : uint8_t(0xE1 + random.below(15));
      // The two spaces are placeholders for the length, filled in below. A length of 0 gives a
      // bare 4-byte segment.
      std::string segment = "\xFF" + std::string(1, char(marker)) + "  ";
      const size_t length = random.below(3) == 0 ? 0 : random.below(random.below(2) ? 64 : 60000);
      for (size_t i = 0; i < length; ++i) segment += char(random.below(4) == 0 ? 0xFF : random.below(256));
      write16(segment, 2, uint32_t(length + 2));
      // Inserting before an existing segment keeps the new segment ahead of SOS, inside the
      // header.
      const size_t at = segments[random.below(segments.size())].at;
      note(done, "segment " + hex(marker) + " of " + std::to_string(length) + " bytes inserted at " + std::to_string(at));
      s.insert(at, segment);
      break;
    }
    case 2: {  // fill bytes before a marker
      const size_t at = segments[random.below(segments.size())].at;
      // segmentsOf steps over runs of 0xFF as fill bytes, so the segments that follow are still
      // found.
      const size_t n = 1 + random.below(random.below(2) ? 4 : 300);
      note(done, std::to_string(n) + " fill bytes before the segment at " + std::to_string(at));
      s.insert(at, std::string(n, '\xFF'));
      break;
    }
    case 3: {  // the restart interval 0: no markers
      const std::string dri("\xFF\xDD\x00\x04\x00\x00", 6);
      note(done, "DRI 0 inserted before SOS");
      s.insert(sos.at, dri);
      break;
    }
    case 4:  // extended sequential instead of baseline, or back
      if (!sofs.empty())
        setByte(s, sofs[0]->at + 1, uint8_t(s[sofs[0]->at + 1]) == 0xC0 ? 0xC1 : 0xC0, "SOF marker", done);
      break;
    case 5: {  // a component's id, the same in frame and scan
      if (sofs.empty()) break;
      const Segment& sof = *sofs[0];
      // sof.at+9 is the component count, and the triples start at sof.at+10.
      const size_t count = std::min<size_t>(uint8_t(s[sof.at + 9]), (sof.size - 10) / 3);
      if (!count) break;
      const size_t at = sof.at + 10 + 3 * random.below(count);
      const uint8_t old = uint8_t(s[at]), id = uint8_t(random.below(256));
      bool free = true;
      // The new id must differ from every id already in the frame; otherwise this mutant is
      // skipped.
      for (size_t i = 0; i < count; ++i) free = free && uint8_t(s[sof.at + 10 + 3 * i]) != id;
      if (!free) break;
      setByte(s, at, id, "SOF component id", done);
      // Scan pairs start after the marker, length and count (sos.at+5) and end before the last
      // three bytes. Every scan id equal to the old one is renamed, so frame and scan still agree.
      for (size_t p = sos.at + 5; p + 1 < sos.at + sos.size - 3; p += 2)
        if (uint8_t(s[p]) == old) setByte(s, p, id, "SOS component id", done);
      break;
    }
    case 6: {  // a component's quantisation table: another one the file defines
      if (sofs.empty() || dqts.empty()) break;
      std::vector<uint8_t> defined;
      for (const QuantTable& table : quantTablesOf(s, dqts))
        if (table.slot <= 3) defined.push_back(table.slot);
      const Segment& sof = *sofs[0];
      const size_t count = std::min<size_t>(uint8_t(s[sof.at + 9]), (sof.size - 10) / 3);
      if (!count || defined.empty()) break;
      setByte(s, sof.at + 12 + 3 * random.below(count), defined[random.below(defined.size())], "SOF component table", done);
      break;
    }
    default: {  // bytes after the end of the picture
      // The bytes are appended after everything, past the end marker if there is one.
      const size_t n = 1 + random.below(random.below(2) ? 16 : 100000);
      std::string tail;
      for (size_t i = 0; i < n; ++i) tail += char(random.below(256));
      note(done, std::to_string(n) + " bytes appended");
      s += tail;
    }
  }
}

// ---- MP4 ----

struct Box {
  size_t at;
  uint64_t size;
  unsigned header;  // 16 with a 64-bit size
  // The end of the enclosing range, which is the file size for top-level boxes.
  size_t parentEnd;
  int depth;
  std::string type;
};

bool isContainer(const std::string& type) {
  static const char* const kinds[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "dinf",
                                      "mvex", "moof", "traf", "ilst", "meta", "covr"};
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return type == k; });
}

// A size of 1 means a 64-bit size follows the type; a size of 0 means the box runs to the end of
// its range. Example: size 1 and a 64-bit 0x20 give header 16 and size 32. The walk stops at a box
// smaller than its header or longer than the range. If a size of 1 has no room for the 64-bit
// field, the size stays 1, which is below the header, so the walk stops. Recursion ends at 10000
// boxes or depth 12.
void boxesIn(const std::string& s, size_t from, size_t end, int depth, std::vector<Box>& out) {
  size_t at = from;
  while (at + 8 <= end && out.size() < 10000) {
    uint64_t size = read32(s, at);
    unsigned header = 8;
    if (size == 1 && at + 16 <= end) {
      size = read64(s, at + 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) return;
    const std::string type = s.substr(at + 4, 4);
    out.push_back({at, size, header, end, depth, type});
    if (isContainer(type) && depth < 12) {
      const size_t skip = type == "meta" ? 4 : 0;  // a full box: version and flags first
      boxesIn(s, at + header + skip, at + size_t(size), depth + 1, out);
    }
    at += size_t(size);
  }
}

// Inserts `data` at `at`; the boxes around it grow with it, or (`fix` false) keep their sizes.
void insertInto(std::string& s, const std::vector<Box>& boxes, size_t at, const std::string& data, bool fix) {
  // Only boxes that begin before `at` and end after it grow. A box starting at `at` is pushed
  // forward instead. Boxes with a 32-bit size of 0 already reach the end of their range and stay
  // 0.
  if (fix)
    for (const Box& b : boxes)
      if (b.at < at && at < b.at + b.size) {
        if (b.header == 16) write64(s, b.at + 8, b.size + data.size());
        else if (read32(s, b.at) != 0) write32(s, b.at, uint32_t(b.size + data.size()));
      }
  s.insert(at, data);
}

// A time field of the index: a fragment's base time (tfdt), the movie's or a track's duration
// (mvhd, mdhd), a decoding step (stts) or a composition offset (ctts), set to a value near a
// limit, raised far, or random. False when the box holds no such field.
bool mutateTimeField(std::string& s, const Box& b, Random& random, std::string& done) {
  // body points at the version byte; version 1 widens the fields to 64 bits.
  const size_t body = b.at + b.header;  // version and flags
  const size_t end = b.at + size_t(b.size);
  if (body + 4 > end || end > s.size()) return false;
  const bool wide = s[body] == 1;
  size_t at = 0;
  bool field64 = false;
  std::string what;
  if (b.type == "tfdt") {
    at = body + 4, field64 = wide, what = "base time";
  } else if (b.type == "mvhd" || b.type == "mdhd") {
    // Skips creation time, modification time and timescale: 12 bytes with 32-bit fields, 20 with
    // 64-bit.
    at = body + 4 + (wide ? 20 : 12), field64 = wide, what = "duration";
  } else if (b.type == "stts" || b.type == "ctts") {
    const uint32_t count = body + 8 <= end ? read32(s, body + 4) : 0;
    if (count == 0) return false;
    // The entry is bounded both by the declared count and by how many 8-byte entries fit in the
    // box. The second word of each entry is the field that changes.
    const size_t entry = random.below(std::min<size_t>(count, (end - body - 8) / 8));
    at = body + 8 + entry * 8 + 4, what = (b.type == "stts" ? "delta " : "offset ") + std::to_string(entry);
  } else {
    return false;
  }
  if (at + (field64 ? 8 : 4) > end) return false;
  const uint64_t old = field64 ? read64(s, at) : read32(s, at);
  // Candidates: the signed and unsigned 32- and 64-bit edges, the old value pushed far forward, or
  // a random value. A 32-bit field gets only the low 32 bits, so 0x7FFFFFFFFFFFFFFF writes
  // 0xFFFFFFFF.
  const uint64_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
                             0xFFFFFFFFFFFFFFFFull, old + 0x7FFFFFFFFFFFF000ull, old + 0x80000000ull, random.next()};
  const uint64_t v = values[random.below(sizeof values / sizeof *values)];
  note(done, b.type + " at " + std::to_string(b.at) + " " + what + " " + hex(old) + " -> " +
                 hex(field64 ? v : uint32_t(v)));
  if (field64) write64(s, at, v);
  else write32(s, at, uint32_t(v));
  return true;
}

}  // namespace

std::string mutateJpeg(std::string bytes, Random& random, std::string& done) {
  const int changes = 1 + int(random.below(3));
  // Half the mutants keep within what the banded decode takes, so that it decodes them.
  const bool within = random.below(2) == 0;
  for (int c = 0; c < changes; ++c) {
    // Parsed again each round, because earlier changes insert or remove bytes and move every
    // offset.
    std::vector<Segment> segments = segmentsOf(bytes);
    if (segments.empty() || segments.back().marker != 0xDA) {
      // With no SOS reached, only the damaging mutants change anything, from offset 2; the within
      // mutants skip this round.
      if (!within) mutateData(bytes, 2, random, done);
      continue;
    }
    if (within) {
      mutateWithinBanded(bytes, segments, random, done);
      continue;
    }
    const size_t dataStart = segments.back().at + segments.back().size;
    const auto pick = [&](uint8_t marker) -> const Segment* {
      const auto found = withMarker(segments, marker);
      return found.empty() ? nullptr : found[random.below(found.size())];
    };
    switch (random.below(10)) {
      case 0:
      case 1:
        if (const Segment* dht = pick(0xC4)) mutateHuffmanCounts(bytes, *dht, random, done);
        break;
      case 2:
        if (const Segment* dht = pick(0xC4))
          setByte(bytes, dht->at + 4 + random.below(dht->size - 4), uint8_t(random.below(256)), "DHT", done);
        break;
      case 3:
        if (const Segment* dqt = pick(0xDB))
          setByte(bytes, dqt->at + 4 + random.below(dqt->size - 4),
                  uint8_t(random.below(2) ? 0 : random.below(256)), "DQT", done);
        break;
      case 4:
        // A size of at least 10 keeps the component count at body+5 inside the segment.
        if (const Segment* sof = pick(0xC0); sof && sof->size >= 10) mutateFrame(bytes, *sof, random, done);
        break;
      case 5: mutateScan(bytes, segments.back(), random, done); break;
      case 6: mutateRestartInterval(bytes, segments, random, done); break;
      case 7: mutateSegmentWhole(bytes, segments, random, done); break;
      default: mutateData(bytes, dataStart, random, done);
    }
  }
  return bytes;
}

std::string mutateBoxes(std::string bytes, Random& random, std::string& done) {
  const int changes = 1 + int(random.below(3));
  for (int c = 0; c < changes; ++c) {
    std::vector<Box> boxes;
    boxesIn(bytes, 0, bytes.size(), 0, boxes);
    // An empty list means the file does not start with a valid box; it is returned unchanged.
    if (boxes.empty()) return bytes;
    // Mostly the index's boxes: the walks under test go through them.
    const Box* target = &boxes[random.below(boxes.size())];
    // Up to four redraws away from top-level boxes other than moov, so nested boxes and moov are
    // the likely targets.
    for (int tries = 0; tries < 4 && target->depth == 0 && target->type != "moov"; ++tries)
      target = &boxes[random.below(boxes.size())];
    const Box b = *target;
    const std::string name = b.type + " at " + std::to_string(b.at);
    switch (random.below(11)) {
      case 9:
      case 10: {  // a time field of the index, in any box that has one
        std::vector<const Box*> timed;
        for (const Box& t : boxes)
          if (t.type == "tfdt" || t.type == "mvhd" || t.type == "mdhd" || t.type == "stts" || t.type == "ctts")
            timed.push_back(&t);
        if (timed.empty() || !mutateTimeField(bytes, *timed[random.below(timed.size())], random, done))
          note(done, "no time field changed");
        break;
      }
      case 0:
        // A size of 0 makes a reader take the box as running to the end of its parent or the file.
        note(done, name + " size 0");
        write32(bytes, b.at, 0);
        break;
      case 1: {  // a 64-bit size: true, backwards, past the parent or odd
        const uint64_t sizes[] = {b.size + 8,         0xFFFFFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFFFF8ull,
                                  b.parentEnd - b.at + 8 + random.below(64), 0, 1, 8, 15, 16,
                                  uint64_t(1) << 63,  random.next()};
        const uint64_t size = sizes[random.below(sizeof sizes / sizeof *sizes)];
        const bool fix = random.below(2);
        note(done, name + " given the 64-bit size " + hex(size) + (fix ? ", parents grown" : ""));
        // A 32-bit box is switched to 64-bit by setting its size word to 1 and inserting 8 bytes
        // after the type, which moves its contents. `fix` decides whether the enclosing boxes grow
        // to match.
        if (b.header == 16) {
          write64(bytes, b.at + 8, size);
        } else {
          write32(bytes, b.at, 1);
          insertInto(bytes, boxes, b.at + 8, bytes64(size), fix);
        }
        break;
      }
      case 2: {  // a box stepping back onto a box stepping forward: the walk's loop
        // The second box has 64-bit size 2^64-16. Starting at X+16, a reader that adds that size
        // wraps around to X, back onto the first box, and loops.
        const std::string pair = bytes32(16) + "free" + std::string(8, '\0') + bytes32(1) + "free" +
                                 bytes64(0xFFFFFFFFFFFFFFF0ull);
        note(done, "a 16-byte free box and one of 64-bit size 2^64-16 inserted before " + name);
        insertInto(bytes, boxes, b.at, pair, true);
        break;
      }
      case 3: {  // overlapping the next box, or short of its end
        // The min guard keeps the shrunk size at 0 or more instead of wrapping.
        const uint64_t size = random.below(2) ? b.size + 1 + random.below(64) : b.size - std::min<uint64_t>(b.size, 1 + random.below(16));
        note(done, name + " size " + std::to_string(b.size) + " -> " + std::to_string(size));
        if (b.header == 16) write64(bytes, b.at + 8, size);
        else write32(bytes, b.at, uint32_t(size));
        break;
      }
      case 4: {  // past the parent's end
        // parentEnd - b.at is the room left in the parent, so the size reaches 1 to 4096 bytes
        // past it. A 32-bit field is capped at 0xFFFFFFFF.
        const uint64_t size = b.parentEnd - b.at + 1 + random.below(4096);
        note(done, name + " size past its parent: " + std::to_string(size));
        if (b.header == 16) write64(bytes, b.at + 8, size);
        else write32(bytes, b.at, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFF)));
        break;
      }
      case 5: {  // deeply nested
        static const char* const kinds[] = {"udta", "moov", "trak", "meta", "ilst", "mdia"};
        const std::string kind = kinds[random.below(6)];
        const size_t levels = size_t(1) << (1 + random.below(14));
        note(done, name + " wrapped in " + std::to_string(levels) + " " + kind + " boxes");
        std::string wrapped = bytes.substr(b.at, size_t(b.size));
        std::string heads;
        for (size_t level = levels; level > 0; --level) {
          // The heads are written outermost first, and each level adds 8 bytes (12 for meta, with
          // its version and flags). A 100-byte box in two udta levels gets heads of sizes 116 and
          // 108.
          const uint64_t size = b.size + 8 * level + (kind == "meta" ? 4 * level : 0);
          heads += bytes32(uint32_t(size)) + kind + (kind == "meta" ? std::string(4, '\0') : "");
        }
        insertInto(bytes, boxes, b.at, heads, true);
        break;
      }
      case 6: {
        // Either a size smaller than the 8-byte header, or any 32-bit value.
        const uint32_t size = random.below(2) ? uint32_t(1 + random.below(7)) : uint32_t(random.next());
        note(done, name + " size " + std::to_string(size));
        write32(bytes, b.at, size);
        break;
      }
      case 7: {
        static const char* const kinds[] = {"moov", "udta", "meta", "ilst", "covr", "mvex", "free", "mdat"};
        const char* kind = kinds[random.below(8)];
        note(done, name + " renamed " + kind);
        // The new type changes whether boxesIn walks the body as child boxes or skips it.
        bytes.replace(b.at + 4, 4, kind, 4);
        break;
      }
      default: {
        // Truncates the file at a point inside the chosen box.
        const size_t at = b.at + random.below(size_t(b.size));
        note(done, "cut at " + std::to_string(at) + " inside " + name);
        bytes.resize(at);
      }
    }
  }
  return bytes;
}

}  // namespace fuzz
