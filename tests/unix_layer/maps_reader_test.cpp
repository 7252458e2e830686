// The maps reader over a file whose reads end wherever its buffer does, not at line ends as
// procfs's mostly do.
#include <fcntl.h>
#include <unistd.h>

#include "layer_test.h"
#include "maps.h"

namespace {

struct Line {
  uintptr_t start;
  bool executable;
  std::string path;
};

std::string MapsText(const Line &line, uint64_t inode) {
  char prefix[128];
  snprintf(prefix, sizeof(prefix), "%012lx-%012lx %s 00001000 fe:01 %-26lu", line.start,
           line.start + 0x1000, line.executable ? "r-xp" : "r--p", inode);
  return prefix + line.path;
}

class MapsReader : public LayerTest {};

TEST_F(MapsReader, ReadsLinesAcrossItsRefillsAndSkipsOnlyOverlongAndMalformedOnes) {
  constexpr size_t kBufferSize = morvane_os::MapsReader::kBufferSize;
  std::vector<Line> expected;
  std::string text;
  uintptr_t start = 0x7f0000000000;
  // Lengths around the reader's buffer; the longest lines cannot fit it and are skipped.
  for (const size_t length : {0, 1, 100, 4000, 4095, 8000, 9000, 3, 7000, 9000, 9000, 2}) {
    const Line line = {start += 0x10000, length % 2 == 0, length == 0 ? "" : "/" + Pattern(length)};
    text += MapsText(line, length) + "\n";
    if (MapsText(line, length).size() < kBufferSize) {
      expected.push_back(line);
    }
    if (length == 3) {
      text += "not a line of maps\n";
    }
  }
  // What an overlong line holds past the buffer is skipped too, even where it reads as a line.
  const std::string decoy = MapsText({0x1000, true, "/decoy"}, 1);
  const size_t prefix = MapsText({0, true, ""}, 1).size();
  text +=
      MapsText({start += 0x10000, true, "/" + std::string(kBufferSize - prefix - 1, 'p') + decoy},
               1) +
      "\n";
  const Line last = {start + 0x10000, true, "/no line end"};
  text += MapsText(last, 1);
  expected.push_back(last);

  TempDir dir;
  WriteFile(dir / "maps", text);
  const int fd = open((dir / "maps").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  morvane_os::MapsReader reader(fd);
  morvane_os::MapsLine line;
  std::vector<Line> read;
  while (reader.Next(&line)) {
    read.push_back({line.start, line.executable, std::string(line.path, line.pathLength)});
  }
  EXPECT_EQ(reader.error(), 0);
  close(fd);
  ASSERT_EQ(read.size(), expected.size());
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].start, expected[i].start);
    EXPECT_EQ(read[i].executable, expected[i].executable);
    EXPECT_TRUE(read[i].path == expected[i].path) << read[i].path.size();
  }
}

}  // namespace
