#include "cli/deferred_start.h"

#include <gtest/gtest.h>

#include "cli/options.h"

namespace palvex::cli {
namespace {

// The build that ships puts the option parser's start-up off; a command line then runs it, once,
// before the parser is built. Without it the parser would run on objects never made. The first
// test of its program, and each test has a process of its own (ctest), so nothing ran it before.
TEST(DeferredStart, ACommandLineRunsTheParsersInitialisersFirst) {
  EXPECT_FALSE(deferredInitialisersRun());
  EXPECT_TRUE(parseOptions({}).directories.empty());
  EXPECT_FALSE(deferredInitialisersRun()) << "a run without arguments builds no parser";
  EXPECT_TRUE(parseOptions({"-q"}).quiet);
  EXPECT_TRUE(deferredInitialisersRun());
#if PALVEX_LINKED_WHOLE
  EXPECT_GE(deferredInitialisers(), 1u);
#else
  EXPECT_EQ(deferredInitialisers(), 0u);
#endif
  runDeferredInitialisers();
  EXPECT_FALSE(helpText().empty());
}

}  // namespace
}  // namespace palvex::cli
