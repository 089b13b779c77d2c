// quvpayload DIR: writes the install benchmark's payload below DIR, a tree that looks like a software
// development kit: about 300 MiB in about 13,000 files. Forty libraries each bring shared libraries and a
// static archive (ELF-like code, symbol and relocation tables), headers, HTML pages, manual pages, a few
// text documents, translations, images and build files; bin/ holds programs. The contents are made from
// seeded pseudo-random choices with roughly the compressibility of their real counterparts (gzip -6 takes
// code to about 2.5:1, headers and pages to 4-6:1; images and changelog.gz do not compress), and with the
// redundancy real trees have: each library's names recur in its headers, pages and symbol tables, and the
// licence texts are shared. The same bytes come out on every machine and every run: the generator uses its
// own random numbers and only exact arithmetic (no library maths).
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// ---- Random numbers -----------------------------------------------------------------------------------------

// xoshiro256** seeded through splitmix64.
class Rng {
 public:
  // Each of the four state words takes the next output of the splitmix64 mixer, the counter
  // stepping by the same constant before each one, so seeds that differ little still start from
  // very different states.
  explicit Rng(uint64_t seed) {
    for (uint64_t& w : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }
  // One step of the generator: the output is scrambled from the second word before the state is
  // mixed. Reordering these lines changes every byte the tool writes.
  uint64_t Next() {
    const uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }
  // Maps the top 32 bits onto [0, n) by multiply and shift instead of a modulo; n = 0 gives 0.
  // Example: top bits 0x80000000 and n = 10 give (2^31 * 10) >> 32 = 5.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
  // Both ends are included: Range(5, 22) draws Below(18) and yields 5 through 22.
  uint32_t Range(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  // Chance(0) is never true and Chance(100) is always true.
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  // A factor spread around 1 like a log-normal variable: 2^(sigma * z) with z roughly standard normal
  // (the sum of four uniforms), 2^x taken from its integer part and a quadratic fit of the fraction.
  double Spread(double sigma) {
    double z = 0;
    // Next() >> 11 keeps 53 bits, and dividing by 2^53 gives a uniform value in [0, 1). Four of
    // them sum to a mean of 2 with a standard deviation near 0.577, which the factor 1.732
    // rescales to about 1.
    for (int i = 0; i < 4; i++) z += static_cast<double>(Next() >> 11) / 9007199254740992.0;
    double x = (z - 2.0) * 1.732 * sigma;
    // whole is the floor of x: truncation rounds negatives toward zero, so one is taken off first.
    // For x = -0.25, whole is -1 and f is 0.75.
    int whole = static_cast<int>(x >= 0 ? x : x - 1);
    double f = x - whole;
    // The quadratic matches 2^f at both ends (1 at f = 0, 2 at f = 1) and gives about 1.414 at f =
    // 0.5. The loops then scale by 2^whole, so x = 1.5 gives about 2.83.
    double value = 1.0 + f * (0.6565 + 0.3435 * f);
    for (; whole > 0; whole--) value *= 2;
    for (; whole < 0; whole++) value /= 2;
    return value;
  }

 private:
  // k must lie in 1..63, since a shift by 64 is undefined for a 64-bit value.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// Draws ranks 0..n-1 with probability proportional to 1/(rank+offset): a few items are frequent, most rare.
class Zipf {
 public:
  // cum holds running sums of 1/(i + offset), and the second loop scales them so the last entry
  // lands near 2^32 - 1. Example: n = 2 and offset = 1 give weights 1 and 0.5, and cum_ =
  // {2863311530, 4294967295}.
  Zipf(uint32_t n, uint32_t offset) {
    double sum = 0;
    std::vector<double> cum(n);
    for (uint32_t i = 0; i < n; i++) cum[i] = sum += 1.0 / (i + offset);
    cum_.resize(n);
    for (uint32_t i = 0; i < n; i++) cum_[i] = static_cast<uint32_t>(cum[i] / sum * 4294967295.0);
  }
  // A binary search for the first rank whose cumulative bound is at least u. In the example above,
  // u below 2863311530 draws rank 0, about two times in three. If rounding leaves the last bound
  // below u, the search still ends at rank n - 1.
  uint32_t Draw(Rng& rng) const {
    uint32_t u = static_cast<uint32_t>(rng.Next() >> 32);
    uint32_t lo = 0, hi = static_cast<uint32_t>(cum_.size()) - 1;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (cum_[mid] < u)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  std::vector<uint32_t> cum_;
};

// ---- Words ------------------------------------------------------------------------------------------------

const char* const kCommonWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "for", "that", "with", "be", "this", "are", "on", "by",
    "as", "it", "or", "an", "not", "from", "if", "when", "which", "can", "will", "must", "value", "function",
    "returns", "buffer", "data", "file", "size", "pointer", "error", "string", "object", "may", "called",
    "number", "used", "set", "all", "each", "new", "handle", "context", "default", "length", "list"};

// Windows opens these names (with any extension) as devices, so an installer refuses them as file names.
bool IsDeviceName(const std::string& w) {
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  for (const char* d : kDevices)
    if (w == d) return true;
  // Lexicon words are all lower case, so exact comparison is enough; com or lpt followed by one
  // digit, such as com1 or lpt9, counts as a device too.
  return w.size() == 4 && (w.compare(0, 3, "com") == 0 || w.compare(0, 3, "lpt") == 0) && w[3] >= '0' && w[3] <= '9';
}

// A lexicon of pronounceable pseudo-words after the common ones; shorter words rank as more frequent.
class Lexicon {
 public:
  // The common words are pushed first, so they hold the lowest and most frequent ranks of zipf_,
  // whose weights are 1/(rank + 3).
  Lexicon(uint64_t seed, uint32_t count) : zipf_(count, 3) {
    Rng rng(seed);
    static const char* const kOnsets[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t", "v",
                                          "w", "st", "tr", "pr", "ch", "th", "sh", "gr", "cl", "fl", "sp"};
    static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "io", "ou", "ai", "y"};
    static const char* const kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ct", "m"};
    std::set<std::string> seen;  // every word once, so that names made of them do not collide
    for (const char* w : kCommonWords) words_.push_back(w), seen.insert(w);
    // length cycles 1, 2, 3, 4, 1, and so on; each pass builds that many onset-vowel pairs plus
    // one coda, such as st + ea + n. A device name or a repeat is dropped and the loop draws again
    // until count words exist.
    for (uint32_t length = 1; words_.size() < count; length = length % 4 + 1) {
      std::string w;
      for (uint32_t i = 0; i < length; i++) {
        w += kOnsets[rng.Below(25)];
        w += kVowels[rng.Below(10)];
      }
      w += kCodas[rng.Below(13)];
      if (!IsDeviceName(w) && seen.insert(w).second) words_.push_back(w);
    }
    // Trims the list only when the common words alone exceed count.
    words_.resize(count);
  }
  const std::string& Draw(Rng& rng) const { return words_[zipf_.Draw(rng)]; }
  // Wraps the index modulo the word count, so callers may pass any rank; a rank gives the same
  // word on every run.
  const std::string& At(uint32_t i) const { return words_[i % words_.size()]; }

 private:
  std::vector<std::string> words_;
  Zipf zipf_;
};

void AppendSentence(Bytes& out, const Lexicon& lex, Rng& rng) {
  // A sentence has 5 to 22 words. The first word is capitalised by ASCII arithmetic, a comma
  // follows a non-final word 7 times in 100, and the last word ends with a period and no trailing
  // space.
  uint32_t n = rng.Range(5, 22);
  for (uint32_t i = 0; i < n; i++) {
    const std::string& w = lex.Draw(rng);
    if (i == 0) {
      out += static_cast<char>(w[0] >= 'a' && w[0] <= 'z' ? w[0] - 32 : w[0]);
      out.append(w, 1, std::string::npos);
    } else {
      out += w;
    }
    if (i + 1 < n && rng.Chance(7)) out += ',';
    out += i + 1 < n ? ' ' : '.';
  }
}

// Prose wrapped at `width` columns, each line starting with `prefix`.
void AppendParagraph(Bytes& out, const Lexicon& lex, Rng& rng, const char* prefix, size_t width) {
  Bytes text;
  uint32_t sentences = rng.Range(2, 6);
  for (uint32_t i = 0; i < sentences; i++) {
    if (i > 0) text += ' ';
    AppendSentence(text, lex, rng);
  }
  size_t at = 0;
  while (at < text.size()) {
    // Greedy wrapping: a line breaks at the last space at or before at + width when that space
    // lies past at, and at = end + 1 then steps over it. Example: width 10 over "Alpha beta
    // gamma." gives "Alpha beta" and "gamma.".
    size_t end = at + width;
    if (end >= text.size()) {
      end = text.size();
    } else {
      size_t space = text.rfind(' ', end);
      if (space != std::string::npos && space > at) end = space;
    }
    out += prefix;
    out.append(text, at, end - at);
    out += '\n';
    at = end + 1;
  }
}

// ---- Libraries ------------------------------------------------------------------------------------------------

const char* const kCTypes[] = {"int", "unsigned int", "size_t", "uint32_t", "uint64_t", "int64_t", "void *",
                               "const char *", "double", "bool", "uint8_t", "long", "ssize_t", "float"};

const char* const kImports[] = {"memcpy", "memmove", "memset", "malloc", "calloc", "realloc", "free",
                                "strlen", "strcmp", "strncpy", "snprintf", "fprintf", "fopen", "fclose",
                                "fread", "fwrite", "open", "close", "read", "write", "pthread_mutex_lock",
                                "pthread_mutex_unlock", "__stack_chk_fail", "__cxa_finalize", "abort"};

struct Library {
  std::string name;    // "gralbin"
  std::string prefix;  // "gralbin_"
  std::string upper;   // "GRALBIN"
  // MakeLibrary fixes the counts at 40 types, 400 functions and 200 constants, and every
  // Below(40), Below(400) and Below(200) elsewhere assumes them. headers stays empty until main
  // fills it, and the header and manual page generators read it.
  std::vector<std::string> functions, types, constants, headers;
  // Index 0..2 into the shared licence texts.
  uint32_t licence;
};

// ASCII only; digits, underscores and other bytes pass through unchanged.
std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

Library MakeLibrary(const Lexicon& lex, Rng& rng, uint32_t index) {
  Library lib;
  // Redraws the pair of words (ranks 200..3199) until the joined name is 5 to 12 characters,
  // before the digit index % 10 is appended.
  do {
    lib.name = lex.At(200 + rng.Below(3000)) + lex.At(200 + rng.Below(3000));
  } while (lib.name.size() < 5 || lib.name.size() > 12);
  lib.name += std::to_string(index % 10);
  lib.prefix = lib.name + "_";
  lib.upper = Upper(lib.name);
  lib.licence = rng.Below(3);
  auto word = [&] { return lex.At(20 + rng.Below(1500)); };
  // A type is the prefix, one or two words and _t, such as NAME_foo_t. A function has two or three
  // words after the prefix, all drawn from ranks 20..1519.
  for (uint32_t i = 0; i < 40; i++) lib.types.push_back(lib.prefix + word() + (rng.Chance(50) ? "_" + word() : "") + "_t");
  for (uint32_t i = 0; i < 400; i++) {
    std::string f = lib.prefix + word() + "_" + word();
    if (rng.Chance(40)) f += "_" + word();
    lib.functions.push_back(f);
  }
  for (uint32_t i = 0; i < 200; i++) lib.constants.push_back(lib.upper + "_" + Upper(word()) + "_" + Upper(word()));
  return lib;
}

// ---- Text files -------------------------------------------------------------------------------------------

struct TextGen {
  // Both members are references, so the lexicon and licence texts must outlive every TextGen, as
  // main's locals do.
  const Lexicon& lex;
  const std::vector<Bytes>& licences;
};

// Writes one declaration ending in ");" and a blank line. The return type is a pointer to one of
// the library's types 30 times in 100 and a C type otherwise; a call that draws zero parameters
// prints void.
void AppendPrototype(Bytes& out, const Library& lib, Rng& rng) {
  out += lib.upper + "_API ";
  out += rng.Chance(30) ? lib.types[rng.Below(40)] + " *" : std::string(kCTypes[rng.Below(14)]) + " ";
  out += lib.functions[rng.Below(400)] + "(";
  uint32_t args = rng.Below(5);
  if (args == 0) out += "void";
  for (uint32_t i = 0; i < args; i++) {
    if (i > 0) out += ", ";
    if (i == 0 && rng.Chance(70)) {
      out += lib.types[rng.Below(40)] + " *self";
    } else {
      out += kCTypes[rng.Below(14)];
      out += rng.Chance(50) ? "count" : "flags";
      out += std::to_string(i);
    }
  }
  out += ");\n\n";
}

Bytes MakeHeader(const TextGen& g, const Library& lib, Rng& rng, const std::string& path, size_t size) {
  Bytes out = g.licences[lib.licence];
  std::string guard = lib.upper + "_";
  // The include guard is the upper-case name, an underscore and the path with lower-case letters
  // raised and every other character turned to '_', so detail/foo.h gives NAME_DETAIL_FOO_H.
  for (char c : path) guard += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : '_';
  out += "#ifndef " + guard + "\n#define " + guard + "\n\n#include <stddef.h>\n#include <stdint.h>\n";
  // Draws up to three includes of sibling headers from lib.headers, so that list must be filled
  // before any header is generated.
  for (uint32_t i = rng.Below(4); i > 0; i--) out += "#include <" + lib.name + "/" + lib.headers[rng.Below(static_cast<uint32_t>(lib.headers.size()))] + ">\n";
  out += "\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
  // The body grows block by block until it reaches size, so a header can run longer than size by
  // one block plus the closing lines. Below(6) picks a documented prototype (two values of six), a
  // run of defines, a struct, an enum or a bare prototype.
  while (out.size() < size) {
    switch (rng.Below(6)) {
      case 0:
      case 1:
        out += "/**\n * ";
        AppendSentence(out, g.lex, rng);
        out += "\n *\n";
        for (uint32_t i = rng.Below(4); i > 0; i--)
          out += " * @param " + std::string(i == 1 ? "self" : "count") + std::to_string(i) + " the " +
                 g.lex.At(20 + rng.Below(40)) + " " + g.lex.At(20 + rng.Below(40)) + "\n";
        out += " * @return " + g.lex.Draw(rng) + " " + g.lex.Draw(rng) + " on success, or a negative error code.\n */\n";
        AppendPrototype(out, lib, rng);
        break;
      case 2: {
        uint32_t n = rng.Range(2, 8);
        for (uint32_t i = 0; i < n; i++) {
          char value[32];
          // The format and the bound are drawn separately: hex or decimal, and a value below 64 or
          // below 65536.
          std::snprintf(value, sizeof(value), rng.Chance(50) ? "0x%04x" : "%u", rng.Below(rng.Chance(50) ? 64 : 65536));
          out += "#define " + lib.constants[rng.Below(200)] + " " + value + "\n";
        }
        out += "\n";
        break;
      }
      case 3: {
        const std::string& type = lib.types[rng.Below(40)];
        out += "/** " + g.lex.Draw(rng) + " " + g.lex.Draw(rng) + " " + g.lex.Draw(rng) + ". */\ntypedef struct " + type + " {\n";
        for (uint32_t i = rng.Range(2, 10); i > 0; i--)
          out += std::string("  ") + kCTypes[rng.Below(14)] + " " + g.lex.Draw(rng) + "_" + g.lex.Draw(rng) + ";  /**< " +
                 g.lex.Draw(rng) + " " + g.lex.Draw(rng) + " " + g.lex.Draw(rng) + " */\n";
        out += "} " + type + ";\n\n";
        break;
      }
      case 4: {
        out += "enum " + lib.prefix + g.lex.Draw(rng) + " {\n";
        uint32_t n = rng.Range(3, 12);
        for (uint32_t i = 0; i < n; i++) out += "  " + lib.constants[rng.Below(200)] + "_" + Upper(g.lex.Draw(rng)) + " = " + std::to_string(i) + ",\n";
        out += "};\n\n";
        break;
      }
      default:
        AppendPrototype(out, lib, rng);
        break;
    }
  }
  out += "#ifdef __cplusplus\n}\n#endif\n\n#endif /* " + guard + " */\n";
  return out;
}

Bytes MakePage(const TextGen& g, const Library& lib, Rng& rng, const std::string& title, size_t size) {
  Bytes out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title + " - " +
              lib.name + " reference</title>\n<link rel=\"stylesheet\" href=\"../style.css\">\n</head>\n<body>\n"
              "<div class=\"nav\"><ul>\n";
  // The navigation is the same on every page of a library, as generated documentation has it.
  uint64_t seed = 14695981039346656037ull;  // FNV-1a of the name
  // The navigation seed depends only on the name, and the links draw from their own Rng, so
  // building them takes no draws from rng.
  for (char c : lib.name) seed = (seed ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  Rng nav(seed);
  for (int i = 0; i < 12; i++) {
    const std::string& f = lib.functions[nav.Below(400)];
    out += "  <li class=\"navitem\"><a class=\"el\" href=\"" + f + ".html\" title=\"" + f + "\">" + f + "</a></li>\n";
  }
  out += "</ul></div>\n<div class=\"content\">\n<h1>" + title + "</h1>\n";
  // Stops once fewer than 200 bytes are left before size, leaving room for the footer. Below(5)
  // gives a prototype, a parameter table, a heading, or a paragraph for the remaining two values.
  while (out.size() + 200 < size) {
    switch (rng.Below(5)) {
      case 0:
        out += "<pre class=\"prototype\"><code>";
        AppendPrototype(out, lib, rng);
        // Drops the prototype's two trailing newlines so the closing tags follow ");" directly.
        out.resize(out.size() - 2);
        out += "</code></pre>\n";
        break;
      case 1:
        out += "<table class=\"params\">\n";
        for (uint32_t i = rng.Range(1, 5); i > 0; i--)
          out += "<tr class=\"memitem\"><td class=\"paramdir\">[in]</td><td class=\"paramname\"><code>" +
                 g.lex.Draw(rng) + "</code></td><td class=\"paramdoc\">" + g.lex.Draw(rng) + " " + g.lex.Draw(rng) +
                 " " + g.lex.Draw(rng) + ".</td></tr>\n";
        out += "</table>\n";
        break;
      case 2:
        out += "<h2>" + Upper(g.lex.Draw(rng)) + "</h2>\n";
        break;
      default:
        out += "<div class=\"memdoc\">\n<p>";
        AppendParagraph(out, g.lex, rng, "", 100);
        // Turns the paragraph's last newline into a space so the See link continues the same
        // paragraph.
        out.back() = ' ';
        out += "See <a href=\"" + lib.functions[rng.Below(400)] + ".html\"><code>" + lib.functions[rng.Below(400)] +
               "</code></a>.</p>\n</div>\n";
        break;
    }
  }
  out += "</div>\n<div class=\"footer\">Generated for " + lib.name + ". Copyright the " + lib.name +
         " authors.</div>\n</body>\n</html>\n";
  return out;
}

Bytes MakeManPage(const TextGen& g, const Library& lib, Rng& rng, const std::string& function, size_t size) {
  // The synopsis includes the library's first header, so lib.headers must not be empty here.
  Bytes out = ".TH " + Upper(function) + " 3 \"2024\" \"" + lib.name + "\" \"Library Functions Manual\"\n.SH NAME\n" +
              function + " \\- " + g.lex.Draw(rng) + " " + g.lex.Draw(rng) + "\n.SH SYNOPSIS\n.nf\n.B #include <" +
              lib.name + "/" + lib.headers[0] + ">\n.PP\n.BI \"";
  AppendPrototype(out, lib, rng);
  out += "\"\n.fi\n.SH DESCRIPTION\n";
  // Paragraphs wrapped at 72 columns alternate with .PP, or with a new .SH section one time in
  // five, until size is reached.
  while (out.size() < size) {
    AppendParagraph(out, g.lex, rng, "", 72);
    out += rng.Chance(20) ? ".SH " + Upper(g.lex.Draw(rng)) + "\n" : ".PP\n";
  }
  return out;
}

Bytes MakeNews(const TextGen& g, const Library& lib, Rng& rng, size_t size) {
  Bytes out = lib.name + " release notes\n" + std::string(lib.name.size() + 14, '=') + "\n\n";
  // Versions count down from 9.0.0, with version / 10 and version % 10 as the two parts (47 prints
  // 4.7.0). The loop ends at size or after 0.1.0, so at most 90 sections are written however large
  // size is.
  for (uint32_t version = 90; out.size() < size && version > 0; version--) {
    out += "Version " + std::to_string(version / 10) + "." + std::to_string(version % 10) + ".0\n\n";
    for (uint32_t i = rng.Range(2, 12); i > 0; i--) {
      out += "  * ";
      AppendSentence(out, g.lex, rng);
      out += " (" + lib.functions[rng.Below(400)] + ")\n";
    }
    out += "\n";
  }
  return out;
}

// ---- Binary files -------------------------------------------------------------------------------------------

void Put16(Bytes& b, uint32_t v) { b += static_cast<char>(v), b += static_cast<char>(v >> 8); }
// Multi-byte fields are written least significant byte first.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b += static_cast<char>(v >> (8 * i));
}
void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; i++) b += static_cast<char>(v >> (8 * i));
}

