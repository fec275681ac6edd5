#include "gosyntax/scanner.h"

#include <unicode/uchar.h>

#include <bit>
#include <cstring>

#include "base/text.h"

namespace gosyntax {

namespace {

// Character classes of ASCII bytes, one table lookup per byte.
enum : uint8_t {
  kLetter = 1,   // a-z A-Z _
  kDecimal = 2,  // 0-9
  kHex = 4,      // 0-9 a-f A-F
  kSpace = 8,    // blank, tab, carriage return (not line feed)
  // Bytes that end the plain run of a literal or comment: NUL, line feed and
  // everything outside ASCII.
  kStop = 16,
};

constexpr auto kClasses = [] {
  struct Table {
    uint8_t c[256] = {};
  } t;
  for (int i = 'a'; i <= 'z'; i++) t.c[i] |= kLetter;
  for (int i = 'A'; i <= 'Z'; i++) t.c[i] |= kLetter;
  t.c[int{'_'}] |= kLetter;
  for (int i = '0'; i <= '9'; i++) t.c[i] |= kDecimal | kHex;
  for (int i = 'a'; i <= 'f'; i++) t.c[i] |= kHex;
  for (int i = 'A'; i <= 'F'; i++) t.c[i] |= kHex;
  t.c[int{' '}] |= kSpace;
  t.c[int{'\t'}] |= kSpace;
  t.c[int{'\r'}] |= kSpace;
  t.c[0] |= kStop;
  t.c[int{'\n'}] |= kStop;
  for (int i = 0x80; i < 256; i++) t.c[i] |= kStop;
  return t;
}();

inline uint8_t Class(char c) {
  return kClasses.c[static_cast<uint8_t>(c)];
}
inline bool IsSpecial(char c) {
  return c == 0 || static_cast<uint8_t>(c) >= 0x80;
}

// How many of the 8 bytes at `p` continue an ASCII name, stopping at the
// first that does not (8 when all do). Classifies the bytes all at once.
inline int NameBytes(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t x;
  std::memcpy(&x, p, 8);
  uint64_t ascii = ~x & kHigh;  // high bit set where the byte is ASCII
  uint64_t y = x & ~kHigh;
  // For 7-bit bytes, y + (0x80 - lo) has its high bit set when y >= lo,
  // and y + (0x7F - hi) when y > hi.
  auto in = [&](uint64_t v, uint64_t lo, uint64_t hi) {
    return (v + (0x80 - lo) * kOnes) & ~(v + (0x7F - hi) * kOnes);
  };
  uint64_t letter = in(y | 0x20 * kOnes, 'a', 'z');
  uint64_t digit = in(y, '0', '9');
  uint64_t underscore = ~((y ^ ('_' * kOnes)) + 0x7F * kOnes);
  uint64_t stop = ~((letter | digit | underscore) & ascii) & kHigh;
  if (stop == 0) return 8;
  return std::countr_zero(stop) >> 3;
}

// High bit of each byte of `x` that is zero, and of no other.
inline uint64_t ZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The first byte from `p` on, before `end`, that is NUL, a line feed,
// outside ASCII or one of `more`: the bytes a literal or comment can skip
// without a closer look, eight at a time.
template <char... more>
inline const char* SkipPlain(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t stop = (x & kHigh) | ZeroBytes(x) | ZeroBytes(x ^ ('\n' * kOnes)) |
                    (ZeroBytes(x ^ (static_cast<uint8_t>(more) * kOnes)) | ... | 0);
    if (stop != 0) return p + (std::countr_zero(stop) >> 3);
    p += 8;
  }
  while (p < end && !(Class(*p) & kStop) && ((*p != more) && ... && true)) p++;
  return p;
}

constexpr int32_t kByteOrderMark = 0xFEFF;

// Characters are judged by the Unicode version that the Go toolchain knows,
// so that later additions stay illegal just as they are there.
bool IsLetter(int32_t r) {
  if (r < 0x80) return Class(static_cast<char>(r)) & kLetter;
  return u_isalpha(r) && base::AssignedBy(r, base::kGoUnicode);
}

bool IsDigit(int32_t r) {
  if (r < 0x80) return Class(static_cast<char>(r)) & kDecimal;
  return u_isdigit(r) && base::AssignedBy(r, base::kGoUnicode);
}

char Lower(char c) {
  return static_cast<char>(c | 0x20);
}

// The name of a number literal by its prefix, for messages.
const char* LiteralName(char prefix) {
  switch (prefix) {
    case 'x':
      return "hexadecimal literal";
    case 'o':
    case '0':
      return "octal literal";
    case 'b':
      return "binary literal";
    default:
      return "decimal literal";
  }
}

// The offset within `lit` of the first '_' that does not stand between two
// digits (a base prefix counts as a digit), or -1.
int64_t MisplacedSeparator(std::string_view lit) {
  bool hex = false;
  size_t i = 0;
  // What came before: 'd' a digit, '_' a separator, '.' anything else.
  char prev = '.';
  if (lit.size() >= 2 && lit[0] == '0') {
    char p = Lower(lit[1]);
    if (p == 'x' || p == 'o' || p == 'b') {
      hex = p == 'x';
      prev = 'd';
      i = 2;
    }
  }
  for (; i < lit.size(); i++) {
    char c = lit[i];
    if (c == '_') {
      if (prev != 'd') return static_cast<int64_t>(i);
      prev = '_';
    } else if ((Class(c) & kDecimal) || (hex && (Class(c) & kHex))) {
      prev = 'd';
    } else {
      if (prev == '_') return static_cast<int64_t>(i) - 1;
      prev = '.';
    }
  }
  if (prev == '_') return static_cast<int64_t>(lit.size()) - 1;
  return -1;
}

// Keywords by length and text; Go's are all lower-case ASCII.
Token Keyword(std::string_view s) {
  struct Entry {
    std::string_view text;
    Token tok;
  };
  static constexpr Entry kKeywords[] = {
      {"break", Token::BREAK},
      {"case", Token::CASE},
      {"chan", Token::CHAN},
      {"const", Token::CONST},
      {"continue", Token::CONTINUE},
      {"default", Token::DEFAULT},
      {"defer", Token::DEFER},
      {"else", Token::ELSE},
      {"fallthrough", Token::FALLTHROUGH},
      {"for", Token::FOR},
      {"func", Token::FUNC},
      {"go", Token::GO},
      {"goto", Token::GOTO},
      {"if", Token::IF},
      {"import", Token::IMPORT},
      {"interface", Token::INTERFACE},
      {"map", Token::MAP},
      {"package", Token::PACKAGE},
      {"range", Token::RANGE},
      {"return", Token::RETURN},
      {"select", Token::SELECT},
      {"struct", Token::STRUCT},
      {"switch", Token::SWITCH},
      {"type", Token::TYPE},
      {"var", Token::VAR},
  };
  // A small perfect hash: first two letters and the length.
  static constexpr auto kTable = [] {
    struct Table {
      int8_t slot[64];
    } t{};
    for (auto& s : t.slot) s = -1;
    for (int i = 0; i < static_cast<int>(std::size(kKeywords)); i++) {
      std::string_view k = kKeywords[i].text;
      unsigned h = (static_cast<unsigned>(k[0]) * 6 + static_cast<unsigned>(k[1]) * 23 +
                    static_cast<unsigned>(k.size())) &
                   63;
      if (t.slot[h] != -1) throw "keyword hash collision";
      t.slot[h] = static_cast<int8_t>(i);
    }
    return t;
  }();
  if (s.size() < 2 || s.size() > 11 || s[0] < 'b' || s[0] > 'v') return Token::IDENT;
  unsigned h = (static_cast<unsigned>(s[0]) * 6 + static_cast<unsigned>(s[1]) * 23 + s.size()) & 63;
  int i = kTable.slot[h];
  if (i < 0 || kKeywords[i].text.size() != s.size()) return Token::IDENT;
  // Compared byte by byte: keywords are short, and a library call costs
  // more than the comparison.
  const char* k = kKeywords[i].text.data();
  for (size_t j = 0; j < s.size(); j++) {
    if (k[j] != s[j]) return Token::IDENT;
  }
  return kKeywords[i].tok;
}

}  // namespace

