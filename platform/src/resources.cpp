// Resource bundles: a Qt binary resource file per bundle, mapped under a root of its own.
#include "platform/resources.h"

#include "bundle_text.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QResource>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

namespace lp {

// The bundle's state once it is mapped. mapRoot is kept so the destructor can unregister under the
// same root it was registered with. strings holds the entries parsed from strings.tsv, keyed by
// id.
struct ResourceBundle::Data {
  QString root;  // ":/lp/<n>/" where the bundle's files appear
  QString mapRoot;
  std::unordered_map<int, QString> strings;
};

namespace {

// Shared by every load. Being atomic, two loads running at once still get distinct numbers, so
// they get distinct roots.
std::atomic<int> nextRoot{0};

// Reads the whole resource into bytes. It fails only when the open fails, and then bytes is left
// as it was.
bool readResource(const QString& path, std::string& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray all = f.readAll();
  bytes.assign(all.constData(), static_cast<size_t>(all.size()));
  return true;
}

// Converts a menu item and, recursively, its children in order. Popups and separators get id 0
// whatever id the item carries.
MenuEntry toEntry(const bundle::MenuItem& item) {
  MenuEntry e;
  e.id = item.popup || item.separator ? 0 : item.id;
  e.text = QString::fromStdString(item.text);
  e.separator = item.separator;
  e.popup = item.popup;
  for (const auto& child : item.children) e.children.push_back(toEntry(child));
  return e;
}

// Released before main returns (AppResourcesScope), never in the destruction at exit: unmapping
// then could outlive Qt's own resource tables.
ResourceBundle* appBundle = nullptr;

}  // namespace

std::unique_ptr<ResourceBundle> ResourceBundle::load(const std::string& name,
                                                     const std::string& folder) {
  // A name with a slash would put the .rcc file in a folder other than dir.
  if (name.empty() || name.find('/') != std::string::npos) return nullptr;
  // An empty folder means the program data folder, so the name "main" maps the file main.rcc
  // there.
  const paths::Path dir = folder.empty() ? paths::programDataFolder() : paths::Path(folder);
  const std::string file = (dir / (name + ".rcc")).string();
  // A root of its own per load, so two loads of one bundle never unmap each other.
  const QString mapRoot = QStringLiteral("/lp/%1").arg(nextRoot++);
  // A failed registration returns before anything is allocated, so there is nothing to undo.
  if (!QResource::registerResource(QString::fromStdString(file), mapRoot)) return nullptr;

  auto data = std::make_unique<Data>();
  data->mapRoot = mapRoot;
  data->root = QStringLiteral(":") + mapRoot + QStringLiteral("/");
  std::string text;
  // strings.tsv is what marks a bundle as one of ours. Without it the mapping is undone before
  // returning, because no destructor will run for it.
  if (!readResource(data->root + QStringLiteral("strings.tsv"), text)) {
    // Not one of our bundles.
    QResource::unregisterResource(QString::fromStdString(file), mapRoot);
    return nullptr;
  }
  // Splits the text on '\n'; a last line with no newline runs to the end. For "a\nb", begin goes
  // 0, then 2, then 4, which stops the loop. Lines that don't parse as an Entry are skipped. On a
  // duplicate id the first value stays, since emplace never overwrites.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    int id = 0;
    std::string value;
    if (bundle::parseStringLine(std::string_view(text).substr(begin, end - begin), id, value) ==
        bundle::LineKind::Entry)
      data->strings.emplace(id, QString::fromStdString(value));
    begin = end + 1;
  }

  std::unique_ptr<ResourceBundle> b(new ResourceBundle);
  b->name_ = name;
  b->file_ = file;
  b->data_ = std::move(data);
  return b;
}

ResourceBundle::~ResourceBundle() {
  // data_ is set only for a loaded bundle, so only a loaded bundle unregisters, and it uses the
  // file and root it registered with.
  if (data_) QResource::unregisterResource(QString::fromStdString(file_), data_->mapRoot);
}