// x86-64 instruction shapes: opcode bytes and what follows them. Common shapes come first (drawn by Zipf).
enum Operand { kNone, kModRm, kModRmDisp8, kModRmDisp32, kImm8, kImm32, kRel8, kRel32 };
struct Shape {
  const char* opcode;
  Operand operand;
};
// AppendCode draws an index with a Zipf over kShapeCount ranks, so earlier entries are more
// frequent. Each opcode is appended as a C string, so it must not contain a zero byte.
const Shape kShapes[] = {
    {"\x48\x89", kModRm},         {"\x48\x8b", kModRmDisp8}, {"\xe8", kRel32},           {"\x48\x8b", kModRm},
    {"\x89", kModRmDisp8},        {"\x8b", kModRmDisp8},     {"\x74", kRel8},            {"\x75", kRel8},
    {"\x48\x8d", kModRmDisp32},   {"\x85\xc0", kNone},       {"\x48\x85\xc0", kNone},    {"\x31\xc0", kNone},
    {"\xeb", kRel8},              {"\x48\x83\xc4", kImm8},   {"\x48\x83\xec", kImm8},    {"\x0f\x84", kRel32},
    {"\x0f\x85", kRel32},         {"\xe9", kRel32},          {"\x0f\xb6", kModRmDisp8},  {"\x83\xf8", kImm8},
    {"\x48\x39", kModRm},         {"\xc7\x44\x24", kImm32},  {"\x41\x89", kModRmDisp8},  {"\x44\x8b", kModRmDisp8},
    {"\x48\x63", kModRm},         {"\xb8", kImm32},          {"\xba", kImm32},           {"\x48\x01", kModRm},
    {"\x48\x29", kModRm},         {"\x01", kModRm},          {"\x83\xc0", kImm8},        {"\x48\xc1\xe0", kImm8},
    {"\x66\x0f\xef", kModRm},     {"\xf2\x0f\x10", kModRmDisp8}, {"\xf2\x0f\x59", kModRm}, {"\x0f\x11", kModRmDisp8},
    {"\x48\x8b\x05", kRel32},     {"\x48\x8d\x3d", kRel32},  {"\x48\x8d\x35", kRel32},   {"\xff\x15", kRel32},
    {"\x39", kModRm},             {"\x3c", kImm8},           {"\x80\x3f", kImm8},        {"\x0f\xaf", kModRm},
    {"\x48\xf7", kModRm},         {"\xc6\x04\x24", kImm8},   {"\x4c\x89", kModRmDisp8},  {"\x4c\x8b", kModRmDisp32},
};
constexpr uint32_t kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

