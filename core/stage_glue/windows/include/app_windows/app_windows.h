// Small windows and helpers that several parts of the main program share: the start-up splash,
// the picture control, the version box, the video-loading box, the text of a refused video's
// reason, the default thumbnail, the rates of the quality profiles and a bounded string copy.
#pragma once

#include "brindle/dialog.h"
#include "pixkit/pixkit.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <vector>

// The start-up splash: the splash picture centred on the screen, or a blank 330 x 330 window at
// (100, 100) without it. It stays above the window it announces, but never above another
// window of the program: while any other window is shown (a message box, the loading box, a
// dialog; tooltips aside) the splash steps down, and it comes back once the last one is gone,
// so nothing shown during start-up waits unseen beneath it.
class CSplashWnd : public QWidget {
  Q_OBJECT

 public:
  CSplashWnd();
  // Makes the window (titled "Lumaport ") and loads the picture; false when there is none.
  bool Create();
  // The window the splash stands above (the main window); null for none.
  void SetAnnouncedWindow(const QWidget* window) { announced_ = window; }
  // Closes the splash for good: no window shown later brings it back.
  void CloseSplash();
  static std::filesystem::path PicturePath();
  // The picture for a screen of that pixel ratio: above 1 its twice as large "@2x" twin (marked
  // as such) when there is one, else the plain picture; null when there is none.
  static QImage LoadPicture(qreal devicePixelRatio);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // True when window is one the splash must not cover.
  bool mustStandAbove(const QObject* window) const;
  bool anotherWindowShown() const;
  void comeBackWhenAlone();

  QImage picture_;
  const QWidget* announced_ = nullptr;
  bool steppedDown_ = false;
  bool closed_ = false;
};

// The picture fitting rule lives with the other picture sizes.
using lp::pixkit::FitPictureSize;

// A list row's thumbnail: the edge of its square box, and the frame the library gives a video.
inline constexpr int kThumbnailBox = 95;
// 24-bit blue-green-red pixels in bottom-up rows padded to four bytes (the conversion library's
// frames) as an image; null when bits is too short.
QImage BottomUpBgrImage(const std::vector<uint8_t>& bits, int width, int height);
// The scale thumbnails are made at: the highest device pixel ratio of the screens, so they
// are sharp at 2x. UI thread only (workers are handed the value).
qreal ThumbnailScale();
// Draws thumb (fitted into kThumbnailBox, in its device-independent size) centred on white in
// a framed square at the row's left + 4 and top + 1; the square is kThumbnailBox, or the row's
// height when that is less, painted at the painter's device pixel ratio. framed caches the
// square between paints (reset it when thumb changes).
void DrawFramedThumbnail(QPainter& painter, const QRect& row, const QRect& clip, const QImage& thumb, QImage& framed);

// A control that paints an image file fitted into itself, centred.
class CStaticPic : public QWidget {
  Q_OBJECT

 public:
  explicit CStaticPic(QWidget* parent = nullptr);
  void SetImagePath(const QString& path);
  const QString& GetImagePath() const { return path_; }
  // Where the picture lands in the control; empty when nothing is drawn.
  QRect PictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString path_;
  QImage image_;
};

// The version text: section and "Version" value of "version.txt" in folder, else the program's
// own version ("3,0,0" style turned into "3.0.0").
QString ReadVersionText(const std::filesystem::path& folder);

// The about box: string 139, a blank and the version.
class CVersionDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CVersionDlg(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  const QString& GetVersionText() const { return text_; }

 private:
  QString text_;
};

// The modeless "loading videos" box with its Cancel button.
class CVideoLoadingDlg : public BrindleDialog {
  Q_OBJECT

 public:
  explicit CVideoLoadingDlg(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  // Shows the file name with extension of path.
  void SetFileName(const QString& path);
  QString GetShownName() const;
  int IsCanceled() const { return canceled_; }
  void ResetCanceled() { canceled_ = 0; }
  void OnCancel() override;

 signals:
  // Cancel was pressed (or the box closed): a road that waits on a worker stops waiting.
  void canceled();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  int canceled_ = 0;
};

// Makes sure the picture formats the program reads are there; false when one is missing.
bool RegisterImageFormats();

// The text of a refused video's reason code.
void GetUnsupportReasonText(int code, QString& text);
int UnsupportReasonStringId(int code);

// The default video thumbnail (bitmap 13000) at width x height as a 24-bit bottom-up DIB
// block, rows padded to 4 bytes. False (and bits empty) when the bitmap is missing.
bool LoadDefaultThumbnail(std::vector<std::uint8_t>& bits, int width, int height);

// Video kbit/s and frames per second of a quality profile (768 and 30 outside 0-8).
int QualityBitRate(int index);
int QualityFrameRate(int index);

// Copies at most size - 1 bytes of source (all of it for a negative length) into a zero-filled
// field, never cutting a UTF-8 character in two. Nothing happens for a null pointer or a size
// of 0 or less.
void CopyStringToField(char* destination, int size, const char* source, int length);
