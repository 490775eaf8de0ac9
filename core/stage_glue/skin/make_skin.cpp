// Paints the skin of the main window: calm, flat pictures with soft edges, each at 1x and 2x so
// they stay sharp on high-density screens. Pictures that stretch are drawn for nine-slice use
// (the stage file gives their border).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

const QColor kInk(0x2E, 0x34, 0x3B);
const QColor kMuted(0x8A, 0x94, 0x9E);
const QColor kLine(0xD5, 0xDB, 0xE1);
const QColor kAccent(0x3A, 0x7B, 0xD5);
const QColor kAccentDark(0x2C, 0x63, 0xB0);
const QColor kSlate(0x2F, 0x3B, 0x48);

using Paint = std::function<void(QPainter&, QSizeF)>;

QString outFolder;

// Writes <name><extension> and its twice as large <name>@2x<extension>; a BMP has no alpha.
void save(const QString& name, QSize size, const Paint& paint, const QString& extension = QStringLiteral(".png")) {
  for (int scale : {1, 2}) {
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    paint(painter, QSizeF(size));
    painter.end();
    if (extension.compare(QLatin1String(".bmp"), Qt::CaseInsensitive) == 0) image = image.convertToFormat(QImage::Format_RGB32);
    const QString file = QDir(outFolder).filePath(name + (scale == 2 ? QStringLiteral("@2x") : QString()) + extension);
    if (!image.save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  }
}

void roundedBox(QPainter& p, QRectF r, qreal radius, const QColor& fill, const QColor& edge) {
  p.setPen(edge.isValid() ? QPen(edge, 1) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

struct ButtonColours {
  QColor face, hover, down, edge;
  // Disabled: a quieter face that still shows the button's outline and keeps its text readable.
  QColor disabledFace, disabledEdge;
};

// A button face in four states.
void buttons(const QString& name, const ButtonColours& c) {
  const QSize size(24, 24);
  save(name, size, [=](QPainter& p, QSizeF s) { roundedBox(p, QRectF(QPointF(), s), 5, c.face, c.edge); });
  save(name + QStringLiteral("_hover"), size, [=](QPainter& p, QSizeF s) { roundedBox(p, QRectF(QPointF(), s), 5, c.hover, c.edge); });
  save(name + QStringLiteral("_down"), size, [=](QPainter& p, QSizeF s) { roundedBox(p, QRectF(QPointF(), s), 5, c.down, c.edge.darker(110)); });
  save(name + QStringLiteral("_disabled"), size, [=](QPainter& p, QSizeF s) {
    roundedBox(p, QRectF(QPointF(), s), 5, c.disabledFace, c.disabledEdge);
  });
}

void gridIcon(QPainter& p, QRectF r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  const qreal cell = r.width() / 2 - 1.5;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      p.drawRoundedRect(QRectF(r.left() + x * (cell + 3), r.top() + y * (cell + 3), cell, cell), 1.5, 1.5);
    }
  }
}

void listIcon(QPainter& p, QRectF r, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  for (int i = 0; i < 3; ++i) {
    const qreal y = r.top() + i * (r.height() / 3) + 1;
    p.drawRoundedRect(QRectF(r.left(), y, 3, 3), 1, 1);
    p.drawRoundedRect(QRectF(r.left() + 5, y, r.width() - 5, 3), 1, 1);
  }
}

// A toggle button with a picture: normal, hover and the selected look.
void iconToggle(const QString& name, const std::function<void(QPainter&, QRectF, const QColor&)>& icon) {
  const QSize size(28, 24);
  auto face = [icon](const QColor& fill, const QColor& edge, const QColor& ink) {
    return [=](QPainter& p, QSizeF s) {
      roundedBox(p, QRectF(QPointF(), s), 5, fill, edge);
      icon(p, QRectF(8, 6, 12, 12), ink);
    };
  };
  save(name, size, face(Qt::white, kLine, kMuted));
  save(name + QStringLiteral("_hover"), size, face(QColor(0xF2, 0xF6, 0xFC), kLine, kInk));
  save(name + QStringLiteral("_checked"), size, face(QColor(0xE3, 0xEE, 0xFB), kAccent, kAccent));
  save(name + QStringLiteral("_down"), size, face(QColor(0xD6, 0xE6, 0xFA), kAccent, kAccentDark));
}

void photoIcon(QPainter& p, QRectF r, const QColor& c) {
  p.setPen(QPen(c, 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(1, 3, -1, -2), 2.5, 2.5);
  p.drawEllipse(QPointF(r.center().x(), r.center().y() + 0.5), r.width() / 5, r.width() / 5);
  p.drawLine(QPointF(r.left() + r.width() * 0.35, r.top() + 3), QPointF(r.left() + r.width() * 0.42, r.top() + 1));
  p.drawLine(QPointF(r.left() + r.width() * 0.42, r.top() + 1), QPointF(r.left() + r.width() * 0.62, r.top() + 1));
}

void filmIcon(QPainter& p, QRectF r, const QColor& c) {
  p.setPen(QPen(c, 1.6));
  p.setBrush(Qt::NoBrush);
  const QRectF body = r.adjusted(1, 3, -6, -3);
  p.drawRoundedRect(body, 2.5, 2.5);
  QPainterPath lens;
  lens.moveTo(body.right() + 1, body.center().y());
  lens.lineTo(r.right() - 0.5, body.top() + 1.5);
  lens.lineTo(r.right() - 0.5, body.bottom() - 1.5);
  lens.closeSubpath();
  p.drawPath(lens);
}

void deviceIcon(QPainter& p, QSizeF s, int kind) {
  const QRectF r(QPointF(), s);
  roundedBox(p, r.adjusted(1, 1, -1, -1), 12, QColor(0xF3, 0xF6, 0xFA), kLine);
  p.setPen(QPen(kSlate, 2));
  p.setBrush(Qt::white);
  if (kind == 0) {  // removable disk
    const QRectF d(12, 18, 40, 28);
    p.drawRoundedRect(d, 4, 4);
    p.setBrush(kAccent);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(d.right() - 7, d.bottom() - 7), 2.5, 2.5);
  } else if (kind == 1) {  // memory card
    QPainterPath card;
    card.moveTo(18, 12);
    card.lineTo(40, 12);
    card.lineTo(46, 18);
    card.lineTo(46, 52);
    card.lineTo(18, 52);
    card.closeSubpath();
    p.drawPath(card);
    p.setPen(QPen(kAccent, 2));
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(23 + i * 5, 15), QPointF(23 + i * 5, 21));
  } else {  // handheld player
    p.drawRoundedRect(QRectF(10, 16, 44, 32), 8, 8);
    p.setBrush(QColor(0xDD, 0xE8, 0xF7));
    p.setPen(QPen(kSlate, 1.5));
    p.drawRoundedRect(QRectF(20, 21, 24, 22), 2, 2);
    p.setBrush(kAccent);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(15, 32), 2.2, 2.2);
    p.drawEllipse(QPointF(49, 32), 2.2, 2.2);
  }
}

