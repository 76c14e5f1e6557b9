// The updater: its Lua sandbox, the file host kept inside the install folder, and the program run
// end to end on a temporary install (wait for the application, run the script, start it again).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <functional>
#include <map>
#include <optional>

#include "dorvel/update_script/update_script.h"
#include "platform/process/process_spawn.h"
#include "platform/updater/script_host.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vellix::updater::FileSystemHost;
using vellix::updater::runScript;
using File = GetDesktopVersionReply::File;

// Takes the place of the file system in the script tests: each call a script makes becomes one
// line of text in `calls`, in call order, and nothing on disk is touched. Comparing the whole
// vector checks functions, arguments and order at once.
class RecordingHost : public vellix::updater::ScriptHost {
 public:
  bool deleteFile(const std::string& path) override { return record("delete_file " + path); }
  bool createDirectory(const std::string& path) override { return record("create_directory " + path); }
  bool copyFile(const std::string& source, const std::string& destination) override {
    return record("copy_file " + source + " " + destination);
  }
  // The mode is recorded in decimal, so a script's 493 (octal 0755) appears as "493".
  bool changeMode(const std::string& path, std::int64_t mode) override {
    return record("change_mode " + path + " " + std::to_string(mode));
  }
  bool createSymbol(const std::string& folder, const std::string& target, const std::string& name) override {
    return record("create_symbol " + folder + " " + target + " " + name);
  }
  void debugPrint(const std::string& text) override { record("debug_print " + text); }
  void markNeedsElevate() override { record("mark_needs_elevate"); }

  // Empty means that no host function was reached.
  std::vector<std::string> calls;

 private:
  // Answers true whatever the call, so a script sees every file operation succeed; a `false` seen
  // by a script therefore came from before the host.
  bool record(std::string call) {
    calls.push_back(std::move(call));
    return true;
  }
};

struct SandboxCase {
  const char* name;
  const char* script;
};

// Printed as its name, so the listed test names stay the same from run to run.
void PrintTo(const SandboxCase& c, std::ostream* out) { *out << c.name; }

class SandboxTest : public ::testing::TestWithParam<SandboxCase> {};

// Both checks are needed: the script has to fail, and it has to fail before any host function was
// called. `runScript` answers with the failure text, or with nothing when the script ended
// normally.
TEST_P(SandboxTest, NothingBeyondTheScriptsFunctionsIsReachable) {
  RecordingHost host;
  const auto failure = runScript(GetParam().script, host);
  EXPECT_TRUE(failure);
  EXPECT_TRUE(host.calls.empty());
}

// Besides the library names, the cases cover ways around them: `('x'):rep(2)` reaches the string
// functions through the metatable of strings without naming `string`, and the last one is a script
// that does not parse at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, SandboxTest,
    ::testing::Values(SandboxCase{"Os", "os.exit(1)"}, SandboxCase{"Io", "io.open('/tmp/x', 'w')"},
                      SandboxCase{"Load", "load('return 1')()"}, SandboxCase{"Require", "require('os')"},
                      SandboxCase{"Dofile", "dofile('/etc/passwd')"}, SandboxCase{"Print", "print('x')"},
                      SandboxCase{"Globals", "_G.tostring(1)"}, SandboxCase{"StringLibrary", "string.rep('x', 2)"},
                      SandboxCase{"StringMethods", "local s = ('x'):rep(2)"},
                      SandboxCase{"Metatables", "setmetatable({}, {})"}, SandboxCase{"Pcall", "pcall(error)"},
                      SandboxCase{"Collectgarbage", "collectgarbage()"},
                      SandboxCase{"Bytecode", "\x1bLua\x54\x00\x19\x93\r\n\x1a\n"},
                      SandboxCase{"Syntax", "delete_file('x'"}),
    vellix::test::CaseName());

