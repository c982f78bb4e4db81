/*
 * Finds a system font that can draw East Asian text and registers it under its group's key. The UI
 * language enters through load_fonts, while text from elsewhere enters character by character;
 * both build the same candidate list and take the first readable file. Registering a font and
 * requesting the characters to draw are separate steps, so callers need both. The search runs a
 * child process and waits for it, which is why each path checks for an existing fallback first.
 */
#include "app/widgets/fonts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "app/widgets/widgets.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/fonts.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarvelin::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "tarvelin_app::fonts";
// The key identifies the fallback in the font set, so both loading paths must use the same one to
// see each other's work.
constexpr FontGroup cjk_group{"cjk-fallback", "Japanese and Chinese"};
constexpr FontGroup hangul_group{"hangul-fallback", "Korean"};
// 1 MiB; output beyond it is read but dropped.
constexpr std::size_t fc_output_limit = 1 << 20;

// In order of preference, after the fontconfig results. Some files also stand in the Hangul list,
// and such a file can be registered once under each group's key.
constexpr std::array<std::string_view, 9> cjk_common{
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/System/Library/Fonts/Hiragino Sans GB.ttc",
    "/System/Library/Fonts/PingFang.ttc",
    "/System/Library/Fonts/STHeiti Light.ttc",
    "/mnt/c/Windows/Fonts/YuGothM.ttc",
    "/mnt/c/Windows/Fonts/msyh.ttc",
};

constexpr std::array<std::string_view, 8> hangul_common{
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/System/Library/Fonts/AppleSDGothicNeo.ttc",
    "/System/Library/Fonts/Supplemental/AppleGothic.ttf",
    "/mnt/c/Windows/Fonts/malgun.ttf",
};

// Always yields valid UTF-8, falling back to the usual directory when the variable is unset or
// malformed.
std::string windir_value() {
  const char* value = std::getenv("WINDIR");
  if (value && platform::text::is_valid_utf8(value)) return value;
  return "C:\\Windows";
}

// Runs argv with standard output captured (at most `limit` bytes kept).
std::optional<std::string> capture_output(const std::vector<std::string>& argv, std::size_t limit) {
  int out[2];
  // Close-on-exec keeps the original pipe ends out of the child; the duplicate made on descriptor
  // 1 doesn't carry the flag and survives.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp takes mutable char pointers, so they point into this copy. It must stay alive and
  // unchanged until the call returns.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  // The parent's write end is closed next, before reading: end of file arrives only once every
  // write end is closed, so the loop below would otherwise hang.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The error comes back as the return value, and no child exists to wait for.
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the limit so that the child can't block on a full pipe while the parent
    // waits for it. With 1,048,000 bytes held, a read of 4096 adds just 576.
    if (text.size() < limit)
      text.append(buf, std::min(static_cast<std::size_t>(n), limit - text.size()));
  }
  ::close(out[0]);
  int status = 0;
  // Reaps the child so that it doesn't remain a zombie. The exit status isn't examined: a failed
  // run still returns whatever it printed.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

// Requests the language's texts from both catalogues, because the UI draws from either; the enum
// value is the index into each.
void require_catalogue_texts(platform::ui::Fonts& fonts, Language language) {
  const auto index = static_cast<std::size_t>(language);
  for (const Catalogue* catalogue : {&primary_catalogue(), &extra_catalogue()}) {
    for (const auto& [key, text] : catalogue->languages[index]) fonts.require_text(text);
  }
}

}  // namespace

std::optional<FontGroup> font_group(Language language) {
  switch (language) {
    case Language::ja:
    case Language::zh:
      return cjk_group;
    case Language::ko:
      return hangul_group;
    default:
      return std::nullopt;
  }
}

// Must cover the same languages as font_group: without a pattern, font_candidates returns nothing,
// not even the fixed paths.
std::optional<std::string_view> fontconfig_pattern(Language language) {
  switch (language) {
    case Language::ja:
      return ":lang=ja";
    case Language::zh:
      return ":lang=zh-cn";
    case Language::ko:
      return ":lang=ko";
    default:
      return std::nullopt;
  }
}