std::string QuoteRune(int32_t r) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string s = "U+";
  char buf[8];
  int n = 0;
  for (uint32_t v = static_cast<uint32_t>(r); v != 0 || n < 4; v >>= 4)
    buf[n++] = kHexDigits[v & 15];
  while (n > 0) s += buf[--n];
  if (base::IsPrint(r, base::kGoUnicode)) {
    s += " '";
    base::AppendRune(s, r);
    s += '\'';
  }
  return s;
}

void Scanner::Init(SourceFile* file, std::string_view src, ErrorList* errors, Arena* arena) {
  file_ = file;
  src_ = src.data();
  size_ = static_cast<int64_t>(src.size());
  end_ = src_ + size_;
  base_ = file_->base;
  errors_ = errors;
  arena_ = arena;
  file_->text = src;
  // The folder part of the name, with its final slash.
  size_t slash = file_->name.rfind('/');
  dir_ = slash == std::string::npos ? std::string() : file_->name.substr(0, slash + 1);
  off_ = 0;
  line_start_ = 0;
  checked_ = -1;
  insert_semi_ = false;
  rereading_ = false;
  error_count = 0;
  // A byte order mark is allowed as the very first character only.
  if (size_ >= 3 && std::memcmp(src_, "\xEF\xBB\xBF", 3) == 0) {
    off_ = 3;
    checked_ = 0;
  }
  if (off_ < size_ && IsSpecial(src_[off_])) {
    int w;
    Decode(off_, &w);
  }
}

