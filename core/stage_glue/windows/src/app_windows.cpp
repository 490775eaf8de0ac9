/*
 * Implements the shared windows and helpers. The splash uses an event filter on the whole
 * application to hide itself when another top-level window is shown, and a deferred check brings
 * it back once no such window is visible. The thumbnail helpers turn bottom-up BGR frames into
 * images and cache one framed square per pixel size. The version box reads an INI-style
 * version.txt or falls back to the built-in version string. The loading box reports Cancel by flag
 * and signal but leaves hiding to its owner, and the remaining helpers map codes and indexes to
 * values or copy strings.
 */
#include "app_windows/app_windows.h"

#include "clipkit/quality_profiles.h"
#include "platform/local_path.h"
#include "platform/paths.h"
#include "platform/resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace {

// String and bitmap ids looked up through lp::resString and the application's resource bundle.
constexpr int kStringVersionLabel = 139;
constexpr int kStringOk = 15100;
constexpr int kStringCancel = 15101;
constexpr int kDefaultThumbnail = 13000;

}  // namespace

// --- splash ---------------------------------------------------------------------------------

CSplashWnd::CSplashWnd() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Lumaport "));
  // Every window of the program passes here as it is shown or hidden, whoever shows it.
  qApp->installEventFilter(this);
}

void CSplashWnd::CloseSplash() {
  // closed_ is set before the filter goes so that a comeBackWhenAlone already queued by a Hide
  // returns without showing the splash again.
  closed_ = true;
  qApp->removeEventFilter(this);
  close();
}

bool CSplashWnd::mustStandAbove(const QObject* object) const {
  // Non-widgets and child widgets never count, and neither do the splash itself, the announced
  // window or tooltips, so showing the main window leaves the splash up.
  const auto* window = qobject_cast<const QWidget*>(object);
  return window && window->isWindow() && window != this && window != announced_ &&
         window->windowType() != Qt::ToolTip;
}

bool CSplashWnd::anotherWindowShown() const {
  // Looks at the current visibility of all top-level widgets, so the answer does not depend on
  // having counted every earlier show and hide.
  const QWidgetList windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(),
                     [this](const QWidget* window) { return mustStandAbove(window) && window->isVisible(); });
}

bool CSplashWnd::eventFilter(QObject* watched, QEvent* event) {
  // Always returns false: the filter only watches, and every event still reaches its target.
  if (closed_ || !mustStandAbove(watched)) return false;
  if (event->type() == QEvent::Show) {
    // The show event comes before the window is mapped: the splash is gone before it appears.
    if (isVisible()) {
      // steppedDown_ marks that the splash hid itself; a splash that was not visible sets nothing,
      // so later Hide events never bring up one that was never shown.
      steppedDown_ = true;
      hide();
    }
  } else if (event->type() == QEvent::Hide && steppedDown_) {
    // Looked at once the hide is complete; a box that follows at once keeps the splash down.
    QTimer::singleShot(0, this, &CSplashWnd::comeBackWhenAlone);
  }
  return false;
}

void CSplashWnd::comeBackWhenAlone() {
  // Runs from the event loop after the Hide has finished; if another window is visible by then,
  // the splash stays down and that window's own Hide schedules the next check.
  if (closed_ || !steppedDown_ || anotherWindowShown()) return;
  steppedDown_ = false;
  show();
}

std::filesystem::path CSplashWnd::PicturePath() {
  return lp::paths::programDataFolder() / "Data_Image" / "IMAGE_PGS" / "LP3-SPLASH.BMP";
}

QImage CSplashWnd::LoadPicture(qreal devicePixelRatio) {
  const std::filesystem::path path = PicturePath();
  if (devicePixelRatio > 1.0) {
    QImage sharp = lp::loadPicture(QString::fromStdString((path.parent_path() / (path.stem().string() + "@2x" + path.extension().string())).string()));
    if (!sharp.isNull()) {
      // Ratio 2 halves deviceIndependentSize, so Create sizes the window exactly as for the plain
      // picture.
      sharp.setDevicePixelRatio(2.0);
      return sharp;
    }
  }
  return lp::loadPicture(QString::fromStdString(path.string()));
}

