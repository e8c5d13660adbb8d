// The file-asset protocol: scope checks after canonicalisation, and byte ranges.
#include "config/file_asset.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarvex::config {
namespace {

namespace fs = std::filesystem;

// Runs the protocol against a real folder tree in the temp directory and checks status, headers
// and bytes. The fixture builds files, links and a two-folder scope anew for each test, and get()
// sends a path and range through serve_file_asset with them. body() then drains the answer in
// small reads, so the tests see what a sender would send. Tables of cases cover scope and ranges,
// one test swaps a folder for a link from a second thread while requests run, and the last goes
// through the scheme handler.
std::string header(const framework::SchemeResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

// The whole body, read from the answer's source in small pieces as a sender would.
std::string body(const framework::SchemeResponse& r) {
  // Plain-text refusals carry their bytes in the body, and a 416 has neither bytes nor source, so
  // it comes out empty.
  if (!r.source) return {r.body.begin(), r.body.end()};
  std::string out;
  // Seven bytes is less than a multipart head or a ten-byte span, so reads start and stop inside
  // pieces and cross from one to the next.
  std::uint8_t chunk[7];
  while (out.size() < r.source->size) {
    auto got = r.source->read(out.size(), chunk);
    // A failed or empty read ends the loop, which would otherwise never finish; the short result
    // then fails the comparison in the test.
    if (!got || *got == 0) break;
    out.append(chunk, chunk + *got);
  }
  return out;
}

class FileAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart, and remove_all clears
    // what an aborted run with the same id left behind.
    root_ = fs::temp_directory_path() / ("tarvex-file-asset-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    inside_ = root_ / "temp" / "com.tarvex.app";
    meetings_ = root_ / "data" / "meetings";
    outside_ = root_ / "documents";
    fs::create_directories(inside_ / "deep" / "er");
    fs::create_directories(meetings_ / "m1");
    fs::create_directories(outside_);
    // Its name begins with the whole name of the scope folder, so a check on the text prefix alone
    // would let it through.
    fs::create_directories(root_ / "temp" / "com.tarvex.app-evil");
    // The letters repeat every 26 bytes, so a range that is off by a few bytes gives different
    // text and is noticed.
    for (int i = 0; i < 1000; ++i) data_ += static_cast<char>('A' + i % 26);
    write(inside_ / "rec.wav", data_);
    write(inside_ / "deep" / "er" / "note.txt", "deep");
    write(meetings_ / "m1" / "chunk-0001.wav", "RIFF");
    write(outside_ / "secret.txt", "secret");
    write(root_ / "temp" / "com.tarvex.app-evil" / "x.wav", "evil");
    write(inside_ / "empty.wav", "");
    // Two links lead out of the scope, one to a file and one to a folder, and the third leads from
    // one scope folder to the other. Only the third may be served, because the target decides and
    // not the place of the link.
    fs::create_symlink(outside_ / "secret.txt", inside_ / "link.txt");
    fs::create_symlink(outside_, inside_ / "dirlink");
    fs::create_symlink(inside_ / "rec.wav", meetings_ / "inner-link.wav");
    // The root and the documents folder are left out, so files there exist and can be read but
    // must still be refused.
    scope_ = {inside_.string() + "/**", meetings_.string() + "/**"};
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const std::string& s) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test asks for it.
    std::ofstream(p, std::ios::binary) << s;
  }

  // Passes the fixture's options as they are at the time of the call, so a test can change a limit
  // first and then ask.
  framework::SchemeResponse get(const std::string& path, const std::string& range = "") {
    return serve_file_asset(path, range, scope_, options_);
  }

  fs::path root_, inside_, meetings_, outside_;
  std::string data_;
  std::vector<std::string> scope_;
  FileAssetOptions options_;
};

