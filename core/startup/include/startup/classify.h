// Sorting the command line's files into videos, photos and files the program cannot take.
#pragma once

#include "clipkit/Movie.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace lp::startup {

// ClassifyInputFiles' answers.
inline constexpr int kClassifyAllTaken = 0;
inline constexpr int kClassifySomeUnsupported = 4;  // report the unsupported list
inline constexpr int kClassifySomeRefused = 5;      // message 1022: a protected video was dropped
inline constexpr int kIdsVideoRefused = 1022;

struct ClassifiedFiles {
  QStringList movies;
  // The one read of each movie, in the movies' order.
  std::vector<ClipFacts> movieReads;
  QStringList stills;
  QStringList unsupported;
};

// Each path in order: a picture whose header an image reader recognises is a still; else the
// conversion library decides from one read of the file: a video it takes goes to the movies, a
// protected one is dropped (counted as refused), anything else is unsupported. Answers 4 when
// anything was unsupported, else 5 when anything was refused, else 0. Reads files: runs on a
// worker. reading, when given, is told the index of each file before it is read; a raised stop
// ends the sorting before the next file. read, when given, makes the read (the video page's, with
// its picture); else Movie::ReadClip without a picture.
using ClipReader = std::function<ClipFacts(const clipkit::SourceFile& source)>;
int ClassifyInputFiles(const QStringList& files, ClassifiedFiles& out, const std::atomic<bool>* stop = nullptr,
                       const std::function<void(int)>& reading = {}, const ClipReader& read = {});

}  // namespace lp::startup
