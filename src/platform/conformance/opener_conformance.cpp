// The opener as both back-ends must give it, short of starting a handler: what it refuses.
#include <gtest/gtest.h>

#include <random>

#include "platform/conformance/conformance.hpp"
#include "platform/opener.hpp"

namespace tarvex::platform::conformance {
namespace {

namespace fs = std::filesystem;

class OpenerConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    opener_ = backend_.services.opener();
    ASSERT_TRUE(opener_);
  }

  Backend backend_;
  std::shared_ptr<Opener> opener_;
};

TEST_F(OpenerConformance, LinksOfOtherSchemesNeverReachAHandler) {
  // The list covers other schemes in either case, a drive letter that could pass for a scheme,
  // text with no scheme, the empty string, a link starting with two slashes, a name that merely
  // begins like http, and permitted names without their colon.
  for (const char* url : {"file:///C:/Windows/win.ini", "FILE:///etc/passwd", "javascript:alert(1)",
                          "tarvex-conformance:start", "ms-settings:display", "shell:startup",
                          "C:\\Windows\\notepad.exe", "notepad", "", "//example.org/x",
                          "httpx://example.org", "mailto", "https"}) {
    SCOPED_TRACE(url);
    auto opened = opener_->open_url(url);
    ASSERT_FALSE(opened);
    // The message must name the permitted schemes, which tells this refusal from a handler that
    // failed to start.
    EXPECT_NE(opened.error().find("only http, https, mailto and tel"), std::string::npos)
        << opened.error();
  }
}

TEST_F(OpenerConformance, APathThatIsNotThereIsAnError) {
  const fs::path folder =
      fs::temp_directory_path() / ("tarvex-conformance-" + std::to_string(std::random_device{}()));
  // The slash binds before +=, so the ending is added to the whole joined path. This file is
  // missing from a folder that exists, while nothing.txt has no parent folder either.
  const fs::path missing_in_existing = fs::temp_directory_path() / folder.filename() += ".txt";
  for (const fs::path& path : {folder, folder / "nothing.txt", missing_in_existing}) {
    SCOPED_TRACE(path.string());
    auto opened = opener_->open_path(path);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("cannot open"), std::string::npos) << opened.error();
    // Revealing must fail even where the parent exists, and not settle for showing that folder.
    auto revealed = opener_->reveal(path);
    ASSERT_FALSE(revealed);
    EXPECT_NE(revealed.error().find("cannot reveal"), std::string::npos) << revealed.error();
  }
}

}  // namespace
}  // namespace tarvex::platform::conformance
