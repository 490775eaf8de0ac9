// The main program started without a display it can use: one plain sentence and exit code 2,
// never Qt's abort.
#include "platform/display.h"
#include "platform/global_names.h"
#include "platform/named_object.h"
#include "platform/resources.h"
#include "platform/shared_names.h"
#include "test_support.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace lp::test {
namespace {

TEST(StartTest, WithoutAUsableDisplayEndsPlainlyWithCode2) {
  ScopedRoot root;
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  auto bundle = ResourceBundle::load("LumaportRes", bin);
  ASSERT_NE(bundle, nullptr);
  // A display number no server listens on.
  int number = 213;
  while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) ++number;
  const QString unreachable = QStringLiteral(":%1").arg(number);

  struct Case {
    const char* name;
    QString display;
    QString expected;
  } cases[] = {
      {"no display named", QString(), bundle->string(61001)},
      {"a display without a server", unreachable, bundle->string(61002).arg(unreachable)},
  };
  for (const auto& c : cases) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QString::fromLatin1(name));
    if (!c.display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), c.display);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QString::fromUtf8(bin) + QStringLiteral("/Lumaport3"), {});
    ASSERT_TRUE(program.waitForFinished(30000)) << c.name;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.name;
    EXPECT_EQ(program.exitCode(), kExitNoDisplay) << c.name;
    EXPECT_EQ(QString::fromLocal8Bit(program.readAllStandardError()).trimmed(), c.expected) << c.name;
  }
}

// A program whose resource bundle is not where it looks ends with code 1 and one line on stderr
// naming the file it looked for.
TEST(StartTest, WithoutItsResourcesAProgramSaysWhichFileIsMissing) {
  ScopedRoot root;
  TempFolder empty;
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::pair<const char*, const char*> programs[] = {
      {"Lumaport3", "LumaportRes.rcc"}, {"FeedTray", "FeedTrayRes.rcc"}, {"LpMceTray", "LpMceTrayRes.rcc"}};
  for (const auto& [name, bundle] : programs) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LP_PROGRAM_DATA"), QString::fromStdString(empty.path().string()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QString::fromUtf8(bin) + QLatin1Char('/') + QString::fromLatin1(name), {});
    ASSERT_TRUE(program.waitForFinished(30000)) << name;
    EXPECT_EQ(program.exitCode(), 1) << name;
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromStdString((empty.path() / bundle).string()))) << said.toStdString();
  }
}

// A tray program that cannot have its machine-wide name says why and ends with a non-zero code:
// nothing runs. Refused: something else stands where the lock folder belongs (an account outside
// the suite's group meets the same refusal); or held: a program that is not the suite's owns it.
TEST(StartTest, ATrayProgramRefusedItsNameSaysWhyAndFails) {
  const char* bin = std::getenv("LP_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::pair<const char*, const char*> programs[] = {{"FeedTray", kFeedTrayRunningName},
                                                          {"LpMceTray", kMceMonitorRunningName}};
  for (const bool held : {false, true}) {
    ScopedRoot root;
    for (const auto& [name, instance] : programs) {
      SCOPED_TRACE(std::string(name) + (held ? ", held by another program" : ", refused"));
      std::optional<HoldingChild> holder;
      if (held) {
        holder.emplace([instance = instance] {
          static std::unique_ptr<NamedMutex> owned = NamedMutex::create(instance, true);
          return owned != nullptr;
        });
        ASSERT_TRUE(holder->holding());
      } else {
        writeTextFile(shared::placeFolder(shared::Place::Locks), "not the lock folder");
      }
      QProcess program;
      program.start(QString::fromUtf8(bin) + QLatin1Char('/') + QString::fromLatin1(name), {});
      ASSERT_TRUE(program.waitForFinished(30000));
      EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
      EXPECT_NE(program.exitCode(), 0);
      const std::string said = program.readAllStandardError().toStdString();
      EXPECT_NE(said.find(std::string(name) + (held ? " already runs, in process " + std::to_string(holder->pid())
                                                    : std::string(": "))),
                std::string::npos)
          << said;
      EXPECT_NE(said.find(held ? "which is not one of the suite's programs; this start ends" : "; it ends"),
                std::string::npos)
          << said;
      if (!held) std::filesystem::remove(shared::placeFolder(shared::Place::Locks));
    }
  }
}

}  // namespace
}  // namespace lp::test
