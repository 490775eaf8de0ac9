#include "startup/classify.h"

#include "clipkit/Movie.h"
#include "pixkit/pixkit.h"

#include "platform/local_path.h"

#include <filesystem>

namespace lp::startup {

namespace {

enum class Kind { Other, Still, Video };

// A picture only when it really loads: a file with a picture's header that does not decode
// goes on to the video test and is then refused, as an added one is.
bool isStill(const QString& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(lp::localpath::toBytes(path), error)) return false;
  lp::pixkit::Request thumb;
  thumb.mode = lp::pixkit::Request::kFit;
  thumb.box = QSize(95, 95);
  lp::pixkit::Picture picture;
  return lp::pixkit::decode(path, thumb, picture) == lp::pixkit::Result::kOk;
}

bool isVideo(const std::string& path) {
  const int support = Movie::IsSupport(path.c_str());
  if (support == 5) return true;  // protected: still a video, refused below
  if (support != 0) return false;
  MovieMetaData meta;
  return Movie::GetMovieMetaData(path.c_str(), &meta) == 0 && meta.duration > 0;
}

Kind kindOf(const QString& path) {
  if (isStill(path)) return Kind::Still;
  return isVideo(lp::localpath::toBytes(path)) ? Kind::Video : Kind::Other;
}

}  // namespace

int ClassifyInputFiles(const QStringList& files, ClassifiedFiles& out) {
  out = {};
  bool unsupported = false;
  bool refused = false;
  for (const QString& path : files) {
    switch (kindOf(path)) {
      case Kind::Still:
        out.stills.append(path);
        break;
      case Kind::Video: {
        const int support = Movie::IsSupport(lp::localpath::toBytes(path).c_str());
        if (support == 1) {
          out.unsupported.append(path);
          unsupported = true;
        } else if (support == 5) {
          refused = true;
        } else {
          out.movies.append(path);
        }
        break;
      }
      case Kind::Other:
        out.unsupported.append(path);
        unsupported = true;
        break;
    }
  }
  if (unsupported) return kClassifySomeUnsupported;
  return refused ? kClassifySomeRefused : kClassifyAllTaken;
}

}  // namespace lp::startup
