// Mutators that know the structure they damage, for entry_fuzz: a JPEG's marker segments and
// entropy-coded data, an MP4's box tree. Each change is described in words, so a case found can
// be written down as a small edit of a fixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t below(size_t n) { return n ? (size_t)(next() % n) : 0; }
};

// One to three changes. Half the mutants get changes of DHT (among them counts moved between
// lengths, their total kept), DQT, SOF, SOS and DRI fields, segment lengths, whole segments,
// and the entropy-coded data; the other half only changes the banded decode takes too
// (quantisation steps and tables, skipped segments, fill bytes, DRI 0, SOF1, component ids,
// bytes after the end), so that both decodes run. What was done is appended to `done`, one
// change a line.
std::string mutateJpeg(std::string bytes, Random& random, std::string& done);

// One to three changes of box sizes (0, 1 with a 64-bit size, overlapping the next box, past
// the parent, one that steps backwards), types, cuts, deep nesting, and time fields (tfdt base
// times, mvhd/mdhd durations, stts deltas, ctts offsets) near their limits.
std::string mutateBoxes(std::string bytes, Random& random, std::string& done);

}  // namespace fuzz
