// Cover art into an MP4 in place. A card just filled by a conversion has no room for a rewritten
// copy, so the media data never moves: a new index (moov) with the picture is appended and
// flushed first, then the old index is turned into a "free" box. A crash at any point leaves a
// playable file (readers take the first index they meet).
#include "internal.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace clipkit {

namespace {

constexpr uint64_t kMaxIndexBytes = 256ull << 20;

uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
uint64_t rd64(const uint8_t* p) { return (uint64_t)rd32(p) << 32 | rd32(p + 4); }
void put32(std::string& s, uint32_t v) {
  char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  s.append(b, 4);
}
std::string box(const char* type, const std::string& body) {
  std::string s;
  put32(s, (uint32_t)(8 + body.size()));
  s.append(type, 4);
  s += body;
  return s;
}

struct Child {
  std::string type;
  std::string bytes;  // the whole box
};

struct Box {
  uint64_t at = 0;       // where its header begins
  uint64_t size = 0;     // the whole box, header included
  unsigned header = 8;   // 16 with a 64-bit size
  char type[4] = {};
  bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
  uint64_t end() const { return at + size; }
};

// More boxes side by side than any index or file of ours holds: a walk stops there.
constexpr int kMaxBoxes = 4096;

enum class Walk { kWhole, kStopped, kMalformed };

// Walks the boxes laid side by side in [from, end): read(pos, h) fills up to 16 header bytes at
// pos and returns how many. Each step moves forward by a size that stays inside the range, so a
// damaged size can neither loop nor leave the parent: a size of 0 ("to the end"), one below its
// header or past the range, a cut header, bytes left over or more than kMaxBoxes boxes end the
// walk as malformed. visit(box) returns false to stop.
template <class Read, class Visit>
Walk walkBoxes(Read read, uint64_t from, uint64_t end, Visit visit) {
  uint64_t pos = from;
  for (int count = 0; pos < end; ++count) {
    if (count == kMaxBoxes || end - pos < 8) return Walk::kMalformed;
    uint8_t h[16];
    const size_t got = read(pos, h);
    if (got < 8) return Walk::kMalformed;
    Box b;
    b.at = pos;
    b.size = rd32(h);
    std::memcpy(b.type, h + 4, 4);
    if (b.size == 1) {
      if (got < 16 || end - pos < 16) return Walk::kMalformed;
      b.size = rd64(h + 8);
      b.header = 16;
    }
    if (b.size < b.header || b.size > end - pos) return Walk::kMalformed;
    if (!visit(b)) return Walk::kStopped;
    pos += b.size;
  }
  return Walk::kWhole;
}

// Reads box headers from a file.
auto fileHeaders(int fd) {
  return [fd](uint64_t pos, uint8_t* h) -> size_t {
    const ssize_t got = ::pread(fd, h, 16, (off_t)pos);
    return got < 0 ? 0 : (size_t)got;
  };
}

// Splits a box body into its children; false on a malformed length. Boxes inside the index are
// rebuilt with 8-byte headers and children are appended after them, so a 64-bit header (its
// body would be read from the wrong place) or a size of 0 ("to the end", it would swallow the
// appended children) is refused rather than carried into the new index.
bool children(const std::string& body, size_t from, std::vector<Child>& out) {
  auto read = [&body](uint64_t pos, uint8_t* h) {
    const size_t n = std::min<size_t>(16, body.size() - pos);
    std::memcpy(h, body.data() + pos, n);
    return n;
  };
  bool wide = false;
  const Walk walk = walkBoxes(read, from, body.size(), [&](const Box& b) {
    if (b.header != 8) {
      wide = true;
      return false;
    }
    out.push_back({std::string(b.type, 4), body.substr(b.at, b.size)});
    return true;
  });
  return walk == Walk::kWhole && !wide;
}

std::string join(const char* type, const std::string& head, const std::vector<Child>& kids) {
  std::string body = head;
  for (const Child& c : kids) body += c.bytes;
  return box(type, body);
}

std::string coverBox(const std::string& jpeg) {
  std::string data;
  put32(data, 13);  // well-known type: JPEG
  put32(data, 0);   // locale
  data += jpeg;
  return box("covr", box("data", data));
}

std::string newIlst(const std::string& jpeg) { return box("ilst", coverBox(jpeg)); }

std::string newMeta(const std::string& jpeg) {
  std::string hdlr;
  put32(hdlr, 0);  // version and flags
  put32(hdlr, 0);  // pre-defined
  hdlr += "mdirappl";
  hdlr.append(8, '\0');
  hdlr.push_back('\0');  // empty name
  std::string body;
  put32(body, 0);
  body += box("hdlr", hdlr) + newIlst(jpeg);
  return box("meta", body);
}

bool withCover(const std::string& moov, const std::string& jpeg, std::string& out) {
  std::vector<Child> moovKids;
  if (!children(moov, 8, moovKids)) return false;
  bool haveUdta = false;
  for (Child& u : moovKids) {
    if (u.type != "udta") continue;
    haveUdta = true;
    std::vector<Child> udtaKids;
    if (!children(u.bytes, 8, udtaKids)) return false;
    bool haveMeta = false;
    for (Child& m : udtaKids) {
      if (m.type != "meta" || m.bytes.size() < 12) continue;
      haveMeta = true;
      std::vector<Child> metaKids;
      if (!children(m.bytes, 12, metaKids)) return false;
      bool haveIlst = false;
      for (Child& i : metaKids) {
        if (i.type != "ilst") continue;
        haveIlst = true;
        std::vector<Child> items, kept;
        if (!children(i.bytes, 8, items)) return false;
        for (Child& it : items)
          if (it.type != "covr") kept.push_back(it);
        kept.push_back({"covr", coverBox(jpeg)});
        i.bytes = join("ilst", "", kept);
      }
      if (!haveIlst) metaKids.push_back({"ilst", newIlst(jpeg)});
      m.bytes = join("meta", m.bytes.substr(8, 4), metaKids);
      break;
    }
    if (!haveMeta) udtaKids.push_back({"meta", newMeta(jpeg)});
    u.bytes = join("udta", "", udtaKids);
    break;
  }
  if (!haveUdta) moovKids.push_back({"udta", box("udta", newMeta(jpeg))});
  out = join("moov", "", moovKids);
  return out.size() < 0xFFFFFFFFull;
}

bool writeAll(int fd, const void* data, size_t n, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
    at += w;
  }
  return true;
}