void Scanner::Error(int64_t offset, std::string msg) {
  errors_->Add(file_->PositionFor(file_->base + offset), std::move(msg));
  error_count++;
}

// Out of line, so that the token switch builds no strings of its own.
void Scanner::IllegalCharacter(int64_t offset, int32_t r) {
  Error(offset, "illegal character " + QuoteRune(r));
}

int32_t Scanner::Decode(int64_t offset, int* width) {
  int32_t r = base::DecodeRune(std::string_view(src_ + offset, size_ - offset), width);
  if (offset > checked_ || rereading_) {
    if (!rereading_) checked_ = offset;
    if (r == 0) {
      Error(offset, "illegal character NUL");
    } else if (r == base::kRuneError && *width == 1) {
      Error(offset, "illegal UTF-8 encoding");
    } else if (r == kByteOrderMark && offset > 0) {
      Error(offset, "illegal byte order mark");
    }
  }
  return r;
}

Token Scanner::Scan(Pos* pos, std::string_view* lit) {
  const char* const end = end_;
again:
  const char* p = src_ + off_;
  const int64_t start = off_;
  if (p >= end) {
    *pos = base_ + start;
    off_ = start;
    if (insert_semi_) {
      insert_semi_ = false;
      *lit = "\n";
      return Token::SEMICOLON;
    }
    *lit = std::string_view();
    return Token::EOF_;
  }

  const char c = *p;
  off_ = start + 1;
  *lit = std::string_view();
  Token tok;
  bool semi = false;
  auto next_is = [&](char want) {
    if (off_ < size_ && src_[off_] == want) {
      off_++;
      return true;
    }
    return false;
  };
  // One jump on the first byte picks the kind of token.
  switch (static_cast<uint8_t>(c)) {
    case 'a' ... 'z':
    case 'A' ... 'Z':
    case '_': {
      // Names are mostly ASCII: classify eight bytes at a time until one is
      // not part of the name.
      const char* q = p + 1;
      for (;;) {
        if (end - q >= 8) {
          int n = NameBytes(q);
          q += n;
          if (n < 8) break;
        } else {
          while (q < end && (Class(*q) & (kLetter | kDecimal))) q++;
          break;
        }
      }
      off_ = q - src_;
      if (q < end && static_cast<uint8_t>(*q) >= 0x80) {
        ScanIdentifier();
        q = src_ + off_;
      }
      std::string_view text(p, q - p);
      *lit = text;
      tok = Keyword(text);
      insert_semi_ = tok == Token::IDENT || tok == Token::BREAK || tok == Token::CONTINUE ||
                     tok == Token::FALLTHROUGH || tok == Token::RETURN;
      *pos = base_ + start;
      // The character after a token counts as read: its faults show now.
      if (q < end && IsSpecial(*q)) {
        int w;
        Decode(off_, &w);
      }
      return tok;
    }
    case '0' ... '9': {
      // Most numbers are plain decimal integers or a lone 0; anything that
      // goes on with a letter, a separator, a point or (after 0) a digit
      // takes the full path.
      const char* q = p + 1;
      if (c != '0') {
        while (q < end && (Class(*q) & kDecimal)) q++;
      }
      if (q < end && ((Class(*q) & (kLetter | kDecimal)) || *q == '.')) {
        off_ = start;
        tok = ScanNumber();
      } else {
        off_ = q - src_;
        tok = Token::INT;
      }
      *lit = std::string_view(src_ + start, off_ - start);
      semi = true;
      break;
    }
    case 0:
    case 0x80 ... 0xFF: {
      off_ = start;
      int w;
      int32_t r = Decode(off_, &w);
      if (IsLetter(r)) {
        ScanIdentifier();
        *lit = std::string_view(src_ + start, off_ - start);
        tok = Token::IDENT;
        semi = true;
      } else {
        off_ += w;
        // Decoding has already reported a misplaced byte order mark.
        if (r != kByteOrderMark) IllegalCharacter(start, r);
        *lit = std::string_view(src_ + start, w);
        tok = Token::ILLEGAL;
        semi = insert_semi_;
      }
      break;
    }
    case ' ':
    case '\t':
    case '\r': {
      const char* q = p + 1;
      while (q < end && (Class(*q) & kSpace)) q++;
      off_ = q - src_;
      goto again;
    }
    case '\n':
      NewLine(off_);
      // A line feed where no semicolon is due is just a blank.
      if (!insert_semi_) goto again;
      *lit = "\n";
      tok = Token::SEMICOLON;
      break;
    case '"':
      off_ = start;
      ScanString();
      *lit = std::string_view(src_ + start, off_ - start);
      tok = Token::STRING;
      semi = true;
      break;
    case '\'':
      off_ = start;
      ScanRune();
      *lit = std::string_view(src_ + start, off_ - start);
      tok = Token::CHAR;
      semi = true;
      break;
    case '`':
      off_ = start;
      *lit = ScanRawString();
      tok = Token::STRING;
      semi = true;
      break;
    case ':':
      tok = next_is('=') ? Token::DEFINE : Token::COLON;
      break;
    case '.':
      if (off_ < size_ && (Class(src_[off_]) & kDecimal)) {
        off_ = start;
        tok = ScanNumber();
        *lit = std::string_view(src_ + start, off_ - start);
        semi = true;
      } else if (off_ + 1 < size_ && src_[off_] == '.' && src_[off_ + 1] == '.') {
        off_ += 2;
        tok = Token::ELLIPSIS;
      } else {
        tok = Token::PERIOD;
      }
      break;
    case ',':
      tok = Token::COMMA;
      break;
    case ';':
      tok = Token::SEMICOLON;
      *lit = ";";
      break;
    case '(':
      tok = Token::LPAREN;
      break;
    case ')':
      tok = Token::RPAREN;
      semi = true;
      break;
    case '[':
      tok = Token::LBRACK;
      break;
    case ']':
      tok = Token::RBRACK;
      semi = true;
      break;
    case '{':
      tok = Token::LBRACE;
      break;
    case '}':
      tok = Token::RBRACE;
      semi = true;
      break;
    case '+':
      if (next_is('+')) {
        tok = Token::INC;
        semi = true;
      } else {
        tok = next_is('=') ? Token::ADD_ASSIGN : Token::ADD;
      }
      break;
    case '-':
      if (next_is('-')) {
        tok = Token::DEC;
        semi = true;
      } else {
        tok = next_is('=') ? Token::SUB_ASSIGN : Token::SUB;
      }
      break;
    case '*':
      tok = next_is('=') ? Token::MUL_ASSIGN : Token::MUL;
      break;
    case '/':
      if (off_ < size_ && (src_[off_] == '/' || src_[off_] == '*')) {
        off_ = start;
        if (insert_semi_ && CommentEndsLine()) {
          // The comment is read again by the next call.
          insert_semi_ = false;
          *pos = base_ + start;
          *lit = "\n";
          return Token::SEMICOLON;
        }
        SkipComment();
        insert_semi_ = false;
        goto again;
      }
      tok = next_is('=') ? Token::QUO_ASSIGN : Token::QUO;
      break;
    case '%':
      tok = next_is('=') ? Token::REM_ASSIGN : Token::REM;
      break;
    case '^':
      tok = next_is('=') ? Token::XOR_ASSIGN : Token::XOR;
      break;
    case '~':
      tok = Token::TILDE;
      break;
    case '<':
      if (next_is('-')) {
        tok = Token::ARROW;
      } else if (next_is('<')) {
        tok = next_is('=') ? Token::SHL_ASSIGN : Token::SHL;
      } else {
        tok = next_is('=') ? Token::LEQ : Token::LSS;
      }
      break;
    case '>':
      if (next_is('>')) {
        tok = next_is('=') ? Token::SHR_ASSIGN : Token::SHR;
      } else {
        tok = next_is('=') ? Token::GEQ : Token::GTR;
      }
      break;
    case '=':
      tok = next_is('=') ? Token::EQL : Token::ASSIGN;
      break;
    case '!':
      tok = next_is('=') ? Token::NEQ : Token::NOT;
      break;
    case '&':
      if (next_is('^')) {
        tok = next_is('=') ? Token::AND_NOT_ASSIGN : Token::AND_NOT;
      } else if (next_is('&')) {
        tok = Token::LAND;
      } else {
        tok = next_is('=') ? Token::AND_ASSIGN : Token::AND;
      }
      break;
    case '|':
      if (next_is('|')) {
        tok = Token::LOR;
      } else {
        tok = next_is('=') ? Token::OR_ASSIGN : Token::OR;
      }
      break;
    default:
      IllegalCharacter(start, static_cast<uint8_t>(c));
      *lit = std::string_view(src_ + start, 1);
      tok = Token::ILLEGAL;
      semi = insert_semi_;
      break;
  }
  insert_semi_ = semi;
  *pos = base_ + start;
  // The character after a token counts as read: its faults show now.
  if (off_ < size_ && IsSpecial(src_[off_])) {
    int w;
    Decode(off_, &w);
  }
  return tok;
}