// Calls each function once with arguments it accepts. Lua has no octal literals, so the mode 0755
// is written as 493. `lua_exit` ends the script early without counting as a failure, which is why
// the last `debug_print` must leave no entry.
TEST(UpdaterScriptTest, TostringAndEveryHostFunctionAreThere) {
  RecordingHost host;
  const auto failure = runScript(
      "local succeed\n"
      "succeed = delete_file('/a')\n"
      "debug_print(tostring(succeed))\n"
      "succeed = create_directory('/d')\n"
      "succeed = copy_file('/s', '/d/f')\n"
      "succeed = change_mode('/d/f', 493)\n"
      "succeed = create_symbol('/d', 'f', 'l')\n"
      "mark_needs_elevate()\n"
      "lua_exit()\n"
      "debug_print('after the end')\n",
      host);
  // The streamed `*failure` is evaluated only when the expectation fails, which is just when there
  // is a text to read.
  EXPECT_FALSE(failure) << *failure;
  const std::vector<std::string> expected{"delete_file /a",    "debug_print true",     "create_directory /d",
                                          "copy_file /s /d/f", "change_mode /d/f 493", "create_symbol /d f l",
                                          "mark_needs_elevate"};
  EXPECT_EQ(host.calls, expected);
}

// A number as a path, a fraction as a mode and a missing second argument each answer false to the
// script instead of raising an error, so the script runs to its end. Lua's usual conversion of
// numbers to text is not applied: `delete_file(1)` does not become a deletion of "1".
TEST(UpdaterScriptTest, ArgumentsOfTheWrongKindAnswerFalseWithoutReachingTheHost) {
  RecordingHost host;
  EXPECT_FALSE(
      runScript("debug_print(tostring(delete_file(1)))\n"
                "debug_print(tostring(change_mode('/x', 1.5)))\n"
                "debug_print(tostring(copy_file('/x')))\n",
                host));
  const std::vector<std::string> expected{"debug_print false", "debug_print false", "debug_print false"};
  EXPECT_EQ(host.calls, expected);
}

// A script that would never end by itself. The same cases run twice: here against `runScript` with
// small limits, and further down through the updater program with the limits it sets itself.
struct RunawayCase {
  const char* name;
  const char* script;
  const char* failure;  // part of the failure text
};

// Two cases for each limit. Tail calls reuse their stack frame, so endless recursion of that kind
// is stopped by the instruction count and not by a stack overflow. The text starts at 8 bytes and
// doubles, reaching 4 MiB after 19 rounds, so memory runs out long before instructions do; the
// table gets there through many small allocations instead of a few large ones.
const RunawayCase kRunawayCases[] = {
    {"EndlessLoop", "while true do end", "instructions"},
    {"EndlessTailCalls", "local function again() return again() end\nagain()", "instructions"},
    {"DoublingText", "local s = 'xxxxxxxx'\nwhile true do s = s .. s end", "bytes of memory"},
    {"GrowingTable", "local t = {}\nlocal i = 0\nwhile true do i = i + 1; t[i] = {i, i, i, i} end", "bytes of memory"},
};

void PrintTo(const RunawayCase& runaway, std::ostream* out) { *out << runaway.name; }

class RunawayScriptTest : public ::testing::TestWithParam<RunawayCase> {};

