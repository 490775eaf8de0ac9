// Resource bundles (LumaportRes, FeedTrayRes, LpMceTrayRes): texts, menus and images by id.
// A bundle is a Qt binary resource file "<name>.rcc" next to the program.
#pragma once

#include <QImage>
#include <QString>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace lp {

struct MenuEntry {
  int id = 0;            // command id; 0 for a separator or a sub-menu
  QString text;          // with "&" for the access key
  std::vector<MenuEntry> children;  // a sub-menu when not empty
  bool separator = false;
  bool popup = false;    // a sub-menu (also when it has no entries)
  // The state the owning window's update rules give before the menu shows.
  bool enabled = true;
  bool checked = false;
};

class ResourceBundle {
 public:
  // Loads "<name>.rcc" from the program folder (or folder when given). Null when missing or
  // unreadable.
  static std::unique_ptr<ResourceBundle> load(const std::string& name,
                                              const std::string& folder = {});
  ~ResourceBundle();

  const std::string& name() const { return name_; }
  // LoadString: empty when the id is unknown (found tells apart an empty text).
  QString string(int id, bool* found = nullptr) const;
  // Images by id (bitmaps and icons); a null image when unknown.
  QImage image(int id) const;
  // A menu by id; empty when unknown.
  std::vector<MenuEntry> menu(int id) const;

 private:
  ResourceBundle() = default;
  std::string name_;
  std::string file_;
  struct Data;
  std::unique_ptr<Data> data_;
};

// The bundle the program loaded at start (LoadLibrary of the resource DLL). Null before.
ResourceBundle* appResources();
void setAppResources(std::unique_ptr<ResourceBundle> bundle);

// A program's own bundle from the program data folder. When it cannot be loaded, one line on
// stderr names the file: the program then ends, having no texts to show a message with.
std::unique_ptr<ResourceBundle> loadProgramBundle(const std::string& name);

// Makes a bundle the program's for the body of main and releases it on every way out of main,
// while Qt's resource tables still stand (in the destruction at exit they go first, and a bundle
// still registered then is lost memory).
class AppResourcesScope {
 public:
  explicit AppResourcesScope(std::unique_ptr<ResourceBundle> bundle) {
    setAppResources(std::move(bundle));
  }
  ~AppResourcesScope() { setAppResources(nullptr); }
  AppResourcesScope(const AppResourcesScope&) = delete;
  AppResourcesScope& operator=(const AppResourcesScope&) = delete;
  bool loaded() const { return appResources() != nullptr; }
};
// Decodes one of the program's own pictures (skin, splash, resource images) with the handler its
// file suffix names, so Qt does not load every image-format plugin to ask each whether it reads
// the file. A picture whose suffix names no format, or another one than its content, is read
// the usual way, by its content. A null image when the file is missing or unreadable.
QImage loadPicture(const QString& path);

// Shortcut: the loaded bundle's string, or empty.
QString resString(int id);

// Fills a resource's printf format with whole numbers: "%d" and "%0Nd" take the next number,
// "%%" is a percent sign; any other conversion stays as written. A text from outside can
// therefore never read beyond the numbers given.
QString FormatNumbers(const QString& format, std::initializer_list<long long> numbers);
// Fills the first "%s" of a resource's format with text; the text is never read as a format.
QString FormatText(const QString& format, const QString& text);

}  // namespace lp
