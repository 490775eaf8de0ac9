/*
 * Checks the settings dialog model against fake pages: the tree it builds from the page table with
 * and without the TV page, the order in which applyAll reaches each page, and which page is
 * current for a given start index. Every fake page appends its index to one shared vector when
 * applied, so that vector records the order across all pages.
 */
#include "settings_pages/settings_dialog_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages_fixture.h"

namespace {

using namespace lp::settings_pages;

// Fake page that notes load and records apply; a refusing page still records its index before
// returning false.
struct RecordingPage : PagePresenter {
  RecordingPage(int index, std::vector<int>* applied, bool refuses)
      : PagePresenter({}), index(index), applied(applied), refuses(refuses) {}
  void load() override { loaded = true; }
  bool apply() override {
    applied->push_back(index);
    return !refuses;
  }
  int index;
  std::vector<int>* applied;
  bool refuses;
  bool loaded = false;
};

// Builds a model with one RecordingPage per table index, leaving the kTvPage slot null when withTv
// is false; page 1 and kPhotoPage refuse.
SettingsDialogModel model(int start, bool withTv, std::vector<int>* applied) {
  std::array<std::unique_ptr<PagePresenter>, kPageCount> pages;
  for (int i = 0; i < kPageCount; ++i)
    if (i != kTvPage || withTv) pages[size_t(i)] = std::make_unique<RecordingPage>(i, applied, i == kPhotoPage || i == 1);
  return SettingsDialogModel(start, std::move(pages));
}

// Writes each tree item as its numeric title, "<", its parent index (-1 for a root) and "+" when
// expanded.
std::string treeText(const SettingsDialogModel& dialog) {
  std::string text;
  for (const TreeItem& item : dialog.tree())
    text += std::to_string(kPages[size_t(item.page)].title) + "<" + std::to_string(item.parent) +
            (item.expanded ? "+ " : " ");
  return text;
}

TEST(SettingsDialogModel, TreeWithAndWithoutTheTvPage) {
  std::vector<int> applied;
  EXPECT_EQ(treeText(model(0, true, &applied)),
            "136<-1+ 309<0+ 310<1 311<0+ 312<3 313<0 314<0 308<-1 ");
  // Without the TV page its item, 313 under item 0, is gone while every other item keeps its
  // parent index.
  EXPECT_EQ(treeText(model(0, false, &applied)),
            "136<-1+ 309<0+ 310<1 311<0+ 312<3 314<0 308<-1 ");
}

TEST(SettingsDialogModel, OkAppliesInTableOrderPastARefusalAndSkipsAMissingTvPage) {
  std::vector<int> applied;
  auto dialog = model(7, false, &applied);
  dialog.load();
  EXPECT_EQ(dialog.currentPage(), 7);
  dialog.applyAll();
  // Refusals at 1 and kPhotoPage do not stop later pages, and the null TV slot, index 5, is
  // skipped.
  EXPECT_EQ(applied, (std::vector<int>{0, 1, 2, 3, 4, 6, 7}));
  applied.clear();
  auto withTv = model(3, true, &applied);
  withTv.applyAll();
  EXPECT_EQ(applied, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SettingsDialogModel, AnIndexOutsideTheTableShowsNoPage) {
  std::vector<int> applied;
  // Start index 8 is past the last table index 7, so no page is current.
  auto dialog = model(8, false, &applied);
  EXPECT_EQ(dialog.currentPage(), -1);
  dialog.select(kTvPage);  // absent
  EXPECT_EQ(dialog.currentPage(), -1);
  dialog.select(kFeedPage);
  EXPECT_EQ(dialog.currentPage(), kFeedPage);
  // The current page's table row also supplies the help topic and context.
  EXPECT_STREQ(kPages[size_t(dialog.currentPage())].helpTopic, "IDH_SET_RSS");
  EXPECT_EQ(kPages[size_t(dialog.currentPage())].helpContext, 1450);
}

}  // namespace
