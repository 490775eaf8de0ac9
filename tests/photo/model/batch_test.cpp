/*
 * Checks the pure rules that steer a still batch: whether a device capability is used, asked about
 * or skipped; the conversion parameters built for a photo's orientation; which of three effects
 * each result code has; and the extension taken from a picker's type text. Each test runs a table
 * of cases through one function with no files or threads.
 */
#include "photo/batch.h"

#include <gtest/gtest.h>

namespace {

using lp::photo::CapabilityChoice;

// The first argument is the target and the second is the setting. The setting off always gives
// kDontUse. It gives kUse only when both are true, and kAsk when only the setting is on.
TEST(BatchTest, CapabilityChoiceByTargetAndSetting) {
  EXPECT_EQ(lp::photo::capabilityChoice(true, true), CapabilityChoice::kUse);
  EXPECT_EQ(lp::photo::capabilityChoice(false, true), CapabilityChoice::kAsk);
  EXPECT_EQ(lp::photo::capabilityChoice(true, false), CapabilityChoice::kDontUse);
  EXPECT_EQ(lp::photo::capabilityChoice(false, false), CapabilityChoice::kDontUse);
}

// Orientations 6 and 8 swap the recommended width and height, so 320 x 240 becomes 240 x 320.
// Orientations 0 and 3 keep it. With no recommended size the result is 320 x 480 and
// bUseCapability is 0.
TEST(BatchTest, RecommendedSizeIsExchangedForSidewaysTurnsOnly) {
  struct Case {
    int orientation;
    std::optional<QSize> recommended;
    QSize expected;
    int useCapability;
  };
  const Case cases[] = {
      {0, QSize(320, 240), {320, 240}, 1}, {6, QSize(320, 240), {240, 320}, 1},
      {8, QSize(320, 240), {240, 320}, 1}, {3, QSize(320, 240), {320, 240}, 1},
      {6, std::nullopt, {320, 480}, 0},
  };
  for (const Case& c : cases) {
    // The first argument is left empty, and "E:" is the target drive.
    const tagEXIFCONV_PARAMERTER p = lp::photo::stillParameters({}, c.orientation, c.recommended, "E:");
    EXPECT_EQ(QSize(p.nWidth, p.nHeight), c.expected) << c.orientation;
    EXPECT_EQ(p.bUseCapability, c.useCapability);
    EXPECT_EQ(p.dwSize, sizeof(tagEXIFCONV_PARAMERTER));
    EXPECT_EQ(p.nOrientation, c.orientation);
    EXPECT_EQ(p.nImgQuality, 2);
  }
}

// Each result code maps to three independent flags. Codes 0 and 2 only list the output, code 10
// sets none, and the others show an error, some of them also ending the batch.
TEST(BatchTest, ResultEffects) {
  struct Case {
    int result;
    bool list, error, end;
  };
  const Case cases[] = {{0, true, false, false},  {2, true, false, false},  {3, false, true, false},
                        {4, false, true, true},   {5, false, true, false},  {6, false, true, false},
                        {7, false, true, true},   {8, false, true, false},  {9, false, true, true},
                        {10, false, false, false}, {11, false, true, true}};
  for (const Case& c : cases) {
    const auto effect = lp::photo::resultEffect(c.result);
    EXPECT_EQ(effect.listOutput, c.list) << c.result;
    EXPECT_EQ(effect.showError, c.error) << c.result;
    EXPECT_EQ(effect.endBatch, c.end) << c.result;
  }
}

// The extension is the text after the first '/' up to the last ':'. For example, "image/x-png:a:b"
// gives "x-png:a", and "image/gif", having no colon, gives "gif". Text without a '/' gives no
// extension.
TEST(BatchTest, PickerExtensionFromTypeText) {
  struct Case {
    const char* type;
    std::optional<std::string> expected;
  };
  const Case cases[] = {{"image/jpeg:1", "jpeg"}, {"image/x-png:a:b", "x-png:a"}, {"image/gif", "gif"},
                        {"jpeg", std::nullopt},   {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(lp::photo::pickerExtension(c.type), c.expected) << c.type;
}

}  // namespace