void paintSkin() {
  // The menu bar strip and the background behind the pages.
  save(QStringLiteral("menubar"), QSize(16, 28), [](QPainter& p, QSizeF s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(0x36, 0x44, 0x52));
    g.setColorAt(1, kSlate);
    p.fillRect(QRectF(QPointF(), s), g);
  });
  // Page card.
  save(QStringLiteral("panel"), QSize(32, 32), [](QPainter& p, QSizeF s) {
    roundedBox(p, QRectF(QPointF(), s), 10, Qt::white, kLine);
  });
  // Section header band inside a page.
  save(QStringLiteral("section"), QSize(24, 24), [](QPainter& p, QSizeF s) {
    roundedBox(p, QRectF(QPointF(), s), 6, QColor(0xF6, 0xF8, 0xFA), QColor(0xE4, 0xE8, 0xEC));
  });
  // Tabs: the current tab is the disabled one (it cannot be pressed again).
  auto tab = [](const QColor& fill, const QColor& edge, bool current) {
    return [=](QPainter& p, QSizeF s) {
      QPainterPath path;
      const QRectF r(0.5, 0.5, s.width() - 1, s.height() + 8);
      path.addRoundedRect(r, 8, 8);
      p.setClipRect(QRectF(0, 0, s.width(), s.height()));
      p.setPen(QPen(edge, 1));
      p.setBrush(fill);
      p.drawPath(path);
      if (current) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(8, 0.5, s.width() - 16, 3), 1.5, 1.5);
      }
    };
  };
  save(QStringLiteral("tab"), QSize(32, 32), tab(QColor(0xE6, 0xEA, 0xEE), QColor(0xD5, 0xDB, 0xE1), false));
  save(QStringLiteral("tab_hover"), QSize(32, 32), tab(QColor(0xEE, 0xF1, 0xF4), QColor(0xCC, 0xD3, 0xDA), false));
  save(QStringLiteral("tab_disabled"), QSize(32, 32), tab(Qt::white, kLine, true));
  // Tab pictures: grey when the tab is not current, accent when it is (disabled).
  save(QStringLiteral("tab_photo"), QSize(20, 20), [](QPainter& p, QSizeF s) { photoIcon(p, QRectF(QPointF(), s), kMuted); });
  save(QStringLiteral("tab_photo_disabled"), QSize(20, 20), [](QPainter& p, QSizeF s) { photoIcon(p, QRectF(QPointF(), s), kAccent); });
  save(QStringLiteral("tab_video"), QSize(20, 20), [](QPainter& p, QSizeF s) { filmIcon(p, QRectF(QPointF(), s), kMuted); });
  save(QStringLiteral("tab_video_disabled"), QSize(20, 20), [](QPainter& p, QSizeF s) { filmIcon(p, QRectF(QPointF(), s), kAccent); });

  buttons(QStringLiteral("button"), {Qt::white, QColor(0xF2, 0xF6, 0xFC), QColor(0xE3, 0xEB, 0xF5), QColor(0xC9, 0xD1, 0xD9),
                                      QColor(0xEC, 0xEF, 0xF2), QColor(0xC9, 0xD1, 0xD9)});
  // Its white text stays readable on the disabled face.
  buttons(QStringLiteral("button_primary"), {kAccent, QColor(0x4A, 0x8A, 0xE0), kAccentDark, kAccentDark,
                                             QColor(0x8F, 0xA9, 0xCC), QColor(0x7E, 0x98, 0xBC)});
  iconToggle(QStringLiteral("view_icons"), gridIcon);
  iconToggle(QStringLiteral("view_report"), listIcon);

  // The frame around a list and the cover over an unusable target side.
  save(QStringLiteral("list_frame"), QSize(24, 24), [](QPainter& p, QSizeF s) {
    roundedBox(p, QRectF(QPointF(), s), 6, Qt::white, kLine);
  });
  save(QStringLiteral("area_disabled"), QSize(24, 24), [](QPainter& p, QSizeF s) {
    roundedBox(p, QRectF(QPointF(), s), 8, QColor(0xF3, 0xF5, 0xF7, 235), QColor(0xDD, 0xE2, 0xE7));
  });
  // Column header of a report list: a light band with a line under it.
  auto header = [](const QColor& top, const QColor& bottom) {
    return [=](QPainter& p, QSizeF s) {
      QLinearGradient g(0, 0, 0, s.height());
      g.setColorAt(0, top);
      g.setColorAt(1, bottom);
      p.fillRect(QRectF(QPointF(), s), g);
      p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), kLine);
    };
  };
  save(QStringLiteral("list_header"), QSize(16, 26), header(Qt::white, QColor(0xF4, 0xF6, 0xF8)));
  save(QStringLiteral("list_header_hover"), QSize(16, 26), header(QColor(0xF5, 0xF8, 0xFD), QColor(0xE8, 0xF0, 0xFA)));
  // Capacity bar trough.
  save(QStringLiteral("bar_frame"), QSize(16, 14), [](QPainter& p, QSizeF s) {
    roundedBox(p, QRectF(QPointF(), s), 6, QColor(0xEC, 0xEF, 0xF2), QColor(0xD5, 0xDB, 0xE1));
  });
  // Hint shown over an empty list.
  save(QStringLiteral("hint"), QSize(24, 24), [](QPainter& p, QSizeF s) {
    p.setPen(QPen(QColor(0xCF, 0xD7, 0xDF), 1));
    p.setBrush(QColor(0xFA, 0xFB, 0xFC));
    p.drawRoundedRect(QRectF(QPointF(), s).adjusted(0.6, 0.6, -0.6, -0.6), 8, 8);
  });
  save(QStringLiteral("device_hdd"), QSize(64, 64), [](QPainter& p, QSizeF s) { deviceIcon(p, s, 0); });
  save(QStringLiteral("device_card"), QSize(64, 64), [](QPainter& p, QSizeF s) { deviceIcon(p, s, 1); });
  save(QStringLiteral("device_player"), QSize(64, 64), [](QPainter& p, QSizeF s) { deviceIcon(p, s, 2); });
  // The lock of a protected feed episode (its "OFF" folder holds no picture: no lock shown).
  QDir(outFolder).mkpath(QStringLiteral("MYCHECKBOX/ON"));
  save(QStringLiteral("MYCHECKBOX/ON/lock"), QSize(16, 16), [](QPainter& p, QSizeF) {
    p.setPen(QPen(kSlate, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4.5, 1.8, 7, 8), 3.5, 3.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccentDark);
    p.drawRoundedRect(QRectF(2.5, 6.5, 11, 8.5), 2, 2);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 10.2), 1.3, 1.3);
  });
}

