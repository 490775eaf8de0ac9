#include "photometa/photometa.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A file named as a photo may hold anything. Video containers carry none of the camera tags
// read here, and the tag library's parsers for them can run without bound: a type box that
// claims 2 GiB in an 83-byte file once held the reader for minutes. They are not parsed at all.
TEST(PhotoTags, AVideoContainerNamedAsAPhotoHasNoTagsAndIsNotParsed) {
  lp::test::TempFolder folder;
  const std::string typeBox = std::string("\x80\x00\x04\x20", 4) + "ftypisom" +
                              std::string(4, '\0') + "isomiso2avc1mp41";
  const auto file = folder.path() / "holiday.jpg";
  lp::test::writeTextFile(file, typeBox + std::string(51, '\0'));
  lp::photometa::Tags tags;
  EXPECT_FALSE(lp::photometa::readTags(file.string(), tags));
}

}  // namespace
