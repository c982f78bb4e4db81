/*
 * Turns JSON texts into one key-to-text map per language and answers lookups from two catalogues,
 * falling back to English and then to the key itself. Parsing reports errors as results, but the
 * two process-wide catalogues are built from embedded data, so an error there aborts the process.
 * Every table here is indexed by the numeric value of Language, so the code list, the embedded
 * texts and the tray labels must keep the enum's order. Placeholders are filled after the lookup,
 * on the template it returned. Tray labels bypass the catalogues and come from a fixed table.
 */
#include "core/i18n/i18n.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets/i18n_de.hpp"
#include "assets/i18n_en.hpp"
#include "assets/i18n_es.hpp"
#include "assets/i18n_extra.hpp"
#include "assets/i18n_fr.hpp"
#include "assets/i18n_it.hpp"
#include "assets/i18n_ja.hpp"
#include "assets/i18n_ko.hpp"
#include "assets/i18n_pt.hpp"
#include "assets/i18n_zh.hpp"

namespace tarvelin::core::i18n {
namespace {

// Position i must hold the code of the Language whose value is i, because language_code and
// language_index convert by position alone.
constexpr std::array<std::string_view, language_count> codes = {"en", "fr", "de", "es", "it",
                                                                "pt", "ja", "zh", "ko"};

// Maps a value outside the enum's range to 0, which is English, so the result can index any
// language table without a further check.
std::size_t index_of(Language language) {
  const auto index = static_cast<std::size_t>(language);
  return index < language_count ? index : 0;
}

// Writes straight to stderr and aborts. Being noreturn, it lets the callers use the parsed value
// right after their error check.
[[noreturn]] void stop(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Accepts only text values: one number, null or nested object fails the whole map, and the entries
// collected so far are discarded.
Result<TextMap> text_map_from(const nlohmann::json& object) {
  if (!object.is_object()) return fail("expected a JSON object of key to text");
  TextMap map;
  map.reserve(object.size());
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) return fail("the value of \"" + key + "\" is not a text");
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

// The JSON library reports malformed input by throwing. The exception ends here, so callers see a
// Result instead.
Result<nlohmann::json> parse_json(std::string_view json) {
  try {
    return nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& error) {
    return fail(error.what());
  }
}

// An empty map counts as a missing language, which is how a language without a member in the extra
// catalogue looks.
const TextMap* find_map(const Catalogue& catalogue, Language language) {
  const TextMap& map = catalogue.languages[index_of(language)];
  return map.empty() ? nullptr : &map;
}

// The view points into the map's stored string, so it is valid only while the catalogue lives and
// that entry is unchanged. An empty text is still a hit, not a miss.
std::optional<std::string_view> find(const Catalogue& catalogue, Language language,
                                     std::string_view key) {
  const TextMap* map = find_map(catalogue, language);
  if (map == nullptr) return std::nullopt;
  const auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace

std::string_view language_code(Language language) { return codes[index_of(language)]; }

// The comparison is exact, so "fr" gives Language::fr while "FR" and "fr-CA" give nothing.
std::optional<Language> language_index(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  for (std::size_t i = 0; i < language_count; ++i) {
    if (codes[i] == code) return static_cast<Language>(i);
  }
  return std::nullopt;
}

// [SECTION] Catalogues

Result<TextMap> parse_text_map(std::string_view json) {
  auto parsed = parse_json(json);
  if (!parsed) return fail(parsed.error());
  return text_map_from(*parsed);
}

// Languages that the object does not mention keep an empty map, which lookup passes over.
Result<Catalogue> parse_extra_catalogue(std::string_view json) {
  auto parsed = parse_json(json);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("expected a JSON object of language code to texts");
  Catalogue catalogue;
  for (const auto& [code, texts] : parsed->items()) {
    const auto language = language_index(code);
    // Unknown codes are skipped before their value is looked at, so a member such as "xx": 5 does
    // not cause an error.
    if (!language) continue;
    auto map = text_map_from(texts);
    // One bad language fails the entire catalogue. The code is put in front to show where, as in
    // "fr: expected a JSON object of key to text".
    if (!map) return fail(code + ": " + map.error());
    catalogue.languages[index_of(*language)] = std::move(*map);
  }
  return catalogue;
}

// The function-local static is initialised once even when several threads arrive together; the
// others wait until it is built. The views that tr hands out rely on it never changing afterwards.
const Catalogue& primary_catalogue() {
  static const Catalogue catalogue = [] {
    // These calls must follow the order of codes. A swap would still parse, but would show one
    // language's texts under another.
    const std::array<std::string_view, language_count> texts = {
        asset_i18n_en(), asset_i18n_fr(), asset_i18n_de(), asset_i18n_es(), asset_i18n_it(),
        asset_i18n_pt(), asset_i18n_ja(), asset_i18n_zh(), asset_i18n_ko()};
    Catalogue built;
    for (std::size_t i = 0; i < language_count; ++i) {
      auto map = parse_text_map(texts[i]);
      if (!map) {
        stop("locale " + std::string(codes[i]) + " is not valid JSON: " + map.error());
      }
      built.languages[i] = std::move(*map);
    }
    return built;
  }();
  return catalogue;
}

const Catalogue& extra_catalogue() {
  static const Catalogue catalogue = [] {
    auto built = parse_extra_catalogue(asset_i18n_extra());
    if (!built) stop("extra locales are valid JSON: " + built.error());
    return std::move(*built);
  }();
  return catalogue;
}

// Each step runs only when the earlier ones missed, so a text in the requested language from the
// extra catalogue beats an English one from the primary. A key found nowhere comes back as a view
// of the caller's own characters, so the caller must keep them alive.
std::string_view lookup(const Catalogue& primary, const Catalogue& extra, Language language,
                        std::string_view key) {
  if (auto text = find(primary, language, key)) return *text;
  if (auto text = find(extra, language, key)) return *text;
  if (auto text = find(primary, Language::en, key)) return *text;
  if (auto text = find(extra, Language::en, key)) return *text;
  return key;
}

// [SECTION] Lookup and placeholders

std::string_view tr(Language language, std::string_view key) {
  return lookup(primary_catalogue(), extra_catalogue(), language, key);
}

// Copies the text, so the result stays valid even when tr fell back to a temporary key.
std::string tr_owned(Language language, std::string_view key) {
  return std::string(tr(language, key));
}

// Copies literal text up to each opening brace, then either the matching value or the brace
// itself. With count = 3, "{{count}" first yields the name "{count", which has no match, so one
// brace is copied and the scan resumes at the second; that one matches, giving "{3".
std::string tr_format(std::string_view templ, std::span<const TrArg> args) {
  std::string out;
  out.reserve(templ.size());
  std::size_t pos = 0;
  while (pos < templ.size()) {
    const std::size_t open = templ.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(templ, pos, open - pos);
    const std::size_t close = templ.find('}', open + 1);
    if (close == std::string_view::npos) {
      // The text before the brace is already in the output. Leaving pos on the brace lets the
      // final append copy the unclosed rest exactly once.
      pos = open;
      break;
    }
    const std::string_view name = templ.substr(open + 1, close - open - 1);
    const TrArg* match = nullptr;
    // Stopping at the first match is what gives the earlier of two equal names priority.
    for (const TrArg& arg : args) {
      if (arg.name == name) {
        match = &arg;
        break;
      }
    }
    if (match != nullptr) {
      out.append(match->value);
      pos = close + 1;
    } else {
      // The brace may open a placeholder further on, as in "{{count}".
      out.push_back('{');
      pos = open + 1;
    }
  }
  // Copies what follows the last placeholder, or the whole template if it has none. Here pos is at
  // most the template's size, so substr gives an empty view at the end and does not throw.
  out.append(templ.substr(pos));
  return out;
}

// Only a count of exactly 1 takes the singular: "pods" with 1 looks up "pods_one", while 0, -1 and
// 2 look up "pods_other".
std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                      std::span<const TrArg> args) {
  // On a miss, tr returns a view into this local string. It must outlive the tr_format call, which
  // copies the text into its own result.
  std::string plural_key(key);
  plural_key += count == 1 ? "_one" : "_other";
  // TrArg holds only views, so the digits need a named string that lives until the template is
  // filled.
  const std::string decimal = std::to_string(count);
  std::vector<TrArg> all(args.begin(), args.end());
  // Added last, so a "count" passed by the caller is found first and replaces the plain decimal,
  // for instance with a grouped number.
  all.push_back({"count", decimal});
  return tr_format(tr(language, plural_key), all);
}

std::string tr_count(Language language, std::string_view key, std::uint64_t count) {
  const std::string decimal = std::to_string(count);
  return tr_format(tr(language, key), {{"count", decimal}});
}

// [SECTION] Tray and application menu labels

namespace {

// Fields in declaration order; languages in index order.
constexpr std::array<TrayLabels, language_count> tray_table = {{
    {"About Tarvelin",
     "Settings...",
     "Exit",
     "Graph",
     "Map",
     "Diagnostics",
     "Overview",
     "Saturation over time",
     "Timeline",
     "State over time",
     "Sizing",
     "Events",
     "Show Tarvelin",
     "Hide Tarvelin",
     "Pause history collection",
     "Resume history collection",
     "Collecting history",
     "History collection paused",
     "History collection unavailable",
     "Last sample at {time}",
     "No sample taken yet"},
    {"À propos de Tarvelin",
     "Préférences...",
     "Quitter",
     "Graphe",
     "Carte",
     "Diagnostics",
     "Vue d'ensemble",
     "Saturation dans le temps",
     "Chronologie",
     "État dans le temps",
     "Dimensionnement",
     "Événements",
     "Afficher Tarvelin",
     "Masquer Tarvelin",
     "Suspendre la collecte d'historique",
     "Reprendre la collecte d'historique",
     "Collecte d'historique en cours",
     "Collecte d'historique suspendue",
     "Collecte d'historique indisponible",
     "Dernier relevé à {time}",
     "Aucun relevé pour l'instant"},
    {"Über Tarvelin",
     "Einstellungen...",
     "Beenden",
     "Graph",
     "Karte",
     "Diagnose",
     "Übersicht",
     "Auslastung über Zeit",
     "Zeitverlauf",
     "Zustand über Zeit",
     "Dimensionierung",
     "Ereignisse",
     "Tarvelin anzeigen",
     "Tarvelin ausblenden",
     "Verlaufserfassung pausieren",
     "Verlaufserfassung fortsetzen",
     "Verlauf wird erfasst",
     "Verlaufserfassung pausiert",
     "Verlaufserfassung nicht verfügbar",
     "Letzte Messung um {time}",
     "Noch keine Messung"},
    {"Acerca de Tarvelin",
     "Preferencias...",
     "Salir",
     "Grafo",
     "Mapa",
     "Diagnóstico",
     "Resumen",
     "Saturación en el tiempo",
     "Cronología",
     "Estado en el tiempo",
     "Dimensionamiento",
     "Eventos",
     "Mostrar Tarvelin",
     "Ocultar Tarvelin",
     "Pausar la recopilación del historial",
     "Reanudar la recopilación del historial",
     "Recopilando historial",
     "Recopilación del historial en pausa",
     "Recopilación del historial no disponible",
     "Última muestra a las {time}",
     "Aún no hay ninguna muestra"},
    {"Informazioni su Tarvelin",
     "Impostazioni...",
     "Esci",
     "Grafo",
     "Mappa",
     "Diagnostica",
     "Panoramica",
     "Saturazione nel tempo",
     "Cronologia",
     "Stato nel tempo",
     "Dimensionamento",
     "Eventi",
     "Mostra Tarvelin",
     "Nascondi Tarvelin",
     "Sospendi la raccolta della cronologia",
     "Riprendi la raccolta della cronologia",
     "Raccolta della cronologia in corso",
     "Raccolta della cronologia sospesa",
     "Raccolta della cronologia non disponibile",
     "Ultimo campione alle {time}",
     "Ancora nessun campione"},
    {"Sobre o Tarvelin",
     "Configurações...",
     "Sair",
     "Grafo",
     "Mapa",
     "Diagnóstico",
     "Visão geral",
     "Saturação ao longo do tempo",
     "Linha do tempo",
     "Estado ao longo do tempo",
     "Dimensionamento",
     "Eventos",
     "Mostrar o Tarvelin",
     "Ocultar o Tarvelin",
     "Pausar a coleta de histórico",
     "Retomar a coleta de histórico",
     "Coletando histórico",
     "Coleta de histórico pausada",
     "Coleta de histórico indisponível",
     "Última amostra às {time}",
     "Nenhuma amostra coletada ainda"},
    {"Tarvelin について",
     "設定...",
     "終了",
     "グラフ",
     "マップ",
     "診断",
     "概要",
     "時間ごとの逼迫",
     "タイムライン",
     "時間ごとの状態",
     "サイジング",
     "イベント",
     "Tarvelin を表示",
     "Tarvelin を隠す",
     "履歴の収集を一時停止",
     "履歴の収集を再開",
     "履歴を収集中",
     "履歴の収集を一時停止中",
     "履歴の収集は利用できません",
     "最後の取得 {time}",
     "まだ取得していません"},
    {"关于 Tarvelin", "设置...",      "退出",           "图谱",           "地图",
     "诊断",          "概览",         "随时间的饱和度", "时间线",         "随时间的状态",
     "资源配置",      "事件",         "显示 Tarvelin",  "隐藏 Tarvelin",  "暂停历史采集",
     "恢复历史采集",  "正在采集历史", "历史采集已暂停", "历史采集不可用", "上次采集于 {time}",
     "尚未采集"},
    {"Tarvelin 정보",
     "설정...",
     "종료",
     "그래프",
     "맵",
     "진단",
     "개요",
     "시간별 포화도",
     "타임라인",
     "시간별 상태",
     "사이징",
     "이벤트",
     "Tarvelin 보기",
     "Tarvelin 숨기기",
     "기록 수집 일시 중지",
     "기록 수집 다시 시작",
     "기록 수집 중",
     "기록 수집 일시 중지됨",
     "기록 수집을 사용할 수 없음",
     "마지막 샘플 {time}",
     "아직 수집된 샘플 없음"},
}};

}  // namespace

// Looks the code up and falls back to row 0, English. The table is a constant, so the reference
// stays valid for the whole process.
const TrayLabels& tray_labels(std::string_view code) {
  const auto language = language_index(code);
  return tray_table[language ? index_of(*language) : 0];
}

}  // namespace tarvelin::core::i18n
