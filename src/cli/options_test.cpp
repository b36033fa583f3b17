#include "cli/options.h"

#include <gtest/gtest.h>

namespace palvex::cli {
namespace {

// getopt_long keeps its state between calls; each parse starts afresh, whatever the one before
// left (a cluster half read, an option still to take its argument).
TEST(Options, EachParseStartsAfresh) {
  EXPECT_THROW(parseOptions({"-qx"}), UsageError);
  Options first = parseOptions({"-qCboard", "--drive", "d=/srv"});
  EXPECT_TRUE(first.quiet);
  EXPECT_EQ(first.directories, std::vector<std::string>{"board"});
  EXPECT_EQ(first.drives, (std::vector<std::pair<char, std::string>>{{'D', "/srv"}}));
  EXPECT_THROW(parseOptions({"-C"}), UsageError);
  Options second = parseOptions({"--col=never", "--check", "--json"});
  EXPECT_FALSE(second.quiet);
  EXPECT_TRUE(second.directories.empty());
  EXPECT_EQ(second.colour, ColourMode::Never);
  EXPECT_TRUE(second.check && second.json);
  EXPECT_TRUE(parseOptions({}).directories.empty());
}

TEST(Options, UserGoesWithCheck) {
  EXPECT_EQ(parseOptions({"--check", "--user", "bbs"}).user, "bbs");
  EXPECT_EQ(parseOptions({"--us=65534:65534", "--check", "--json"}).user, "65534:65534");
  EXPECT_FALSE(parseOptions({"--check"}).user);
  EXPECT_THROW(parseOptions({"--user", "bbs"}), UsageError);
  EXPECT_THROW(parseOptions({"--check", "--user="}), UsageError);
  EXPECT_THROW(parseOptions({"--check", "--user"}), UsageError);
}

}  // namespace
}  // namespace palvex::cli