// Machine-code-like bytes: functions of instructions between a prologue and an epilogue, 16-byte aligned.
void AppendCode(Bytes& out, Rng& rng, const Zipf& shapes, size_t size, std::vector<uint64_t>* starts) {
  // The operand Zipfs are built once on first use and shared by all calls; rank 0 is the most
  // frequent value.
  static const Zipf modrm(64, 1);
  static const Zipf disp(128, 1);
  static const Zipf jump(90, 1);
  size_t end = out.size() + size;
  while (out.size() < end) {
    // starts records each function's offset within out; MakeElf turns these into symbol values,
    // sizes and addends.
    if (starts != nullptr) starts->push_back(out.size());
    out += "\xf3\x0f\x1e\xfa\x55\x48\x89\xe5";
    if (rng.Chance(60)) out += "\x41\x54\x53";
    if (rng.Chance(70)) out += "\x48\x83\xec", out += static_cast<char>(8 * rng.Range(1, 12));
    // The count has a median near 30 and is truncated toward zero.
    uint32_t count = static_cast<uint32_t>(rng.Spread(0.8) * 30);
    for (uint32_t i = 0; i < count; i++) {
      const Shape& s = kShapes[shapes.Draw(rng)];
      out += s.opcode;
      switch (s.operand) {
        case kNone: break;
        // The byte after the opcode is 0xC0, 0x40 or 0x80 plus a rank below 64, so its low six
        // bits follow the Zipf and its top two bits mark the operand kind.
        case kModRm: out += static_cast<char>(0xC0 + modrm.Draw(rng)); break;
        case kModRmDisp8:
          out += static_cast<char>(0x40 + modrm.Draw(rng));
          // Keeps a multiple of 8 in one byte: rank 33 gives 264 & 0xF8 = 8.
          out += static_cast<char>(disp.Draw(rng) * 8 & 0xF8);
          break;
        case kModRmDisp32:
          out += static_cast<char>(0x80 + modrm.Draw(rng));
          Put32(out, disp.Draw(rng) * 8 + 0x100);
          break;
        case kImm8: out += static_cast<char>(disp.Draw(rng)); break;
        case kImm32: Put32(out, rng.Chance(85) ? disp.Draw(rng) : static_cast<uint32_t>(rng.Next())); break;
        // Short jumps reach 2 to 91 bytes ahead; 32-bit relative values are uniform in
        // -32768..32767.
        case kRel8: out += static_cast<char>(2 + jump.Draw(rng)); break;
        case kRel32: {
          int32_t rel = static_cast<int32_t>(rng.Below(1u << 16)) - (1 << 15);
          Put32(out, static_cast<uint32_t>(rel));
          break;
        }
      }
    }
    if (rng.Chance(60)) out += "\x48\x83\xc4", out += static_cast<char>(8 * rng.Range(1, 12));
    out += rng.Chance(60) ? "\x5b\x41\x5c\x5d\xc3" : "\x5d\xc3";
    while (out.size() % 16 != 0) out += rng.Chance(50) ? '\xcc' : '\x90';
  }
  // Cuts the last function so that exactly size bytes are added.
  out.resize(end);
}

