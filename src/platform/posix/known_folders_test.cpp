// Known folders: overrides, XDG variables and home defaults, each in a table.
#include "platform/known_folders.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <functional>

#include "platform/posix/posix_test_support.hpp"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

EnvLookup table(Env env) {
  // The lambda owns its copy of the map, so the lookup stays valid after a temporary table passed
  // by the caller is gone.
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    // The std::less<> in Env lets find() take the string_view directly, without building a string
    // for each lookup.
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

using Resolver = Result<fs::path> (*)(const EnvLookup&);

struct FolderCase {
  const char* what;
  Resolver resolve;
  Env env;
  std::string expected;  // "" means an error is expected
};

TEST(KnownFolders, OverridesThenXdgThenHome) {
  const Env home{{"HOME", "/home/u"}};
  // Each call starts from a fresh copy of `home`, so the variables of one case never reach
  // another; an entry in `extra` replaces one of the same name.
  auto with = [&](Env extra) {
    Env e = home;
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  };
  // The table never reads the real environment, so results do not depend on who runs the test. The
  // documents default points the config folder at "/nonexistent" so that no user-dirs file can
  // supply an answer.
  const std::vector<FolderCase> cases = {
      {"roaming default", roaming_data_dir, home, "/home/u/.local/share"},
      {"roaming xdg", roaming_data_dir, with({{"XDG_DATA_HOME", "/x/data"}}), "/x/data"},
      {"roaming override wins", roaming_data_dir,
       with({{"XDG_DATA_HOME", "/x/data"}, {"TARVEX_ROAMING_DIR", "/t/r"}}), "/t/r"},
      {"roaming relative xdg ignored", roaming_data_dir, with({{"XDG_DATA_HOME", "rel/data"}}),
       "/home/u/.local/share"},
      {"roaming relative override refused", roaming_data_dir, with({{"TARVEX_ROAMING_DIR", "rel"}}),
       ""},
      {"roaming empty override unset", roaming_data_dir, with({{"TARVEX_ROAMING_DIR", ""}}),
       "/home/u/.local/share"},
      {"local default", local_data_dir, home, "/home/u/.local/state"},
      {"local xdg", local_data_dir, with({{"XDG_STATE_HOME", "/x/state"}}), "/x/state"},
      {"local override", local_data_dir, with({{"TARVEX_LOCAL_DIR", "/t/l/"}}), "/t/l/"},
      {"config default", config_dir, home, "/home/u/.config"},
      {"config xdg", config_dir, with({{"XDG_CONFIG_HOME", "/x/config"}}), "/x/config"},
      {"config override", config_dir, with({{"TARVEX_CONFIG_DIR", "/t/c"}}), "/t/c"},
      {"temp default", temp_dir, {}, "/tmp"},
      {"temp tmpdir", temp_dir, {{"TMPDIR", "/var/tmp"}}, "/var/tmp"},
      {"temp override",
       temp_dir,
       {{"TMPDIR", "/var/tmp"}, {"TARVEX_TEMP_DIR", "/t/tmp"}},
       "/t/tmp"},
      {"documents default", documents_dir, with({{"TARVEX_CONFIG_DIR", "/nonexistent"}}),
       "/home/u/Documents"},
      {"documents xdg variable", documents_dir, with({{"XDG_DOCUMENTS_DIR", "/x/docs"}}),
       "/x/docs"},
      {"documents override", documents_dir, with({{"TARVEX_DOCUMENTS_DIR", "/t/docs"}}), "/t/docs"},
      {"resource override", resource_dir, {{"TARVEX_RESOURCE_DIR", "/t/res"}}, "/t/res"},
  };
  for (const auto& c : cases) {
    auto r = c.resolve(table(c.env));
    if (c.expected.empty()) {
      EXPECT_FALSE(r) << c.what;
      if (!r) {
        EXPECT_FALSE(r.error().empty());
      }
    } else {
      // An ASSERT, because the next line dereferences the result; a failure here ends the whole
      // table.
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // Normalising keeps a trailing separator, and paths compare by component, so the "/t/l/"
      // case also checks that the override's final slash survives.
      EXPECT_EQ(*r, fs::path(c.expected).lexically_normal()) << c.what;
    }
  }
}

TEST(KnownFolders, DocumentsFromUserDirsFile) {
  testing::ScratchDir config;
  struct Case {
    const char* line;
    const char* expected;
  };
  for (const auto& c :
       std::vector<Case>{{"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "/home/u/Dokumente"},
                         {"  XDG_DOCUMENTS_DIR=\"/data/docs\"", "/data/docs"},
                         {"# XDG_DOCUMENTS_DIR=\"/commented\"", "/home/u/Documents"},
                         {"XDG_DOCUMENTS_DIR=relative", "/home/u/Documents"}}) {
    // Opening truncates the file, so each round holds only its own line after the music entry. The
    // temporary stream is closed at the end of this statement, before documents_dir() reads the
    // file.
    std::ofstream(config.path() / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                                                    << c.line << "\n";
    auto r =
        documents_dir(table({{"HOME", "/home/u"}, {"TARVEX_CONFIG_DIR", config.path().string()}}));
    ASSERT_TRUE(r) << r.error();
    // The last two cases expect the default under the home folder: a commented-out line and an
    // unquoted value are both passed over without an error.
    EXPECT_EQ(*r, fs::path(c.expected)) << c.line;
  }
}

TEST(KnownFolders, ApplicationFoldersJoinTheIdentifier) {
  auto env = table({{"HOME", "/home/u"}, {"TARVEX_ROAMING_DIR", "/r"}, {"TARVEX_LOCAL_DIR", "/l"}});
  EXPECT_EQ(app_data_dir("com.tarvex.app", env).value(), fs::path("/r/com.tarvex.app"));
  EXPECT_EQ(app_local_data_dir("com.tarvex.app", env).value(), fs::path("/l/com.tarvex.app"));
  EXPECT_EQ(log_dir("com.tarvex.app", env).value(), fs::path("/l/com.tarvex.app/logs"));
  // The log override is used as it stands, without the identifier, and needs no home folder: this
  // table holds nothing else.
  EXPECT_EQ(log_dir("com.tarvex.app", table({{"TARVEX_LOG_DIR", "/logs"}})).value(),
            fs::path("/logs"));
  // An identifier becomes one path component, so names that are empty, mean a folder itself or its
  // parent, or hold a separator must be refused before they are joined.
  for (const char* bad : {"", ".", "..", "a/b", "../escape"}) {
    EXPECT_FALSE(app_data_dir(bad, env)) << bad;
    EXPECT_FALSE(log_dir(bad, env)) << bad;
  }
}

TEST(KnownFolders, ResourcesBesideTheExecutableByDefault) {
  auto r = resource_dir(table({}));
  ASSERT_TRUE(r);
  // An empty table leaves no override, so the answer has to be the folder of the running test
  // program.
  EXPECT_EQ(*r, current_executable().value().parent_path());
}

TEST(KnownFolders, NewFilesArePrivateWhateverTheUmaskWas) {
  testing::ScratchDir dir;
  // A known, looser mask is set first, so the private modes checked below can only come from
  // keep_new_files_private(). The old mask is kept because the setting is shared by the whole test
  // process.
  const auto old_mask = ::umask(022);
  keep_new_files_private();
  fs::create_directories(dir.path() / "made" / "deeper");
  std::ofstream(dir.path() / "made" / "file") << "x";
  struct stat folder {
  }, file{};
  ASSERT_EQ(::stat((dir.path() / "made" / "deeper").c_str(), &folder), 0);
  ASSERT_EQ(::stat((dir.path() / "made" / "file").c_str(), &file), 0);
  ::umask(old_mask);
  // With the mask 077, a folder's 0777 becomes 0700 and a file's 0666 becomes 0600; under 022 they
  // would have been 0755 and 0644.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST(KnownFolders, RuntimeFolderMustBePrivate) {
  testing::ScratchDir dir;  // mkdtemp makes it 0700
  auto ok = runtime_dir(table({{"TARVEX_RUNTIME_DIR", dir.path().string()}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, dir.path());

  ::chmod(dir.path().c_str(), 0755);
  auto open = runtime_dir(table({{"TARVEX_RUNTIME_DIR", dir.path().string()}}));
  // 0755 & 077 leaves 055, so the folder is refused although it is still ours. Given as an
  // override this is an error, while the same folder as XDG_RUNTIME_DIR is passed over below.
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("open to other users"), std::string::npos);

  // An unusable XDG_RUNTIME_DIR falls back to a private folder of our own under /tmp.
  auto fallback = runtime_dir(table({{"XDG_RUNTIME_DIR", dir.path().string()}}));
  ASSERT_TRUE(fallback) << fallback.error();
  // The table has neither TARVEX_TEMP_DIR nor TMPDIR, which is why the shared folder lands under
  // "/tmp".
  EXPECT_EQ(*fallback, fs::path("/tmp") / ("tarvex-" + std::to_string(::geteuid())));
  struct stat st {};
  ASSERT_EQ(::lstat(fallback->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Another user who made <temporary>/tarvex-<uid> first cannot stop us from starting: we use a
// private folder under our own local data instead. Needs root to make a folder of another user.
TEST(KnownFolders, ARuntimeFolderTakenByAnotherUserIsPassedOver) {
  testing::ScratchDir dir;
  // This is the very path runtime_dir() tries first for the environment below, so each case
  // decides in what state it is found.
  const fs::path taken = dir.path() / "temp" / ("tarvex-" + std::to_string(::geteuid()));
  fs::create_directories(taken);
  auto env = table({{"TARVEX_TEMP_DIR", (dir.path() / "temp").string()},
                    {"TARVEX_LOCAL_DIR", (dir.path() / "local").string()}});
  struct Case {
    const char* what;
    // False when this system cannot make the case (making another user's folder needs root).
    std::function<bool()> make;
    // True when the local data folder must be used instead; false when the first folder is kept
    // and narrowed to 0700.
    bool passed_over;
  };
  // The cases share one path and run in order, each starting from what the one before left there.
  const Case cases[] = {
      {"ours and open to reading: narrowed", [&] { return ::chmod(taken.c_str(), 0755) == 0; },
       false},
      {"ours but writable by others", [&] { return ::chmod(taken.c_str(), 0777) == 0; }, true},
      {"a link to a folder of ours",
       [&] {
         // remove() takes an empty folder only, which holds because runtime_dir() puts nothing
         // inside it. The link's target is our own 0700 folder, so it is refused for being a link
         // and for no other reason.
         fs::remove(taken);
         fs::create_directory_symlink(dir.path(), taken);
         return true;
       },
       true},
      {"another user's",
       [&] {
         // This removes the link left by the case before, not the folder it points to.
         fs::remove(taken);
         fs::create_directory(taken);
         ::chmod(taken.c_str(), 0700);
         return ::chown(taken.c_str(), 65534, 65534) == 0;
       },
       true},
  };
  // The case that needs root comes last, so without root every other one has run.
  for (const Case& c : cases) {
    if (!c.make()) GTEST_SKIP() << c.what << ": needs root";
    auto r = runtime_dir(env);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(*r, c.passed_over ? dir.path() / "local" / "tarvex-runtime" : taken) << c.what;
    struct stat st {};
    // lstat() makes sure the returned path is a folder itself: a link would show its own mode
    // here, not 0700.
    ASSERT_EQ(::lstat(r->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.what;
  }
}

}  // namespace
}  // namespace tarvex::platform