// An id that isn't in the table gives a null QString, and *found is set to false when found is
// given.
QString ResourceBundle::string(int id, bool* found) const {
  auto it = data_->strings.find(id);
  if (found) *found = it != data_->strings.end();
  return it == data_->strings.end() ? QString() : it->second;
}

// Tries png, then ico, then bmp. The first file that exists is used even if it fails to decode,
// and the later extensions are not tried. With none of them present, it returns a null QImage.
QImage ResourceBundle::image(int id) const {
  for (const char* ext : {".png", ".ico", ".bmp"}) {
    const QString path = data_->root + QStringLiteral("images/") + QString::number(id) +
                         QLatin1String(ext);
    if (QFile::exists(path)) return loadPicture(path);
  }
  return {};
}

// A menu file that is missing or doesn't parse gives an empty list, and the parser's error text is
// dropped.
std::vector<MenuEntry> ResourceBundle::menu(int id) const {
  std::string text, error;
  std::vector<bundle::MenuItem> items;
  std::vector<MenuEntry> menu;
  if (!readResource(data_->root + QStringLiteral("menus/%1.menu").arg(id), text) ||
      !bundle::parseMenu(text, items, error))
    return menu;
  for (const auto& item : items) menu.push_back(toEntry(item));
  return menu;
}

ResourceBundle* appResources() { return appBundle; }

// Deletes the current bundle before taking the new one. Passing an empty pointer releases the
// bundle and leaves none.
void setAppResources(std::unique_ptr<ResourceBundle> bundle) {
  delete appBundle;
  appBundle = bundle.release();
}

// The lowercased suffix is given as the format and detection is turned off, so the extension
// decides the decoder. If that decode fails for any reason other than a missing file, QImage(path)
// tries again and detects the format from the content. A path with no suffix goes straight to
// QImage.
QImage loadPicture(const QString& path) {
  const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
  if (!format.isEmpty()) {
    QImageReader reader(path, format);
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (!image.isNull() || reader.error() == QImageReader::FileNotFoundError) return image;
  }
  return QImage(path);
}

std::unique_ptr<ResourceBundle> loadProgramBundle(const std::string& name) {
  std::unique_ptr<ResourceBundle> bundle = ResourceBundle::load(name);
  // The path in the message is built from the program data folder, the same folder load uses when
  // given no folder.
  if (!bundle)
    std::fprintf(stderr, "%s: cannot read its resources %s (is Lumaport 3 installed there?)\n",
                 program_invocation_short_name, (paths::programDataFolder() / (name + ".rcc")).c_str());
  return bundle;
}

// Empty when no app bundle is set or when the id is not in its table.
QString resString(int id) {
  return appBundle ? appBundle->string(id) : QString();
}

// Only the first "%s" is replaced, so "Open %s? %s" with "a" gives "Open a? %s".
QString FormatText(const QString& format, const QString& text) {
  QString out = format;
  const qsizetype at = out.indexOf(QLatin1String("%s"));
  if (at >= 0) out.replace(at, 2, text);
  return out;
}

// Handles %d, %Nd, %0Nd and %%. Tracing "%03d/%d" with {7, 12}: the '0' sets zero padding, the
// digits "03" give width 3, and 7 becomes "007". Then '/' is copied, and 12 is formatted with
// width 0. The result is "007/12".
QString FormatNumbers(const QString& format, std::initializer_list<long long> numbers) {
  QString out;
  auto next = numbers.begin();
  for (qsizetype i = 0; i < format.size(); ++i) {
    // A '%' as the last character is copied as it is.
    if (format[i] != QLatin1Char('%') || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    qsizetype j = i + 1;
    const bool zeroPad = format[j] == QLatin1Char('0');
    int width = 0;
    while (j < format.size() && format[j].isDigit()) width = width * 10 + format[j++].digitValue();
    // An unknown conversion, or a %d after the numbers run out, copies just the '%'. The following
    // characters are then copied one by one, so "%5x" comes out unchanged.
    if (j < format.size() && format[j] == QLatin1Char('d') && next != numbers.end()) {
      out += QStringLiteral("%1").arg(*next++, width, 10, QLatin1Char(zeroPad ? '0' : ' '));
      i = j;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace lp