// Read-only data: message and format strings, then tables of small numbers and doubles.
void AppendRodata(Bytes& out, const Lexicon& lex, Rng& rng, size_t size) {
  size_t end = out.size() + size;
  while (out.size() < end) {
    // Three draws in four add a sentence, sometimes with a format suffix, ending in a zero byte.
    // The other draws add 8 to 64 table values: half are 32-bit, mostly below 256, and half are
    // 64-bit with the top 20 bits fixed and the low 44 random.
    if (rng.Chance(75)) {
      AppendSentence(out, lex, rng);
      if (rng.Chance(40)) out += rng.Chance(50) ? ": %s" : " (%d)";
      out += '\0';
    } else {
      for (uint32_t i = rng.Range(8, 64); i > 0; i--) {
        if (rng.Chance(50))
          Put32(out, rng.Below(rng.Chance(80) ? 256 : 1u << 20));
        else
          Put64(out, 0x3FF0000000000000ull + (rng.Next() >> 20));
      }
    }
  }
  out.resize(end);
}

// An ELF-like shared library, program or object: headers, code, read-only data, symbols with their names,
// relocations, unwind records, data and a section table.
Bytes MakeElf(const Lexicon& lex, const Library& lib, Rng& rng, const Zipf& shapes, size_t size, bool object) {
  Bytes out;
  out += "\x7f" "ELF\x02\x01\x01";
  out.append(9, '\0');
  Put16(out, object ? 1 : 3);
  Put16(out, 62);
  Put32(out, 1);
  for (int i = 0; i < 5; i++) Put64(out, i == 0 ? 0x1000 : i == 1 ? (object ? 0 : 64) : 0);
  // The fixed header is padded to 64 bytes. A non-object then gets nine 56-byte records, each two
  // 32-bit and six 64-bit fields.
  out.resize(64, '\0');
  if (!object) {
    for (int i = 0; i < 9; i++) {  // program headers
      Put32(out, i < 4 ? 1 : 2 + i), Put32(out, i % 3 == 0 ? 5 : 4);
      for (int j = 0; j < 6; j++) Put64(out, j < 3 ? 0x1000ull * i * (j + 1) : 0x1000);
    }
  }
  std::vector<uint64_t> starts;
  // Code takes 46% of size and read-only data 14%, with the code padded to a 4096-byte boundary
  // between them; the later sections fill the rest.
  AppendCode(out, rng, shapes, size * 46 / 100, &starts);
  out.append((4096 - out.size() % 4096) % 4096, '\0');  // the next segment starts on a page
  AppendRodata(out, lex, rng, size * 14 / 100);
  // Symbol names: the library's functions and the imports.
  Bytes names(1, '\0');
  std::vector<uint32_t> nameAt;
  // Adds one name per function until the name table reaches size / 12 bytes. Names repeat every
  // 400 functions with a suffix, so function 805 reuses entry 5 as name_2.
  for (uint32_t i = 0; i < starts.size() && names.size() < size / 12; i++) {
    nameAt.push_back(static_cast<uint32_t>(names.size()));
    names += lib.functions[i % 400];
    if (i >= 400) names += "_" + std::to_string(i / 400);
    names += '\0';
  }
  for (const char* imp : kImports) names += imp, names += '\0';
  // Each 24-byte record holds the name offset, four info bytes, the function's address (0x4000
  // plus its offset) and its size: the gap to the next start, or 64 for the last.
  for (uint32_t i = 0; i < nameAt.size(); i++) {  // symbols: name, info, section, value, size
    Put32(out, nameAt[i]);
    out += object ? "\x12\x00\x01\x00" : "\x12\x00\x0d\x00";
    Put64(out, 0x4000 + starts[i]);
    Put64(out, (i + 1 < starts.size() ? starts[i + 1] : starts[i] + 64) - starts[i]);
  }
  out += names;
  // Relocations: offsets that climb, one type, addends into the code.
  uint64_t at = 0x200000;
  // The record count is 14% of size for an object, 8% otherwise, divided by 24 bytes per record;
  // an object of 100000 bytes gets 14000 / 24 = 583. Offsets climb by 8, 16 or 24 from 0x200000.
  for (size_t n = size * (object ? 14 : 8) / 100 / 24; n > 0; n--) {
    at += 8 * rng.Range(1, 3);
    Put64(out, at);
    Put64(out, object ? (static_cast<uint64_t>(rng.Below(static_cast<uint32_t>(nameAt.size()) + 1)) << 32 | 2) : 8);
    // An object's addends are mostly the -4 of a call or a load relative to the next instruction.
    Put64(out, object && rng.Chance(70) ? ~3ull : 0x4000 + starts[rng.Below(static_cast<uint32_t>(starts.size()))]);
  }
  // Unwind records, one per function.
  for (size_t i = 0; i < starts.size() && out.size() < size * 93 / 100; i++) {
    // Unwind records stop at the last function or once the output passes 93% of size; each is 24
    // bytes, and its second field grows by 24 per record.
    Put32(out, 20), Put32(out, static_cast<uint32_t>(i * 24 + 28));
    Put32(out, static_cast<uint32_t>(starts[i] - i * 24)), Put32(out, rng.Range(16, 900));
    out += "\x00\x41\x0e\x10\x86\x02\x43\x0d";
  }
  // Data: pointers into the code and zeros.
  while (out.size() + 64 < size) {
    // Fills to within 64 bytes of size with zero runs of 8 to 512 bytes and with code addresses.
    // This loop and the relocations index starts, which has entries whenever size * 46 / 100 is
    // above zero.
    if (rng.Chance(40))
      out.append(8 * rng.Range(1, 64), '\0');
    else
      Put64(out, 0x4000 + starts[rng.Below(static_cast<uint32_t>(starts.size()))]);
  }
  // Makes the result exactly size bytes, padding with zeros or cutting off whatever ran past it.
  out.resize(size, '\0');
  return out;
}

