// A conversion as FeedTray and the TV converters start it, for the tests of the steps after it.
#pragma once

#include "clipkit/Movie.h"

#include <string>

namespace cliptest {

// Converts source by Movie::ConverterRSSVideo (the machine's save folder, the profile of the
// movie settings hand-over) and waits for its end; false when it did not start or send its notice.
inline bool convertAsFeedTrayDoes(Movie& movie, const std::string& source, std::string& output,
                                  MovieNoticeQueue::Notice& notice) {
  MovieNoticeQueue notices;
  if (movie.ConverterRSSVideo(source.c_str(), output, &notices) != ERR_MOVIE_NONE) return false;
  const bool ended = notices.take(notice, 300000);
  movie.Stop();  // the worker is done with the queue
  return ended;
}

// The same; the output, or empty when it did not end done.
inline std::string convertLikeFeedTray(Movie& movie, const std::string& source) {
  std::string output;
  MovieNoticeQueue::Notice notice;
  const bool done = convertAsFeedTrayDoes(movie, source, output, notice) && notice.msg == WM_END_OF_TRANSCODE;
  return done ? output : std::string();
}

}  // namespace cliptest