// True when the box has a direct child of type (only the headers are read). A child whose size
// would leave the box ends the search as not found.
bool hasChild(int fd, const Box& parent, const char* type) {
  bool found = false;
  walkBoxes(fileHeaders(fd), parent.at + parent.header, parent.end(),
            [&](const Box& child) { return !(found = child.is(type)); });
  return found;
}

}  // namespace

bool isFragmentedMp4(int fd) {
  struct stat st {};
  bool fragmented = false;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    walkBoxes(fileHeaders(fd), 0, (uint64_t)st.st_size, [&](const Box& b) {
      // Movie fragments, or an index announcing them ("mvex").
      fragmented = b.is("moof") || (b.is("moov") && hasChild(fd, b, "mvex"));
      return !fragmented;
    });
  }
  return fragmented;
}

int embedCoverArt(int fd, const std::string& jpeg) {
  // Only a file of our own with that one name: never a FIFO or another account's file (nor a
  // second name of one) that took the output's place in a shared folder.
  struct stat st {};
  int result = -3;
  do {
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1)
      break;
    const uint64_t fileSize = (uint64_t)st.st_size;
    Box moovBox;
    bool found = false, fragments = false;
    // A box running to the end of the file (size 0) would swallow the appended index, so the
    // walk must cover the file exactly.
    const Walk walk = walkBoxes(fileHeaders(fd), 0, fileSize, [&](const Box& b) {
      // Fragments hold their own indexes a rebuilt main index would not match.
      if (b.is("moof")) {
        fragments = true;
        return false;
      }
      if (!found && b.is("moov")) {
        found = true;
        moovBox = b;
      }
      return true;
    });
    if (walk != Walk::kWhole || fragments || !found || moovBox.size > kMaxIndexBytes) break;
    if (moovBox.header != 8) break;  // 64-bit index: not ours
    std::string moov(moovBox.size, '\0');
    if (::pread(fd, moov.data(), moovBox.size, (off_t)moovBox.at) != (ssize_t)moovBox.size) break;
    if (hasChild(fd, moovBox, "mvex")) break;  // fragmented
    std::string updated;
    if (!withCover(moov, jpeg, updated)) break;
    // 1. The new index after everything; flushed before the old one is retired.
    if (!writeAll(fd, updated.data(), updated.size(), (off_t)fileSize) || ::fsync(fd) != 0) {
      if (::ftruncate(fd, (off_t)fileSize) == 0) ::fsync(fd);
      result = -4;
      break;
    }
    // 2. The old index becomes free space.
    if (!writeAll(fd, "free", 4, (off_t)(moovBox.at + 4)) || ::fsync(fd) != 0) {
      result = -4;
      break;
    }
    result = 0;
  } while (false);
  return result;
}

}  // namespace clipkit
