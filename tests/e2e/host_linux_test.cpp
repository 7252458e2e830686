// End to end on Linux only: special files that morvane-run must not take for a library.
#include <sys/stat.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

TEST_F(E2e, HostRefusesAFifoOrADeviceForALibrary) {
  // The loader would wait on a FIFO for a writer that never comes.
  const std::string fifo = Path("fifo.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectRefused({"--library", fifo, "build", "copy"});
  ExpectRefused({"--library", "/dev/zero", "build", "copy"});
}

// Every function resolved when the library is loaded: one with a missing function is refused
// with exit 2 and its reason, never ended mid-call by the loader (127).
TEST_F(E2e, HostRefusesALibraryWithAFunctionNoneDefines) {
  const std::string library = BuiltPath(MORVANE_E2E_UNRESOLVED_EXPORT);
  ExpectRefused({"--library", library, "build", "copy"});
  const Outcome outcome = RunHost({"--library", library, "build", "copy"});
  EXPECT_NE(outcome.err.find("MorvaneMissingFunction"), std::string::npos) << outcome.err;
}

TEST_F(E2e, HostHelpThatCannotBeWrittenFails) {
  // /dev/full takes no byte: standard output is full.
  const Outcome outcome =
      RunProgram({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", kHost}, folder_);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.err.find("morvane-run: "), 0u) << outcome.err;
}

}  // namespace
}  // namespace e2e
