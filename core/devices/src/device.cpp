/*
 * Device kinds answer capability questions. The base CDevice accepts every format and movie.
 * CDeviceVTL reads four vendor pages in Probe, fills its format, bit-rate, frame-size, sample-rate
 * and still-size fields, and judges a MovieSpec against them. A page that cannot be read, or that
 * its parser refuses, clears everything and makes Probe fail. CDeviceManager is a singleton that
 * owns the devices, keeps them sorted by drive index and deletes them on removal.
 */
#include "devices/device.h"

#include "devices/identify.h"

#include <algorithm>

int CDevice::Probe(IScsiPathThrough*) { return 0; }

void CDevice::GetFormatList(std::vector<int>& formats) const {
  formats = {1, 2, 3, 4, 5, 6, 7};
}

bool CDevice::IsFormatSupported(int) const { return true; }

bool CDevice::IsMovieSupported(const MovieSpec&) const { return true; }

namespace {

// Big-endian: bytes 0x01, 0x20 give 0x0120.
int be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// A page of the vendor command's answer: id and length behind the 8-byte header.
bool pageIs(const unsigned char* answer, int id, int minLength) {
  // Page id is at bytes 8-9 and page length at bytes 10-11. Another id or a shorter length fails
  // the test.
  return be16(answer + 8) == id && be16(answer + 10) >= minLength;
}

bool fits(const std::vector<CDeviceVTL::Size>& sizes, const MovieSpec& spec) {
  // Any listed size at least as wide and as high is enough, so a 320x180 video fits 320x240.
  if (spec.width == 0 || spec.height == 0) return false;
  return std::any_of(sizes.begin(), sizes.end(), [&](const CDeviceVTL::Size& s) {
    return s.first >= spec.width && s.second >= spec.height;
  });
}

// The sample rate a capability code names (both profile pages use the same codes); 0 for any
// other code.
int sampleRateOf(int code) {
  switch (code) {
    case 0x8103: return 48000;
    case 0x8104: return 44100;
    case 0x8105: return 32000;
    case 0x8106: return 24000;
    default: return 0;
  }
}

bool soundFits(const std::vector<int>& rates, const MovieSpec& spec) {
  // The exact rate must be listed: 44100 against {48000, 32000} fails even though it lies between
  // them.
  return spec.audioFlag == 1 && spec.sampleRate > 0 &&
         std::find(rates.begin(), rates.end(), spec.sampleRate) != rates.end();
}

}  // namespace

// Format codes in the order the page lists them.
bool CDeviceVTL::ParseFormatPage(const unsigned char* a) {
  // A page with another id, or shorter than 80, still succeeds but leaves the list empty, so
  // IsFormatSupported then answers false for every format.
  if (!pageIs(a, 0x0120, 80)) return true;
  for (int i = 0; i < 36; ++i) {
    // 36 codes at bytes 16 to 87 fill the 88-byte answer. Unknown codes, zero padding included,
    // are skipped.
    const int code = be16(a + 16 + 2 * i);
    int format = 0;
    switch (code) {
      case 0x0101: format = 1; break;
      case 0x0102: format = 2; break;
      case 0x0103: format = 3; break;
      case 0x0104: format = 4; break;
      case 0x0111: format = 5; break;
      case 0x0121: format = 6; break;
      case 0x0122: format = 7; break;
      default: continue;
    }
    m_formats.push_back(format);
  }
  return true;
}

bool CDeviceVTL::ParseProfile1Page(const unsigned char* a) {
  if (!pageIs(a, 0x8100, 48)) return true;
  // 20 codes at bytes 16 to 55 of the 56-byte answer.
  for (int i = 0; i < 20; ++i) {
    const int code = be16(a + 16 + 2 * i);
    switch (code) {
      case 0x0001: m_maxBitRate = 2500000; break;
      case 0x1010: m_frameSizes1.push_back(Size{320, 240}); break;
      case 0x1011: m_frameSizes1.push_back(Size{480, 480}); break;
      default:
        if (const int rate = sampleRateOf(code)) m_sampleRates1.push_back(rate);
        break;
    }
  }
  // Without code 0x0001 on the page the ceiling is 384000. A skipped page returns before this line
  // and leaves the earlier value, which is 0 on a first read.
  if (m_maxBitRate == 0) m_maxBitRate = 384000;
  return true;
}

bool CDeviceVTL::ParseProfile34Page(const unsigned char* a) {
  // A wrong or short page leaves profiles 3 and 4 with no kinds, so IsMovieSupported refuses them.
  if (!pageIs(a, 0x8101, 48)) return true;
  for (int i = 0; i < 20; ++i) {
    const int code = be16(a + 16 + 2 * i);
    switch (code) {
      case 0x0120: m_profileKinds.push_back(3); break;
      case 0x0130: m_profileKinds.push_back(4); break;
      case 0x1010: m_frameSizes34.push_back(Size{320, 240}); break;
      default:
        if (const int rate = sampleRateOf(code)) m_sampleRates34.push_back(rate);
        break;
    }
  }
  return true;
}

