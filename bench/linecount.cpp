// linecount BUFFER_BYTES FILE -- counts the lines of FILE with the frame's
// line reader at the given buffer size, for timing the reader alone:
//
//   hyperfine 'linecount 4096 genome.fa' 'linecount 131072 genome.fa' 'wc -l genome.fa'
//
// Prints the number of line feeds, as wc -l does.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "frame.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: linecount BUFFER_BYTES FILE\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long long size = std::strtoull(argv[1], &end, 10);
  if (*end != '\0' || size == 0 || size > (1ULL << 30)) {
    std::fprintf(stderr, "linecount: buffer size must be 1 to 2^30 bytes\n");
    return 2;
  }
  int fd = ::open(argv[2], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  frame::Input in(std::make_unique<frame::FdSource>(fd), argv[2], static_cast<size_t>(size));
  std::string_view line;
  unsigned long long lines = 0;
  frame::ReadStatus st;
  while ((st = in.next(line)) == frame::ReadStatus::kLine) ++lines;
  if (st == frame::ReadStatus::kFailure) {
    std::fprintf(stderr, "linecount: read error on %s\n", argv[2]);
    return 1;
  }
  std::printf("%llu\n", lines);
  return 0;
}