TEST_P(RunawayScriptTest, StopsAtItsLimitWithAnError) {
  RecordingHost host;
  // Limits small enough to be reached quickly: two million instructions and 4 << 20 = 4,194,304
  // bytes. Both apply to each case, and the failure text tells which one was hit.
  const auto failure = runScript(GetParam().script, host, {.instructions = 2'000'000, .memoryBytes = 4 << 20});
  // Has to stop the test here, since the next line reads the failure text.
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find(GetParam().failure), std::string::npos) << *failure;
  EXPECT_TRUE(host.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RunawayScriptTest, ::testing::ValuesIn(kRunawayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards the other side of the limits: defaults that are too tight would break a large but honest
// update. All 20,000 lines assign to one local, because a Lua function may declare no more than
// 200 of them.
TEST(UpdaterScriptTest, TheDefaultLimitsLeaveRoomForALongGeneratedScript) {
  std::string script = "local succeed\n";
  for (int i = 0; i < 20'000; ++i) {
    script += "succeed = delete_file('/install/lib/file-" + std::to_string(i) + ".so')\n";
  }
  RecordingHost host;
  const auto failure = runScript(script, host);
  EXPECT_FALSE(failure) << *failure;
  EXPECT_EQ(host.calls.size(), 20'000u);
}

// Every file under `root` (links as "-> target") with its content and mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by relative path, so the order in which the folder is read does not matter and two
  // snapshots can be compared with ==.
  std::map<std::string, std::string> entries;
  // A missing root gives an empty map; the iterator below would throw for it.
  if (!fs::exists(root)) return entries;
  // By default the iterator does not descend into linked folders, so `escape` in the install
  // folder is listed as a link and the files behind it are not.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    // Looks at the entry itself. Following links here would record a link as the file it points to
    // and hide that one had replaced the other.
    const auto status = fs::symlink_status(it->path());
    // Written in decimal: 0755 becomes "493" and 0644 becomes "420", the form the expected maps
    // below use.
    const std::string mode = std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) {
      entries[relative.string()] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      entries[relative.string()] = mode + " " + vellix::test::readFile(it->path());
    } else {
      entries[relative.string()] = mode + " folder";
    }
  }
  return entries;
}

// An install folder next to a folder that must stay untouched, both in a temporary folder that
// goes away with the fixture. `staged` lies outside the install folder too: a copy may read from
// there, but may only write inside.
class FileSystemHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install() / "lib");
    fs::create_directories(outside());
    vellix::test::writeFile(outside() / "keep", "outside");
    // A path such as <install>/escape/keep looks inside by its text and yet leads outside, so
    // checking the text of a path alone is not enough.
    fs::create_symlink(outside(), install() / "escape");
    vellix::test::writeFile(staged(), "new bytes");
  }
  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  fs::path install() const { return root() / "Vellix"; }
  fs::path outside() const { return root() / "outside"; }
  fs::path staged() const { return root() / "staged"; }

  // The log callback holds `this`, so the host must not outlive the fixture.
  FileSystemHost host() {
    return FileSystemHost(install(), [this](const std::string& line) { logged_.push_back(line); });
  }

  QTemporaryDir dir_;
  std::vector<std::string> logged_;
};

// Tries each operation on paths that leave the install folder in different ways, then checks that
// the outside folder is as it was.
TEST_F(FileSystemHostTest, PathsOutsideTheInstallFolderAreRefusedAndNothingThereChanges) {
  const auto before = snapshot(outside());
  auto files = host();
  const std::string in = install().string();
  const std::string out = outside().string();
  // In order: a plain outside path, a climb with "..", a relative path, a path through the planted
  // link, a climb hidden behind "." and the install folder itself. For the fifth, lib/./.. is the
  // install folder, the next ".." is its parent, and outside/keep follows from there.
  for (const std::string& path : {out + "/keep", in + "/../outside/keep", std::string("keep"), in + "/escape/keep",
                                  in + "/lib/./../../outside/keep", in}) {
    EXPECT_FALSE(files.deleteFile(path)) << path;
    // For the last path this asks for <root>/Vellix-dir, a sibling whose name begins with the
    // install path; a bare prefix comparison would let it through.
    EXPECT_FALSE(files.createDirectory(path + "-dir")) << path;
    EXPECT_FALSE(files.copyFile(staged().string(), path)) << path;
    EXPECT_FALSE(files.changeMode(path, 0777)) << path;
  }
  EXPECT_FALSE(files.createSymbol(out, "x", "link"));
  EXPECT_FALSE(files.createSymbol(in + "/escape", "x", "link"));
  // A relative link target counts from the folder that holds the link: lib/../../outside/keep is
  // <root>/outside/keep.
  EXPECT_FALSE(files.createSymbol(in + "/lib", "../../outside/keep", "link"));
  EXPECT_FALSE(files.createSymbol(in + "/lib", "/etc/passwd", "link"));
  // The link would still land inside the install folder, but a name that climbs out of the given
  // folder is refused all the same.
  EXPECT_FALSE(files.createSymbol(in + "/lib", "x", "../link"));
  EXPECT_EQ(snapshot(outside()), before);
  EXPECT_FALSE(fs::exists(install() / "lib/link"));
  EXPECT_FALSE(logged_.empty());
}