void Scanner::ScanIdentifier() {
  const char* p = src_ + off_;
  const char* const end = src_ + size_;
  for (;;) {
    while (p < end && (Class(*p) & (kLetter | kDecimal))) p++;
    off_ = p - src_;
    if (p >= end || static_cast<uint8_t>(*p) < 0x80) return;
    int w;
    int32_t r = Decode(off_, &w);
    if (!IsLetter(r) && !IsDigit(r)) return;
    p += w;
  }
}

int Scanner::ScanDigits(int base, int64_t* invalid) {
  int seen = 0;  // bit 0: a digit, bit 1: a separator
  if (base <= 10) {
    char max = static_cast<char>('0' + base);
    for (; off_ < size_; off_++) {
      char c = src_[off_];
      if (c == '_') {
        seen |= 2;
      } else if (Class(c) & kDecimal) {
        seen |= 1;
        if (c >= max && *invalid < 0) *invalid = off_;
      } else {
        break;
      }
    }
  } else {
    for (; off_ < size_; off_++) {
      char c = src_[off_];
      if (c == '_') {
        seen |= 2;
      } else if (Class(c) & kHex) {
        seen |= 1;
      } else {
        break;
      }
    }
  }
  return seen;
}

Token Scanner::ScanNumber() {
  const int64_t start = off_;
  Token tok = Token::ILLEGAL;
  int base = 10;
  char prefix = 0;  // 0 decimal, '0' old-style octal, 'x', 'o' or 'b'
  int seen = 0;
  int64_t invalid = -1;
  auto at = [&](int64_t o) { return o < size_ ? src_[o] : '\0'; };

  if (src_[off_] != '.') {
    tok = Token::INT;
    if (src_[off_] == '0') {
      off_++;
      switch (Lower(at(off_))) {
        case 'x':
          off_++;
          base = 16;
          prefix = 'x';
          break;
        case 'o':
          off_++;
          base = 8;
          prefix = 'o';
          break;
        case 'b':
          off_++;
          base = 2;
          prefix = 'b';
          break;
        default:
          base = 8;
          prefix = '0';
          seen = 1;  // the leading 0 is a digit
      }
    }
    seen |= ScanDigits(base, &invalid);
  }
  if (at(off_) == '.' && off_ < size_) {
    tok = Token::FLOAT;
    if (prefix == 'o' || prefix == 'b') {
      Error(off_, std::string("invalid radix point in ") + LiteralName(prefix));
    }
    off_++;
    seen |= ScanDigits(base, &invalid);
  }
  if (!(seen & 1)) Error(off_, std::string(LiteralName(prefix)) + " has no digits");

  char e = Lower(at(off_));
  if (off_ < size_ && (e == 'e' || e == 'p')) {
    if (e == 'e' && prefix != 0 && prefix != '0') {
      Error(off_, std::string("'") + src_[off_] + "' exponent requires decimal mantissa");
    } else if (e == 'p' && prefix != 'x') {
      Error(off_, std::string("'") + src_[off_] + "' exponent requires hexadecimal mantissa");
    }
    off_++;
    tok = Token::FLOAT;
    if (at(off_) == '+' || at(off_) == '-') off_++;
    int64_t unused = -1;
    int ds = ScanDigits(10, &unused);
    seen |= ds;
    if (!(ds & 1)) Error(off_, "exponent has no digits");
  } else if (prefix == 'x' && tok == Token::FLOAT) {
    Error(off_, "hexadecimal mantissa requires a 'p' exponent");
  }

  if (at(off_) == 'i' && off_ < size_) {
    tok = Token::IMAG;
    off_++;
  }

  if (tok == Token::INT && invalid >= 0) {
    Error(invalid, std::string("invalid digit '") + src_[invalid] + "' in " + LiteralName(prefix));
  }
  if (seen & 2) {
    int64_t i = MisplacedSeparator(std::string_view(src_ + start, off_ - start));
    if (i >= 0) Error(start + i, "'_' must separate successive digits");
  }
  return tok;
}

