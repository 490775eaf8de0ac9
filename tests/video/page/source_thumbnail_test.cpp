// The source list's pictures: every video FFmpeg reads gets one, a TV recording (MPEG-PS with
// interlaced MPEG-2 and AC-3) included, made at the screen's device pixel ratio.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "app_windows/app_windows.h"
#include "page_fixture.h"
#include "page_helpers.h"

namespace lp::test {
namespace {

using SourceThumbnailTest = VideoPageTest;

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

TEST_F(SourceThumbnailTest, EveryVideoGetsAPictureInTheSourceList) {
  const struct {
    const char* name;
    cliptest::ClipSpec spec;
  } cases[] = {
      {"recording.mpg", cliptest::tvRecordingSpec()},
      {"short recording.mpg", [] {
         cliptest::ClipSpec spec = cliptest::tvRecordingSpec();
         spec.durationMs = 3000;  // ends before 10 s: its last picture
         return spec;
       }()},
      {"phone.mp4", {}},
  };
  for (const auto& c : cases) {
    page_->AddSourceFile(q(clip(c.name, c.spec)));
  }
  auto* list = page_->GetSourceList();
  ASSERT_EQ(list->GetElementCount(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < list->GetElementCount(); ++i) {
    auto* element = list->GetMovieElement(i);
    SCOPED_TRACE(element->GetName().toStdString());
    EXPECT_TRUE(element->IsValid());
    EXPECT_FALSE(element->GetThumbnail().isNull());
  }
}

// At twice the scale the picture has twice the pixels, shown at the same size.
TEST_F(SourceThumbnailTest, PicturesAreMadeAtTheDevicePixelRatio) {
  const QString recording = q(clip("recording.mpg", cliptest::tvRecordingSpec()));
  for (const qreal scale : {1.0, 2.0}) {
    bool unreadable = true;
    const QImage picture = lp::video::MakeVideoThumbnail(recording, 0, unreadable, scale);
    ASSERT_FALSE(picture.isNull()) << scale;
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(picture.devicePixelRatio(), scale);
    EXPECT_EQ(picture.width(), qRound(kThumbnailBox * scale));  // 16:9: as wide as the box
    EXPECT_NEAR(picture.deviceIndependentSize().width(), kThumbnailBox, 0.5);

    // Framed for a row on a screen of that ratio: as many pixels, no blur from a smaller copy.
    QImage row(400 * scale, 40 * scale, QImage::Format_RGB32);
    row.setDevicePixelRatio(scale);
    QImage framed;
    QPainter painter(&row);
    DrawFramedThumbnail(painter, QRect(0, 0, 400, 30), QRect(0, 0, 400, 40), picture, framed);
    EXPECT_EQ(framed.devicePixelRatio(), scale);
    EXPECT_EQ(framed.width(), qRound(30 * scale));
  }
}

}  // namespace
}  // namespace lp::test
