// Build step: compresses every file of a built front end with Brotli and writes the asset table
// (a C++ source with the entries, an assembly file that .incbin's the data, and the data).
// Usage: tarvex_asset_pack <input dir> <output dir> <name> [quality]
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/perfect_hash.hpp"
#include "config/siphash.hpp"
#include "platform/atomic_file.hpp"

namespace fs = std::filesystem;
using namespace tarvex::config;

namespace {

struct File {
  std::string key;
  fs::path path;
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> packed;
  std::string cache_name;
  bool ok = false;
};

bool read_file(const fs::path& p, std::vector<std::uint8_t>& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool is_text(const std::string& key) {
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

bool compress(File& f, int quality) {
  const int mode = is_text(f.key) ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
  std::size_t size = BrotliEncoderMaxCompressedSize(f.raw.size());
  if (size == 0) size = f.raw.size() + 1024;
  f.packed.resize(size);
  const int lgwin = BROTLI_MAX_WINDOW_BITS;  // 24: the largest the standard decoder accepts
  if (!BrotliEncoderCompress(quality, lgwin, static_cast<BrotliEncoderMode>(mode), f.raw.size(),
                             f.raw.data(), &size, f.packed.data())) {
    return false;
  }
  f.packed.resize(size);
  return true;
}

// The pages are rebuilt with fresh times but mostly the same bytes: reuse earlier streams.
bool compress_cached(File& f, int quality, const fs::path& cache) {
  const std::string_view bytes(reinterpret_cast<const char*>(f.raw.data()), f.raw.size());
  const Hash128 h = siphash128<2, 4>(0x7461727665782d63ULL, f.raw.size(), bytes);
  char name[96];
  std::snprintf(name, sizeof name, "%016llx%016llx-%zu-q%d-%s.br",
                static_cast<unsigned long long>(h.high), static_cast<unsigned long long>(h.low),
                f.raw.size(), quality, is_text(f.key) ? "t" : "g");
  f.cache_name = name;
  const fs::path hit = cache / name;
  if (read_file(hit, f.packed) && !f.packed.empty()) return true;
  if (!compress(f, quality)) return false;
  // A cache entry that cannot be stored only costs a later rebuild its reuse.
  (void)tarvex::platform::write_file_atomically(hit, std::span<const std::uint8_t>(f.packed));
  return true;
}

// Writes only when the content differs, so an unchanged table does not rebuild its users.
bool write_if_changed(const fs::path& p, const std::string& content) {
  {
    std::ifstream in(p, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), {});
      if (old == content) return true;
    }
  }
  auto written = tarvex::platform::write_file_atomically(p, std::string_view(content));
  if (!written) std::cerr << "tarvex_asset_pack: " << written.error() << "\n";
  return written.has_value();
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: tarvex_asset_pack <input dir> <output dir> <name> [quality]\n";
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path output = argv[2];
  const std::string name = argv[3];
  const int quality = argc > 4 ? std::stoi(argv[4]) : BROTLI_MAX_QUALITY;

  std::error_code ec;
  if (!fs::is_regular_file(input / "index.html", ec)) {
    std::cerr << "tarvex_asset_pack: " << (input / "index.html").string()
              << " not found: build the pages first (scripts/build runs vite build)\n";
    return 1;
  }
  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.path = it->path();
    f.key = "/" + fs::relative(it->path(), input).generic_string();
    files.push_back(std::move(f));
  }
  if (ec) {
    std::cerr << "tarvex_asset_pack: cannot list " << input << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Large files first, so the slowest compressions start at once.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!read_file(files[i].path, files[i].raw)) {
      std::cerr << "tarvex_asset_pack: cannot read " << files[i].path << "\n";
      return 1;
    }
    if (files[i].raw.size() > 0xffffffffu) {
      std::cerr << "tarvex_asset_pack: " << files[i].path << " is larger than 4 GiB\n";
      return 1;
    }
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return files[a].raw.size() > files[b].raw.size();
  });
  const fs::path cache = output / "cache";
  fs::create_directories(cache, ec);
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                           static_cast<unsigned>(files.size())));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
        File& f = files[order[i]];
        f.ok = compress_cached(f, quality, cache);
      }
    });
  }
  for (auto& t : pool) t.join();
  for (const File& f : files) {
    if (!f.ok) {
      std::cerr << "tarvex_asset_pack: Brotli failed on " << f.path << "\n";
      return 1;
    }
  }

  // Streams of files that are gone would only pile up.
  {
    std::set<std::string> used;
    for (const File& f : files) used.insert(f.cache_name);
    for (const auto& e : fs::directory_iterator(cache, ec)) {
      if (!used.count(e.path().filename().string())) fs::remove(e.path(), ec);
    }
  }

  std::vector<std::string> keys;
  for (const File& f : files) keys.push_back(f.key);
  auto hash = build_perfect_hash(keys);
  if (!hash) {
    std::cerr << "tarvex_asset_pack: " << hash.error() << "\n";
    return 1;
  }

  // Entries and data in index order.
  std::vector<std::size_t> at(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) at[hash->index[i]] = i;
  std::string blob;
  std::ostringstream entries;
  std::uint64_t raw_total = 0;
  for (std::size_t idx = 0; idx < at.size(); ++idx) {
    const File& f = files[at[idx]];
    if (blob.size() + f.packed.size() > 0xffffffffu) {
      std::cerr << "tarvex_asset_pack: the table exceeds 4 GiB\n";
      return 1;
    }
    entries << "    {" << cpp_string(f.key) << ", " << blob.size() << "u, " << f.packed.size()
            << "u, " << f.raw.size() << "u},\n";
    blob.append(reinterpret_cast<const char*>(f.packed.data()), f.packed.size());
    raw_total += f.raw.size();
  }

  const std::string sym = "tarvex_assets_" + name;
  const fs::path bin = output / (name + "_assets.bin");
  std::ostringstream cpp;
  cpp << "// Generated by tarvex_asset_pack from the built pages; do not edit.\n"
      << "#include \"config/asset_table.hpp\"\n\n"
      << "extern \"C\" const unsigned char " << sym << "_data[];\n"
      << "extern \"C\" const unsigned char " << sym << "_data_end[];\n\n"
      << "namespace tarvex::config {\nnamespace {\n\n"
      << "constexpr AssetEntry kEntries[] = {\n"
      << entries.str() << "};\n\n"
      << "constexpr Displacement kDisplacements[] = {\n";
  for (const auto& d : hash->displacements) cpp << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
  cpp << "};\n\n}  // namespace\n\n"
      << "// " << files.size() << " files, " << blob.size() << " compressed bytes, " << raw_total
      << " expanded.\n"
      << "AssetTable " << name << "_asset_table() {\n"
      << "  return AssetTable(kEntries, {" << sym << "_data, static_cast<std::size_t>(" << sym
      << "_data_end - " << sym << "_data)},\n"
      << "                    0x" << std::hex << hash->hash_key << std::dec
      << "ULL, kDisplacements);\n}\n\n}  // namespace tarvex::config\n";

  std::ostringstream asm_src;
  asm_src << "/* Generated by tarvex_asset_pack: the compressed asset data. */\n"
          << "  .section .rodata." << sym << ",\"a\",@progbits\n"
          << "  .balign 16\n"
          << "  .globl " << sym << "_data\n"
          << "  .type " << sym << "_data, @object\n"
          << sym << "_data:\n"
          << "  .incbin " << cpp_string(fs::absolute(bin).string()) << "\n"
          << "  .globl " << sym << "_data_end\n"
          << sym << "_data_end:\n"
          << "  .byte 0\n"
          << "  .section .note.GNU-stack,\"\",@progbits\n";

  fs::create_directories(output, ec);
  if (!write_if_changed(bin, blob) ||
      !write_if_changed(output / (name + "_assets.cpp"), cpp.str()) ||
      !write_if_changed(output / (name + "_assets.S"), asm_src.str())) {
    std::cerr << "tarvex_asset_pack: cannot write into " << output << "\n";
    return 1;
  }
  std::cout << "tarvex_asset_pack: " << name << ": " << files.size() << " files, " << raw_total
            << " bytes -> " << blob.size() << " bytes\n";
  return 0;
}