std::vector<fs::path> fixed_font_candidates(Language language, std::string_view windir) {
  std::vector<fs::path> out;
  const std::string base(windir);
  // Japanese and Chinese share a group but differ in which Windows font comes first. The common
  // list that follows has one order for both.
  if (language == Language::ja) {
    out.emplace_back(base + "\\Fonts\\YuGothM.ttc");
    out.emplace_back(base + "\\Fonts\\msyh.ttc");
  } else if (language == Language::zh) {
    out.emplace_back(base + "\\Fonts\\msyh.ttc");
    out.emplace_back(base + "\\Fonts\\YuGothM.ttc");
  } else if (language == Language::ko) {
    out.emplace_back(base + "\\Fonts\\malgun.ttf");
    for (std::string_view p : hangul_common) out.emplace_back(p);
    // Returns early so that the Japanese and Chinese list isn't appended to the Korean one.
    return out;
  } else {
    return out;
  }
  for (std::string_view p : cjk_common) out.emplace_back(p);
  return out;
}

std::vector<fs::path> parse_fc_list_output(std::string_view output) {
  const std::string text = platform::text::utf8_lossy(output);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // White space goes first, since a trailing blank would hide the colon: "/a/b.ttc: " becomes
    // "/a/b.ttc". On a last line without a newline, end is npos and substr takes the rest.
    std::string_view line = platform::text::trim_white_space(rest.substr(0, end));
    while (!line.empty() && line.back() == ':') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Makes the choice among several installed fonts independent of the order in which they were
  // printed.
  std::ranges::sort(lines);
  return {lines.begin(), lines.end()};
}

std::vector<fs::path> fontconfig_candidates(std::string_view pattern) {
  // The pattern is an argument of its own and no shell is involved, so it needs no quoting.
  const auto output = capture_output({"fc-list", std::string(pattern), "file"}, fc_output_limit);
  if (!output) return {};
  return parse_fc_list_output(*output);
}

std::vector<fs::path> font_candidates(Language language) {
  const auto pattern = fontconfig_pattern(language);
  if (!pattern) return {};
  std::vector<fs::path> out = fontconfig_candidates(*pattern);
  for (auto& p : fixed_font_candidates(language, windir_value())) out.push_back(std::move(p));
  return out;
}

void load_fallback_for(platform::ui::Fonts& fonts, char32_t c) {
  // The ranges are Hangul Jamo, compatibility Jamo and syllables. Everything else counts as ja,
  // which stands for the shared group: U+AC00 leads to ko, U+4E2D to ja.
  const bool hangul =
      (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF);
  const Language language = hangul ? Language::ko : Language::ja;
  const auto group = font_group(language);
  if (!group || fonts.has_fallback(group->key)) return;
  // UI thread only; a search that found nothing is not repeated every frame.
  static std::set<std::string_view> searched_in_vain;
  // load_fonts neither reads nor fills this set, so choosing a language searches again even after
  // a failure here. The stored views point at constants and stay valid.
  if (searched_in_vain.contains(group->key)) return;
  if (auto found = first_readable_path(font_candidates(language))) {
    platform::log::log_info(target, "{} fallback font: {}", group->label, found->first.string());
    fonts.add_fallback(std::string(group->key), std::move(found->second));
  } else {
    searched_in_vain.insert(group->key);
    platform::log::log_warn(target, "No CJK font found on this system: {} text cannot be drawn",
                            group->label);
  }
}

void require_text_with_fallbacks(platform::ui::Fonts& fonts, std::string_view utf8) {
  bool foreign = false;
  for (std::string_view rest = utf8; !rest.empty();) {
    const platform::text::Utf8Step step = platform::text::decode_utf8_step(rest);
    // Below U+2E80 the base fonts serve.
    if (step.valid && step.scalar >= 0x2E80) {
      load_fallback_for(fonts, step.scalar);
      foreign = true;
    }
    rest.remove_prefix(step.length);
  }
  // Requested once for the whole text, after the loop has registered the fallbacks it needs. Text
  // without such characters requests nothing.
  if (foreign) fonts.require_text(utf8);
}

void load_fonts(platform::ui::Fonts& fonts, Language language) {
  const auto group = font_group(language);
  // The atlas holds one fallback per group for the life of the process, so
  // its presence is the group's "loaded" flag.
  if (!group) return;
  if (fonts.has_fallback(group->key)) {
    // ja and zh share one font, but each has texts of its own.
    require_catalogue_texts(fonts, language);
    return;
  }
  auto found = first_readable_path(font_candidates(language));
  if (!found) {
    platform::log::log_warn(target, "No CJK font found on this system: {} text cannot be drawn",
                            group->label);
    return;
  }
  platform::log::log_info(target, "{} fallback font: {}", group->label, found->first.string());
  // The path was logged before the font data is moved out of the result.
  fonts.add_fallback(std::string(group->key), std::move(found->second));
  require_catalogue_texts(fonts, language);
}

}  // namespace tarvelin::app