// A static library: the archive format's global header and members, each an ELF-like object.
Bytes MakeStaticLibrary(const Lexicon& lex, const Library& lib, Rng& rng, const Zipf& shapes, size_t size) {
  Bytes out = "!<arch>\n";
  for (uint32_t member = 0; out.size() + 200 < size; member++) {
    // Members are about 26000 bytes with a log-normal-like spread, and at least 2000 before
    // clamping.
    size_t memberSize = static_cast<size_t>(rng.Spread(0.7) * 24000) + 2000;
    // The last member is clamped to what remains after its 60-byte header. The loop runs only
    // while more than 200 bytes remain, so a clamped member still gets more than 140.
    if (out.size() + 60 + memberSize > size) memberSize = size - out.size() - 60;
    char header[61];
    // The header text is 60 characters: the name, date, owner, group, octal mode and decimal size
    // fields padded with spaces, then a backquote and a newline. The 61st byte takes snprintf's
    // terminator.
    std::snprintf(header, sizeof(header), "%-16s%-12u%-6u%-6u%-8o%-10zu`\n",
                  (lex.At(100 + member * 7) + "_" + std::to_string(member) + ".o/").c_str(), 0u, 0u, 0u, 0100644u,
                  memberSize);
    out.append(header, 60);
    out += MakeElf(lex, lib, rng, shapes, memberSize, true);
    // Members start on even offsets, so an odd-sized member is followed by a newline.
    if (out.size() % 2 != 0) out += '\n';
  }
  out.resize(size, '\n');
  return out;
}