bool CSplashWnd::Create() {
  QScreen* screen = QGuiApplication::primaryScreen();
  picture_ = LoadPicture(screen ? screen->devicePixelRatio() : 1.0);
  if (picture_.isNull()) {
    // Without a picture the window still gets a fixed geometry and paints itself white; only the
    // false return tells the caller the picture is missing.
    setGeometry(100, 100, 330, 330);
    return false;
  }
  // The window takes the picture's logical size, e.g. a 660 x 440 @2x picture gives 330 x 220, and
  // is centred on the full screen geometry rather than the available area.
  resize(picture_.deviceIndependentSize().toSize());
  if (screen) {
    const QRect area = screen->geometry();
    move(area.center() - rect().center());
  }
  return true;
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (picture_.isNull()) {
    painter.fillRect(rect(), Qt::white);
    return;
  }
  painter.drawImage(QPoint(0, 0), picture_);
}

// --- picture control ------------------------------------------------------------------------

QImage BottomUpBgrImage(const std::vector<uint8_t>& bits, int width, int height) {
  // Rows are padded to a multiple of four bytes: width 5 needs 15 bytes, rounded up to 16.
  const int stride = (3 * width + 3) / 4 * 4;
  if (width <= 0 || height <= 0 || bits.size() < size_t(stride) * size_t(height)) return {};
  // The first QImage only wraps bits; mirrored() returns a new image flipped top-down, so the
  // result does not depend on bits after return.
  return QImage(bits.data(), width, height, stride, QImage::Format_BGR888).mirrored();
}

// Qt reports the highest ratio among all screens here; before the application object exists the
// scale is 1.0.
qreal ThumbnailScale() { return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0; }

void DrawFramedThumbnail(QPainter& painter, const QRect& row, const QRect& clip, const QImage& thumb, QImage& framed) {
  if (thumb.isNull()) return;
  // A short row shrinks the square, e.g. a 60-pixel row gives a 60 box, and the thumbnail shrinks
  // by the same 60/95.
  const int box = row.height() < kThumbnailBox ? row.height() : kThumbnailBox;
  if (box <= 0) return;
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // The cache is keyed only on the square's pixel size: a new row height or painter ratio rebuilds
  // it, but a new thumb of the same size does not, which is why the caller resets framed.
  const QSize pixels = (QSizeF(box, box) * ratio).toSize();
  if (framed.size() != pixels) {
    const QSizeF picture = thumb.deviceIndependentSize();
    // A 95 x 71 thumb in a 60 box draws about 60 x 44.8, centred with about 7.6 above and below.
    const QSizeF drawn(box * picture.width() / kThumbnailBox, box * picture.height() / kThumbnailBox);
    framed = QImage(pixels, QImage::Format_RGB32);
    framed.setDevicePixelRatio(ratio);
    framed.fill(Qt::white);
    QPainter square(&framed);
    square.setRenderHint(QPainter::SmoothPixmapTransform);
    square.drawImage(QRectF(QPointF((box - drawn.width()) / 2, (box - drawn.height()) / 2), drawn), thumb);
    square.setPen(QColor(0xAC, 0xB4, 0xBC));
    square.drawRect(0, 0, box - 1, box - 1);
  }
  // The clip replaces the painter's existing clip and stays set after return.
  painter.setClipRect(clip);
  painter.drawImage(QPoint(row.left() + 4, row.top() + 1), framed);
}

CStaticPic::CStaticPic(QWidget* parent) : QWidget(parent) {}

void CStaticPic::SetImagePath(const QString& path) {
  path_ = path;
  QImageReader reader(path);
  // The stored orientation is applied on reading, so the fitted size uses the image as it should
  // appear.
  reader.setAutoTransform(true);
  image_ = reader.read();
  update();
}