// The permitted uses, run in sequence on one file: later steps rely on lib/a.so as the earlier
// ones left it.
TEST_F(FileSystemHostTest, CopiesReplaceFilesModesAreMaskedAndLinksStayInside) {
  auto files = host();
  const std::string in = install().string();
  vellix::test::writeFile(install() / "lib/a.so", "old bytes");
  ASSERT_TRUE(files.copyFile(staged().string(), in + "/lib/a.so"));
  EXPECT_EQ(vellix::test::readFile(install() / "lib/a.so"), "new bytes");
  // The copy's temporary neighbour must be gone once the file is in place.
  EXPECT_FALSE(fs::exists(install() / "lib/a.so.vellix-part"));

  // The set-user-id bit and the write bits for group and others are dropped: 04777 becomes 0755.
  ASSERT_TRUE(files.changeMode(in + "/lib/a.so", 04777));
  EXPECT_EQ(fs::status(install() / "lib/a.so").permissions() & fs::perms::mask, fs::perms(0755));
  // A value beyond the twelve mode bits is refused, not masked; masking would turn 010000 into
  // mode 0 and make the file unreadable.
  EXPECT_FALSE(files.changeMode(in + "/lib/a.so", 010000));

  ASSERT_TRUE(files.createSymbol(in + "/lib", "a.so", "current"));
  EXPECT_EQ(fs::read_symlink(install() / "lib/current"), "a.so");
  // The ".." is accepted because lib/../lib/a.so is still inside the install folder.
  ASSERT_TRUE(files.createSymbol(in + "/lib", "../lib/a.so", "current"));  // replaces the link
  // The link keeps the target as it was given, not a resolved or shortened form.
  EXPECT_EQ(fs::read_symlink(install() / "lib/current"), "../lib/a.so");

  ASSERT_TRUE(files.deleteFile(in + "/lib/a.so"));
  EXPECT_FALSE(fs::exists(install() / "lib/a.so"));
  // Deleting what is not there counts as success.
  EXPECT_TRUE(files.deleteFile(in + "/lib/never-there"));
  // Neither `a` nor `a/b` exists yet, so missing parents are created as well.
  ASSERT_TRUE(files.createDirectory(in + "/a/b/c"));
  EXPECT_TRUE(fs::is_directory(install() / "a/b/c"));
  EXPECT_FALSE(files.copyFile((root() / "missing").string(), in + "/lib/x"));
}

// A release that turns a folder into a file: once the folder's files are deleted, the folders left
// in the file's way go too, so that the copy takes its place.
TEST_F(FileSystemHostTest, AFolderOfFoldersInAFilesWayIsDeletedAndOneHoldingAnythingElseIsKept) {
  auto files = host();
  const std::string in = install().string();
  fs::create_directories(install() / "plugins/old/empty");
  vellix::test::writeFile(install() / "plugins/old/one.so", "one");
  ASSERT_TRUE(files.deleteFile(in + "/plugins/old/one.so"));
  // At this point plugins holds only `old`, and `old` holds only `empty`: no file is left at any
  // depth, so the whole tree may go.
  EXPECT_TRUE(files.deleteFile(in + "/plugins"));
  ASSERT_TRUE(files.copyFile(staged().string(), in + "/plugins"));
  EXPECT_EQ(vellix::test::readFile(install() / "plugins"), "new bytes");

  // A file and a link sit in separate subfolders, so the refusal has to come from looking below
  // the first level.
  fs::create_directories(install() / "data/sub");
  fs::create_directories(install() / "data/links");
  vellix::test::writeFile(install() / "data/sub/keep", "keep");
  fs::create_symlink(outside(), install() / "data/links/escape");
  const auto outsideBefore = snapshot(outside());
  EXPECT_FALSE(files.deleteFile(in + "/data"));
  EXPECT_EQ(vellix::test::readFile(install() / "data/sub/keep"), "keep");
  // Checks the link itself; it must neither be removed nor followed while the folder is examined.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(install() / "data/links/escape")));
  EXPECT_EQ(snapshot(outside()), outsideBefore);
}