TEST_F(FileAssetTest, ScopeIsCheckedOnTheCanonicalPath) {
  const std::string in = inside_.string();
  const std::string root = root_.string();
  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {in + "/rec.wav", 200},
      {in + "/deep/er/note.txt", 200},                   // any depth
      {meetings_.string() + "/m1/chunk-0001.wav", 200},  // the second pattern
      {meetings_.string() + "/inner-link.wav", 200},     // a link that stays inside
      {in + "/deep/../rec.wav", 200},                    // ".." resolved inside the scope
      {in + "/missing.wav", 404},
      {in + "/deep", 404},  // a folder is no file
      {outside_.string() + "/secret.txt", 403},
      {outside_.string() + "/missing.txt", 403},  // nothing said of what is outside
      {in + "/../../documents/secret.txt", 403},
      {in + "/nothing/../../../documents/secret.txt", 403},
      {in + "/link.txt", 403},  // a link out of the scope
      {in + "/dirlink/secret.txt", 403},
      {root + "/temp/com.tarvex.app-evil/x.wav", 403},  // a sibling sharing the prefix
      {in, 403},                                        // the folder itself
      {root + "/temp/x.wav", 403},                      // the system temp folder as such
      {"/etc/passwd", 403},
      {"%2F" + in.substr(1) + "%2Frec.wav", 200},  // percent-encoded separators
      {"/" + in + "/rec.wav", 200},                // one leading "/" before the path
      {in + "/%2E%2E/%2E%2E/documents/secret.txt", 403},
      {in + "/rec.wav%00.txt", 400},
      {in + "/rec%zz.wav", 400},
      {in + "/rec.wav%4", 400},
      {"relative/rec.wav", 400},
  };
  for (const Case& c : cases) {
    const auto r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (r.status == 200) {
      // A 200 alone would not show which file was served, so the content is checked against the
      // file outside as well.
      EXPECT_NE(body(r), "secret");
    }
  }
  EXPECT_EQ(body(get(in + "/rec.wav")), data_);
  EXPECT_EQ(header(get(in + "/rec.wav"), "Content-Type"), "audio/wav");
  EXPECT_EQ(header(get(in + "/rec.wav"), "Accept-Ranges"), "bytes");
  // The same file was served just above, so the refusal comes from the empty scope alone.
  EXPECT_EQ(serve_file_asset(in + "/rec.wav", "", {}).status, 403) << "empty scope";
}

TEST_F(FileAssetTest, ByteRanges) {
  const std::string file = inside_.string() + "/rec.wav";
  struct Case {
    const char* range;
    int status;
    // For a 200 these still give the expected bytes, 0 to 999, meaning the whole file; for a 416
    // they are not used.
    std::uint64_t first, last;  // for a single 206
  };
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 99},        {"bytes=900-", 206, 900, 999},
      {"bytes=-100", 206, 900, 999},     {"bytes=-5000", 206, 0, 999},
      {"bytes=990-2000", 206, 990, 999}, {"Bytes = 10-19", 206, 10, 19},
      {"bytes=0-9,5-19", 206, 0, 19},   // overlapping ranges merge
      {"bytes=0-9,10-19", 206, 0, 19},  // so do touching ones
      {"bytes=1000-", 416, 0, 0},        {"bytes=5000-6000", 416, 0, 0},
      {"bytes=-0", 416, 0, 0},           {"bytes=5-2", 200, 0, 999},  // not a valid range: ignored
      {"items=0-5", 200, 0, 999},                                     // unknown unit: ignored
      {"bytes=abc", 200, 0, 999},        {"bytes=", 200, 0, 999},
  };
  for (const Case& c : cases) {
    const auto r = get(file, c.range);
    ASSERT_EQ(r.status, c.status) << c.range;
    if (c.status == 416) {
      EXPECT_EQ(header(r, "Content-Range"), "bytes */1000") << c.range;
      // The size in Content-Range tells the client what it could ask for, while the answer itself
      // carries no bytes.
      EXPECT_TRUE(body(r).empty());
      continue;
    }
    EXPECT_EQ(body(r), data_.substr(c.first, c.last - c.first + 1)) << c.range;
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.last - c.first + 1)) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(header(r, "Content-Range"),
                "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/1000")
          << c.range;
    }
  }
  // An empty file has no byte 0, so even "0-" cannot be satisfied, while the same file without a
  // range is a normal 200.
  EXPECT_EQ(get(inside_.string() + "/empty.wav", "bytes=0-").status, 416);
  EXPECT_EQ(get(inside_.string() + "/empty.wav").status, 200);
  // The path is judged before the range: a missing file stays 404 and a file outside stays 403,
  // whatever range is sent.
  EXPECT_EQ(get(inside_.string() + "/missing.wav", "bytes=0-1").status, 404);
  EXPECT_EQ(get(outside_.string() + "/secret.txt", "bytes=0-1").status, 403);
}