QRect CStaticPic::PictureRect() const {
  if (image_.isNull()) return {};
  const QSize size = FitPictureSize(image_.width(), image_.height(), width(), height());
  if (size.isEmpty()) return {};
  // Integer halving puts an odd leftover pixel on the right or bottom.
  return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

void CStaticPic::paintEvent(QPaintEvent*) {
  const QRect target = PictureRect();
  if (target.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}

// --- version box ----------------------------------------------------------------------------

namespace {

QString trimmed(const std::string& text) { return QString::fromUtf8(text.c_str()).trimmed(); }

// The value of key in [section] of an INI file (names compared without case); empty when none.
QString iniValue(const std::filesystem::path& file, const QString& section, const QString& key) {
  std::ifstream in(file);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const QString l = trimmed(line);
    if (l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']'))) {
      // Each header switches inSection, so a key only matches between [section] and the next
      // header; a repeated section is searched again and the first match wins.
      inSection = l.mid(1, l.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
      continue;
    }
    const int eq = l.indexOf(QLatin1Char('='));
    // eq > 0 skips lines without '=' or starting with it; the value is cut to 4095 characters.
    if (inSection && eq > 0 && l.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
      return l.mid(eq + 1).trimmed().left(4095);
    }
  }
  return {};
}

}  // namespace

QString ReadVersionText(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "version.txt";
  std::ifstream in(file);
  std::string first;
  // The first line names the section once its brackets are removed; a version.txt whose Version
  // key is missing gives an empty text, not the fallback.
  if (in && std::getline(in, first)) {
    QString section = trimmed(first);
    section.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    if (!section.isEmpty()) return iniValue(file, section, QStringLiteral("Version"));
  }
  // The program's own version, written as a file version ("3, 0, 0") would be.
  QString version = QStringLiteral(LP_PRODUCT_VERSION);
  // e.g. "3, 0, 0" becomes "3,0,0" and then "3.0.0".
  version.remove(QLatin1Char(' '));
  version.replace(QLatin1Char(','), QLatin1Char('.'));
  return version;
}

