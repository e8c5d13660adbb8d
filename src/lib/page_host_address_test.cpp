// The page host's address kept between runs: written, read back, and anything else ignored.
#include "lib/page_host_address.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/posix/posix_test_support.hpp"

namespace tarvex::lib {
namespace {

TEST(PageHostAddress, KeptAndReadBackAnythingElseIsNone) {
  platform::testing::ScratchDir dir;
  const auto file = page_host_address_file(dir.path(), "com.tarvex.app");
  EXPECT_EQ(file, dir.path() / "com.tarvex.app.page-host.json");
  EXPECT_FALSE(read_page_host_address(file));  // no file yet
  ASSERT_TRUE(write_page_host_address(file, {43127, "0123456789abcdef0123"}));
  auto back = read_page_host_address(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->port, 43127);
  EXPECT_EQ(back->token, "0123456789abcdef0123");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the token is the user's alone

  for (const char* text :
       {"", "not json", "[]", R"({"port":0,"token":"x"})", R"({"port":70000,"token":"x"})",
        R"({"port":-1,"token":"x"})", R"({"port":"80","token":"x"})", R"({"port":80})",
        // Kept before the token stopped standing on command lines: it may have been seen.
        R"({"port":80,"token":"0123456789abcdef0123"})",
        R"({"port":80,"token":"0123456789abcdef0123","tokenKeptPrivate":"yes"})",
        // Kept while browsers got the one-time address on their command line: it may have been
        // won by another user.
        R"({"port":80,"token":"0123456789abcdef0123","tokenKeptPrivate":true})"}) {
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_FALSE(read_page_host_address(file)) << text;
  }
}

// What a browser's command line shows is the address of this file, which nobody else can open.
TEST(PageHostAddress, TheLaunchPageIsPrivateAndForwardsToTheOneTimeAddress) {
  platform::testing::ScratchDir dir;
  const auto folder = dir.path() / "run time";
  std::filesystem::create_directories(folder);
  const auto file = launch_page_file(folder, "com.tarvex.app");
  // An older one readable by others is replaced, not rewritten in place with its mode.
  std::ofstream(file) << "old";
  ::chmod(file.c_str(), 0644);
  auto url = write_launch_page(folder, "com.tarvex.app", "http://127.0.0.1:4242/launch/abc123");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url,
            "file://" + dir.path().generic_string() + "/run%20time/com.tarvex.app.launch.html");
  std::ifstream in(file);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:4242/launch/"
                      "abc123\">"),
            std::string::npos)
      << page;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tarvex::lib