// The progress dialog's animation row: a PC, transfer dots and the target (card or hard disk). The
// dialog shows each picture at its own size (95 x 95) on its window grey, so the BMPs carry that grey
// where the other pictures are transparent; they are drawn on the 64-unit grid of the device icons.
void progressPicture(const QString& name, const std::function<void(QPainter&)>& paint) {
  save(name, QSize(95, 95), [paint](QPainter& p, QSizeF s) {
    p.fillRect(QRectF(QPointF(), s), QColor(0xEF, 0xEF, 0xEF));
    p.scale(s.width() / 64, s.height() / 64);
    paint(p);
  }, QStringLiteral(".bmp"));
}

// A PC monitor whose screen lights one of four marks per frame.
void pcIcon(QPainter& p, int frame) {
  roundedBox(p, QRectF(1, 1, 62, 62), 12, QColor(0xF3, 0xF6, 0xFA), kLine);
  p.setPen(QPen(kSlate, 2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(11, 13, 42, 29), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xDD, 0xE8, 0xF7));
  p.drawRect(QRectF(15, 17, 34, 21));
  p.setPen(QPen(kSlate, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(32, 43), QPointF(32, 48));
  p.drawLine(QPointF(23, 50), QPointF(41, 50));
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 4; ++i) {
    p.setBrush(i == frame ? kAccent : QColor(0xB9, 0xC9, 0xDD));
    p.drawEllipse(QPointF(23 + i * 6, 27.5), 2.2, 2.2);
  }
}

