#include "report/display_file.h"

#include <bit>
#include <string>

#include "numbers/extended_float.h"
#include "numbers/number_parse.h"
#include "numbers/numeric_field.h"

namespace palvex {
namespace {

constexpr std::string_view kWholeField = "######";
constexpr std::string_view kShareField = "####.##";

// Code page 437 shapes.
constexpr char kFullBlock = static_cast<char>(219);
constexpr char kUpperHalf = static_cast<char>(223);
constexpr char kLowerHalf = static_cast<char>(220);
constexpr char kTopLeft = static_cast<char>(218);
constexpr char kTopRight = static_cast<char>(191);
constexpr char kBottomLeft = static_cast<char>(192);
constexpr char kBottomRight = static_cast<char>(217);
constexpr char kHorizontal = static_cast<char>(196);
constexpr char kVertical = static_cast<char>(179);

constexpr std::string_view kIndent = "      ";

std::string times(int count, char shape) {
  return std::string(static_cast<std::size_t>(count), shape);
}

// Writes each piece in order, then the line end; with a copy, keeps what it wrote there too.
class LineWriter {
 public:
  LineWriter(FileTable& files, std::string* copy) : files_(files), copy_(copy) {}
  LineWriter& operator<<(std::string_view piece) {
    files_.writeText(kReportChannel, piece);
    if (copy_) copy_->append(piece);
    return *this;
  }
  LineWriter& operator<<(char shape) { return *this << std::string_view(&shape, 1); }
  void end() {
    files_.writeLineEnd(kReportChannel);
    if (copy_) copy_->append("\r\n");
  }

 private:
  FileTable& files_;
  std::string* copy_;
};

// The three blocks that open every boxed line, and the three that close it.
void leftEdge(LineWriter& out) {
  out << kIndent << "@X0F" << kFullBlock << "@X07" << kFullBlock << "@X11" << kFullBlock;
}
void rightEdge(LineWriter& out) {
  out << "@X11" << kFullBlock << "@X07" << kFullBlock << "@X08" << kFullBlock;
}

}  // namespace

float shareOf(float userCount, std::int64_t records) {
  if (records == 0) return 0.0f;
  ExtendedFloat quotient = ExtendedFloat::fromDouble(userCount).divide(
      ExtendedFloat::fromDouble(countToSingle(static_cast<std::uint64_t>(records))));
  ExtendedFloat percent = quotient.multiply(ExtendedFloat::fromInteger(100));
  // A share lies between 0 and 100, so the single always exists.
  return std::bit_cast<float>(static_cast<std::uint32_t>(*percent.roundToIeee(23, 127)));
}

std::string centredBar(std::string_view text, char fill, std::string_view textColour,
                       std::string_view fillColour) {
  constexpr std::size_t kCells = kMaxWordsLength + 2;
  if (text.empty()) return std::string(fillColour) + std::string(kCells, fill);
  const std::size_t fills = kCells - 2 - text.size();
  const std::size_t left = fills / 2;
  return std::string(fillColour) + std::string(left, fill) + std::string(textColour) + " " +
         std::string(text) + " " + std::string(fillColour) + std::string(fills - left, fill);
}

std::string displayFileName(const ReportSettings& settings) {
  return settings.displayFileBase + std::string(kDisplayFileExtension);
}

void writeDisplayFile(FileTable& files, const ReportSettings& settings,
                      const std::vector<LevelEntry>& levels, std::int64_t records,
                      const BulletinWords& words) {
  files.openFile(displayFileName(settings), kReportChannel, kDefaultRecordLength, OpenMode::Output);
  writeDisplayLines(files, levels, records, words);
  files.closeFile(kReportChannel);
}

void writeDisplayLines(FileTable& files, const std::vector<LevelEntry>& levels,
                       std::int64_t records, const BulletinWords& words, std::string* copy) {
  LineWriter out(files, copy);

  out << "@X0F@MOREON@@BREAKON@@CLS@";
  out.end();

  out << kIndent << "@X0F" << kFullBlock << centredBar(words.title, kUpperHalf, "@X71", "@X7F")
      << "@X08" << kFullBlock;
  out.end();

  leftEdge(out);
  out << "@X10" << kTopLeft << "@X1F Level "
      << "@X19" << kTopRight << "@X10" << kTopLeft << "@X1F Description "
      << "@X10" << times(15, kHorizontal) << "@X19" << kTopRight << "@X10" << kTopLeft
      << "@X1F Users "
      << "@X19" << kTopRight << "@X10" << kTopLeft << times(5, kHorizontal) << "@X1F % "
      << "@X19" << kTopRight;
  rightEdge(out);
  out.end();

  for (const auto& entry : levels) {
    leftEdge(out);
    out << "@X10" << kVertical << "@X1B" << formatNumericField(kWholeField, entry.level) << " "
        << "@X19" << kVertical << "@X10" << kVertical << "@X1B"
        << " " << entry.description << " "
        << "@X19" << kVertical << "@X10" << kVertical << "@X1B"
        << formatNumericField(kWholeField, entry.userCount) << " "
        << "@X19" << kVertical;
    float share = shareOf(entry.userCount, records);
    out << "@X10" << kVertical << "@X1B" << formatNumericField(kShareField, share) << " "
        << "@X19" << kVertical;
    rightEdge(out);
    out.end();
  }

  leftEdge(out);
  out << "@X10" << kBottomLeft << "@X19" << times(7, kHorizontal) << kBottomRight << "@X10"
      << kBottomLeft << "@X19" << times(28, kHorizontal) << kBottomRight << "@X10" << kBottomLeft
      << "@X19" << times(7, kHorizontal) << kBottomRight << "@X10" << kBottomLeft << "@X19"
      << times(8, kHorizontal) << kBottomRight;
  rightEdge(out);
  out.end();

  out << kIndent << "@X0F" << kFullBlock << centredBar(words.credit, kLowerHalf, "@X70", "@X78")
      << "@X08" << kFullBlock;
  out.end();
}

}  // namespace palvex
