// A small stage for the layer's tests: two pages that record the commands they see.
#pragma once

#include "stage/list_view.h"
#include "stage/stage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

// Texts in failure messages as text, not as the bytes of the object.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace lp::test {

// A page item that records every command it observes, in arrival order, so tests can check which
// commands reached it.
class RecordingPage : public CPnItemPlain, public CPnCommandObserver {
 public:
  LP_STAGE_CLASS_NAMES(CPnItemPlain, QStringLiteral("TestPage"))
  void OnCommand(const CPnCommand& command) override { seen.push_back(command); }
  // Commands for this page's own item names only.
  std::vector<CPnCommand> own(const QStringList& names) const {
    std::vector<CPnCommand> result;
    for (const auto& c : seen) {
      if (names.contains(c.itemName)) result.push_back(c);
    }
    return result;
  }
  std::vector<CPnCommand> seen;
};

// Records commands at stage level and adds TestPage to the classes the stage can build.
class RecordingStage : public CPnStage {
 public:
  void OnCommand(const CPnCommand& command) override { seen.push_back(command); }
  std::vector<CPnCommand> seen;

 protected:
  std::unique_ptr<CPnClassFactory> CreateClassFactory() override {
    struct Factory : CPnClassFactory {
      using CPnClassFactory::CPnClassFactory;
      // Built-in classes are tried first. Only a name the base factory doesn't know is compared
      // with TestPage, ignoring case; anything else gives nullptr.
      CPnItem* NewItem(const QString& className) override {
        if (CPnItem* item = CPnClassFactory::NewItem(className)) return item;
        if (className.compare(QLatin1String("TestPage"), Qt::CaseInsensitive) == 0) return new RecordingPage;
        return nullptr;
      }
    };
    return std::make_unique<Factory>(this);
  }
};

inline void writeFile(const std::filesystem::path& path, const QByteArray& bytes) {
  // Creates missing parent folders before writing. WriteOnly replaces any existing file.
  std::filesystem::create_directories(path.parent_path());
  QFile file(QString::fromStdString(path.string()));
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
}

// Writes an 8x8 grey image into folder, creating the folder first; Qt picks the format from the
// name's suffix.
inline void writeImage(const std::filesystem::path& folder, const char* name) {
  std::filesystem::create_directories(folder);
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::gray);
  image.save(QString::fromStdString((folder / name).string()));
}

}  // namespace lp::test
