// The bulletin in the formats other boards and the web read, each made from the display file's
// own lines as DisplayReader reads them: ANSI with a SAUCE record, ANSI in UTF-8, plain text and
// a web page; and the table's numbers as JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/display_reader.h"
#include "report/level_table.h"

namespace palvex {

enum class BulletinFormat { Ans, Utf8Ans, Asc, Html, Json };

/// The name a command line gives `format` ("ans").
std::string_view formatName(BulletinFormat format);
/// The format of that name, if any.
std::optional<BulletinFormat> formatNamed(std::string_view name);
/// The extension of a file of `format`, in capitals and without the dot ("UTF8ANS").
std::string_view formatExtension(BulletinFormat format);
/// Every format, in the order of the command line's list.
const std::vector<BulletinFormat>& allFormats();

/// `hostName` (a display file's final name) with its extension replaced by that of `format`,
/// in the letter case of the extension it had: lower case for one without capitals, otherwise
/// capitals, or a capital and then lower case where it had both; capitals where it had none.
std::string siblingName(std::string_view hostName, BulletinFormat format);

/// What a conversion writes that the lines do not hold.
struct ConversionFacts {
  /// The bulletin's title, code page 437: the SAUCE record's and the page's title.
  std::string title;
  /// The day of the conversion, CCYYMMDD in local time, for the SAUCE record.
  std::string date = "19700101";
};

/// Converts a display file to `format` (any but Json), piece by piece as it is read.
///
/// - Ans: code page 437 bytes and CR LF line ends, after ESC[0m. `@CLS@` is ESC[2J ESC[1;1H;
///   each colour is ESC[0;, 1; for a foreground of 8 and up, 5; for a background of 8 and up, then
///   the ANSI foreground and background, and codes with nothing between them collapse to the
///   last. After the last line: Ctrl-Z and a SAUCE record.
/// - Utf8Ans: the same, each byte as the glyph the PC shows for it in UTF-8, without Ctrl-Z and
///   SAUCE.
/// - Asc: code page 437 and CR LF, codes and macros left out.
/// - Html: one page, the glyphs in UTF-8 and escaped, in spans of the VGA palette.
class DisplayConverter {
 public:
  DisplayConverter(BulletinFormat format, ConversionFacts facts);
  ~DisplayConverter();
  DisplayConverter(const DisplayConverter&) = delete;
  DisplayConverter& operator=(const DisplayConverter&) = delete;

  /// The output of the next piece.
  std::string add(std::string_view bytes);
  /// The output of what is held, and the end of the file.
  std::string finish();

  class Writer;

 private:
  DisplayReader reader_;
  std::vector<DisplayToken> tokens_;
  std::unique_ptr<Writer> writer_;
  std::string started_;  // what the format writes before the file's first byte
};

/// A whole display file in `format`.
std::string convertDisplayFile(BulletinFormat format, std::string_view bytes,
                               const ConversionFacts& facts);

/// The SAUCE record of an ANSI file of `fileSize` bytes before its Ctrl-Z and `lines` lines,
/// `iceColours` where a background of 8 and up is meant as a bright colour.
std::string sauceRecord(const ConversionFacts& facts, std::uint32_t fileSize, std::uint16_t lines,
                        bool iceColours);

/// The table as JSON: the schema, when it was `generated` (RFC 3339, UTC), the title, the record
/// count, and each level with its description (trimmed, UTF-8), users and the share the bulletin
/// prints.
std::string bulletinJson(std::string_view title, const std::vector<LevelEntry>& levels,
                         std::int64_t records, std::string_view generated);

}  // namespace palvex
