// Sorting the command line's files into videos, photos and files the program cannot take.
#pragma once

#include <QString>
#include <QStringList>

namespace lp::startup {

// ClassifyInputFiles' answers.
inline constexpr int kClassifyAllTaken = 0;
inline constexpr int kClassifySomeUnsupported = 4;  // report the unsupported list
inline constexpr int kClassifySomeRefused = 5;      // message 1022: a protected video was dropped
inline constexpr int kIdsVideoRefused = 1022;

struct ClassifiedFiles {
  QStringList movies;
  QStringList stills;
  QStringList unsupported;
};

// Each path in order: a picture whose header an image reader recognises is a still; else the
// conversion library decides: a video it takes goes to the movies, a protected one is dropped
// (counted as refused), anything else is unsupported. Answers 4 when anything was unsupported,
// else 5 when anything was refused, else 0.
int ClassifyInputFiles(const QStringList& files, ClassifiedFiles& out);

}  // namespace lp::startup
