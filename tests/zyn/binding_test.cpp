#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <set>

#include "engine/channels/binary_messenger.h"
#include "engine/plugins/plugin_registrar.h"
#include "engine/textures/texture_registry.h"
#include "tests/support/test_support.h"
#include "zyn_vellix/plugin/zyn_plugin.h"
#include "zyn_vellix/src/zyn_binding.h"

// This program links with --wrap=free (tests/zyn/CMakeLists.txt): every free() called from its own
// code, the binding's included, comes here first, so a case counts the frees of one block.
namespace {
// The block watched, by this thread only: another thread's free of the same address is not counted.
thread_local void* watchedBlock = nullptr;
thread_local int watchedFrees = 0;
}  // namespace

extern "C" void __real_free(void* block);
extern "C" void __wrap_free(void* block) {
  if (block != nullptr && block == watchedBlock) ++watchedFrees;
  __real_free(block);
}

namespace zyn {
namespace {

TEST(BindingTest, ThePluginLibraryBringsLibzynIntoTheProcess) {
  void* loaded = ::dlopen("libzyn.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(loaded, nullptr);
  if (loaded != nullptr) ::dlclose(loaded);
  EXPECT_EQ(openLibrary(), std::nullopt);
}

TEST(BindingTest, ContextTextsRoundTripAsUtf8) {
  contextSet("test.key", "grüße 世界");
  EXPECT_EQ(contextGet("test.key"), "grüße 世界");
  contextSet("test.key", "");
  EXPECT_EQ(contextGet("test.key"), "");
}

TEST(BindingTest, AnUnknownKeyAnswersTheEmptyText) { EXPECT_EQ(contextGet("test.nobody.set.this"), ""); }

TEST(BindingTest, IdsStayInTheConfiguredRange) {
  contextSet("zyn.pipes.id.range.begin", "10");
  contextSet("zyn.pipes.id.range.end", "13");
  contextSet("zyn.pipes.beta.amount", "0");
  initialize();
  std::multiset<int32_t> ids;
  for (int i = 0; i < 6; ++i) ids.insert(nextId());
  EXPECT_EQ(ids, (std::multiset<int32_t>{10, 10, 11, 11, 12, 12}));
}

TEST(BindingTest, FileDialogAnswerComesFromTheTestSetting) {
  {
    vellix::test::ScopedVariable chosen("VELLIX_TEST_OPEN_FILE_ANSWER", "/home/me/shot é.png");
    EXPECT_EQ(desktopModalOpenFile(), "/home/me/shot é.png");
  }
  vellix::test::ScopedVariable cancelled("VELLIX_TEST_OPEN_FILE_ANSWER", "");  // the user cancelled
  EXPECT_EQ(desktopModalOpenFile(), "");
}

enum class Entry { selected, typed };

// Answers the real dialog once it is shown: chooses `file` (selected in the dialog, or typed into
// its name box as a person does), or cancels when it is empty. The dialog reads its folder after it
// shows and may empty the name box then, so the answer is given again until the dialog takes it.
void answerDialogWhenShown(const QString& file, Entry entry = Entry::selected) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, file, entry] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    EXPECT_EQ(dialog->windowTitle(), "Select files");
    EXPECT_TRUE(dialog->nameFilters().join(";").contains("*.jpg *.png"))
        << dialog->nameFilters().join(";").toStdString();
    if (file.isEmpty()) {
      dialog->reject();
    } else if (entry == Entry::selected) {
      dialog->selectFile(file);
      static_cast<QDialog*>(dialog)->accept();
    } else {
      auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (nameBox == nullptr) {
        ADD_FAILURE() << "the dialog has no name box";
        dialog->reject();
      } else {
        nameBox->clear();
        QTest::keyClicks(nameBox, file);
        static_cast<QDialog*>(dialog)->accept();
      }
    }
    if (dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
  });
  poll->start(10);
}

TEST(BindingTest, TheFileDialogIsARealModalDialog) {
  vellix::test::ScopedVariable noAnswer("VELLIX_TEST_OPEN_FILE_ANSWER", std::nullopt);
  QTemporaryDir folder;
  const QString picture = folder.filePath("shot.png");
  vellix::test::writeFile(picture.toStdString(), "png");
  answerDialogWhenShown(picture);
  EXPECT_EQ(desktopModalOpenFile(), picture.toStdString());
  answerDialogWhenShown(QString());
  EXPECT_EQ(desktopModalOpenFile(), "");
}

// The name box takes several quoted names; the answer is one file or none, never the first of several.
TEST(BindingTest, TheFileDialogAnswersOneTypedFileAndNothingForSeveral) {
  vellix::test::ScopedVariable noAnswer("VELLIX_TEST_OPEN_FILE_ANSWER", std::nullopt);
  QTemporaryDir folder;
  const QString first = folder.filePath("first.png");
  const QString second = folder.filePath("second.jpg");
  vellix::test::writeFile(first.toStdString(), "png");
  vellix::test::writeFile(second.toStdString(), "jpg");
  struct TypedCase {
    const char* name;
    QString typed;
    std::string answer;
  };
  const TypedCase cases[] = {
      {"two quoted names", "\"" + first + "\" \"" + second + "\"", ""},
      {"one name", second, second.toStdString()},
  };
  for (const TypedCase& row : cases) {
    answerDialogWhenShown(row.typed, Entry::typed);
    EXPECT_EQ(desktopModalOpenFile(), row.answer) << row.name;
  }
}

TEST(BindingTest, ReleasePoolFreesABlockWithoutDependents) {
  void* block = std::malloc(16);
  ASSERT_NE(block, nullptr);
  watchedBlock = block;
  watchedFrees = 0;
  ZynReleasePool::release(block);
  watchedBlock = nullptr;
  EXPECT_EQ(watchedFrees, 1) << "frees of the released block";
}

TEST(BindingTest, ZynPluginRegistersNoChannel) {
  engine::MessengerLink link;
  engine::TextureRegistry textures;
  engine::PluginRegistry registry(link.plugins(), textures, nullptr);
  registry.registerPlugin<ZynPlugin>("ZynPlugin");
  EXPECT_TRUE(registry.hasPlugin("ZynPlugin"));
  std::optional<engine::Bytes> reply;
  link.application().send("zyn", engine::Bytes{1, 2, 3}, [&](const engine::Bytes& bytes) { reply = bytes; });
  ASSERT_TRUE(vellix::test::waitUntil([&] { return reply.has_value(); }));
  EXPECT_TRUE(reply->empty()) << "nobody handles a channel of the plugin";
}

}  // namespace
}  // namespace zyn