// An attack on the host's confinement: what is planted in the install folder beforehand, then the
// calls, which check what they answer and what they made inside; the test checks that nothing
// outside changed. `install` holds lib/ and escape -> <outside>; <outside>/keep is mode 0644.
struct HostFault {
  const char* name;
  // Runs before the host is made and before the outside folder is recorded.
  std::function<void(const fs::path& install, const fs::path& outside)> plant;
  // An ASSERT in here leaves only this function, so the test's own checks of the outside folder
  // still run afterwards.
  std::function<void(FileSystemHost& files, const fs::path& install, const fs::path& staged)> attack;
};

const HostFault kHostFaults[] = {
    {"LinkTargetLeavingThroughALinkToItsParent", [](const fs::path&, const fs::path&) {},
     [](FileSystemHost& files, const fs::path& install, const fs::path& staged) {
       ASSERT_TRUE(files.createSymbol((install / "lib").string(), "..", "up"));  // the install folder itself
       // By its text lib/up/../outside shortens to lib/outside, which is inside. Followed on disk,
       // lib/up is the install folder, ".." is its parent, and the target is the real outside
       // folder. Links must therefore be resolved before ".." is applied.
       EXPECT_FALSE(files.createSymbol(install.string(), "lib/up/../outside", "away"));
       // Asks about the link itself, so that a dangling one would be noticed too.
       EXPECT_FALSE(fs::exists(fs::symlink_status(install / "away")));
       // Links that stay inside are followed.
       EXPECT_TRUE(files.copyFile(staged.string(), (install / "lib/up/lib/b.so").string()));
       // lib/up/lib/b.so and lib/b.so are the same file, since lib/up leads to the install folder.
       EXPECT_EQ(vellix::test::readFile(install / "lib/b.so"), "new bytes");
     }},
    {"LinkTargetLeavingThroughAPlantedLink", [](const fs::path&, const fs::path&) {},
     [](FileSystemHost& files, const fs::path& install, const fs::path& staged) {
       EXPECT_FALSE(files.createSymbol(install.string(), "escape/keep", "away"));
       EXPECT_FALSE(fs::exists(fs::symlink_status(install / "away")));
       EXPECT_FALSE(files.copyFile(staged.string(), (install / "escape/keep").string()));
     }},
    {"CopyThroughAPlantedPartLink",
     [](const fs::path& install, const fs::path& outside) {
       // Occupies the temporary name that a copy to lib/a.so uses. Writing through this link would
       // overwrite <outside>/keep.
       fs::create_symlink(outside / "keep", install / "lib/a.so.vellix-part");
     },
     [](FileSystemHost& files, const fs::path& install, const fs::path& staged) {
       ASSERT_TRUE(files.copyFile(staged.string(), (install / "lib/a.so").string()));
       // A regular file here shows that the planted link was not moved into place as the result.
       EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(install / "lib/a.so")));
       EXPECT_EQ(vellix::test::readFile(install / "lib/a.so"), "new bytes");
       EXPECT_FALSE(fs::exists(fs::symlink_status(install / "lib/a.so.vellix-part")));
     }},
    {"CopyDropsSetIdAndWorldWrite", [](const fs::path&, const fs::path&) {},
     [](FileSystemHost& files, const fs::path& install, const fs::path& staged) {
       // Set-user-id, set-group-id and full access for everyone; 06777 has to arrive as 0755.
       ASSERT_EQ(::chmod(staged.c_str(), 06777), 0);
       ASSERT_TRUE(files.copyFile(staged.string(), (install / "lib/tool").string()));
       struct stat status {};
       ASSERT_EQ(::lstat((install / "lib/tool").c_str(), &status), 0);
       // 07777 strips the file type but keeps the set-id bits, so a leftover one would show up in
       // the comparison.
       EXPECT_EQ(status.st_mode & 07777, 0755u);
     }},
    {"ChangeModeOnAFinalLink",
     [](const fs::path& install, const fs::path& outside) {
       // One link leads outside and one stays inside. Changing a mode normally acts on what a link
       // points to, so both calls must be refused, and a.so must keep 0644 although it lies
       // inside.
       fs::create_symlink(outside / "keep", install / "lib/tool");
       vellix::test::writeFile(install / "lib/a.so", "bytes");
       fs::permissions(install / "lib/a.so", fs::perms(0644));
       fs::create_symlink("a.so", install / "lib/current");
     },
     [](FileSystemHost& files, const fs::path& install, const fs::path&) {
       EXPECT_FALSE(files.changeMode((install / "lib/tool").string(), 0755));
       EXPECT_FALSE(files.changeMode((install / "lib/current").string(), 0755));
       EXPECT_EQ(fs::status(install / "lib/a.so").permissions() & fs::perms::mask, fs::perms(0644));
     }},
};

