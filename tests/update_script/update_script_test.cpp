// The update script: its exact text, the planning of folders, refused inputs, hostile file names run
// under real Lua, and the updater start with the process end.
#include "dorvel/update_script/update_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "platform/updater/script_host.h"
#include "tests/support/test_support.h"
#include "tests/update_script/recording_host.h"

namespace {

namespace fs = std::filesystem;
using vellix::test::RecordingHost;
using File = GetDesktopVersionReply::File;

// An empty `attributes` or `link` stands for an entry without a mode or a link target.
File manifestFile(std::vector<std::string> path, std::string attributes = "", std::string link = "") {
  File file;
  for (auto& component : path) file.add_path(std::move(component));
  file.set_attributes(std::move(attributes));
  file.set_link(std::move(link));
  return file;
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at each position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Gives each test a fresh root. Neither `target` nor `staging` exists at first, so a test creates
// in the target exactly what the generator should find there.
class UpdateScriptTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  fs::path target() const { return root() / "target"; }
  fs::path staging() const { return root() / "staging"; }

  dorvel::ScriptGeneration generate(const std::vector<std::string>& deletes, const std::vector<File>& copies,
                                    const std::vector<File>& links = {}) const {
    return dorvel::generateSelfUpdateScript(deletes, copies, links, staging(), target());
  }

  QTemporaryDir dir_;
};

TEST_F(UpdateScriptTest, TheScriptTextMatchesTheGoldenFixture) {
  // The setup mixes what exists with what does not: bin, lib and bin/Vellix are there, while the
  // folders under Resources and share are not.
  fs::create_directories(target() / "bin");
  fs::create_directories(target() / "lib");
  vellix::test::writeFile(target() / "bin/Vellix", "old");
  auto generated =
      generate({"lib/old.so", "Resources/obsolete.txt"},
               {manifestFile({"bin", "Vellix"}, "755"), manifestFile({"lib", "libnew.so"}, "644"),
                manifestFile({"Resources", "fonts", "a.ttf"}), manifestFile({"Resources", "fonts", "b.ttf"}),
                manifestFile({"Resources", "c.txt"}), manifestFile({"share", "x", "y", "z.txt"}, "0600")},
               {manifestFile({"Versions", "Current"}, "", "A"), manifestFile({"lib", "libv.so"}, "", "libnew.so")});
  ASSERT_FALSE(generated.error) << *generated.error;
  const std::string golden = vellix::test::readFile(fs::path(VELLIX_UPDATE_SCRIPT_GOLDEN));
  // The root differs from run to run, so the fixture holds placeholders that are filled in before
  // the texts are compared as a whole.
  EXPECT_EQ(generated.script,
            replaced(replaced(golden, "@TARGET@", target().string()), "@STAGING@", staging().string()));
  // Generating also creates the staging folder, although nothing in this test did.
  EXPECT_TRUE(fs::is_directory(staging()));
}

TEST_F(UpdateScriptTest, NothingToDoStillGivesTheFirstLineAndTheTwoBlockEnds) {
  auto generated = generate({}, {});
  ASSERT_FALSE(generated.error);
  EXPECT_EQ(generated.script, "local succeed\n\n\n");
}

// The files are lists of path components; the folders are relative to the target, in the order in
// which the script creates them.
struct FolderCase {
  const char* name;
  std::vector<std::vector<std::string>> files;
  std::vector<std::string> expectedFolders;
};

// Printed as its name, so the listed test names stay the same from run to run.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class FolderPlanningTest : public UpdateScriptTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderPlanningTest, EachMissingFolderIsCreatedOnceUnlessAPlannedFolderCoversIt) {
  fs::create_directories(target() / "present");
  std::vector<File> files;
  for (const auto& path : GetParam().files) files.push_back(manifestFile(path));
  auto generated = generate({}, files);
  ASSERT_FALSE(generated.error) << *generated.error;
  std::vector<std::string> created;
  const std::string prefix = "succeed = create_directory('";
  // Collects the path of each create_directory call from the script text. The prefix ends with the
  // opening quote, and the path runs up to the next "')", which works because the folder names of
  // the cases contain no quotes.
  for (std::size_t at = generated.script.find(prefix); at != std::string::npos;
       at = generated.script.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    created.push_back(generated.script.substr(start, generated.script.find("')", start) - start));
  }
  std::vector<std::string> expected;
  for (const auto& folder : GetParam().expectedFolders) expected.push_back((target() / folder).string());
  // Comparing whole lists also catches a folder that is created twice or in another order.
  EXPECT_EQ(created, expected);
}

