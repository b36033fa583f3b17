#include "report/display_view.h"

#include "host/console.h"
#include "report/code_page_437.h"

namespace palvex {

std::string DisplayRenderer::add(std::string_view bytes) {
  reader_.add(bytes, tokens_);
  return render();
}

std::string DisplayRenderer::finish() {
  reader_.finish(tokens_);
  std::string out = render();
  if (colour_) out += host::kResetAttributes;
  return out;
}

// The console's own sequences, so that a file shown is what the banner's terminal reads.
std::string DisplayRenderer::render() {
  using Kind = DisplayToken::Kind;
  std::string out;
  out.reserve(tokens_.size() * 3);
  for (const DisplayToken& token : tokens_) {
    switch (token.kind) {
      case Kind::Text: appendGlyph(out, token.byte); break;
      case Kind::LineEnd: out += '\n'; break;
      case Kind::Colour:
        if (colour_) out += host::colourSequence(token.colour & 0x0F, token.colour >> 4);
        break;
      case Kind::ClearScreen:
        if (colour_) out += host::kClearAndHome;
        break;
    }
  }
  tokens_.clear();
  return out;
}

}  // namespace palvex
