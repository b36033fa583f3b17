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

std::string usageError(const std::vector<std::string>& arguments) {
  try {
    parseOptions(arguments);
  } catch (const UsageError& error) {
    return error.what();
  }
  return "";
}

// The bulletin's words come in UTF-8 and are held in code page 437; 60 characters at most, none
// a board would take for a code and none the code page lacks.
TEST(Options, TitleAndCredit) {
  struct Case {
    std::vector<std::string> arguments;
    std::string title;  // code page 437
    std::string error;
  };
  const std::string sixty(60, 'x');
  std::string sixtyAcutes;
  for (int i = 0; i < 60; ++i) sixtyAcutes += "\xC3\xA9";
  const std::vector<Case> cases = {
      {{"--title="}, "", ""},
      {{"--title", ""}, "", ""},
      {{"--title", sixty.substr(1)}, sixty.substr(1), ""},
      {{"--title", sixty}, sixty, ""},
      {{"--title", sixty + "x"}, "", "bad --title: 61 characters; at most 60"},
      // A character of two bytes in UTF-8 is one: sixty of them fit.
      {{"--title", sixtyAcutes}, std::string(60, '\x82'), ""},
      {{"--title", sixtyAcutes + "\xC3\xA9"}, "", "bad --title: 61 characters; at most 60"},
      {{"--title=Caf\xC3\xA9 \xE2\x96\x88\xC2\xA0"}, "Caf\x82 \xDB\xFF", ""},
      {{"--title=a@b"},
       "",
       "bad --title: '@' is not allowed: a board takes it for the start of a code"},
      {{"--title=\xE2\x82\xAC 5"},
       "",
       "bad --title: '\xE2\x82\xAC' (U+20AC) is not in code page 437"},
      {{"--title=\xE2\x98\xBA"},
       "",
       "bad --title: '\xE2\x98\xBA' (U+263A) is not in code page 437"},
      {{"--title=tab\there"}, "", "bad --title: U+0009 is not in code page 437"},
      {{"--title=\xC3"}, "", "bad --title: the text is not UTF-8"},
      {{"--credit=x@"},
       "",
       "bad --credit: '@' is not allowed: a board takes it for the start of a code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    EXPECT_EQ(usageError(c.arguments), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(parseOptions(c.arguments).title, c.title);
    }
  }
  Options both = parseOptions({"--credit=My Board", "--title=Levels"});
  EXPECT_EQ(both.credit, "My Board");
  EXPECT_EQ(both.title, "Levels");
  EXPECT_FALSE(parseOptions({}).title);
}

TEST(Options, AlsoAndFormat) {
  Options options = parseOptions({"--also", "ans,html=/srv/www/levels.html", "--also=json"});
  ASSERT_EQ(options.also.size(), 3u);
  EXPECT_EQ(options.also[0].format, BulletinFormat::Ans);
  EXPECT_FALSE(options.also[0].path);
  EXPECT_EQ(options.also[1].format, BulletinFormat::Html);
  EXPECT_EQ(options.also[1].path, "/srv/www/levels.html");
  EXPECT_EQ(options.also[2].format, BulletinFormat::Json);
  EXPECT_EQ(parseOptions({"--view=x", "--format=utf8ans"}).viewFormat, BulletinFormat::Utf8Ans);
  EXPECT_FALSE(parseOptions({"--view=x", "--format=terminal"}).viewFormat);
  EXPECT_TRUE(parseOptions({"--check", "--also=asc"}).check);
  const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
      {{"--also=ans,txt"},
       "bad --also 'ans,txt': 'txt' is no format; expected ans, utf8ans, asc, "
       "html or json"},
      {{"--also=ANS"},
       "bad --also 'ANS': 'ANS' is no format; expected ans, utf8ans, asc, html or "
       "json"},
      {{"--also=ans,"},
       "bad --also 'ans,': '' is no format; expected ans, utf8ans, asc, html or "
       "json"},
      {{"--also=html="}, "bad --also 'html=': html= names no file"},
      {{"--also=asc", "--also=asc=x"}, "--also asc given twice"},
      {{"--view=x", "--also=asc"}, "--also goes with a run or --check, not --view"},
      {{"--view=x", "--title=x"}, "--title and --credit go with a run or --check, not --view"},
      {{"--format=ans"}, "--format goes with --view"},
      {{"--view=x", "--format=json"},
       "bad --format 'json': expected terminal, ans, utf8ans, asc or "
       "html (json comes only from a run's --also)"},
  };
  for (const auto& [arguments, error] : errors) EXPECT_EQ(usageError(arguments), error);
}

}  // namespace
}  // namespace palvex::cli