// Order decides the plan. For A/B/x and then A/y, the planned A/B already covers A, so nothing is
// added. The other way round A is planned first, and A/B is still needed for the second file. In
// the last case "top" lies directly in the target, which needs no folder of its own.
INSTANTIATE_TEST_SUITE_P(Cases, FolderPlanningTest,
                         ::testing::Values(FolderCase{"TwoFilesInOneNewFolder", {{"A", "x"}, {"A", "y"}}, {"A"}},
                                           FolderCase{"ParentAfterChild", {{"A", "B", "x"}, {"A", "y"}}, {"A/B"}},
                                           FolderCase{"ChildAfterParent", {{"A", "x"}, {"A", "B", "y"}}, {"A", "A/B"}},
                                           // A planned "AB" is no ancestor of "A" although its text contains it.
                                           FolderCase{
                                               "SharedPrefixIsNoAncestor", {{"AB", "x"}, {"A", "y"}}, {"AB", "A"}},
                                           FolderCase{"ExistingFolder", {{"present", "x"}, {"top"}}, {}}),
                         vellix::test::CaseName());

// Which destinations exist is looked up while the script is generated, so the old file has to be
// on disk before generate() is called.
TEST_F(UpdateScriptTest, AnExistingDestinationIsDeletedRightBeforeItsCopyAndANewOneIsNot) {
  fs::create_directories(target());
  vellix::test::writeFile(target() / "old", "x");
  auto generated = generate({}, {manifestFile({"old"}), manifestFile({"new"})});
  ASSERT_FALSE(generated.error);
  const std::string old = (target() / "old").string();
  // Both statements are searched as one text with a single line break between them, so the check
  // fails if anything, even a failure report, comes between the delete and the copy.
  EXPECT_NE(generated.script.find("succeed = delete_file('" + old + "')\nsucceed = copy_file("), std::string::npos);
  EXPECT_EQ(generated.script.find("delete_file('" + (target() / "new").string() + "')"), std::string::npos);
}

struct ModeCase {
  const char* name;
  const char* attributes;
  const char* expected;  // the change_mode argument, or nullptr for no change_mode block
};

// Printed as its name, so the listed test names stay the same from run to run.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class ModeTest : public UpdateScriptTest, public ::testing::WithParamInterface<ModeCase> {};