bool Scanner::ScanEscape(char quote) {
  const int64_t start = off_;
  base::Escape e = base::DecodeEscape(std::string_view(src_ + off_, size_ - off_), quote);
  switch (e.status) {
    case base::Escape::kOk:
      off_ += e.length;
      return true;
    case base::Escape::kNotTerminated:
      off_ += e.length;
      Error(off_, "escape sequence not terminated");
      return false;
    case base::Escape::kUnknown:
      if (IsSpecial(src_[off_])) {
        int w;
        Decode(off_, &w);
      }
      Error(start, "unknown escape sequence");
      return false;
    case base::Escape::kBadDigit: {
      off_ += e.length;
      int32_t r = static_cast<uint8_t>(src_[off_]);
      if (IsSpecial(src_[off_])) {
        int w;
        r = Decode(off_, &w);
      }
      Error(off_, "illegal character " + QuoteRune(r) + " in escape sequence");
      return false;
    }
    case base::Escape::kInvalidCodePoint:
      off_ += e.length;
      Error(start, "escape sequence is invalid Unicode code point");
      return false;
  }
  return false;
}

void Scanner::ScanString() {
  const int64_t start = off_;
  off_++;
  for (;;) {
    off_ = SkipPlain<'"', '\\'>(src_ + off_, src_ + size_) - src_;
    if (off_ >= size_ || src_[off_] == '\n') {
      Error(start, "string literal not terminated");
      return;
    }
    char c = src_[off_];
    if (c == '"') {
      off_++;
      return;
    }
    if (c == '\\') {
      off_++;
      ScanEscape('"');
    } else {
      int w;
      Decode(off_, &w);
      off_ += w;
    }
  }
}

