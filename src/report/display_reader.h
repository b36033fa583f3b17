// A display file read as the boards that show `@X` files read it: the data up to the first
// Ctrl-Z, its lines, its colour codes and its screen macros. Every conversion of a display file
// reads it through here, --view included, so that all of them show the same thing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace palvex {

/// The colour a display file starts in: light grey on black, `@X07`.
inline constexpr int kStartColour = 0x07;

/// One thing a display file holds, in order.
struct DisplayToken {
  enum class Kind { Text, LineEnd, Colour, ClearScreen };
  Kind kind = Kind::Text;
  /// Text: the code page 437 byte.
  char byte = 0;
  /// Colour: the PC attribute, background * 16 + foreground.
  int colour = kStartColour;
};

/// Reads a display file piece by piece, so that memory does not grow with the file.
///
/// The data end at the first Ctrl-Z (what follows, such as a SAUCE record, is never read). CR LF,
/// a lone CR and a lone LF each end a line. `@X` and two upper-case hex digits (background, then
/// foreground) is a colour code, except `@X00`, which saves the current colour, and `@XFF`,
/// which restores the one saved (at first `@X07`); `@CLS@` clears the screen; `@MOREON@` and
/// `@BREAKON@` are left out. Codes are found left to right in the bytes as they stand; anything
/// else, an `@` that starts no code included, is text.
class DisplayReader {
 public:
  /// Appends the tokens of the next piece to `out`; a code or line end that may go on in the
  /// next piece is held.
  void add(std::string_view bytes, std::vector<DisplayToken>& out);
  /// Appends the tokens of what is held: the end of the file.
  void finish(std::vector<DisplayToken>& out);

 private:
  void read(std::string_view bytes, bool last, std::vector<DisplayToken>& out);
  std::string held_;
  bool ended_ = false;  // a Ctrl-Z was met
  int current_ = kStartColour;
  int saved_ = kStartColour;
};

/// Every token of a whole display file.
std::vector<DisplayToken> readDisplayFile(std::string_view bytes);

}  // namespace palvex