// Attributes are read as octal and written in decimal: "755" is 7*64 + 5*8 + 5 = 493, and "644" is
// 6*64 + 4*8 + 4 = 420. "0" still gives a change_mode call; just the empty text leaves it out.
TEST_P(ModeTest, TheOctalAttributesAreWrittenAsADecimalInteger) {
  auto generated = generate({}, {manifestFile({"f"}, GetParam().attributes)});
  ASSERT_FALSE(generated.error);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(generated.script.find("change_mode"), std::string::npos);
  } else {
    EXPECT_NE(generated.script.find("change_mode('" + (target() / "f").string() + "', " + GetParam().expected + ")\n"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeTest,
                         ::testing::Values(ModeCase{"ReadWrite", "644", "420"}, ModeCase{"Executable", "755", "493"},
                                           ModeCase{"Zero", "0", "0"}, ModeCase{"AllBits", "7777", "4095"},
                                           ModeCase{"NoAttributes", "", nullptr}),
                         vellix::test::CaseName());

// Each case holds one entry, in one of the three lists, so the failure can come from that entry
// alone.
struct RefusedCase {
  const char* name;
  std::vector<std::string> deletes;
  std::vector<File> copies;
  std::vector<File> links;
};

// Printed as its name, so the listed test names stay the same from run to run.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class RefusedInputTest : public UpdateScriptTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedInputTest, GenerationFailsAndWritesNothingOutsideTheStagingFolder) {
  auto generated = generate(GetParam().deletes, GetParam().copies, GetParam().links);
  ASSERT_TRUE(generated.error);
  // A failure leaves no partial script behind that could be run by mistake.
  EXPECT_TRUE(generated.script.empty());
  EXPECT_FALSE(fs::exists(target()));
}

// The NUL case passes the length 3, since a plain C string would end at "a". "00755" is refused
// for its five digits although its value is fine; four digits, as in "7777", are accepted. The
// link a/l starts from folder a, so "../../x" climbs one level above the target.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInputTest,
    ::testing::Values(RefusedCase{"DotDotComponent", {}, {manifestFile({"..", "x"})}, {}},
                      RefusedCase{"DotComponent", {}, {manifestFile({".", "x"})}, {}},
                      RefusedCase{"SlashInComponent", {}, {manifestFile({"/x"})}, {}},
                      RefusedCase{"EmptyComponent", {}, {manifestFile({"a", "", "b"})}, {}},
                      RefusedCase{"NulInComponent", {}, {manifestFile({std::string("a\0b", 3)})}, {}},
                      RefusedCase{"NoComponents", {}, {manifestFile({})}, {}},
                      RefusedCase{"AbsoluteDelete", {"/etc/passwd"}, {}, {}},
                      RefusedCase{"ClimbingDelete", {"a/../../x"}, {}, {}},
                      RefusedCase{"NotOctal", {}, {manifestFile({"f"}, "9")}, {}},
                      RefusedCase{"TooLongMode", {}, {manifestFile({"f"}, "00755")}, {}},
                      RefusedCase{"SignedMode", {}, {manifestFile({"f"}, "-1")}, {}},
                      RefusedCase{"LinkLeavingTheFolder", {}, {}, {manifestFile({"a", "l"}, "", "../../x")}},
                      RefusedCase{"AbsoluteLinkTarget", {}, {}, {manifestFile({"l"}, "", "/etc")}},
                      RefusedCase{"LinkWithDotDotName", {}, {}, {manifestFile({"a", ".."}, "", "x")}}),
    vellix::test::CaseName());

// The last path component is the link's name and those before it form its folder. The target is
// written as given: "../c" seen from a/b means a/c, which stays inside the install folder.
TEST_F(UpdateScriptTest, ALinkEntryNamesItsFolderTargetAndName) {
  auto generated =
      generate({}, {}, {manifestFile({"Versions", "Current"}, "", "A"), manifestFile({"a", "b", "l"}, "", "../c")});
  ASSERT_FALSE(generated.error);
  EXPECT_NE(
      generated.script.find("succeed = create_symbol('" + (target() / "Versions").string() + "', 'A', 'Current')\n"),
      std::string::npos);
  EXPECT_NE(generated.script.find("succeed = create_symbol('" + (target() / "a/b").string() + "', '../c', 'l')\n"),
            std::string::npos);
}

// Names that would end a quoted Lua literal, open a comment or be read as an escape if they were
// pasted in unchanged. None contains a slash, as each is used as a single path component. Some
// literals are split because a C++ hex escape takes in all the hex digits that follow: "\x01"
// directly before "1" would be read as one escape.
const std::vector<std::string>& hostileNames() {
  static const std::vector<std::string> names{
      "it's",
      "say \"hi\"",
      "back\\slash",
      "line\nfeed",
      "carriage\rreturn",
      "]]",
      "--",
      "[[x]]",
      "\xc3\xbcnic\xc3\xb8"
      "de \xe2\x9c\x93",
      "\x01"
      "1",
      "tab\tand\x7f"
      "del",
      "\\'",
      "'); debug_print('injected') --",
      "\\n",
      "x\\",
      "\x1b[31m",
  };
  return names;
}