// Bytes that no compressor shrinks (the PNG and gzip data of images and changelogs), behind their magic.
Bytes MakeOpaque(Rng& rng, const char* magic, size_t magicSize, size_t size) {
  Bytes out(magic, magicSize);
  while (out.size() + 8 <= size) Put64(out, rng.Next());
  // The last fewer than eight bytes after the whole random words are zeros.
  out.resize(size, '\0');
  return out;
}

// A translation catalogue: the format's header, offset tables and the message texts.
Bytes MakeCatalogue(const Lexicon& lex, const Lexicon& foreign, Rng& rng, size_t size) {
  Bytes texts;
  std::vector<uint32_t> lengths;
  // Texts are added until they fill about half of size; the rest holds the header, the pairs and
  // zero padding.
  while (texts.size() * 2 + 64 < size) {
    size_t at = texts.size();
    AppendSentence(texts, rng.Chance(50) ? lex : foreign, rng);
    texts += '\0';
    lengths.push_back(static_cast<uint32_t>(texts.size() - at - 1));
  }
  Bytes out;
  // Seven 32-bit header words, 28 bytes in all; the third is the message count.
  Put32(out, 0x950412de), Put32(out, 0), Put32(out, static_cast<uint32_t>(lengths.size())), Put32(out, 28);
  Put32(out, 28 + 8 * static_cast<uint32_t>(lengths.size())), Put32(out, 0), Put32(out, 0);
  uint32_t offset = 28 + 16 * static_cast<uint32_t>(lengths.size());
  // Each text gets a (length, offset) pair, and the offset advances by length + 1 to step over the
  // zero byte. Example: with two texts of lengths 40 and 55, the offsets are 60 and 101.
  for (uint32_t length : lengths) Put32(out, length), Put32(out, offset), offset += length + 1;
  out += texts;
  out.resize(size, '\0');
  return out;
}

