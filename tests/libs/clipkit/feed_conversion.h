// A conversion as FeedTray and the TV converters start it, for the tests of the steps after it.
#pragma once

#include "clipkit/Movie.h"

#include <string>

namespace cliptest {

// Converts source by Movie::ConverterRSSVideo (the machine's save folder, the profile of the
// movie settings hand-over) and waits for its end; the output, or empty when it did not end done.
inline std::string convertLikeFeedTray(Movie& movie, const std::string& source) {
  MovieNoticeQueue notices;
  std::string output;
  if (movie.ConverterRSSVideo(source.c_str(), output, &notices) != ERR_MOVIE_NONE) return {};
  MovieNoticeQueue::Notice notice;
  const bool done = notices.take(notice, 300000) && notice.msg == WM_END_OF_TRANSCODE;
  movie.Stop();  // the worker is done with the queue
  return done ? output : std::string();
}

}  // namespace cliptest