// Compares the calls that reach the host when the script runs, not the script text. The expected
// order is all deletes, then the copies each followed by its mode, then the links. An escaping
// error shows as a changed argument, an extra call or a script that fails to run.
TEST_F(UpdateScriptTest, HostileNamesReachEveryHostFunctionByteForByteAndRunNoOtherCode) {
  std::vector<std::string> deletes;
  std::vector<File> copies;
  std::vector<File> links;
  std::vector<std::vector<std::string>> expected;
  for (const auto& name : hostileNames()) deletes.push_back("old/" + name);
  for (const auto& name : hostileNames()) {
    expected.push_back({"delete_file", (target() / "old" / name).string()});
  }
  bool first = true;
  for (const auto& name : hostileNames()) {
    copies.push_back(manifestFile({"dir", name}, "644"));
    // The folder is missing, so it is created once, right before the first copy into it; the later
    // names share it.
    if (first) expected.push_back({"create_directory", (target() / "dir").string()});
    first = false;
    expected.push_back({"copy_file", (staging() / "dir" / name).string(), (target() / "dir" / name).string()});
    expected.push_back({"change_mode", (target() / "dir" / name).string(), "420"});
  }
  for (const auto& name : hostileNames()) {
    // Links lie in their own folder, so the target has to go up one level; it stays inside the
    // install folder and is accepted.
    links.push_back(manifestFile({"links", name}, "", "../dir/" + name));
  }
  for (const auto& name : hostileNames()) {
    expected.push_back({"create_symbol", (target() / "links").string(), "../dir/" + name, name});
  }
  auto generated = generate(deletes, copies, links);
  ASSERT_FALSE(generated.error) << *generated.error;

  RecordingHost host;
  const auto failure = vellix::updater::runScript(generated.script, host);
  EXPECT_FALSE(failure) << *failure;
  EXPECT_EQ(host.calls, expected);
}

TEST_F(UpdateScriptTest, FailedStepsAreReportedWithTheirTextsAndTheScriptGoesOn) {
  fs::create_directories(target());
  const std::string name = "we'ird\nname";
  auto generated = generate({name}, {manifestFile({"n", "f"}, "755")});
  ASSERT_FALSE(generated.error);
  // Makes each host call report failure, so that the reporting branch of each step runs.
  RecordingHost host(false);
  // A step that fails is no failure of the script: runScript still returns no error, and the later
  // steps are called.
  ASSERT_FALSE(vellix::updater::runScript(generated.script, host));
  const std::string deleted = (target() / name).string();
  const std::string folder = (target() / "n").string();
  const std::string file = (target() / "n/f").string();
  // Each failed call is followed by its report, compared character for character, spacing and
  // spelling included. The name with a quote and a line break has to survive in the report as well
  // as in the call.
  const std::vector<std::vector<std::string>> expected{
      {"delete_file", deleted},
      {"debug_print", "delete " + deleted + " error"},
      {"create_directory", folder},
      {"debug_print", "create dir error, path: " + folder + " "},
      {"copy_file", (staging() / "n/f").string(), file},
      {"debug_print", "copy  errpr"},
      {"change_mode", file, "493"},
      {"debug_print", "change mode  errpr"},
  };
  EXPECT_EQ(host.calls, expected);
}

TEST_F(UpdateScriptTest, ControlBytesAreWrittenAsThreeDigitEscapesAndNoRawLineBreakEntersALiteral) {
  // The six bytes are a, 0x01, 2, line feed, carriage return and 0x7f. The length is passed
  // explicitly, and the literal is split so that the 2 does not join the hex escape.
  auto generated = generate({std::string("a\x01"
                                         "2\n\r\x7f",
                                         6)},
                            {});
  ASSERT_FALSE(generated.error);
  // Three digits are needed because Lua reads up to three after a backslash: a shorter \1 followed
  // by the 2 would become \12, a different byte.
  EXPECT_NE(generated.script.find("a\\0012\\n\\r\\127"), std::string::npos);
  // Every line of the script is a whole statement: no literal spans lines.
  EXPECT_EQ(occurrences(generated.script, "\n"), 9u);
}

