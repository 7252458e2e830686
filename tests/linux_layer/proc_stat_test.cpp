// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The stat line parser over canned lines: names the kernel allows, numbers at their limits, and
// text that is not a stat line.
#include <gtest/gtest.h>

#include <string>

#include "proc_stat.h"

namespace {

using morvane_os::ParseProcStat;
using morvane_os::ProcStat;

// A stat line as the kernel writes it, with distinct numbers beside the start time (field 22),
// so that reading a neighbour shows.
std::string Line(const std::string &id, const std::string &name, const std::string &state,
                 const std::string &parent, const std::string &start) {
  return id + " (" + name + ") " + state + " " + parent +
         " 8 8 34816 -1 4194560 1234 0 5 0 17 3 0 0 20 -5 3 0 " + start +
         " 123456789 2219 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0 0 0 0 0 0 "
         "0 0 0\n";
}

TEST(ParseProcStat, ReadsTheIdNameStateParentAndStartTime) {
  struct Case {
    const char *what;
    std::string text;
    DWORD id, parentId;
    char state;
    ULONGLONG startTime;
    std::string name;
  };
  const Case cases[] = {
      {"plain", Line("42", "bash", "S", "1", "4242"), 42, 1, 'S', 4242, "bash"},
      {"blanks", Line("7", "a b  c", "R", "6", "9"), 7, 6, 'R', 9, "a b  c"},
      {"a name that looks like fields", Line("8", "x) Z 99 (y", "S", "2", "10"), 8, 2, 'S', 10,
       "x) Z 99 (y"},
      {"a name ending in ')'", Line("9", "x)", "S", "2", "11"), 9, 2, 'S', 11, "x)"},
      {"parentheses only", Line("10", ")(", "S", "2", "12"), 10, 2, 'S', 12, ")("},
      {"a newline", Line("11", "new\nline", "S", "2", "13"), 11, 2, 'S', 13, "new\nline"},
      {"15 bytes, the most the kernel keeps", Line("12", "fifteen bytes!!", "S", "2", "14"), 12, 2,
       'S', 14, "fifteen bytes!!"},
      {"a longer kernel thread name, cut", Line("13", "kworker/u8:2-events_unbound", "I", "2", "1"),
       13, 2, 'I', 1, "kworker/u8:2-ev"},
      {"an empty name", Line("14", "", "S", "2", "15"), 14, 2, 'S', 15, ""},
      {"a zombie", Line("15", "Setup.exe", "Z", "3", "16"), 15, 3, 'Z', 16, "Setup.exe"},
      {"the largest numbers", Line("4294967295", "x", "S", "4294967295", "18446744073709551615"),
       4294967295u, 4294967295u, 'S', 18446744073709551615u, "x"},
      {"no line end",
       Line("16", "x", "S", "2", "17").substr(0, Line("16", "x", "S", "2", "17").size() - 1), 16, 2,
       'S', 17, "x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProcStat stat{};
    ASSERT_TRUE(ParseProcStat(c.text.data(), c.text.size(), &stat));
    EXPECT_EQ(stat.id, c.id);
    EXPECT_EQ(stat.parentId, c.parentId);
    EXPECT_EQ(stat.state, c.state);
    EXPECT_EQ(stat.startTime, c.startTime);
    EXPECT_EQ(std::string(stat.name), c.name);
  }
}

TEST(ParseProcStat, RefusesTextThatIsNotAStatLine) {
  const std::string good = Line("42", "bash", "S", "1", "4242");
  const std::string head = "42 (bash) S 1";
  struct Case {
    const char *what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"no name", "42 bash S 1 8 8"},
      {"no closing parenthesis", "42 (bash S 1 8 8"},
      {"closing before opening", "42 )bash( S 1 8 8"},
      {"no blank before the name", "42(bash) S 1 8 8"},
      {"no id", "(bash) S 1 8 8"},
      {"an id that is not a number", Line("4x2", "bash", "S", "1", "1")},
      {"an id past 32 bits", Line("4294967296", "bash", "S", "1", "1")},
      {"a parent past 32 bits", Line("42", "bash", "S", "4294967296", "1")},
      {"a start time past 64 bits", Line("42", "bash", "S", "1", "18446744073709551616")},
      {"a start time that is not a number", Line("42", "bash", "S", "1", "x")},
      {"a state of two letters", Line("42", "bash", "SS", "1", "1")},
      {"nothing after the name", "42 (bash)"},
      {"a state and nothing else", "42 (bash) S"},
      {"no parent", "42 (bash) S x 8 8"},
      {"cut before the start time", head + " 8 8 34816 -1 4194560 1234 0 5 0 17 3 0 0 20"},
      {"cut just before the start time", good.substr(0, good.find(" 4242") + 1)},
      {"an empty field", head + "  8 34816 -1 4194560 1234 0 5 0 17 3 0 0 20 -5 3 0 4242 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProcStat stat{};
    EXPECT_FALSE(ParseProcStat(c.text.data(), c.text.size(), &stat));
  }
}

}  // namespace