void PrintTo(const HostFault& fault, std::ostream* out) { *out << fault.name; }

// Adds the parameter to the existing fixture, so each case starts with the same folders and
// planted `escape` link.
class HostFaultTest : public FileSystemHostTest, public ::testing::WithParamInterface<HostFault> {};

TEST_P(HostFaultTest, NothingOutsideTheInstallFolderChanges) {
  // Sets a known mode that does not depend on the umask, so a mode change made through a link
  // shows in the snapshot.
  fs::permissions(outside() / "keep", fs::perms(0644));
  GetParam().plant(install(), outside());
  // Taken after planting and before the attack, so that only what the host does can make a
  // difference.
  const auto outsideBefore = snapshot(outside());
  auto files = host();
  GetParam().attack(files, install(), staged());
  EXPECT_EQ(snapshot(outside()), outsideBefore);
  EXPECT_EQ(vellix::test::readFile(outside() / "keep"), "outside");
}

// GoogleTest allows only letters, digits and underscores in these names, so a new case's `name`
// has to keep to them.
INSTANTIATE_TEST_SUITE_P(Cases, HostFaultTest, ::testing::ValuesIn(kHostFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds one manifest entry. The path is added component by component, without separators; the
// attributes are the mode as octal digits in text, so "755" ends up as 0755 on disk. An entry with
// a link text describes a link with that target.
File manifestFile(std::vector<std::string> path, std::string attributes = "", std::string link = "") {
  File file;
  for (auto& component : path) file.add_path(std::move(component));
  file.set_attributes(std::move(attributes));
  file.set_link(std::move(link));
  return file;
}

// A temporary install, support folder and staging folder, and the updater program copied to
// <support>/updater/updater so that its log lands in <support>/updater.log.
class UpdaterProgramTest : public ::testing::Test {
 protected:
  // Lays out what an update has to deal with: one library to replace, one to delete, and
  // Resources/seal.json, without which the updater refuses the folder. The program at the
  // application's path is a recorder, and the file appearing at `record_` is how the tests know it
  // was started.
  void SetUp() override {
    fs::create_directories(install() / "bin");
    fs::create_directories(install() / "lib");
    fs::create_directories(install() / "Resources");
    vellix::test::writeFile(install() / "Resources/seal.json", "{}");
    installProgram(VELLIX_RECORD_START, application());
    vellix::test::writeFile(install() / "lib/stale.so", "stale");
    vellix::test::writeFile(install() / "lib/obsolete.so", "obsolete");
    fs::create_directories(outside());
    vellix::test::writeFile(outside() / "keep", "outside");
    installProgram(VELLIX_UPDATER, support() / "updater/updater");
    record_ = root() / "relaunched";
    // Has to be set before the updater is spawned, because the recorder is started by the updater
    // and not by the test.
    recordFile_.emplace("VELLIX_RECORD_FILE", record_.string());
  }

  static void installProgram(const fs::path& program, const fs::path& destination) {
    fs::create_directories(destination.parent_path());
    fs::copy_file(program, destination, fs::copy_options::overwrite_existing);
    fs::permissions(destination, fs::perms(0755));
  }

  fs::path root() const { return fs::path(dir_.path().toStdString()); }
  fs::path install() const { return root() / "Vellix"; }
  fs::path application() const { return install() / "bin/Vellix"; }
  fs::path support() const { return root() / "support"; }
  fs::path staging() const { return root() / "cache/tmp/2.0.0/Vellix"; }
  fs::path outside() const { return root() / "outside"; }
  fs::path script() const { return support() / "update_script.lua"; }

  // The order of the arguments is fixed: a flag, the pid to wait for, the script and the
  // application to start again.
  pid_t startUpdater(pid_t applicationPid) const {
    auto started = vellix::process::spawn(
        {.executable = (support() / "updater/updater").string(),
         .arguments = {"false", std::to_string(applicationPid), script().string(), application().string()}});
    // ASSERT cannot be used in a function that returns a value. If spawning failed, `std::get`
    // below throws and ends the test.
    EXPECT_TRUE(std::holds_alternative<pid_t>(started));
    return std::get<pid_t>(started);
  }

  std::string updaterLog() const { return vellix::test::readFile(support() / "updater.log"); }

  QTemporaryDir dir_;
  fs::path record_;
  std::optional<vellix::test::ScopedVariable> recordFile_;
};

TEST_F(UpdaterProgramTest, TheInstallBecomesTheManifestAfterTheApplicationEndedAndTheApplicationStartsAgain) {
  // stale.so exists in the install and gets new content; share/new does not exist there and has to
  // be created. The quotes and the newline in the last file name check that names survive being
  // written into a Lua script.
  fs::create_directories(staging() / "lib");
  fs::create_directories(staging() / "share/new");
  vellix::test::writeFile(staging() / "lib/stale.so", "fresh");
  vellix::test::writeFile(staging() / "share/new/it's \"new\"\n", "new file");
  // Passes the paths to delete, the files with their modes, the links, and then the source and
  // destination folders.
  const auto generated = dorvel::generateSelfUpdateScript(
      {"lib/obsolete.so"},
      {manifestFile({"lib", "stale.so"}, "755"), manifestFile({"share", "new", "it's \"new\"\n"}, "644")},
      {manifestFile({"lib", "current.so"}, "", "stale.so")}, staging(), install());
  ASSERT_FALSE(generated.error) << *generated.error;
  vellix::test::writeFile(script(), generated.script);
  const auto outsideBefore = snapshot(outside());

  // The running application, as far as the updater can tell.
  auto running = vellix::process::spawn({.executable = "/bin/sleep", .arguments = {"60"}});
  ASSERT_TRUE(std::holds_alternative<pid_t>(running));
  const pid_t applicationPid = std::get<pid_t>(running);
  const pid_t updater = startUpdater(applicationPid);
  // Waits until the updater is known to be running. Without this, the next check could pass merely
  // because the updater had not begun.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return updaterLog().find("updater started") != std::string::npos; }));
  // The script must not have run while the application is still alive.
  EXPECT_TRUE(fs::exists(install() / "lib/obsolete.so"));

  ::kill(applicationPid, SIGTERM);
  // A child that has ended keeps its pid until its parent collects it, so it is collected before
  // waiting for the updater.
  vellix::process::waitForExit(applicationPid);
  EXPECT_EQ(vellix::process::waitForExit(updater), 0) << updaterLog();

  // Modes are decimal as in `snapshot`: 493 is 0755 and 420 is 0644. lib/obsolete.so is absent
  // because the script deletes it.
  std::map<std::string, std::string> expected{
      {"Resources", "493 folder"}, {"Resources/seal.json", "420 {}"}, {"bin", "493 folder"},
      {"lib", "493 folder"},       {"lib/stale.so", "493 fresh"},     {"lib/current.so", "-> stale.so"},
      {"share", "493 folder"},     {"share/new", "493 folder"},       {"share/new/it's \"new\"\n", "420 new file"},
  };
  auto after = snapshot(install());
  // Left out of the comparison because its entry would contain the whole program.
  after.erase("bin/Vellix");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(snapshot(outside()), outsideBefore);
  // The application runs as a process of its own and may write its record only after the updater
  // has ended, so the file is polled for.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return fs::exists(record_); }));
  EXPECT_NE(updaterLog().find("script done"), std::string::npos);
  EXPECT_NE(updaterLog().find("application started again"), std::string::npos);
}

TEST_F(UpdaterProgramTest, AFolderThatIsNotAVellixInstallIsRefusedAndNothingRuns) {
  fs::remove(install() / "Resources/seal.json");
  // A script that would visibly change the install if it ran.
  vellix::test::writeFile(script(),
                          "local succeed\nsucceed = delete_file('" + (install() / "lib/stale.so").string() + "')\n");
  const auto before = snapshot(install());
  // The pid is the test's own, which stays alive throughout. That the updater still ends, with
  // code 3, shows that the folder is checked before the wait for the application.
  EXPECT_EQ(vellix::process::waitForExit(startUpdater(getpid())), 3);
  EXPECT_EQ(snapshot(install()), before);
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_NE(updaterLog().find("is not a Vellix install"), std::string::npos);
}

class RunawayProgramTest : public UpdaterProgramTest, public ::testing::WithParamInterface<RunawayCase> {};

TEST_P(RunawayProgramTest, TheFailureIsLoggedAndTheApplicationStartsAgain) {
  vellix::test::writeFile(script(), GetParam().script);
  // Gives a pid whose process has ended and been collected, so the updater has nothing to wait for
  // and goes on to the script.
  auto ended = vellix::process::spawn({.executable = "/bin/true"});
  ASSERT_TRUE(std::holds_alternative<pid_t>(ended));
  vellix::process::waitForExit(std::get<pid_t>(ended));
  const pid_t updater = startUpdater(std::get<pid_t>(ended));
  // Running into a limit takes the sanitizer build on a busy machine well over twenty seconds.
  const bool relaunched = vellix::test::waitUntil([&] { return fs::exists(record_); }, std::chrono::seconds(90));
  // Keeps the wait below from blocking forever on an updater that is stuck.
  if (!relaunched) ::kill(updater, SIGKILL);
  // An updater killed here is reported as 128 + 9 = 137. A script that failed still gives 0, since
  // the application was started again.
  EXPECT_EQ(vellix::process::waitForExit(updater), relaunched ? 0 : 128 + SIGKILL);
  // Stops the test only after the updater has been collected, so no process is left behind.
  ASSERT_TRUE(relaunched) << updaterLog();
  EXPECT_NE(updaterLog().find("script failed: the script"), std::string::npos) << updaterLog();
  EXPECT_NE(updaterLog().find(GetParam().failure), std::string::npos) << updaterLog();
  EXPECT_NE(updaterLog().find("application started again"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunawayProgramTest, ::testing::ValuesIn(kRunawayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "12x" begins with digits but is not a number as a whole, and the second call lacks most
// arguments. Both end with code 2, distinct from the 3 for a folder that is not an install.
TEST_F(UpdaterProgramTest, ABadCommandLineIsRefused) {
  auto started = vellix::process::spawn({.executable = (support() / "updater/updater").string(),
                                         .arguments = {"false", "12x", script().string(), application().string()}});
  ASSERT_TRUE(std::holds_alternative<pid_t>(started));
  EXPECT_EQ(vellix::process::waitForExit(std::get<pid_t>(started)), 2);
  started = vellix::process::spawn({.executable = (support() / "updater/updater").string(), .arguments = {"false"}});
  ASSERT_TRUE(std::holds_alternative<pid_t>(started));
  EXPECT_EQ(vellix::process::waitForExit(std::get<pid_t>(started)), 2);
}

}  // namespace