void Scanner::ScanRune() {
  const int64_t start = off_;
  off_++;
  bool valid = true;
  int n = 0;
  for (;;) {
    if (off_ >= size_ || src_[off_] == '\n') {
      if (valid) {
        Error(start, "rune literal not terminated");
        valid = false;
      }
      break;
    }
    char c = src_[off_];
    if (c == '\'') {
      off_++;
      break;
    }
    n++;
    if (c == '\\') {
      off_++;
      if (!ScanEscape('\'')) valid = false;
    } else if (IsSpecial(c)) {
      int w;
      Decode(off_, &w);
      off_ += w;
    } else {
      off_++;
    }
  }
  if (valid && n != 1) Error(start, "illegal rune literal");
}

std::string_view Scanner::ScanRawString() {
  const int64_t start = off_;
  off_++;
  bool has_cr = false;
  for (;;) {
    off_ = SkipPlain<'`', '\r'>(src_ + off_, src_ + size_) - src_;
    if (off_ >= size_) {
      Error(start, "raw string literal not terminated");
      break;
    }
    char c = src_[off_];
    if (c == '`') {
      off_++;
      break;
    }
    if (c == '\r') {
      has_cr = true;
      off_++;
    } else if (c == '\n') {
      off_++;
      NewLine(off_);
    } else {
      int w;
      Decode(off_, &w);
      off_ += w;
    }
  }
  std::string_view text(src_ + start, off_ - start);
  if (!has_cr) return text;
  char* copy = arena_->NewArray<char>(text.size());
  size_t n = 0;
  for (char ch : text) {
    if (ch != '\r') copy[n++] = ch;
  }
  return std::string_view(copy, n);
}

