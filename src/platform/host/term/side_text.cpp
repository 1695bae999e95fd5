#include "platform/host/term/side_text.h"

#include <cstdio>

#include "platform/host/term/jis.h"
#include "platform/utf8.h"

namespace kx::platform::host::term {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …, one column

// Characters a terminal acts on instead of drawing: C0 and C1 controls,
// DEL, the line and paragraph separators and the direction controls.
bool unsafe(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x200E && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
         cp == 0xFEFF;
}

// Marks that terminals draw in the cell of the character before them.
bool combining(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x0483 && cp <= 0x0489) || (cp >= 0x0591 && cp <= 0x05BD) ||
         (cp >= 0x0610 && cp <= 0x061A) || (cp >= 0x064B && cp <= 0x065F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x200B && cp <= 0x200D) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0x3099 && cp <= 0x309A) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// Emoji that terminals draw two columns wide on their own.
bool wide_emoji(char32_t cp) {
  return (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F680 && cp <= 0x1F6FF) ||
         (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x1FA70 && cp <= 0x1FAFF) || (cp >= 0x1F1E6 && cp <= 0x1F1FF);
}

std::string code_of(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

std::vector<TextPiece> text_pieces(std::string_view utf8) {
  std::vector<TextPiece> out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t start = i;
    char32_t cp = 0;
    const std::size_t n = platform::utf8_char(utf8, i, cp);
    if (n == 0) {
      ++i;
      out.push_back(TextPiece{"\xEF\xBF\xBD", 1});
      continue;
    }
    i += n;
    if (unsafe(cp)) {
      std::string code = code_of(cp);
      const int w = static_cast<int>(code.size());
      out.push_back(TextPiece{std::move(code), w});
      continue;
    }
    if (combining(cp)) {
      // A mark with nothing to combine with is shown by its code.
      if (out.empty() || out.back().bytes.front() == '<') {
        std::string code = code_of(cp);
        const int w = static_cast<int>(code.size());
        out.push_back(TextPiece{std::move(code), w});
      } else {
        out.back().bytes.append(utf8.substr(start, i - start));
        if (cp == 0xFE0F) out.back().width = 2;
      }
      continue;
    }
    out.push_back(TextPiece{std::string(utf8.substr(start, i - start)), is_wide(cp) || wide_emoji(cp) ? 2 : 1});
  }
  return out;
}

int text_columns(std::string_view utf8) {
  int n = 0;
  for (const TextPiece& p : text_pieces(utf8)) n += p.width;
  return n;
}

namespace {

// Pieces from `from` that fill at most width columns; returns the index after
// the last one taken.
std::size_t take(const std::vector<TextPiece>& pieces, std::size_t from, int width, std::string& out, int& used) {
  used = 0;
  std::size_t k = from;
  for (; k < pieces.size() && used + pieces[k].width <= width; ++k) {
    out += pieces[k].bytes;
    used += pieces[k].width;
  }
  return k;
}

// The pieces from `from` in width columns, ending in "…" when they do not all fit.
std::string fit_from(const std::vector<TextPiece>& pieces, std::size_t from, int width, int& used) {
  std::string out;
  used = 0;
  if (width <= 0) return out;
  int total = 0;
  for (std::size_t k = from; k < pieces.size(); ++k) total += pieces[k].width;
  if (total <= width) {
    (void)take(pieces, from, width, out, used);
    return out;
  }
  (void)take(pieces, from, width - 1, out, used);
  out += kEllipsis;
  ++used;
  return out;
}

}  // namespace

std::string fit_columns(std::string_view utf8, int width, int* used) {
  int u = 0;
  std::string out = fit_from(text_pieces(utf8), 0, width, u);
  if (used) *used = u;
  return out;
}

std::vector<std::string> wrap_columns(std::string_view utf8, int width, int max_lines) {
  std::vector<std::string> lines;
  if (width <= 0 || max_lines <= 0) return lines;
  const std::vector<TextPiece> pieces = text_pieces(utf8);
  std::size_t k = 0;
  while (k < pieces.size() && static_cast<int>(lines.size()) < max_lines) {
    int used = 0;
    if (static_cast<int>(lines.size()) + 1 == max_lines) {
      lines.push_back(fit_from(pieces, k, width, used));
      break;
    }
    std::string line;
    const std::size_t next = take(pieces, k, width, line, used);
    // A piece wider than the whole line (a long code) is cut rather than
    // left to stop the wrapping.
    if (next == k) {
      lines.push_back(fit_from(pieces, k, width, used));
      ++k;
      continue;
    }
    lines.push_back(std::move(line));
    k = next;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace kx::platform::host::term
