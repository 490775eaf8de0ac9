// A stage: the items window of a skinned window, built from a stage file through a class
// factory, with its skin images and the lookup of items by name and class.
#pragma once

#include "stage/pn_item.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class CPnStage;

// Makes the items a stage file names. The layer's own classes first; a program's factory
// derives from it and adds its classes (the stage owns the factory and every item).
class CPnClassFactory {
 public:
  explicit CPnClassFactory(CPnStage* stage) : stage_(stage) {}
  virtual ~CPnClassFactory() = default;
  // A new item of that class (compared without case), null when the class is unknown.
  virtual CPnItem* NewItem(const QString& className);
  CPnStage* GetStage() const { return stage_; }

 private:
  CPnStage* stage_;
};

// The skin images of a stage, by base name and state, at 1x and 2x.
class StageSkin {
 public:
  void SetFolder(const QString& folder) { folder_ = folder; cache_.clear(); }
  const QString& Folder() const { return folder_; }
  // The picture for base + state; the normal picture when the state has none; null when none.
  QPixmap Image(const QString& base, const QString& state = {}) const;
  bool Exists(const QString& base) const;
  void SetDevicePixelRatio(qreal ratio) { ratio_ = ratio; cache_.clear(); }

 private:
  QPixmap load(const QString& name) const;
  QString folder_;
  qreal ratio_ = 1.0;
  mutable QHash<QString, QPixmap> cache_;
};

// The window that holds a stage's items. An item laid wholly under a shown item that takes the
// mouse (a cover) is out of reach of the keyboard too: neither it nor anything in it takes focus.
class CItemsWnd : public QWidget {
  Q_OBJECT

 public:
  CItemsWnd(CPnStage* stage, QWidget* parent);
  CPnStage* GetStage() const { return stage_; }
  void SetBaseSize(const QSize& size) { baseSize_ = size; }
  QSize GetBaseSize() const { return baseSize_; }
  QSize sizeHint() const override { return baseSize_; }
  // Items call this when they are shown, hidden, moved, raised or given children; the covered
  // areas are worked out once the event loop comes round.
  void ScheduleCoverCheck();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyCovers();
  CPnStage* stage_;
  QSize baseSize_;
  bool coverCheckPending_ = false;
};

class CPnStage : public CPnCommandObserver {
 public:
  CPnStage();
  virtual ~CPnStage();
  CPnStage(const CPnStage&) = delete;
  CPnStage& operator=(const CPnStage&) = delete;

  // Builds the window's items from the stage file, pictures from imageFolder. False when the
  // file cannot be read or is no stage; the problems met are kept (GetLoadProblems).
  bool Create(QWidget* window, const QString& xmlFile, const QString& imageFolder, bool reserved = false);
  // Items follow the window's size (rect empty: the whole window). A stage file that names its
  // layout's smallest size (minimum="w,h") keeps its items at that size in a smaller window,
  // which then scrolls: no list shrinks below a row and no control leaves the window.
  void SetAutoResize(bool on, const QRect& rect = {});
  // The items window; null when building failed.
  CItemsWnd* GetItemsWnd(int index = 0) const { return index == 0 ? itemsWnd_ : nullptr; }
  // The folder of the stage file (for paths the stage file gives relative to it).
  QString GetDataPath() const { return dataPath_; }
  StageSkin& GetSkin() { return skin_; }

  // The first item of the stage with that name whose ExistClassName accepts className.
  CItem* SearchItem(const QString& name, const QString& className, int reserved = 0) const;
  template <class T>
  T* Search(const QString& name, const QString& className) const {
    return dynamic_cast<T*>(SearchItem(name, className));
  }

  // Image and string references of the stage file that could not be resolved, and items whose
  // class no factory knows.
  const QStringList& GetLoadProblems() const { return problems_; }

  // The stage is the last observer of every command; it acts on none.
  void OnCommand(const CPnCommand& command) override {}

  // Stage hooks.
  virtual void OnXMLLoadBegin() {}
  virtual void OnXMLLoadEnd() {}
  virtual void OnCreateEnd() {}
  virtual void OnDestroy() {}

 protected:
  // The factory of this stage (owned by the stage).
  virtual std::unique_ptr<CPnClassFactory> CreateClassFactory();

 private:
  friend class StageLoader;
  QPointer<CItemsWnd> itemsWnd_;  // the window may delete it first
  std::unique_ptr<CPnClassFactory> factory_;
  StageSkin skin_;
  QString dataPath_;
  QStringList problems_;
  bool autoResize_ = false;
  QSize minimum_;  // the layout's smallest size; empty when the stage file names none
};