// Skips one comment starting at off_ ("//" or "/*"), honouring a line
// directive in it.
void Scanner::SkipComment() {
  const int64_t start = off_;
  const bool at_line_start = start == line_start_;
  off_ += 2;
  if (src_[start + 1] == '/') {
    for (;;) {
      off_ = SkipPlain<>(src_ + off_, src_ + size_) - src_;
      if (off_ >= size_ || src_[off_] == '\n') break;
      int w;
      Decode(off_, &w);
      off_ += w;
    }
    // The directive applies from the start of the next line.
    int64_t next = off_ < size_ ? off_ + 1 : off_;
    if (at_line_start) {
      std::string_view text(src_ + start, off_ - start);
      if (text.size() > 2 && text.back() == '\r') text.remove_suffix(1);
      if (text.substr(2).starts_with("line ")) ApplyLineDirective(start, next, text.substr(7));
    }
    return;
  }
  for (;;) {
    off_ = SkipPlain<'*'>(src_ + off_, src_ + size_) - src_;
    if (off_ >= size_) {
      Error(start, "comment not terminated");
      return;
    }
    char c = src_[off_];
    if (c == '*') {
      off_++;
      if (off_ < size_ && src_[off_] == '/') {
        off_++;
        break;
      }
    } else if (c == '\n') {
      off_++;
      NewLine(off_);
    } else {
      int w;
      Decode(off_, &w);
      off_ += w;
    }
  }
  // The character after the comment is read before a directive in it takes
  // effect, so its faults keep the old position.
  if (off_ < size_ && IsSpecial(src_[off_])) {
    int w;
    Decode(off_, &w);
  }
  std::string_view text(src_ + start, off_ - start);
  if (text.substr(2).starts_with("line ")) {
    ApplyLineDirective(start, off_, text.substr(7, text.size() - 9));
  }
}

