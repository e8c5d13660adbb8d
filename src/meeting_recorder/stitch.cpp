// Streaming stitch of the chunk files.
#include "meeting_recorder/stitch.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "framework/log.hpp"
#include "meeting_recorder/meeting_files.hpp"
#include "meeting_recorder/microphone.hpp"

namespace tarvex::meeting_recorder {

namespace fs = std::filesystem;

namespace {

// Joins a meeting's numbered chunk files into one WAV file and counts the chunks a folder holds.
// stitch_meeting reads the chunks in index order through one buffer and hands the bytes to a
// StitchOutput, which opens once the first chunk has given the format. The output must go through
// open, write and finish in that order; leaving early at any point lets its destructor delete the
// partial file.
constexpr std::size_t kBuffer = 256 * 1024;

// The output, written beside its final name and renamed over it when complete.
class StitchOutput {
 public:
  explicit StitchOutput(fs::path final_path)
      : final_(std::move(final_path)), partial_(final_.string() + ".partial") {}
  // Closes before removing, since some systems refuse to delete an open file. The error code is
  // ignored: when open() was never reached there is usually nothing to remove.
  ~StitchOutput() {
    if (out_.is_open()) out_.close();
    if (!done_) {
      std::error_code ec;
      fs::remove(partial_, ec);
    }
  }

  Result<> open(const ChunkFormat& format) {
    format_ = format;
    out_.open(partial_, std::ios::binary | std::ios::trunc);
    if (!out_) return fail("create wav " + path_text(final_) + ": " + std::strerror(errno));
    // The size is not known yet, so a header for 0 data bytes holds the place until finish()
    // writes over it.
    auto header = wav_header(0, format.sample_rate, format.channels);
    out_.write(reinterpret_cast<const char*>(header.data()), header.size());
    if (!out_) return fail("write wav pcm: " + std::string(std::strerror(errno)));
    return {};
  }
  bool is_open() const { return out_.is_open(); }

  Result<> write(const char* data, std::size_t n) {
    // Checked before writing, so data_bytes_ never passes kMaxWavDataBytes and finish() can put it
    // in the header's 32-bit size.
    if (data_bytes_ + n > kMaxWavDataBytes)
      return fail("write wav pcm: the meeting's samples do not fit one WAV file");
    out_.write(data, static_cast<std::streamsize>(n));
    if (!out_) return fail("write wav pcm: " + std::string(std::strerror(errno)));
    data_bytes_ += n;
    return {};
  }
  std::uint64_t data_bytes() const { return data_bytes_; }

  Result<> finish() {
    auto header =
        wav_header(static_cast<std::uint32_t>(data_bytes_), format_.sample_rate, format_.channels);
    // Back to the start to replace the placeholder header. This relies on both headers having the
    // same length, or samples would be overwritten.
    out_.seekp(0);
    out_.write(reinterpret_cast<const char*>(header.data()), header.size());
    // Flushed before the check, so that a late write error, such as a full disk, stops the rename.
    out_.flush();
    if (!out_) return fail("flush wav: " + std::string(std::strerror(errno)));
    out_.close();
    std::error_code ec;
    fs::rename(partial_, final_, ec);
    if (ec) return fail("flush wav: " + ec.message());
    done_ = true;
    return {};
  }

 private:
  // The order matters: members are initialized as declared, and partial_ is built from final_.
  fs::path final_, partial_;
  std::ofstream out_;
  ChunkFormat format_;
  std::uint64_t data_bytes_ = 0;
  bool done_ = false;
};

}  // namespace

Result<StitchedMeeting> stitch_meeting(const fs::path& folder, std::uint32_t count) {
  if (count == 0) return fail("no chunks to stitch");
  StitchOutput out(folder / "meeting.wav");
  std::optional<ChunkFormat> first;
  std::vector<char> buffer(kBuffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    const fs::path path = folder / chunk_file_name(i);
    std::error_code ec;
    // A failed lookup also gives false here, so that chunk is skipped like a missing one.
    if (!fs::exists(path, ec)) {
      framework::log_warn(kLogTarget, "meeting stitch: missing " + path_text(path));
      continue;
    }
    std::ifstream in;
    auto format = open_wav_chunk(path, in);
    if (!format) return fail(format.error());
    if (!first) {
      first = *format;
      if (auto opened = out.open(*first); !opened) return fail(opened.error());
    } else if (format->sample_rate != first->sample_rate || format->channels != first->channels) {
      return fail("chunk " + std::to_string(i) + " format mismatch (" +
                  std::to_string(format->sample_rate) + "Hz/" + std::to_string(format->channels) +
                  "ch vs " + std::to_string(first->sample_rate) + "Hz/" +
                  std::to_string(first->channels) + "ch)");
    }
    // Whole samples only: an odd last byte of a chunk is dropped.
    bool carry = false;
    char carried = 0;
    while (in) {
      std::size_t offset = 0;
      if (carry) buffer[offset++] = carried;
      in.read(buffer.data() + offset, static_cast<std::streamsize>(buffer.size() - offset));
      std::size_t got = offset + static_cast<std::size_t>(in.gcount());
      if (in.bad()) return fail("read wav data " + path_text(path) + ": " + std::strerror(errno));
      // A full buffer holds an even count, so an odd one comes from a short read, which also ends
      // the loop. With 5 bytes left, 4 are written and the fifth stays in carried; writing it
      // would shift every sample of the next chunk by one byte.
      carry = got % 2 != 0;
      if (carry) carried = buffer[--got];
      if (got)
        if (auto wrote = out.write(buffer.data(), got); !wrote) return fail(wrote.error());
    }
  }
  // Not open means that no chunk was found; zero bytes means that those found held no whole
  // sample.
  if (!out.is_open() || out.data_bytes() == 0) return fail("no audio data in chunks");
  if (auto done = out.finish(); !done) return fail(done.error());
  StitchedMeeting result;
  result.path = folder / "meeting.wav";
  result.sample_rate = first->sample_rate;
  result.channels = first->channels;
  // Two bytes a sample: 288000 bytes at 48000 Hz stereo are 144000 samples, 72000 per channel, so
  // 1500 ms.
  const std::uint64_t samples = out.data_bytes() / 2;
  result.duration_ms = first->channels && first->sample_rate
                           ? samples / first->channels * 1000 / first->sample_rate
                           : 0;
  return result;
}

std::uint32_t chunks_on_disk(const fs::path& folder) {
  std::uint32_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // 14 characters are "chunk-", at least four digits and ".wav".
    if (name.size() < 14 || name.rfind("chunk-", 0) != 0 || !name.ends_with(".wav")) continue;
    const std::string digits = name.substr(6, name.size() - 10);
    // Nine digits at most keep the number within 32 bits, so stoul cannot throw.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const auto index = static_cast<std::uint32_t>(std::stoul(digits));
    // The name must come back the same from its index, so other spellings of a number don't count.
    // Gaps do: indexes 0 and 5 alone give 6, and stitch_meeting skips the four between.
    if (chunk_file_name(index) == name) count = std::max(count, index + 1);
  }
  return count;
}

}  // namespace tarvex::meeting_recorder