// Runs the real update step with a recording program in the updater's place. That program runs as
// a separate process and leaves its arguments in a file, so the tests wait for that file and do
// not expect it to be there when the call returns.
class UpdateDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One home serves the whole suite, because the paths are initialized once and later tests go
    // on using them. What a test leaves there is still present for the next one.
    home_ = new vellix::test::TempHome();
    ASSERT_TRUE(dorvel::paths::initialize());
  }
  static void TearDownTestSuite() { delete home_; }

  void SetUp() override {
    record_ = home_->root() / "updater-record";
    // A record left by the previous test would satisfy the wait for four arguments at once.
    fs::remove(record_);
    // Set in this process's environment, from which the started updater inherits it. The variable
    // is an optional because its value is not known before SetUp.
    recordFile_.emplace("VELLIX_RECORD_FILE", record_.string());
    fs::create_directories(dorvel::paths::updaterDirectory());
    // A new file renamed into place: the previous test's updater may still be running from the old one.
    const fs::path part = updater().string() + ".part";
    fs::copy_file(VELLIX_RECORD_START, part, fs::copy_options::overwrite_existing);
    fs::permissions(part, fs::perms(0755));
    // Linux refuses to open a running executable for writing. The rename swaps just the directory
    // entry, so a process started earlier keeps its old file. The mode is set before this, so the
    // updater is executable as soon as it appears under its name.
    fs::rename(part, updater());
  }

  static fs::path updater() { return dorvel::paths::updaterDirectory() / "updater"; }
  static fs::path script() { return dorvel::paths::applicationSupportDirectory() / "update_script.lua"; }

  // Passes a callback that counts, so the test process survives the point where the application
  // would end. The returned text is empty on success and holds the cause otherwise.
  std::string run(dorvel::DesktopUpdate update) {
    auto task = dorvel::updateDesktop(std::move(update), [this] { ++ends_; });
    return vellix::test::await(std::move(task));
  }

  // The record holds the arguments one after another, each ended by a NUL byte, so spaces and line
  // breaks inside a path do not split it. A missing or empty record must give an empty list for
  // the waits to work.
  std::vector<std::string> recordedArguments() const {
    std::vector<std::string> arguments;
    const std::string text = vellix::test::readFile(record_);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\0', start);
      arguments.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }

  static vellix::test::TempHome* home_;
  fs::path record_;
  std::optional<vellix::test::ScopedVariable> recordFile_;
  int ends_ = 0;
};

vellix::test::TempHome* UpdateDesktopTest::home_ = nullptr;

TEST_F(UpdateDesktopTest, TheScriptIsWrittenAndTheUpdaterStartedOnceWithItsFourArgumentsBeforeTheEnd) {
  const fs::path install = home_->root() / "install";
  const fs::path staging = dorvel::paths::temporaryDirectory() / "1.2.3" / "Vellix";
  dorvel::DesktopUpdate update{.needsUpdate = true,
                               .filesToDelete = {"lib/old.so"},
                               .filesToCopy = {manifestFile({"bin", "Vellix"}, "755")},
                               .linkEntries = {},
                               .stagingDirectory = staging,
                               .installDirectory = install};
  // Generated with the same inputs before the run, so the file written by the update can be
  // compared with it byte for byte.
  const auto expected =
      dorvel::generateSelfUpdateScript(update.filesToDelete, update.filesToCopy, {}, staging, install);
  EXPECT_EQ(run(update), "");
  EXPECT_EQ(ends_, 1);
  EXPECT_EQ(vellix::test::readFile(script()), expected.script);
  // The script may be read and written by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(script()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return recordedArguments().size() == 4; }));
  // The updater gets this process's id, the script's path and the path of the running program.
  // /proc/self/exe is a link to that program, and canonical resolves it.
  const std::vector<std::string> arguments{"false", std::to_string(getpid()), script().string(),
                                           fs::canonical("/proc/self/exe").string()};
  EXPECT_EQ(recordedArguments(), arguments);
}

