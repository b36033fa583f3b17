// A display file as a caller sees it: code page 437 turned into UTF-8 for a terminal, the `@X`
// colour codes and screen macros turned into escape sequences or left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/display_reader.h"

namespace palvex {

/// The bytes of a display file as a UTF-8 terminal shows them, piece by piece as they are read,
/// so that memory does not grow with the file; with `colour`, its colour codes and screen macros
/// become escape sequences, otherwise they vanish.
///
/// The file is read as DisplayReader reads it. Each line end becomes one LF; every other byte,
/// control bytes included, becomes the glyph the PC's text mode shows for it. With `colour` the
/// output ends with an attribute reset; without it, it holds no ESC byte.
class DisplayRenderer {
 public:
  explicit DisplayRenderer(bool colour) : colour_(colour) {}
  /// The output of the next piece; a code or line end that may go on in the next piece is held.
  std::string add(std::string_view bytes);
  /// The output of what is held, and the end of the file.
  std::string finish();

 private:
  std::string render();
  bool colour_;
  DisplayReader reader_;
  std::vector<DisplayToken> tokens_;
};

}  // namespace palvex
