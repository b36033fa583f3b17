#include "report/bulletin_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "host/console.h"
#include "numbers/numeric_field.h"
#include "report/code_page_437.h"
#include "report/display_file.h"
#include "runtime/ascii.h"

namespace palvex {
namespace {

using Kind = DisplayToken::Kind;

struct FormatInfo {
  BulletinFormat format;
  std::string_view name;
  std::string_view extension;
};

constexpr std::array<FormatInfo, 5> kFormats = {{
    {BulletinFormat::Ans, "ans", "ANS"},
    {BulletinFormat::Utf8Ans, "utf8ans", "UTF8ANS"},
    {BulletinFormat::Asc, "asc", "ASC"},
    {BulletinFormat::Html, "html", "HTML"},
    {BulletinFormat::Json, "json", "JSON"},
}};

const FormatInfo& infoOf(BulletinFormat format) {
  return *std::find_if(kFormats.begin(), kFormats.end(),
                       [&](const FormatInfo& info) { return info.format == format; });
}

constexpr char kLineEnd[] = "\r\n";
constexpr char kCtrlZ = 26;
constexpr std::string_view kAnsiClear = "\x1b[2J\x1b[1;1H";

// SAUCE: what the record says of the file.
constexpr std::size_t kTitleSize = 35;
constexpr std::size_t kAuthorSize = 20;
constexpr std::size_t kGroupSize = 20;
constexpr unsigned char kCharacterData = 1;
constexpr unsigned char kAnsiFile = 1;
constexpr std::uint16_t kColumns = 80;
constexpr unsigned char kIceColours = 0x01;
constexpr std::string_view kFont = "IBM VGA";
constexpr std::size_t kFontSize = 22;

// The VGA text palette, by PC colour.
constexpr std::array<std::string_view, 16> kPalette = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string escapedHtml(std::string_view utf8) {
  std::string out;
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Turns tokens into one format's bytes.
class DisplayConverter::Writer {
 public:
  virtual ~Writer() = default;
  virtual void token(const DisplayToken& token, std::string& out) = 0;
  virtual void finish(std::string& out) = 0;
};

namespace {

// ANSI, in code page 437 with its SAUCE record or in UTF-8 without.
class AnsiWriter : public DisplayConverter::Writer {
 public:
  AnsiWriter(bool utf8, ConversionFacts facts) : utf8_(utf8), facts_(std::move(facts)) {}

  void start(std::string& out) { put(out, host::kResetAttributes); }

  void token(const DisplayToken& token, std::string& out) override {
    if (token.kind == Kind::Colour) {
      pending_ = token.colour;
      return;
    }
    flush(out);
    switch (token.kind) {
      case Kind::Text:
        if (utf8_) {
          std::string glyph;
          appendGlyph(glyph, token.byte);
          put(out, glyph);
        } else {
          put(out, std::string_view(&token.byte, 1));
        }
        lineOpen_ = true;
        break;
      case Kind::LineEnd:
        put(out, kLineEnd);
        ++lines_;
        lineOpen_ = false;
        break;
      case Kind::ClearScreen: put(out, kAnsiClear); break;
      case Kind::Colour: break;
    }
  }

  void finish(std::string& out) override {
    flush(out);
    if (utf8_) return;
    const std::uint64_t lines = lines_ + (lineOpen_ ? 1 : 0);
    out += kCtrlZ;
    out +=
        sauceRecord(facts_, static_cast<std::uint32_t>(std::min<std::uint64_t>(size_, UINT32_MAX)),
                    static_cast<std::uint16_t>(std::min<std::uint64_t>(lines, UINT16_MAX)), ice_);
  }

 private:
  void put(std::string& out, std::string_view bytes) {
    out += bytes;
    size_ += bytes.size();
  }
  // A colour is written only before what it colours: codes with nothing between them are one.
  void flush(std::string& out) {
    if (!pending_) return;
    const int colour = *pending_;
    pending_.reset();
    ice_ = ice_ || colour >= 0x80;
    put(out, host::colourSequence(colour & 0x0F, colour >> 4));
  }

  bool utf8_;
  ConversionFacts facts_;
  std::optional<int> pending_;
  std::uint64_t size_ = 0;
  std::uint64_t lines_ = 0;
  bool lineOpen_ = false;
  bool ice_ = false;
};

class AsciiWriter : public DisplayConverter::Writer {
 public:
  void token(const DisplayToken& token, std::string& out) override {
    if (token.kind == Kind::Text) out += token.byte;
    if (token.kind == Kind::LineEnd) out += kLineEnd;
  }
  void finish(std::string&) override {}
};

// One page: the lines in a <pre>, each run of one colour a span of two classes, fN for the
// foreground and bN for the background, both of the palette; a background of 8 and up is its
// bright colour, as a SAUCE record's iCE flag has it.
class HtmlWriter : public DisplayConverter::Writer {
 public:
  void start(std::string& out, std::string_view title) {
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           escapedHtml(title) +
           "</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>\n"
           "body { margin: 0; padding: 8px; background: #000000; }\n"
           "pre { margin: 0; font-family: monospace; font-size: 16px; line-height: 1; }\n";
    for (int c = 0; c < 16; ++c) {
      out += ".f" + std::to_string(c) + " { color: " + std::string(kPalette[c]) + "; }\n";
    }
    for (int c = 0; c < 16; ++c) {
      out +=
          ".b" + std::to_string(c) + " { background-color: " + std::string(kPalette[c]) + "; }\n";
    }
    // The parser drops a line end right after <pre>: this one, so that a first line that is
    // empty stays.
    out += "</style>\n</head>\n<body>\n<pre>\n";
  }

  void token(const DisplayToken& token, std::string& out) override {
    switch (token.kind) {
      case Kind::Colour: colour_ = token.colour; break;
      case Kind::Text:
        if (open_ && *open_ != colour_) close(out);
        if (!open_) {
          out += "<span class=\"f" + std::to_string(colour_ & 0x0F) + " b" +
                 std::to_string(colour_ >> 4) + "\">";
          open_ = colour_;
        }
        {
          std::string glyph;
          appendGlyph(glyph, token.byte);
          out += escapedHtml(glyph);
        }
        break;
      case Kind::LineEnd:
        close(out);
        out += '\n';
        break;
      case Kind::ClearScreen: break;
    }
  }

  void finish(std::string& out) override {
    close(out);
    out += "</pre>\n</body>\n</html>\n";
  }

 private:
  void close(std::string& out) {
    if (open_) out += "</span>";
    open_.reset();
  }
  int colour_ = kStartColour;
  std::optional<int> open_;
};

}  // namespace

std::string_view formatName(BulletinFormat format) { return infoOf(format).name; }

std::optional<BulletinFormat> formatNamed(std::string_view name) {
  for (const auto& info : kFormats) {
    if (info.name == name) return info.format;
  }
  return std::nullopt;
}

std::string_view formatExtension(BulletinFormat format) { return infoOf(format).extension; }

const std::vector<BulletinFormat>& allFormats() {
  static const std::vector<BulletinFormat> formats = [] {
    std::vector<BulletinFormat> all;
    for (const auto& info : kFormats) all.push_back(info.format);
    return all;
  }();
  return formats;
}

std::string siblingName(std::string_view hostName, BulletinFormat format) {
  const std::size_t dot = hostName.rfind('.');
  const std::string_view stem = hostName.substr(0, dot);
  const std::string_view old = dot == std::string_view::npos ? "" : hostName.substr(dot + 1);
  const bool lower =
      std::any_of(old.begin(), old.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const bool upper =
      std::any_of(old.begin(), old.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  std::string extension(formatExtension(format));
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const bool small = lower && (!upper || i > 0);
    if (small && extension[i] >= 'A' && extension[i] <= 'Z') extension[i] += 'a' - 'A';
  }
  return std::string(stem) + "." + extension;
}

std::string sauceRecord(const ConversionFacts& facts, std::uint32_t fileSize, std::uint16_t lines,
                        bool iceColours) {
  std::string record = "SAUCE00";
  std::string title = facts.title.substr(0, kTitleSize);
  record += title + std::string(kTitleSize - title.size(), ' ');
  record += std::string(kAuthorSize + kGroupSize, ' ');
  record += facts.date;
  appendLittleEndian(record, fileSize, 4);
  record += static_cast<char>(kCharacterData);
  record += static_cast<char>(kAnsiFile);
  appendLittleEndian(record, kColumns, 2);
  appendLittleEndian(record, lines, 2);
  appendLittleEndian(record, 0, 4);  // TInfo3, TInfo4
  record += '\0';                    // no comment block
  record += static_cast<char>(iceColours ? kIceColours : 0);
  record += std::string(kFont) + std::string(kFontSize - kFont.size(), '\0');
  return record;
}

DisplayConverter::DisplayConverter(BulletinFormat format, ConversionFacts facts) {
  std::string start;
  switch (format) {
    case BulletinFormat::Ans:
    case BulletinFormat::Utf8Ans: {
      auto ansi = std::make_unique<AnsiWriter>(format == BulletinFormat::Utf8Ans, facts);
      ansi->start(start);
      writer_ = std::move(ansi);
      break;
    }
    case BulletinFormat::Asc: writer_ = std::make_unique<AsciiWriter>(); break;
    case BulletinFormat::Html:
    case BulletinFormat::Json: {
      auto html = std::make_unique<HtmlWriter>();
      html->start(start, codePage437ToUtf8(facts.title));
      writer_ = std::move(html);
      break;
    }
  }
  started_ = std::move(start);
}

DisplayConverter::~DisplayConverter() = default;

std::string DisplayConverter::add(std::string_view bytes) {
  reader_.add(bytes, tokens_);
  std::string out = std::exchange(started_, {});
  for (const auto& token : tokens_) writer_->token(token, out);
  tokens_.clear();
  return out;
}

std::string DisplayConverter::finish() {
  reader_.finish(tokens_);
  std::string out = std::exchange(started_, {});
  for (const auto& token : tokens_) writer_->token(token, out);
  tokens_.clear();
  writer_->finish(out);
  return out;
}

std::string convertDisplayFile(BulletinFormat format, std::string_view bytes,
                               const ConversionFacts& facts) {
  DisplayConverter converter(format, facts);
  std::string out = converter.add(bytes);
  return out + converter.finish();
}

namespace {

std::string jsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The shortest decimal that reads back as the same single: JSON's own form of the number.
std::string jsonNumber(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

std::string bulletinJson(std::string_view title, const std::vector<LevelEntry>& levels,
                         std::int64_t records, std::string_view generated) {
  std::string out = "{\"schema\": 1, \"generated\": " + jsonString(generated) +
                    ", \"title\": " + jsonString(codePage437ToUtf8(title)) +
                    ", \"records\": " + std::to_string(records) + ", \"levels\": [";
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const LevelEntry& entry = levels[i];
    std::string share(trimmed(formatNumericField("####.##", shareOf(entry.userCount, records))));
    // A share lies between 0 and 100, so the bulletin always prints it as a plain number.
    if (share.starts_with('%')) share = jsonNumber(shareOf(entry.userCount, records));
    out += std::string(i == 0 ? "" : ", ") + "{\"level\": " + jsonNumber(entry.level) +
           ", \"description\": " + jsonString(codePage437ToUtf8(trimmed(entry.description))) +
           ", \"users\": " + std::to_string(static_cast<std::int64_t>(entry.userCount)) +
           ", \"share\": " + share + "}";
  }
  return out + "]}\n";
}

}  // namespace palvex