// ---- The tree ---------------------------------------------------------------------------------------------

struct Tree {
  std::string root;
  uint64_t files = 0, bytes = 0;
  uint64_t nextTime = 1704067200;  // 2024-01-01 00:00:00 UTC, a second more for every file

  // Creates every prefix of relative in turn, so a/b/c makes root/a, root/a/b and root/a/b/c.
  // mkdir failing on an existing folder is ignored, so repeated calls are harmless.
  void Folder(const std::string& relative) {
    std::string path = root;
    for (size_t at = 0; at <= relative.size(); at++) {
      if (at == relative.size() || relative[at] == '/') {
        path = root + "/" + relative.substr(0, at);
        mkdir(path.c_str(), 0755);
      }
    }
  }
  // Any open, write or close failure ends the program with status 1. Otherwise the access and
  // modification times are both set to nextTime, so the stamps depend only on the order of writes;
  // files and bytes feed the final summary.
  void Write(const std::string& relative, const Bytes& data) {
    std::string path = root + "/" + relative;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "quvpayload: cannot write %s\n", path.c_str());
      std::exit(1);
    }
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(nextTime++);
    times[0].tv_usec = times[1].tv_usec = 0;
    utimes(path.c_str(), times);
    files++;
    bytes += data.size();
  }
};

