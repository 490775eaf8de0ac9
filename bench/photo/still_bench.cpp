// still_bench IN OUT: converts the photo IN into 640 x 480 at quality 85 as the conversion
// worker does, with the folder OUT standing as the card (the JPEG lands in its camera folder).
#include "photokit/Still.h"
#include "pixkit/pixkit.h"
#include "platform/drive_table.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: still_bench IN OUT\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  lp::pixkit::initialize();
  lp::drives::Drive card;
  card.letter = 'E';
  card.root = argv[2];
  lp::drives::DriveTable::setProcessTable(lp::drives::DriveTable::withEntries({card}));

  tagEXIFCONV_PARAMERTER params;
  params.nImgType = 1;
  params.nWidth = 640;
  params.nHeight = 480;
  // "Standard", quality 85: compare_vips.py has vipsthumbnail write at the same quality.
  constexpr int kStandard = 1;
  static_assert(kStillJpegQuality[kStandard] == 85);
  params.nImgQuality = kStandard;
  params.pszDrive = "E:";
  Still still;
  std::string output;
  const Err_Still result = still.StillConverter(argv[1], &params, &output);
  if (result != Err_Still_OK) {
    std::fprintf(stderr, "failed (%d): %s\n", result, still.lastError().c_str());
    return 1;
  }
  std::printf("%s\n", output.c_str());
  return 0;
}
