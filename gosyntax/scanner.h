// The lexical scanner of Go: turns the bytes of one file into tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gosyntax/arena.h"
#include "gosyntax/errors.h"
#include "gosyntax/position.h"
#include "gosyntax/token.h"

namespace gosyntax {

class Scanner {
 public:
  // `src` must outlive the scanner and the tree. Raw-string literal texts with
  // carriage returns are copied, without them, into `arena`. Scanner errors
  // (illegal characters, bad escapes, unterminated literals...) go straight
  // into `errors`. Comments are never returned as tokens, but //line and
  // /*line */ directives are honoured for error positions, and a comment that
  // ends a line where a semicolon is due yields the automatic SEMICOLON.
  void Init(SourceFile* file, std::string_view src, ErrorList* errors, Arena* arena);

  // Next token: its position, kind and literal text. lit is the source text
  // for IDENT, INT, FLOAT, IMAG, CHAR, STRING; "\n" for an automatic
  // semicolon (also at EOF), ";" for a written one; the keyword itself for
  // a keyword; the character for ILLEGAL; empty otherwise.
  Token Scan(Pos* pos, std::string_view* lit);

  int error_count = 0;

 private:
  void Error(int64_t offset, std::string msg);
  // Decodes the character at `offset` (at least one byte must remain),
  // reporting NUL, malformed UTF-8 and a misplaced byte order mark the first
  // time that character is read. Malformed bytes decode as U+FFFD, width 1.
  int32_t Decode(int64_t offset, int* width);
  void NewLine(int64_t next_offset) { line_start_ = next_offset; }

  [[gnu::noinline, gnu::cold]] void IllegalCharacter(int64_t offset, int32_t r);
  void ScanIdentifier();
  Token ScanNumber();
  void ScanString();
  void ScanRune();
  std::string_view ScanRawString();
  bool ScanEscape(char quote);
  int ScanDigits(int base, int64_t* invalid);
  void SkipComment();
  bool CommentEndsLine();
  void ApplyLineDirective(int64_t start, int64_t next, std::string_view text);

  SourceFile* file_ = nullptr;
  const char* src_ = nullptr;
  int64_t size_ = 0;
  const char* end_ = nullptr;  // src_ + size_
  Pos base_ = 0;               // the file's position of offset 0
  ErrorList* errors_ = nullptr;
  Arena* arena_ = nullptr;
  std::string dir_;           // folder of the file name, for relative directive names
  int64_t off_ = 0;           // offset of the next byte to read
  int64_t line_start_ = 0;    // offset of the current line's first byte
  int64_t checked_ = -1;      // characters up to this offset have been checked
  bool insert_semi_ = false;  // a line end here is a semicolon
  bool rereading_ = false;    // looking ahead: report nothing
};

// "U+0040 '@'": the code point, and the character itself when printable.
std::string QuoteRune(int32_t r);

}  // namespace gosyntax