// Whether the comments starting at off_ reach the end of the line before
// any token: a line comment does; a general comment does when it holds a
// line break, or when only blanks and further such comments follow it up to
// the line's end or the file's end. Looks ahead only; the characters read
// count as read again when the comments are skipped.
bool Scanner::CommentEndsLine() {
  int64_t o = off_ + 1;  // at the second character of the comment
  bool result = false;
  rereading_ = true;
  // Reads the character at `o`, reporting its faults.
  auto read = [&](int64_t at) {
    if (at < size_ && IsSpecial(src_[at])) {
      int w;
      Decode(at, &w);
      return w;
    }
    return 1;
  };
  for (;;) {
    if (src_[o] == '/') {
      result = true;
      break;
    }
    // A general comment: look for its end or a line break.
    o++;
    bool closed = false;
    while (o < size_) {
      char c = src_[o];
      if (c == '\n') break;
      int w = read(o);
      o += w;
      if (c == '*' && o < size_ && src_[o] == '/') {
        o++;
        closed = true;
        break;
      }
    }
    if (!closed) {
      result = true;  // a line break, or the end of the file
      break;
    }
    while (o < size_ && (Class(src_[o]) & kSpace)) o++;
    if (o >= size_ || src_[o] == '\n') {
      result = true;
      break;
    }
    read(o);
    if (src_[o] != '/') break;
    o++;
    if (o >= size_) break;
    read(o);
    if (src_[o] != '/' && src_[o] != '*') break;
  }
  rereading_ = false;
  return result;
}

namespace {

// The last ":NUMBER" of `text`: the offset just after the colon (0 when
// there is no colon), the number, and whether it is a number at all.
struct TrailingNumber {
  size_t at = 0;
  uint64_t value = 0;
  bool ok = false;
};

TrailingNumber TrailingDigits(std::string_view text) {
  TrailingNumber t;
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return t;
  t.at = colon + 1;
  std::string_view digits = text.substr(colon + 1);
  if (digits.empty()) return t;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return t;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return t;
    v = v * 10 + d;
  }
  t.value = v;
  t.ok = true;
  return t;
}

// Lexical clean-up of a slash-separated path: no empty or "." elements,
// ".." resolved where it can be, "." for nothing.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return std::string(1, '.');
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace

// A line directive "line FILE:LINE" or "line FILE:LINE:COLUMN" whose text
// after "line " is `text`, found in the comment at `start`; it takes effect
// at offset `next`.
void Scanner::ApplyLineDirective(int64_t start, int64_t next, std::string_view text) {
  constexpr int64_t kMaxLineCol = (int64_t{1} << 30) - 1;
  const int64_t text_offset = start + 7;
  TrailingNumber last = TrailingDigits(text);
  if (last.at == 0) return;  // no colon: an ordinary comment
  if (!last.ok) {
    Error(text_offset + static_cast<int64_t>(last.at),
          "invalid line number: " + std::string(text.substr(last.at)));
    return;
  }
  // The numbers are read as unsigned 64-bit values and then taken as signed
  // ones: those from 2^63 up come out negative, pass the checks below and
  // give positions with a negative line or column.
  int64_t line, column = 0;
  size_t line_at = last.at;
  std::string_view name;
  TrailingNumber before = TrailingDigits(text.substr(0, last.at - 1));
  if (before.ok) {
    // FILE:LINE:COLUMN
    line = static_cast<int64_t>(before.value);
    column = static_cast<int64_t>(last.value);
    line_at = before.at;
    if (column == 0 || column > kMaxLineCol) {
      Error(text_offset + static_cast<int64_t>(last.at),
            "invalid column number: " + std::string(text.substr(last.at)));
      return;
    }
    text = text.substr(0, last.at - 1);
  } else {
    line = static_cast<int64_t>(last.value);
  }
  if (line == 0 || line > kMaxLineCol) {
    Error(text_offset + static_cast<int64_t>(line_at),
          "invalid line number: " + std::string(text.substr(line_at)));
    return;
  }
  name = text.substr(0, line_at - 1);
  std::string filename;
  if (name.empty() && before.ok) {
    filename = file_->PositionFor(file_->base + text_offset).filename;
  } else if (!name.empty()) {
    filename = CleanPath(name);
    if (filename[0] != '/') filename = CleanPath(dir_ + filename);
  }
  file_->AddDirective(next, std::move(filename), line, column);
}

}  // namespace gosyntax
