#include "report/code_page_437.h"

#include <gtest/gtest.h>

#include <set>

namespace palvex {
namespace {

// The upper half holds 128 characters, each its own: every one comes back to its byte.
TEST(CodePage437, TheUpperHalfComesBackByteForByte) {
  std::set<char32_t> seen;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::string glyph = codePage437ToUtf8(std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(utf8ToCodePage437(glyph), std::string(1, static_cast<char>(byte)));
    EXPECT_TRUE(seen.insert(glyphOf(static_cast<unsigned char>(byte))).second);
  }
}

// A glyph the PC shows for a control byte is never turned into that byte, nor is a character
// the code page lacks: both are '?'. ASCII stays itself.
TEST(CodePage437, WhatTheUpperHalfLacksIsAQuestionMark) {
  EXPECT_EQ(utf8ToCodePage437("plain ASCII ~"), "plain ASCII ~");
  EXPECT_EQ(utf8ToCodePage437(codePage437ToUtf8("\x01\x1A\x7F")), "???");
  EXPECT_EQ(utf8ToCodePage437("\xE2\x82\xAC"), "?");  // the euro sign
  EXPECT_EQ(utf8ToCodePage437("Caf\xC3\xA9"), "Caf\x82");
  EXPECT_EQ(glyphOf(0x00), U' ');
  EXPECT_EQ(glyphOf(0x41), U'A');
}

}  // namespace
}  // namespace palvex
