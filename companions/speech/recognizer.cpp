// Speech to text for the stand-ins.
#include "recognizer.hpp"

#include <pocketsphinx.h>

#include <cmath>
#include <cstring>

namespace speech {

namespace {

// The bytes are read as unsigned so that values from 0x80 up do not sign-extend, and the top byte
// is widened before its shift because 0x80 << 24 does not fit a signed int. The caller must have
// checked that four bytes are there. Bytes 80 3E 00 00 give 16000.
std::uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t(u[3]) << 24);
}
std::uint16_t le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

}  // namespace

std::expected<std::vector<std::int16_t>, std::string> read_wav_16k_mono(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return std::unexpected("not a RIFF WAVE file");
  std::size_t pos = 12;
  std::uint16_t channels = 0, bits = 0, format = 0;
  std::uint32_t rate = 0;
  std::string_view data;
  bool have_data = false;
  // Walks the chunks, each an id and a size of four bytes followed by the body. Unknown chunks are
  // skipped. The walk ends at the data chunk, so fmt has to come before it.
  while (pos + 8 <= bytes.size()) {
    std::string_view id = bytes.substr(pos, 4);
    std::uint32_t size = le32(bytes.data() + pos + 4);
    std::size_t body = pos + 8;
    std::size_t avail = bytes.size() - body;
    // Both tests are needed before the reads below, which reach up to byte 15 of the body: one for
    // the declared size, one for the bytes really present.
    if (id == "fmt " && size >= 16 && avail >= 16) {
      format = le16(bytes.data() + body);
      channels = le16(bytes.data() + body + 2);
      rate = le32(bytes.data() + body + 4);
      bits = le16(bytes.data() + body + 14);
    } else if (id == "data") {
      // A streamed WAV may carry a placeholder size: take what is there.
      data = bytes.substr(body, std::min<std::size_t>(size, avail));
      have_data = true;
      break;
    }
    if (size > avail) break;
    // Chunks are padded to an even length: a body of 5 bytes at 20 puts the next header at 26.
    pos = body + size + (size & 1);
  }
  if (!have_data || channels == 0 || rate == 0) return std::unexpected("WAV has no fmt or data");
  if ((format != 1 && format != 0xFFFE) || bits != 16)
    return std::unexpected("only 16-bit PCM WAV is supported");
  // Resampling to 16 kHz multiplies the samples by 16000 / rate: a header saying 1 Hz would make
  // 40 KB of audio a gigabyte.
  if (rate < kMinWavRate || rate > kMaxWavRate)
    return std::unexpected("WAV sample rate must be 8000 to 192000 Hz");
  // The division drops an incomplete last frame: 10 bytes of stereo make 2 frames.
  const std::size_t frames = data.size() / (2u * channels);
  std::vector<double> mono(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c)
      sum += static_cast<std::int16_t>(le16(data.data() + (f * channels + c) * 2));
    mono[f] = sum / channels;
  }
  std::vector<std::int16_t> out;
  if (rate == 16000) {
    out.reserve(frames);
    for (double v : mono) out.push_back(static_cast<std::int16_t>(v));
    return out;
  }
  // Linear interpolation is enough for a recogniser of rough quality.
  const double step = static_cast<double>(rate) / 16000.0;
  // At 44100 Hz the step is 2.75625, so 4410 frames give 1600 samples; at 8000 Hz it is 0.5 and
  // the count doubles.
  const auto n = static_cast<std::size_t>(static_cast<double>(frames) / step);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double at = static_cast<double>(i) * step;
    // As i stays below n, k stays below frames. Only the right neighbour can be lacking, and then
    // the last sample is repeated. With a step of 0.5, i = 3 falls at 1.5, midway between samples
    // 1 and 2.
    auto k = static_cast<std::size_t>(at);
    double frac = at - static_cast<double>(k);
    double a = mono[k], b = k + 1 < frames ? mono[k + 1] : a;
    out.push_back(static_cast<std::int16_t>(std::lround(a + (b - a) * frac)));
  }
  return out;
}

std::expected<std::unique_ptr<Recognizer>, std::string> Recognizer::load(
    const StandinModel& model) {
  for (const auto& p : {model.acoustic, model.language_model, model.dictionary})
    if (!std::filesystem::exists(p))
      return std::unexpected("recogniser file missing: " + p.string());
  // The argument list is variadic and ends at a null pointer, which needs the cast to be passed as
  // a pointer to char.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic.c_str(), "-lm",
                                 model.language_model.c_str(), "-dict", model.dictionary.c_str(),
                                 "-logfn", "/dev/null", static_cast<char*>(nullptr));
  if (!config) return std::unexpected("recogniser settings refused");
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (!decoder) return std::unexpected("recogniser model could not be loaded");
  return std::unique_ptr<Recognizer>(new Recognizer(decoder));
}

Recognizer::~Recognizer() {
  ps_free(decoder_);
}

std::string Recognizer::transcribe(const std::vector<std::int16_t>& samples) {
  std::lock_guard lock(mu_);
  if (ps_start_utt(decoder_) < 0) return {};
  // The whole utterance goes in with one call, which the last argument tells the decoder.
  if (!samples.empty()) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
  ps_end_utt(decoder_);
  std::int32_t score = 0;
  // The decoder owns the returned text, so it is copied while the lock is still held; the next
  // utterance may replace it.
  const char* hyp = ps_get_hyp(decoder_, &score);
  return hyp ? std::string(hyp) : std::string();
}

}  // namespace speech