TEST_F(UpdateDesktopTest, ADesktopWithNothingToDoGetsAnEmptyScriptAndTheUpdaterStillStarts) {
  // Old content shows that the file is overwritten even if there is nothing to do; otherwise the
  // updater would run the previous script again.
  vellix::test::writeFile(script(), "stale");
  EXPECT_EQ(run(dorvel::DesktopUpdate{}), "");
  EXPECT_EQ(ends_, 1);
  // Entirely empty, unlike the three line breaks that the generator returns for empty lists.
  EXPECT_EQ(vellix::test::readFile(script()), "");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return recordedArguments().size() == 4; }));
}

TEST_F(UpdateDesktopTest, AMissingUpdaterIsAnAnsweredFailureAndTheProcessGoesOn) {
  fs::remove(updater());
  const std::string failure = run(dorvel::DesktopUpdate{});
  // This is the system's text for ENOENT, so the cause of the failed start reaches the caller. The
  // end callback has not run, and the application can carry on.
  EXPECT_NE(failure.find("No such file or directory"), std::string::npos) << failure;
  EXPECT_EQ(ends_, 0);
}

TEST_F(UpdateDesktopTest, AScriptThatCannotBeMadeStartsNothing) {
  vellix::test::writeFile(script(), "previous");
  dorvel::DesktopUpdate update{.needsUpdate = true,
                               .filesToCopy = {manifestFile({"..", "escape"})},
                               .stagingDirectory = home_->root() / "staging",
                               .installDirectory = home_->root() / "install"};
  EXPECT_NE(run(update), "");
  EXPECT_EQ(ends_, 0);
  // The script from before is untouched: generating has to succeed before the file is replaced.
  EXPECT_EQ(vellix::test::readFile(script()), "previous");
  // The updater would write its record from its own process, so its absence counts only after some
  // time has passed.
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record_));
}

// Far more than the writer can take before the update starts, yet few enough for the sanitizer build
// on a busy machine to write within the update's three-second limit.
constexpr std::size_t kQueuedImages = 10'000;

// The child half of the test below: queues many box writes, then ends itself for the update.
TEST(UpdateExit, WriterProcess) {
  // A normal run of the whole test program skips this test; without the check it would end that
  // run in the middle.
  if (std::getenv("VELLIX_UPDATE_EXIT_CHILD") == nullptr) GTEST_SKIP() << "runs only as the child of the test below";
  ASSERT_TRUE(dorvel::paths::initialize());
  ASSERT_TRUE(vellix::test::await(dorvel::box::initSharedDatabase()).ok);
  for (std::size_t i = 0; i < kQueuedImages; ++i) {
    // The writes are not awaited, so many are still queued when the update starts. The index makes
    // each key different, so the final number of entries equals the number of writes.
    dorvel::box::CachedImageBox::set("https://images.test/" + std::to_string(i), "/cache/" + std::to_string(i));
  }
  // No end callback is passed, so the default one ends the process and the call does not return.
  // Reaching the next line is therefore a failure, which the parent sees as a non-zero exit code.
  const std::string failure = vellix::test::await(dorvel::updateDesktop(dorvel::DesktopUpdate{}));
  ADD_FAILURE() << "the process went on: " << failure;
}

// The parent half: it starts this same program again with a filter for the test above, waits for
// its end and then counts what is in the database.
TEST_F(UpdateDesktopTest, QueuedBoxWritesReachTheDiskBeforeTheProcessEndsForTheUpdate) {
  QProcess child;
  // Starting from the current environment gives the child the variables of this process, so both
  // work with the same home and the same database.
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELLIX_UPDATE_EXIT_CHILD", "1");
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=UpdateExit.WriterProcess"});
  ASSERT_TRUE(child.waitForFinished(60000));
  ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
  // A skipped child would also exit with 0; the count at the end tells the two apart, since
  // nothing would have been written.
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

  // Opened only after the child is gone, and this process wrote no images itself, so the entries
  // counted below were read from disk.
  ASSERT_TRUE(vellix::test::await(dorvel::box::initSharedDatabase()).ok);
  EXPECT_EQ(dorvel::box::BoxEngine::instance().box<dorvel::box::CachedImageBox>("cached-image")->size(), kQueuedImages);
}

}  // namespace