TEST_F(FileAssetTest, SeveralRangesAreOneMultipartBody) {
  // The three ranges are apart, so none merge, and the space after the comma must be accepted.
  // "-5" of 1000 bytes becomes 995-999.
  const auto r = get(inside_.string() + "/rec.wav", "bytes=0-9, 20-29,-5");
  ASSERT_EQ(r.status, 206);
  const std::string type = header(r, "Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary is taken from the header and not written out here, so the test does not depend on
  // how it is chosen.
  const std::string boundary = type.substr(type.find('=') + 1);
  const std::string expected =
      "--" + boundary + "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 0-9/1000\r\n\r\n" +
      data_.substr(0, 10) + "\r\n--" + boundary +
      "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 20-29/1000\r\n\r\n" +
      data_.substr(20, 10) + "\r\n--" + boundary +
      "\r\nContent-Type: audio/wav\r\nContent-Range: bytes 995-999/1000\r\n\r\n" +
      data_.substr(995) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(body(r), expected);
  // The announced length has to count heads, separators and the closing boundary along with the 25
  // bytes of data.
  EXPECT_EQ(header(r, "Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(data_.find(boundary), std::string::npos);
}

TEST_F(FileAssetTest, OpenRangesAreCappedAndTooManyRangesIgnored) {
  options_.max_open_range = 100;
  options_.max_ranges = 3;
  const std::string file = inside_.string() + "/rec.wav";
  auto r = get(file, "bytes=0-");
  ASSERT_EQ(r.status, 206);
  EXPECT_EQ(header(r, "Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(body(r), data_.substr(0, 100));
  // Only 50 bytes are left from 950, so the end of the file limits this range before the cap of
  // 100 does.
  r = get(file, "bytes=950-");
  EXPECT_EQ(header(r, "Content-Range"), "bytes 950-999/1000");
  r = get(file, "bytes=0-999");  // a closed range gets what it asked for
  EXPECT_EQ(body(r).size(), 1000u);
  // Four ranges exceed the limit of three, so the header is dropped and the whole file comes back,
  // not the first three ranges.
  r = get(file, "bytes=0-1,3-4,6-7,9-10");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r), data_);
}

// Swapping a folder in scope for a link out of it while requests run never serves what lies
// outside: the file that was opened is what gets checked.
TEST_F(FileAssetTest, AFolderSwappedForALinkNeverLeaksWhatIsOutside) {
  const fs::path swapped = inside_ / "swapped";
  const fs::path away = inside_ / "swapped-away";
  fs::create_directories(swapped);
  write(swapped / "secret.txt", "inside");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    std::error_code ec;
    // Errors are collected in `ec` and ignored. fs::remove deletes the link and not the folder it
    // points to, so the outside file survives each round and the real folder can be renamed back.
    while (!stop.load()) {  // the real folder, then a link to the outside under its name
      fs::rename(swapped, away, ec);
      fs::create_directory_symlink(outside_, swapped, ec);
      fs::remove(swapped, ec);
      fs::rename(away, swapped, ec);
    }
  });
  // Requests that meet the folder missing or the link in place may be refused and count as
  // neither; only the two file contents are told apart.
  int inside = 0, leaked = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto r = get(swapped.string() + "/secret.txt");
    const std::string b = body(r);
    if (r.status == 200 && b == "inside") ++inside;
    if (b == "secret") ++leaked;
  }
  // The thread has to end before the assertions and the fixture's cleanup, which deletes the tree
  // it works in.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(inside, 0) << "the race never let a request through: nothing was shown";
}

TEST_F(FileAssetTest, ServedFilesAreSandboxedAndReadOnlyWhileSent) {
  write(inside_ / "page.html", "<script>parent.postMessage(1)</script>");
  const auto r = get(inside_.string() + "/page.html");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Content-Security-Policy"), "sandbox");
  EXPECT_TRUE(r.body.empty()) << "the file is read while it is sent, not before";
  ASSERT_TRUE(r.source);
  // The 38 bytes are the length of the script text written above, known from the source before
  // anything is read.
  EXPECT_EQ(r.source->size, 38u);
  // A planted FIFO neither hangs the open nor counts as a file.
  ASSERT_EQ(::mkfifo((inside_ / "fifo.wav").c_str(), 0600), 0);
  EXPECT_EQ(get(inside_.string() + "/fifo.wav").status, 404);
}

}  // namespace
}  // namespace tarvex::config

namespace tarvex::config {
namespace {

TEST_F(FileAssetTest, SchemeHandlerTakesPathAndRangeFromTheRequest) {
  const auto handler = file_asset_scheme(scope_);
  framework::SchemeRequest req;
  // The handler has to cut "?x=1" and decode %2F, which leaves two leading slashes, of which one
  // is dropped.
  req.path = "/" + std::string("%2F") + inside_.string().substr(1) + "/rec.wav?x=1";
  // The name is in lower case while the handler asks for "Range", so this also shows that the
  // lookup ignores case.
  req.headers.add("range", "bytes=10-19");
  auto r = handler(req);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(body(r), data_.substr(10, 10));
  req.method = "POST";
  // Path and range are still the ones that just gave 206, so the refusal is due to the method
  // alone.
  EXPECT_EQ(handler(req).status, 405);
}

}  // namespace
}  // namespace tarvex::config
