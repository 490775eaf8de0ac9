// The file information sheet's pages on Widgets: read-only fields placed as their templates
// place them, mirroring the presenters of lp_info_sheet; and the sheet the video page and the
// converted-video picker open.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>

#include "brindle/dialog.h"

namespace fileprops {
class CFileInfo;
}
namespace lp::settings_pages {
class PagePresenter;
}

namespace lp::settings_dialog {

// A sheet page: labels and read-only fields at fixed places, filled from its presenter.
class SheetPage : public BrindlePropertyPage {
  Q_OBJECT

 public:
  QWidget* item(int id) const;

 protected:
  SheetPage(int templateId, int title, QWidget* parent);
  ~SheetPage() override;
  struct Field {
    int id;
    int unit = 0;    // string id of a unit after the field; 0: none
    int unitId = 0;  // control id of that unit's label (0: none)
  };
  struct Row {
    int label;         // string id
    int labelId;       // control id of the label (0: none)
    std::vector<Field> fields;
    int y;
  };
  // Places the rows, then shows the presenter's state.
  void build(std::unique_ptr<settings_pages::PagePresenter> presenter, const std::vector<Row>& rows);
  settings_pages::PagePresenter* presenter() const { return presenter_.get(); }

 private:
  void refresh();

  std::unique_ptr<settings_pages::PagePresenter> presenter_;
  std::map<int, QWidget*> items_;
};

}  // namespace lp::settings_dialog

// The general page (template 135): name, folder, size, type, dates.
class FisBasicInfoPage : public lp::settings_dialog::SheetPage {
  Q_OBJECT

 public:
  explicit FisBasicInfoPage(QWidget* parent = nullptr);
  // photo: 1 from the photo page, 0 otherwise.
  void SetFile(const QString& path, int photo);
  void SetFileInfo(fileprops::CFileInfo* info) { info_ = info; }
  bool OnInitDialog() override;

 private:
  std::string path_;
  int photo_ = 0;
  fileprops::CFileInfo* info_ = nullptr;
};

// The video page (template 137): length, picture, rates, codecs and the time left.
class FisMoveDetailPage : public lp::settings_dialog::SheetPage {
  Q_OBJECT

 public:
  // Rows below the time left move up this far when it is hidden; its frame shrinks by more.
  static constexpr int kRestRowHeight = 45, kRestFrameShrink = 50;

  explicit FisMoveDetailPage(QWidget* parent = nullptr);
  void SetFile(const QString& path, int restMs);
  void SetFileInfo(fileprops::CFileInfo* info) { info_ = info; }
  bool OnInitDialog() override;

 private:
  std::string path_;
  int restMs_ = 0;
  fileprops::CFileInfo* info_ = nullptr;
};

// The photo page (template 136): picture size, camera maker and model.
class FisStillDetailPage : public lp::settings_dialog::SheetPage {
  Q_OBJECT

 public:
  explicit FisStillDetailPage(QWidget* parent = nullptr);
  void SetFile(const QString& path);
  void SetFileInfo(fileprops::CFileInfo* info) { info_ = info; }
  bool OnInitDialog() override;

 private:
  std::string path_;
  fileprops::CFileInfo* info_ = nullptr;
};

namespace lp::settings_dialog {
// Shows the general and video pages of a video modally.
void ShowVideoInfoSheet(const QString& caption, const QString& path, int restMs,
                        fileprops::CFileInfo* info, QWidget* parent);
// Shows the general and photo pages of a photo modally.
void ShowStillInfoSheet(const QString& caption, const QString& path, fileprops::CFileInfo* info,
                        QWidget* parent);
}
