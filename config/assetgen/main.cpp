// velantor-assetgen --dist DIR --cpp OUT.cpp --blob OUT.bin [--function NAME]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "assetgen.hpp"

int main(int argc, char** argv) {
  std::filesystem::path dist;
  velantor::assetgen::OutputNames out;
  for (int i = 1; i < argc; ++i) {
    // Consumes the next argument as this flag's value by advancing i, so the loop skips it; a flag
    // given last exits with code 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velantor-assetgen: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (!std::strcmp(argv[i], "--dist"))
      dist = value();
    else if (!std::strcmp(argv[i], "--cpp"))
      out.cpp = value();
    else if (!std::strcmp(argv[i], "--blob"))
      out.blob = value();
    else if (!std::strcmp(argv[i], "--function"))
      out.function = value();
    else {
      // Any unknown argument, including a stray value, ends with the usage text and code 2.
      std::fprintf(stderr, "usage: velantor-assetgen --dist DIR --cpp OUT.cpp --blob OUT.bin [--function NAME]\n");
      return 2;
    }
  }
  if (dist.empty() || out.cpp.empty() || out.blob.empty()) {
    std::fprintf(stderr, "usage: velantor-assetgen --dist DIR --cpp OUT.cpp --blob OUT.bin [--function NAME]\n");
    return 2;
  }
  try {
    auto files = velantor::assetgen::scan_dist(dist);
    // Threads default to 0, which build_table turns into the hardware concurrency, capped at the
    // number of distinct contents.
    const auto table = velantor::assetgen::build_table(std::move(files));
    velantor::assetgen::write_outputs(table, out);
    // A missing page folder still succeeds: scan_dist returns no files, and an empty table is
    // written.
    std::printf("velantor-assetgen: %zu files (%zu distinct), %zu compressed bytes, %zu script hashes%s\n",
                table.files.size(), table.streams.size(), table.blob_size, table.script_hashes.size(),
                table.files.empty() ? " (no page: the built-in notice is served)" : "");
    return 0;
  } catch (const std::exception& e) {
    // Failures from scanning, compressing, hashing or writing exit with code 1, apart from usage
    // errors' code 2.
    std::fprintf(stderr, "velantor-assetgen: %s\n", e.what());
    return 1;
  }
}
