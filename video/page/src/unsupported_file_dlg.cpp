#include "video/page/unsupported_file_dlg.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "platform/local_path.h"
#include "platform/resources.h"

namespace {

constexpr int kTemplate = 368;
constexpr int kExplanationString = 110;
constexpr int kWarningBitmap = 363;
constexpr int kOkControl = 1;
constexpr int kPictureControl = 1157;
constexpr int kExplanationControl = 1158;
constexpr int kNameControl = 1159;
constexpr int kMaxWidth = 520;   // device-independent pixels
constexpr int kNameWidth = 420;

// A file name has no spaces to wrap at: a zero-width space after every character lets the
// label wrap it anywhere, so a name of hundreds of characters neither widens the box to the
// screen's width nor loses its end.
QString wrappableAnywhere(const QString& text) {
  QString out;
  out.reserve(text.size() * 2);
  for (const QChar c : text) {
    out += c;
    if (!c.isHighSurrogate()) out += QChar(0x200B);
  }
  return out;
}

}  // namespace

CSingleUnSupportFileDlg::CSingleUnSupportFileDlg(QWidget* parent) : BrindleDialog(kTemplate, parent) {
  setWindowTitle(QStringLiteral("Lumaport 3"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* picture = new QLabel(this);
  auto* texts = new QVBoxLayout;
  auto* explanation = new BrindleStatic(this);
  auto* name = new BrindleStatic(this);
  explanation->setWordWrap(true);
  name->setWordWrap(true);
  name->setFixedWidth(kNameWidth);
  setMaximumWidth(kMaxWidth);
  texts->addWidget(explanation);
  texts->addWidget(name);
  row->addWidget(picture, 0, Qt::AlignTop);
  row->addLayout(texts, 1);
  layout->addLayout(row);
  auto* ok = new BrindleButton(QStringLiteral("OK"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  SetDlgItem(kOkControl, ok);
  SetDlgItem(kPictureControl, picture);
  SetDlgItem(kExplanationControl, explanation);
  SetDlgItem(kNameControl, name);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
}

bool CSingleUnSupportFileDlg::OnInitDialog() {
  const QString fileName = lp::localpath::shown(QFileInfo(m_strFilePath).fileName());
  Item<QLabel>(kNameControl)->setText(wrappableAnywhere(fileName));
  Item<QLabel>(kNameControl)->setAccessibleName(fileName);
  // The box is sized before it is shown, from heights that do not follow the wrapped width.
  Item<QLabel>(kNameControl)->setMinimumHeight(Item<QLabel>(kNameControl)->heightForWidth(kNameWidth));
  Item<QLabel>(kExplanationControl)->setText(lp::resString(kExplanationString));
  if (lp::ResourceBundle* bundle = lp::appResources()) {
    const QImage warning = bundle->image(kWarningBitmap);
    if (!warning.isNull()) Item<QLabel>(kPictureControl)->setPixmap(QPixmap::fromImage(warning));
  }
  return true;
}

namespace lp {

void ShowUnsupportedFile(QWidget* parent, const QString& path) {
  if (path.isEmpty()) return;
  CSingleUnSupportFileDlg dialog(parent);
  dialog.m_strFilePath = path;
  dialog.DoModal();
}

}  // namespace lp