// Sizes for `count` files sharing `budget` bytes, spread like real file sizes, each at least `least`.
std::vector<size_t> Sizes(Rng& rng, uint32_t count, uint64_t budget, double sigma, size_t least) {
  std::vector<double> weights(count);
  double sum = 0;
  for (double& w : weights) sum += w = rng.Spread(sigma);
  std::vector<size_t> sizes(count);
  // Each file gets least plus its weight's share of the budget beyond count * least, which must
  // not exceed budget; truncation keeps the total at or below budget. Example: count 2, budget
  // 10000, least 1000 and weights 1 and 3 give 3000 and 7000.
  for (uint32_t i = 0; i < count; i++) sizes[i] = least + static_cast<size_t>(weights[i] / sum * (budget - least * count));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quvpayload DIR\n");
    return 2;
  }
  Tree tree;
  tree.root = argv[1];
  mkdir(tree.root.c_str(), 0755);

  const Lexicon lex(1, 12000);
  // The foreign lexicon has its own seed and size and is read only by the translation catalogues.
  const Lexicon foreign(2, 6000);
  const Zipf shapes(kShapeCount, 1);
  // Every generator draws from rng in a fixed order, so adding or removing one draw anywhere
  // changes the bytes of every file written after it.
  Rng rng(20240101);

  std::vector<Bytes> licences;
  // Each of the three licences is a comment block of four paragraphs; headers, COPYING and README
  // reuse them.
  for (int i = 0; i < 3; i++) {
    Bytes text = "/*\n * Copyright (c) the authors.\n *\n";
    for (int p = 0; p < 4; p++) {
      AppendParagraph(text, lex, rng, " * ", 74);
      text += " *\n";
    }
    text += " */\n\n";
    licences.push_back(text);
  }
  const TextGen gen{lex, licences};

  constexpr uint32_t kLibraries = 40;
  constexpr uint64_t kMiB = 1 << 20;
  std::vector<Library> libs;
  for (uint32_t i = 0; i < kLibraries; i++) libs.push_back(MakeLibrary(lex, rng, i));

  // Each category's files share a budget; the counts are per library.
  const std::vector<size_t> sharedSizes = Sizes(rng, kLibraries * 2, 122 * kMiB, 1.0, 40000);
  const std::vector<size_t> staticSizes = Sizes(rng, kLibraries, 45 * kMiB, 0.8, 60000);
  const std::vector<size_t> programSizes = Sizes(rng, 60, 20 * kMiB, 0.9, 20000);
  const std::vector<size_t> headerSizes = Sizes(rng, kLibraries * 135, 58 * kMiB, 0.9, 600);
  const std::vector<size_t> pageSizes = Sizes(rng, kLibraries * 125, 30 * kMiB, 0.7, 1500);
  const std::vector<size_t> manSizes = Sizes(rng, kLibraries * 35, 5 * kMiB, 0.6, 800);
  const std::vector<size_t> catalogueSizes = Sizes(rng, kLibraries * 12, 5 * kMiB, 0.5, 2000);
  const std::vector<size_t> imageSizes = Sizes(rng, kLibraries * 5, 8 * kMiB, 1.0, 1000);
  const std::vector<size_t> newsSizes = Sizes(rng, kLibraries * 2, 4 * kMiB, 0.8, 2000);
  // The ten budgets sum to 299 MiB. ELF, static library, image, changelog and catalogue sizes are
  // exact, while headers, pages, manual pages and notes end near their sizes.
  const std::vector<size_t> changelogSizes = Sizes(rng, kLibraries, 2 * kMiB, 0.8, 1000);

  tree.Folder("sdk/bin");
  for (uint32_t i = 0; i < 60; i++) {
    const Library& lib = libs[i % kLibraries];
    // Sixty programs cycle over 40 libraries, so the first 20 libraries get two; the name suffixes
    // use ranks 60..119.
    tree.Write("sdk/bin/" + lib.name + "-" + lex.At(60 + i), MakeElf(lex, lib, rng, shapes, programSizes[i], false));
  }
  // Each library makes 324 writes: 2 shared, 1 static, 1 .pc, 3 .cmake, 135 headers, 125 pages, 5
  // images, 4 documents, 35 manual pages, 12 catalogues and examples.txt. With the programs, that
  // makes 40 * 324 + 60 = 13020 writes.
  for (uint32_t l = 0; l < kLibraries; l++) {
    Library& lib = libs[l];
    const std::string include = "sdk/include/" + lib.name;
    const std::string doc = "sdk/share/doc/" + lib.name;
    for (uint32_t h = 0; h < 135; h++) {
      std::string sub = h < 60 ? "" : h < 100 ? "detail/" : "ext/";
      // Ranks 30 + l * 135 + h give each library its own block of 135 words, all below 5430, so
      // header names never repeat. The first 60 headers sit at the top, 40 in detail/ and 35 in
      // ext/, and every ninth is .hpp.
      lib.headers.push_back(sub + lex.At(30 + l * 135 + h) + (h % 9 == 8 ? ".hpp" : ".h"));
    }
    tree.Folder("sdk/lib/pkgconfig");
    tree.Folder("sdk/lib/cmake/" + lib.name);
    for (int s = 0; s < 2; s++)
      tree.Write("sdk/lib/lib" + lib.name + ".so." + std::to_string(s + 1) + ".4." + std::to_string(l % 7),
                 MakeElf(lex, lib, rng, shapes, sharedSizes[l * 2 + s], false));
    tree.Write("sdk/lib/lib" + lib.name + ".a", MakeStaticLibrary(lex, lib, rng, shapes, staticSizes[l]));
    tree.Write("sdk/lib/pkgconfig/" + lib.name + ".pc",
               "prefix=/opt/sdk\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: " + lib.name +
                   "\nDescription: The " + lib.name + " library\nVersion: 2.4." + std::to_string(l % 7) +
                   "\nLibs: -L${libdir} -l" + lib.name + "\nCflags: -I${includedir}\n");
    for (const char* kind : {"Config", "ConfigVersion", "Targets"}) {
      Bytes cmake = "# Generated for " + lib.name + ".\n";
      for (uint32_t i = rng.Range(5, 60); i > 0; i--)
        cmake += "set_target_properties(" + lib.name + "::" + lib.name + " PROPERTIES INTERFACE_" +
                 Upper(lex.Draw(rng)) + " \"${_IMPORT_PREFIX}/" + lex.Draw(rng) + "\")\n";
      tree.Write("sdk/lib/cmake/" + lib.name + "/" + lib.name + kind + ".cmake", cmake);
    }
    tree.Folder(include + "/detail");
    tree.Folder(include + "/ext");
    // Headers are written only after lib.headers holds all 135 names, because MakeHeader includes
    // siblings from it.
    for (uint32_t h = 0; h < 135; h++)
      tree.Write(include + "/" + lib.headers[h], MakeHeader(gen, lib, rng, lib.headers[h], headerSizes[l * 135 + h]));
    tree.Folder(doc + "/html/images");
    for (uint32_t p = 0; p < 125; p++) {
      // Pages take functions 0..124 and manual pages 125..159, two separate ranges of the function
      // list.
      const std::string& title = lib.functions[p];
      tree.Write(doc + "/html/" + title + ".html", MakePage(gen, lib, rng, title, pageSizes[l * 125 + p]));
    }
    for (uint32_t i = 0; i < 5; i++)
      tree.Write(doc + "/html/images/" + lex.At(400 + l * 5 + i) + ".png",
                 MakeOpaque(rng, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16, imageSizes[l * 5 + i]));
    Bytes copying = licences[lib.licence];
    for (int p = 0; p < 6; p++) AppendParagraph(copying, lex, rng, "", 72), copying += '\n';
    // COPYING joins this library's licence with the next one in turn (2 wraps to 0); README gets
    // the licence followed by six paragraphs.
    tree.Write(doc + "/COPYING", licences[lib.licence] + licences[(lib.licence + 1) % 3]);
    tree.Write(doc + "/README.md", "# " + lib.name + "\n\n" + copying);
    tree.Write(doc + "/NEWS", MakeNews(gen, lib, rng, newsSizes[l * 2]));
    tree.Write(doc + "/changelog.gz", MakeOpaque(rng, "\x1f\x8b\x08\x00", 4, changelogSizes[l]));
    tree.Folder("sdk/share/man/man3");
    for (uint32_t m = 0; m < 35; m++) {
      const std::string& f = lib.functions[125 + m];
      tree.Write("sdk/share/man/man3/" + f + ".3", MakeManPage(gen, lib, rng, f, manSizes[l * 35 + m]));
    }
    for (uint32_t c = 0; c < 12; c++) {
      // The folder depends only on c, not on the library: two letters of ranks 900..911 plus the
      // index. Every library adds its catalogue to the same twelve folders.
      std::string folder = "sdk/share/locale/" + lex.At(900 + c).substr(0, 2) + std::to_string(c) + "/LC_MESSAGES";
      tree.Folder(folder);
      tree.Write(folder + "/" + lib.name + ".mo", MakeCatalogue(lex, foreign, rng, catalogueSizes[l * 12 + c]));
    }
    // Reuses the release-notes generator with the library's second notes size.
    tree.Write(doc + "/examples.txt", MakeNews(gen, lib, rng, newsSizes[l * 2 + 1]));
  }
  std::printf("quvpayload: %llu files, %llu bytes\n", static_cast<unsigned long long>(tree.files),
              static_cast<unsigned long long>(tree.bytes));
  return 0;
}
