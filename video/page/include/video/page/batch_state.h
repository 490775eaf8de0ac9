// What a conversion batch of the video page keeps between its steps: the batch list, the file
// and piece being converted, the saved resume point, the outputs made, and the hold that keeps
// the automatic transfer off. The page's batch methods read and write it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/fd.h"
#include "settings/utilities.h"
#include "video/model/batch_rules.h"

namespace lp::video {

// The four per-file values a failed or cancelled span puts back.
struct ResumeState {
  int32_t startMs = 0;
  int existRest = 0;
  int32_t restMs = 0;
  int titleChange = 0;
};

struct BatchState {
  QStringList files;                 // the batch list, in order
  std::vector<int32_t> convertFlags;  // 1 converted, 0 copied as it is
  int index = 0;
  QString current;
  bool toPC = false;
  bool copyOnly = false;
  bool sizeByProfile = false;
  char drive = 0;
  int quality = 0;
  int bitRateClass = 0;
  int64_t spanStart = 0;
  int64_t spanLength = 0;   // what the pre-check and the start leave for the current call
  int64_t spanEnd = 0;
  int64_t spanConverted = 0;  // length the running call converts (the short-output check)
  int32_t restAtStart = 0;
  int64_t pieceLength = 0;
  int64_t lastPieceLength = 0;
  int64_t piecesLeft = 0;
  bool lastPiece = false;
  int partNumber = 1;
  int fileCounter = 0;
  bool conversionOk = true;
  bool outputLengthToCheck = false;  // the span ended done: its output may be shorter than asked
  bool endPending = false;  // the end's pause runs
  ResumeState saved;
  QStringList convertedSources;
  QStringList outputs;
  QStringList pcOutputs;
  // The folder each of pcOutputs was written in, as its conversion held it: the outputs are
  // listed through it, never by their paths.
  std::vector<std::shared_ptr<const lp::Fd>> pcOutputFolders;
  QStringList endedEarly;  // sources that ended long before their listed length (told at the end)
  // "AutoTransMutexVariable": held from the start until the batch is released.
  std::unique_ptr<lp::settings::AutoTransferHold> hold;
};

}  // namespace lp::video
