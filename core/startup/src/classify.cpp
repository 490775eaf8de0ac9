#include "startup/classify.h"

#include "clipkit/Movie.h"
#include "pixkit/pixkit.h"

#include "platform/local_path.h"

#include <filesystem>

namespace lp::startup {

namespace {

enum class Kind { Other, Still, Video, Protected };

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

// One read of the file answers whether the library takes it, whether it is protected and how
// long it is.
Kind kindOf(const QString& path, const ClipReader& read, ClipFacts& facts) {
  if (isStill(path)) return Kind::Still;
  const clipkit::SourceFile source = clipkit::SourceFile::open(lp::localpath::toBytes(path));
  if (read) facts = read(source);
  else Movie::ReadClip(source, &facts, 0, 0, 0);
  if (facts.support == 5) return Kind::Protected;
  const bool video = facts.support == 0 && facts.metaDataResult == 0 && facts.metaData.duration > 0;
  return video ? Kind::Video : Kind::Other;
}

}  // namespace

int ClassifyInputFiles(const QStringList& files, ClassifiedFiles& out, const std::atomic<bool>* stop,
                       const std::function<void(int)>& reading, const ClipReader& read) {
  out = {};
  bool unsupported = false;
  bool refused = false;
  for (int i = 0; i < files.size(); ++i) {
    if (stop && stop->load()) break;
    if (reading) reading(i);
    const QString& path = files[i];
    ClipFacts facts;
    switch (kindOf(path, read, facts)) {
      case Kind::Still:
        out.stills.append(path);
        break;
      case Kind::Video:
        out.movies.append(path);
        out.movieReads.push_back(std::move(facts));
        break;
      case Kind::Protected:
        refused = true;
        break;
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