CVersionDlg::CVersionDlg(QWidget* parent) : BrindleDialog(142, parent) {
  setWindowTitle(QStringLiteral("Lumaport 3"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new BrindleStatic(this);
  auto* ok = new BrindleButton(lp::resString(kStringOk), this);
  layout->addWidget(label);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
  // The label is registered under 1025 here but only gets its text in OnInitDialog, which looks it
  // up by that id.
  SetDlgItem(1025, label);
  SetDlgItem(1024, ok);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
}

bool CVersionDlg::OnInitDialog() {
  // The version is read again each time the box is initialised.
  text_ = lp::resString(kStringVersionLabel) + QLatin1Char(' ') + ReadVersionText(lp::paths::programFolder());
  Item<QLabel>(1025)->setText(text_);
  return true;
}

// --- video-loading box ----------------------------------------------------------------------

CVideoLoadingDlg::CVideoLoadingDlg(QWidget* parent) : BrindleDialog(367, parent) {
  setWindowTitle(QStringLiteral("Lumaport 3"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  auto* name = new BrindleStatic(this);
  name->setMinimumWidth(280);
  auto* cancel = new BrindleButton(lp::resString(kStringCancel), this);
  layout->addWidget(name);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(cancel);
  layout->addLayout(row);
  SetDlgItem(1155, name);
  SetDlgItem(1069, cancel);
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

bool CVideoLoadingDlg::OnInitDialog() { return true; }

void CVideoLoadingDlg::SetFileName(const QString& path) {
  Item<QLabel>(1155)->setText(lp::localpath::shown(QFileInfo(path).fileName()));
}

QString CVideoLoadingDlg::GetShownName() const { return Item<QLabel>(1155)->text(); }

// The box stays up until the road that showed it has really stopped and hides it: a box gone
// at the press would leave a disabled window that still works for a while.
void CVideoLoadingDlg::OnCancel() {
  // canceled_ stays 1 until ResetCanceled; the disabled button stops repeated presses while the
  // owner winds down.
  canceled_ = 1;
  Item<QWidget>(1069)->setEnabled(false);
  emit canceled();
}

void CVideoLoadingDlg::showEvent(QShowEvent* event) {
  // Each showing starts with an empty name and an enabled Cancel, so a reused box can be pressed
  // again; canceled_ is left for ResetCanceled.
  Item<QLabel>(1155)->clear();
  Item<QWidget>(1069)->setEnabled(true);
  BrindleDialog::showEvent(event);
}

void CVideoLoadingDlg::closeEvent(QCloseEvent* event) {
  OnCancel();
  // A title-bar close counts as Cancel but is refused, so the box stays until its owner hides it.
  event->ignore();
}

// --- helpers --------------------------------------------------------------------------------

bool RegisterImageFormats() {
  // Nothing is registered here: it only checks Qt's reported readers, and it checks all five
  // formats before returning false for any that is missing.
  const auto formats = QImageReader::supportedImageFormats();
  bool all = true;
  for (const char* format : {"bmp", "jpeg", "png", "gif", "tiff"}) {
    if (!formats.contains(format)) all = false;
  }
  return all;
}

int UnsupportReasonStringId(int code) {
  // Any code not listed, negative ones included, maps to string 1034.
  switch (code) {
    case 4: return 1021;
    case 5: return 1022;
    case 10: return 1027;
    case 12: return 1029;
    case 14: return 1031;
    case 15: return 1036;
    case 100: return 1033;
    default: return 1034;
  }
}

void GetUnsupportReasonText(int code, QString& text) { text = lp::resString(UnsupportReasonStringId(code)); }

bool LoadDefaultThumbnail(std::vector<std::uint8_t>& bits, int width, int height) {
  bits.clear();
  lp::ResourceBundle* bundle = lp::appResources();
  // No bundle, no bitmap or a non-positive size all return false with bits left empty.
  QImage image = bundle ? bundle->image(kDefaultThumbnail) : QImage();
  if (image.isNull() || width <= 0 || height <= 0) return false;
  if (image.size() != QSize(width, height)) {
    image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Three bytes per pixel in red-green-blue order, so the copy loop below only swaps the red and
  // blue bytes.
  image = image.convertToFormat(QImage::Format_RGB888);
  const int rowBytes = (3 * width + 3) / 4 * 4;
  // The block is zero-filled so padding bytes read as 0, e.g. width 95 needs 285 bytes, padded to
  // 288.
  bits.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 0);
  // A DIB runs bottom-up with blue, green, red per pixel.
  for (int y = 0; y < height; ++y) {
    const uchar* source = image.constScanLine(height - 1 - y);
    std::uint8_t* target = bits.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    for (int x = 0; x < width; ++x) {
      // Row y of the block takes image row height - 1 - y.
      target[3 * x] = source[3 * x + 2];
      target[3 * x + 1] = source[3 * x + 1];
      target[3 * x + 2] = source[3 * x];
    }
  }
  return true;
}

int QualityBitRate(int index) {
  const clipkit::QualityProfile* profile = clipkit::qualityProfile(index);
  // A null profile gives 768 kbit/s; nominal rates are cut to whole numbers.
  return profile ? static_cast<int>(profile->nominalVideoKbps) : 768;
}

int QualityFrameRate(int index) {
  const clipkit::QualityProfile* profile = clipkit::qualityProfile(index);
  return profile ? static_cast<int>(profile->nominalFps) : 30;
}

void CopyStringToField(char* destination, int size, const char* source, int length) {
  if (!destination || !source || size <= 0) return;
  // A negative length measures source with strlen, so it must then end in a zero byte.
  const size_t available = length < 0 ? std::strlen(source) : static_cast<size_t>(length);
  // size - 1 keeps room for the terminating zero, e.g. size 4 copies at most 3 bytes.
  size_t count = std::min(available, static_cast<size_t>(size - 1));
  // Step back over continuation bytes so that the last character is whole.
  if (count < available) {
    while (count > 0 && (static_cast<unsigned char>(source[count]) & 0xC0) == 0x80) --count;
  }
  // With "aé" (61 C3 A9) and size 3, count 2 lands on A9, a continuation byte, and steps back to
  // 1, so only "a" is copied and the rest of the field stays zero.
  std::memset(destination, 0, static_cast<size_t>(size));
  std::memcpy(destination, source, count);
}
