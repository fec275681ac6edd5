// Lexical tokens of Go and the source positions that locate them.
#pragma once

#include <cstdint>
#include <string_view>

namespace gosyntax {

// A position in the file's position set; 0 means "no position". The parser
// is given the number of the file's first byte (its base), so the byte at
// offset o of the file carries the position base + o.
using Pos = int64_t;
constexpr Pos kNoPos = 0;

// Token kinds, in the order of the standard Go token list.
enum class Token : uint8_t {
  ILLEGAL,
  EOF_,
  COMMENT,

  // Literals and identifiers.
  IDENT,
  INT,
  FLOAT,
  IMAG,
  CHAR,
  STRING,

  // Operators and delimiters.
  ADD,      // +
  SUB,      // -
  MUL,      // *
  QUO,      // /
  REM,      // %
  AND,      // &
  OR,       // |
  XOR,      // ^
  SHL,      // <<
  SHR,      // >>
  AND_NOT,  // &^

  ADD_ASSIGN,      // +=
  SUB_ASSIGN,      // -=
  MUL_ASSIGN,      // *=
  QUO_ASSIGN,      // /=
  REM_ASSIGN,      // %=
  AND_ASSIGN,      // &=
  OR_ASSIGN,       // |=
  XOR_ASSIGN,      // ^=
  SHL_ASSIGN,      // <<=
  SHR_ASSIGN,      // >>=
  AND_NOT_ASSIGN,  // &^=

  LAND,   // &&
  LOR,    // ||
  ARROW,  // <-
  INC,    // ++
  DEC,    // --

  EQL,     // ==
  LSS,     // <
  GTR,     // >
  ASSIGN,  // =
  NOT,     // !

  NEQ,       // !=
  LEQ,       // <=
  GEQ,       // >=
  DEFINE,    // :=
  ELLIPSIS,  // ...

  LPAREN,  // (
  LBRACK,  // [
  LBRACE,  // {
  COMMA,   // ,
  PERIOD,  // .

  RPAREN,     // )
  RBRACK,     // ]
  RBRACE,     // }
  SEMICOLON,  // ;
  COLON,      // :

  // Keywords.
  BREAK,
  CASE,
  CHAN,
  CONST,
  CONTINUE,

  DEFAULT,
  DEFER,
  ELSE,
  FALLTHROUGH,
  FOR,

  FUNC,
  GO,
  GOTO,
  IF,
  IMPORT,

  INTERFACE,
  MAP,
  PACKAGE,
  RANGE,
  RETURN,

  SELECT,
  STRUCT,
  SWITCH,
  TYPE,
  VAR,

  TILDE,  // ~

  kCount
};

// The name of a token kind as Go writes it: "INT", "STRING", "+", "<-",
// "break", "EOF" and so on.
constexpr std::string_view TokenName(Token t) {
  // Grouped as the enum is.
  // clang-format off
  constexpr std::string_view kNames[] = {
      "ILLEGAL", "EOF", "COMMENT", "IDENT", "INT", "FLOAT", "IMAG", "CHAR", "STRING",
      "+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "&^",
      "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "&^=",
      "&&", "||", "<-", "++", "--",
      "==", "<", ">", "=", "!",
      "!=", "<=", ">=", ":=", "...",
      "(", "[", "{", ",", ".",
      ")", "]", "}", ";", ":",
      "break", "case", "chan", "const", "continue",
      "default", "defer", "else", "fallthrough", "for",
      "func", "go", "goto", "if", "import",
      "interface", "map", "package", "range", "return",
      "select", "struct", "switch", "type", "var",
      "~",
  };
  // clang-format on
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(Token::kCount));
  return kNames[static_cast<size_t>(t)];
}

constexpr bool IsLiteral(Token t) {
  return t >= Token::IDENT && t <= Token::STRING;
}

// Binary operator precedence: 5 for * / % << >> & &^, 4 for + - | ^,
// 3 for comparisons, 2 for &&, 1 for ||, 0 for anything else.
constexpr int Precedence(Token t) {
  switch (t) {
    case Token::LOR:
      return 1;
    case Token::LAND:
      return 2;
    case Token::EQL:
    case Token::NEQ:
    case Token::LSS:
    case Token::LEQ:
    case Token::GTR:
    case Token::GEQ:
      return 3;
    case Token::ADD:
    case Token::SUB:
    case Token::OR:
    case Token::XOR:
      return 4;
    case Token::MUL:
    case Token::QUO:
    case Token::REM:
    case Token::SHL:
    case Token::SHR:
    case Token::AND:
    case Token::AND_NOT:
      return 5;
    default:
      return 0;
  }
}

}  // namespace gosyntax