// Five dots on the way to the target: the lit one moves one place per frame, a paler one trails it.
void transferDots(QPainter& p, int frame) {
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 5; ++i) {
    const QPointF centre(8 + i * 12, 32);
    if (i == frame) {
      p.setBrush(kAccent);
      p.drawEllipse(centre, 5, 5);
    } else if (i == frame - 1) {
      p.setBrush(QColor(0x9D, 0xBD, 0xEA));
      p.drawEllipse(centre, 4, 4);
    } else {
      p.setBrush(kLine);
      p.drawEllipse(centre, 3, 3);
    }
  }
}

void paintProgress() {
  for (const char* folder : {"PROGRESS/PC", "PROGRESS/TRANS", "PROGRESS/CT", "PROGRESS/HD"})
    QDir(outFolder).mkpath(QString::fromLatin1(folder));
  for (int frame = 0; frame < 4; ++frame)
    progressPicture(QStringLiteral("PROGRESS/PC/Progress_%1").arg(frame + 1), [frame](QPainter& p) { pcIcon(p, frame); });
  for (int frame = 0; frame < 5; ++frame)
    progressPicture(QStringLiteral("PROGRESS/TRANS/DL_dot_%1").arg(frame + 1, 2, 10, QLatin1Char('0')),
                    [frame](QPainter& p) { transferDots(p, frame); });
  progressPicture(QStringLiteral("PROGRESS/CT/CT_1"), [](QPainter& p) { deviceIcon(p, QSizeF(64, 64), 1); });
  progressPicture(QStringLiteral("PROGRESS/HD/HD_1"), [](QPainter& p) { deviceIcon(p, QSizeF(64, 64), 0); });
}

// The start-up picture.
void paintSplash(QPainter& p, QSizeF s) {
  QLinearGradient g(0, 0, s.width(), s.height());
  g.setColorAt(0, QColor(0x2F, 0x3B, 0x48));
  g.setColorAt(1, QColor(0x24, 0x55, 0x8F));
  p.fillRect(QRectF(QPointF(), s), g);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 24));
  p.drawEllipse(QPointF(400, 40), 140, 140);
  p.drawEllipse(QPointF(60, 290), 90, 90);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(40, 96, 56, 56), 14, 14);
  filmIcon(p, QRectF(52, 108, 32, 32), kAccent);
  QFont font = p.font();
  font.setPixelSize(40);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(112, 92, 340, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lumaport 3"));
  font.setPixelSize(15);
  font.setBold(false);
  p.setFont(font);
  p.setPen(QColor(0xD8, 0xE4, 0xF2));
  p.drawText(QRectF(114, 140, 340, 24), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Videos and photos for your portable devices"));
  p.setPen(QColor(0xB8, 0xC8, 0xDA));
  p.drawText(QRectF(40, 250, 400, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Starting…"));
}

// The default video thumbnail of the bundle (bitmap 13000).
void paintThumbnail(const QString& file) {
  QImage image(80, 60, QImage::Format_RGB32);
  image.fill(QColor(0xE9, 0xED, 0xF1));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  filmIcon(p, QRectF(26, 16, 28, 28), kMuted);
  p.end();
  if (!image.save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: lp_make_skin <checkout>\n");
    return 2;
  }
  const QDir root(QString::fromLocal8Bit(argv[1]));
  outFolder = root.filePath(QStringLiteral("res/data/Data_Image/IMAGE_PGS"));
  QDir().mkpath(outFolder);
  paintSkin();
  paintProgress();
  save(QStringLiteral("LP3-SPLASH"), QSize(480, 300), paintSplash, QStringLiteral(".BMP"));
  const QString images = root.filePath(QStringLiteral("res/LumaportRes/images"));
  QDir().mkpath(images);
  paintThumbnail(QDir(images).filePath(QStringLiteral("13000.png")));
  return 0;
}