bool CDeviceVTL::ParseStillPage(const unsigned char* a) {
  // Unlike the other three pages, a wrong or short still page fails the whole read.
  if (!pageIs(a, 0x8200, 48)) return false;
  auto size = [](int v) { return v == 0xFFFF ? 0 : v; };
  const int sizeA = size(be16(a + 20));
  const int sizeB = size(be16(a + 22));
  // Byte 16 picks the layout. With 1, the sizes stay in page order and the kind is 2. With 2, the
  // larger comes first and the kind is 0, so 240 and 320 give 320, 240. Any other value fails.
  switch (a[16]) {
    case 1:
      m_stillSizeKind = 2;
      m_stillSizeFirst = sizeA;
      m_stillSizeSecond = sizeB;
      return true;
    case 2:
      m_stillSizeKind = 0;
      m_stillSizeFirst = std::max(sizeA, sizeB);
      m_stillSizeSecond = std::min(sizeA, sizeB);
      return true;
    default:
      return false;
  }
}

void CDeviceVTL::ClearCapabilities() {
  m_formats.clear();
  m_frameSizes1.clear();
  m_sampleRates1.clear();
  m_profileKinds.clear();
  m_frameSizes34.clear();
  m_sampleRates34.clear();
  m_stillSizeKind = m_stillSizeFirst = m_stillSizeSecond = 0;
}

int CDeviceVTL::ReadVtlCapabilities(IScsiPathThrough* pScsi) {
  struct Page {
    int parameter;
    int length;
    bool (CDeviceVTL::*parse)(const unsigned char*);
  };
  // The pages are read in this order, each into a zeroed buffer of its own length. The first
  // failure stops the loop.
  static const Page pages[] = {
      {0x0120, 88, &CDeviceVTL::ParseFormatPage},
      {0x8100, 56, &CDeviceVTL::ParseProfile1Page},
      {0x8101, 56, &CDeviceVTL::ParseProfile34Page},
      {0x8200, 56, &CDeviceVTL::ParseStillPage},
  };
  for (const Page& page : pages) {
    std::vector<unsigned char> answer(page.length, 0);
    if (!ExecVendorRead(pScsi, m_driveIndex, page.parameter, answer.data(), page.length) ||
        !(this->*page.parse)(answer.data())) {
      // Clearing here keeps a failed read from leaving lists half filled by earlier pages.
      ClearCapabilities();
      return 1;
    }
  }
  return 0;
}

int CDeviceVTL::Probe(IScsiPathThrough* pScsi) { return ReadVtlCapabilities(pScsi); }

void CDeviceVTL::GetFormatList(std::vector<int>& formats) const { formats = m_formats; }

bool CDeviceVTL::IsFormatSupported(int format) const {
  return std::find(m_formats.begin(), m_formats.end(), format) != m_formats.end();
}

bool CDeviceVTL::IsMovieSupported(const MovieSpec& spec) const {
  // Profile 1 needs a nonzero bit rate no higher than the page-0x8100 ceiling. Profiles 3 and 4
  // need their kind listed on page 0x8101. Kind 2, 0 and any other kind are refused.
  switch (spec.profileKind) {
    case 1:
      if (spec.videoBitRate == 0 || spec.videoBitRate > m_maxBitRate) return false;
      return fits(m_frameSizes1, spec) && soundFits(m_sampleRates1, spec);
    case 3:
    case 4:
      if (std::find(m_profileKinds.begin(), m_profileKinds.end(), spec.profileKind) ==
          m_profileKinds.end())
        return false;
      return fits(m_frameSizes34, spec) && soundFits(m_sampleRates34, spec);
    default:
      return false;
  }
}

void CDeviceVTL::GetStillSize(int* pFirst, int* pSecond, int* pKind) const {
  if (pFirst) *pFirst = m_stillSizeFirst;
  if (pSecond) *pSecond = m_stillSizeSecond;
  if (pKind) *pKind = m_stillSizeKind;
}

CDeviceManager& CDeviceManager::GetInstance() {
  static CDeviceManager manager;
  return manager;
}

CDeviceManager::~CDeviceManager() { RemoveAll(); }

void CDeviceManager::AddDevice(CDevice* pDevice) {
  if (!pDevice) return;
  // Inserts before the first device whose drive index is equal or higher, which keeps ascending
  // order. A second device for the same drive goes in front of the first, so FindDevice then
  // returns the newer one.
  auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const CDevice* d) {
    return d->GetDriveIndex() >= pDevice->GetDriveIndex();
  });
  m_devices.insert(it, pDevice);
}

void CDeviceManager::RemoveDevice(int driveIndex) {
  auto it = std::find_if(m_devices.begin(), m_devices.end(),
                         [&](const CDevice* d) { return d->GetDriveIndex() == driveIndex; });
  // Only the first match is erased and deleted; an unknown index does nothing.
  if (it == m_devices.end()) return;
  CDevice* device = *it;
  m_devices.erase(it);
  delete device;
}

CDevice* CDeviceManager::FindDevice(int driveIndex) const {
  for (CDevice* d : m_devices)
    if (d->GetDriveIndex() == driveIndex) return d;
  return nullptr;
}

int CDeviceManager::GetDriveIndexes(int** ppIndexes) const {
  if (!ppIndexes) return 0;
  *ppIndexes = nullptr;
  if (m_devices.empty()) return 0;
  *ppIndexes = new int[m_devices.size()];
  for (size_t i = 0; i < m_devices.size(); ++i) (*ppIndexes)[i] = m_devices[i]->GetDriveIndex();
  return static_cast<int>(m_devices.size());
}

void CDeviceManager::FreeDriveIndexes(int* pIndexes) { delete[] pIndexes; }

CDevice* CDeviceManager::GetAt(int position) const {
  if (position < 0 || position >= static_cast<int>(m_devices.size())) return nullptr;
  return m_devices[position];
}

void CDeviceManager::RemoveAll() {
  for (CDevice* d : m_devices) delete d;
  m_devices.clear();
}
