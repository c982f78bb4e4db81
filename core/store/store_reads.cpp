/*
 * Turns queries on the history database into plain result structs. A read prepares its SQL, binds
 * the inputs, steps through the rows and returns either the whole result or the first error met,
 * so partial lists do not reach a caller. Scoped reads grow their SQL text and their value list
 * side by side through scope_filter_sql, and the position of a value in that list is its parameter
 * number. The higher reads stand on the lower ones: timeline entries on observations, pod bands on
 * spans. Nothing here takes a lock or opens a transaction; the connection comes from the caller.
 */
#include "core/store/store_reads.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/store/sqlite.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

using platform::text::rfc3339_utc;

// Leaves the enclosing function with the error of `expr`, so it fits only where the return type
// can be made from fail(). A named result is bound by reference and can still be used after the
// check; on failure its error has been moved out.
#define STORE_TRY(expr)                      \
  do {                                       \
    if (auto&& done_ = (expr); !done_) {     \
      return fail(std::move(done_.error())); \
    }                                        \
  } while (false)

// Reads column `index` into `field` or ends the enclosing read with the error.
#define STORE_READ(field, reader, index)      \
  do {                                        \
    auto value_ = statement.reader(index);    \
    if (!value_) {                            \
      return fail(std::move(value_.error())); \
    }                                         \
    field = std::move(*value_);               \
  } while (false)

// The text is constant, so pod_observations can use prepare_cached, while scoped queries change
// with the number of values. The id settles the order of rows that share the same second.
constexpr std::string_view pod_observations_sql =
    "SELECT dedup_key, context, namespace, at, lane, severity,\n"
    "object, title, detail, count\n"
    "FROM observations\n"
    "WHERE context = ?1 AND namespace = ?2 AND lane = 'pod' AND object = ?3\n"
    "ORDER BY at ASC, id ASC";

// SQLite reads a negative LIMIT as no limit at all, so a negative input becomes 0 and yields no
// rows. The result is written into the SQL text as a number, not bound.
std::int64_t clamp_limit(std::int64_t limit) {
  return std::clamp<std::int64_t>(limit, 0, max_read_row_limit);
}

// SQLite numbers parameters from 1, so values[0] goes to ?1. The vector must therefore be in the
// order of the numbers in the SQL.
Result<void> bind_all(sqlite::Statement& statement, const std::vector<BoundValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const BoundValue& value = values[i];
    STORE_TRY(value.is_text ? statement.bind(index, std::string_view(value.text))
                            : statement.bind(index, value.integer));
  }
  return {};
}

Result<sqlite::Statement> prepare_bound(sqlite::Connection& connection, const std::string& sql,
                                        const std::vector<BoundValue>& values) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return statement;
  }
  STORE_TRY(bind_all(*statement, values));
  return statement;
}

BoundValue integer_value(std::int64_t value) { return BoundValue{false, value, {}}; }

// The column numbers follow the select lists of both pod_observations_sql and observations_since.
// A column added or moved in one has to change in the other and here.
Result<void> read_observation(const sqlite::Statement& statement, ObservationRow& row) {
  STORE_READ(row.dedup_key, column_text, 0);
  STORE_READ(row.context, column_text, 1);
  STORE_READ(row.namespace_name, column_text, 2);
  STORE_READ(row.at, column_int64, 3);
  STORE_READ(row.lane, column_text, 4);
  STORE_READ(row.severity, column_text, 5);
  STORE_READ(row.object, column_text, 6);
  STORE_READ(row.title, column_text, 7);
  STORE_READ(row.detail, column_text, 8);
  STORE_READ(row.count, column_int64, 9);
  return {};
}

Result<std::vector<ObservationRow>> collect_observations(sqlite::Statement& statement) {
  std::vector<ObservationRow> rows;
  while (true) {
    auto more = statement.step();
    STORE_TRY(more);
    if (!*more) {
      return rows;
    }
    // The row joins the list before it is filled. If a column fails to read, the whole list is
    // dropped with the error, so a half-filled row is not seen.
    ObservationRow& row = rows.emplace_back();
    STORE_TRY(read_observation(statement, row));
  }
}

}  // namespace

// Appends an IN condition with one numbered parameter per value. With one value already in
// `parameters`, column "context" and values a and b, it adds " AND context IN (?2,?3)". An empty
// list adds nothing and so means no restriction, not no match. The SQL must already have a WHERE
// condition for the AND to follow. The column goes into the text as it is, so pass only names
// fixed in the code; values are bound.
void scope_filter_sql(std::string& sql, std::vector<BoundValue>& parameters,
                      std::string_view column, const std::vector<std::string>& values) {
  if (values.empty()) {
    return;
  }
  sql += " AND ";
  sql += column;
  sql += " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      sql += ',';
    }
    // Pushed before the number is written: the size after the push is the 1-based number of this
    // value.
    parameters.push_back(BoundValue{true, 0, values[i]});
    sql += '?';
    sql += std::to_string(parameters.size());
  }
  sql += ')';
}

// Returns the pod lane of one pod, oldest first and without a row limit. observations_since leaves
// that lane out, so these rows are reached only here.
Result<std::vector<ObservationRow>> pod_observations(sqlite::Connection& connection,
                                                     const std::string& context,
                                                     const std::string& namespace_name,
                                                     const std::string& pod) {
  auto statement = connection.prepare_cached(pod_observations_sql);
  STORE_TRY(statement);
  STORE_TRY(statement->bind(1, std::string_view(context)));
  STORE_TRY(statement->bind(2, std::string_view(namespace_name)));
  // Objects are matched with their kind in front: pod "web-1" is looked up as "Pod/web-1".
  STORE_TRY(statement->bind(3, std::string_view("Pod/" + pod)));
  return collect_observations(*statement);
}

namespace {

Result<sqlite::Statement> prepare_metric_samples(sqlite::Connection& connection,
                                                 const StoreScope& scope, const std::string& kind,
                                                 const std::string& name, std::int64_t since) {
  // Series first: SQLite would otherwise walk the time index over every
  // object's samples in the window whenever no context narrows the scope.
  std::string sql =
      "SELECT s.context, s.namespace, s.kind, s.name,\n"
      "m.cpu_millicores, m.memory_bytes, m.sampled_at,\n"
      "m.net_rx_bps, m.net_tx_bps\n"
      "FROM series s\n"
      "CROSS JOIN metric_samples m ON m.series_id = s.id\n"
      "WHERE m.sampled_at >= ?1 AND s.kind = ?2 AND s.name = ?3";
  // These fill ?1 to ?3 in this order, and the scope filters count on from there: two contexts and
  // one namespace take ?4, ?5 and ?6. A new fixed parameter must be added before the filters run.
  std::vector<BoundValue> values{integer_value(since), BoundValue{true, 0, kind},
                                 BoundValue{true, 0, name}};
  scope_filter_sql(sql, values, "s.context", scope.contexts);
  scope_filter_sql(sql, values, "s.namespace", scope.namespaces);
  sql += " ORDER BY m.sampled_at ASC";
  return prepare_bound(connection, sql, values);
}

}  // namespace

// Gives flat rows in time order, with samples of different series interleaved and the four naming
// texts repeated in each. The start is inclusive and there is no row limit; metric_series_since
// returns the same window grouped by series.
Result<std::vector<MetricSampleRow>> metric_samples_since(sqlite::Connection& connection,
                                                          const StoreScope& scope,
                                                          const std::string& kind,
                                                          const std::string& name,
                                                          std::int64_t since) {
  auto prepared = prepare_metric_samples(connection, scope, kind, name, since);
  STORE_TRY(prepared);
  sqlite::Statement& statement = *prepared;
  std::vector<MetricSampleRow> rows;
  while (true) {
    auto more = statement.step();
    STORE_TRY(more);
    if (!*more) {
      return rows;
    }
    MetricSampleRow& row = rows.emplace_back();
    STORE_READ(row.context, column_text, 0);
    STORE_READ(row.namespace_name, column_text, 1);
    STORE_READ(row.kind, column_text, 2);
    STORE_READ(row.name, column_text, 3);
    STORE_READ(row.cpu_millicores, column_double, 4);
    STORE_READ(row.memory_bytes, column_double, 5);
    STORE_READ(row.sampled_at, column_int64, 6);
    // The two network rates may be null in a sample and are read as optional; a null in the other
    // columns is not allowed for.
    STORE_READ(row.net_rx_bps, column_optional_double, 7);
    STORE_READ(row.net_tx_bps, column_optional_double, 8);
  }
}

namespace {

// Working record of metric_series_since: the id drives the point query and first_at the final
// order, and only `series` is handed out. first_at means something only once a point has been
// read.
struct SeriesKey {
  std::int64_t id = 0;
  std::int64_t first_at = 0;
  MetricSeries series;
};

Result<std::vector<SeriesKey>> matching_series(sqlite::Connection& connection,
                                               const StoreScope& scope, const std::string& kind,
                                               const std::string& name) {
  std::string sql =
      "SELECT id, context, namespace, kind, name FROM series\n"
      "WHERE kind = ?1 AND name = ?2";
  std::vector<BoundValue> values{BoundValue{true, 0, kind}, BoundValue{true, 0, name}};
  scope_filter_sql(sql, values, "context", scope.contexts);
  scope_filter_sql(sql, values, "namespace", scope.namespaces);
  // Fixes the order that the later stable sort keeps for series whose first samples fall in the
  // same second.
  sql += " ORDER BY id";
  auto prepared = prepare_bound(connection, sql, values);
  STORE_TRY(prepared);
  sqlite::Statement& statement = *prepared;
  std::vector<SeriesKey> found;
  while (true) {
    auto more = statement.step();
    STORE_TRY(more);
    if (!*more) {
      return found;
    }
    SeriesKey& key = found.emplace_back();
    STORE_READ(key.id, column_int64, 0);
    STORE_READ(key.series.context, column_text, 1);
    STORE_READ(key.series.namespace_name, column_text, 2);
    STORE_READ(key.series.kind, column_text, 3);
    STORE_READ(key.series.name, column_text, 4);
  }
}

// read_series_points takes the first row as the earliest, so the ascending order must stay.
constexpr std::string_view series_points_sql =
    "SELECT sampled_at, cpu_millicores, memory_bytes, net_rx_bps, net_tx_bps\n"
    "FROM metric_samples\n"
    "WHERE series_id = ?1 AND sampled_at >= ?2\n"
    "ORDER BY sampled_at ASC";

// Only the seconds an RFC 3339 text can carry have a time: every reader of
// points places them by a parsed text's instant.
std::optional<platform::text::Instant> point_time(std::int64_t second) {
  // Both bounds are valid seconds. A sample outside them keeps its measured values and merely has
  // no time.
  if (second < platform::text::first_rfc3339_second ||
      second > platform::text::last_rfc3339_second) {
    return std::nullopt;
  }
  return platform::text::Instant{second, 0};
}

// Points gathered in blocks that never move, then copied once into a list
// of the exact size. Growing one list by doubling copies every point made so
// far at each step and touches two to three times the memory of a long
// series; counting the rows first costs a fifth of reading them.
class PointBlocks {
 public:
  // Starts a new block only when the last one is full, so adding a point never moves earlier ones.
  // The reserved sizes run 256, 512, 1024 and so on up to 8192, then stay there. The reference
  // stays good until move_into, as growth of the outer list moves the blocks but not their
  // contents.
  MetricPoint& next() {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      const std::size_t size =
          blocks_.empty() ? first_block : std::min(2 * blocks_.back().capacity(), largest_block);
      blocks_.emplace_back().reserve(size);
    }
    ++count_;
    return blocks_.back().emplace_back();
  }

  // Appends to whatever `points` holds and leaves this object empty for reuse. A single block is
  // handed over without a copy, spare capacity included. With 300 points the blocks hold 256 and
  // 44, so 300 places are reserved and both are copied in order. With no blocks, `points` keeps
  // its contents.
  void move_into(std::vector<MetricPoint>& points) {
    if (blocks_.size() == 1 && points.empty()) {
      points = std::move(blocks_.front());
    } else {
      points.reserve(points.size() + count_);
      for (const std::vector<MetricPoint>& block : blocks_) {
        points.insert(points.end(), block.begin(), block.end());
      }
    }
    blocks_.clear();
    count_ = 0;
  }

 private:
  static constexpr std::size_t first_block = 256;
  static constexpr std::size_t largest_block = 8192;
  std::vector<std::vector<MetricPoint>> blocks_;
  std::size_t count_ = 0;
};

// Fills one series from a statement shared by all of them. The reset has to come first: SQLite
// refuses new bindings on a statement that has been stepped and not reset.
Result<void> read_series_points(sqlite::Statement& statement, std::int64_t since, SeriesKey& key) {
  statement.reset();
  STORE_TRY(statement.bind(1, key.id));
  STORE_TRY(statement.bind(2, since));
  using Rule = sqlite::Statement::NumberRule;
  // One rule per column of series_points_sql, in its order; the cells below are read by the same
  // positions.
  static constexpr std::array<Rule, 5> sample_rules{Rule::integer, Rule::real, Rule::real,
                                                    Rule::optional_real, Rule::optional_real};
  std::array<sqlite::Statement::NumberCell, 5> cells;
  PointBlocks blocks;
  bool first = true;
  while (true) {
    auto more = statement.step();
    STORE_TRY(more);
    if (!*more) {
      break;
    }
    STORE_TRY(statement.column_numbers(sample_rules.data(), cells.data(), 5));
    // Taken from the raw second and not from point.at, so a series can be ordered even when its
    // first sample has no valid time.
    if (first) {
      key.first_at = cells[0].integer;
      first = false;
    }
    MetricPoint& point = blocks.next();
    point.at = point_time(cells[0].integer);
    point.cpu_millicores = cells[1].real;
    point.memory_bytes = cells[2].real;
    // An absent rate leaves the field at its initial value instead of copying a number from an
    // empty cell.
    if (cells[3].present) point.net_rx_bytes_per_second = cells[3].real;
    if (cells[4].present) point.net_tx_bytes_per_second = cells[4].real;
  }
  // Reached only after every row was read, so an error leaves the series without points.
  blocks.move_into(key.series.points);
  return {};
}

}  // namespace

// The object's series first, then each one's samples along the primary key:
// one join ordered by time would sort every sample of the window whenever no
// context pins the series, and would copy the four texts into every row.
Result<std::vector<MetricSeries>> metric_series_since(sqlite::Connection& connection,
                                                      const StoreScope& scope,
                                                      const std::string& kind,
                                                      const std::string& name, std::int64_t since) {
  auto keys = matching_series(connection, scope, kind, name);
  STORE_TRY(keys);
  // One prepared statement serves every series; only its two bindings change between rounds.
  auto statement = connection.prepare_cached(series_points_sql);
  STORE_TRY(statement);
  for (SeriesKey& key : *keys) {
    STORE_TRY(read_series_points(*statement, since, key));
  }
  // A series that matches by name but has no sample in the window is left out of the result. Its
  // first_at would still be the default 0, which is not a sample time.
  std::erase_if(*keys, [](const SeriesKey& key) { return key.series.points.empty(); });
  // Series in the order of their first sample in the window.
  std::stable_sort(keys->begin(), keys->end(),
                   [](const SeriesKey& a, const SeriesKey& b) { return a.first_at < b.first_at; });
  std::vector<MetricSeries> series;
  series.reserve(keys->size());
  for (SeriesKey& key : *keys) {
    series.push_back(std::move(key.series));
  }
  return series;
}

// Selects by the end of a span, so one that began earlier but reaches into the window is included
// with its true start. With since 100, a span from 40 to 120 is returned and one from 40 to 99 is
// not.
Result<std::vector<PodStateSpanRow>> pod_state_spans_since(sqlite::Connection& connection,
                                                           const StoreScope& scope,
                                                           std::int64_t since, std::int64_t limit) {
  std::string sql =
      "SELECT context, namespace, pod, state, reason, started_at, ended_at\n"
      "FROM pod_state_spans\n"
      "WHERE ended_at >= ?1";
  std::vector<BoundValue> values{integer_value(since)};
  scope_filter_sql(sql, values, "context", scope.contexts);
  scope_filter_sql(sql, values, "namespace", scope.namespaces);
  // Keeps the spans of one pod next to each other, which pod_state_bands_since needs for its
  // grouping. The limit therefore cuts off the last pods in name order, not the oldest spans.
  sql += " ORDER BY context, namespace, pod, started_at ASC LIMIT ";
  sql += std::to_string(clamp_limit(limit));
  auto prepared = prepare_bound(connection, sql, values);
  STORE_TRY(prepared);
  sqlite::Statement& statement = *prepared;
  std::vector<PodStateSpanRow> rows;
  while (true) {
    auto more = statement.step();
    STORE_TRY(more);
    if (!*more) {
      return rows;
    }
    PodStateSpanRow& row = rows.emplace_back();
    STORE_READ(row.context, column_text, 0);
    STORE_READ(row.namespace_name, column_text, 1);
    STORE_READ(row.pod, column_text, 2);
    STORE_READ(row.state, column_text, 3);
    STORE_READ(row.reason, column_text, 4);
    STORE_READ(row.started_at, column_int64, 5);
    STORE_READ(row.ended_at, column_int64, 6);
  }
}

// Looks at all stored spans in the scope, whatever window the caller shows. No matching span gives
// an empty optional, because min over no rows is null.
Result<std::optional<std::int64_t>> earliest_span_start(sqlite::Connection& connection,
                                                        const StoreScope& scope) {
  // The condition that is always true gives the filters a WHERE to follow, since each begins with
  // AND.
  std::string sql = "SELECT min(started_at) FROM pod_state_spans WHERE 1 = 1";
  std::vector<BoundValue> values;
  scope_filter_sql(sql, values, "context", scope.contexts);
  scope_filter_sql(sql, values, "namespace", scope.namespaces);
  auto prepared = prepare_bound(connection, sql, values);
  STORE_TRY(prepared);
  sqlite::Statement& statement = *prepared;
  auto row = statement.step();
  STORE_TRY(row);
  // An aggregate without GROUP BY yields one row even over an empty table, so a missing row is an
  // error and not the same as having no spans.
  if (!*row) {
    return fail("query returned no rows");
  }
  return statement.column_optional_int64(0);
}

Result<PodStateBands> pod_state_bands_since(sqlite::Connection& connection, const StoreScope& scope,
                                            std::int64_t since, const RecorderStatus& status) {
  return pod_state_bands_since(connection, scope, since, status, platform::text::now());
}

// Groups the sorted spans into one row per pod, with a segment for each span, and adds the
// recorder's state. `now` is used only for generated_at and does not affect which spans are chosen
// or how long they are.
Result<PodStateBands> pod_state_bands_since(sqlite::Connection& connection, const StoreScope& scope,
                                            std::int64_t since, const RecorderStatus& status,
                                            platform::text::Instant now) {
  auto spans = pod_state_spans_since(connection, scope, since, pod_state_bands_row_limit);
  STORE_TRY(spans);
  auto earliest = earliest_span_start(connection, scope);
  STORE_TRY(earliest);
  PodStateBands bands;
  for (PodStateSpanRow& span : *spans) {
    // Cuts the part before the window. With since 100, a span from 40 to 160 becomes a segment
    // from 100 to 160 with length 60.
    const std::int64_t start = std::max(span.started_at, since);
    std::int64_t length = 0;
    // Seconds far apart can exceed the 64-bit range. The length then becomes the largest value if
    // the end is later, or 0 if it is earlier.
    if (__builtin_sub_overflow(span.ended_at, start, &length)) {
      length = span.ended_at > start ? INT64_MAX : 0;
    }
    // Lengths below 1 become 0, so a span that ends before it starts, say 130 to 120, does not
    // give -10. Only state and reason are moved out here; the three names are still needed for the
    // comparison below.
    PodStateSegment segment{std::move(span.state), std::move(span.reason), rfc3339_utc(start),
                            rfc3339_utc(span.ended_at), length < 1 ? 0 : length};
    // Comparing with the last row alone is enough because the query sorts by these three columns.
    // Spans of web-1, web-1 and web-2 give two rows, with two segments and one.
    if (bands.rows.empty() || bands.rows.back().context != span.context ||
        bands.rows.back().namespace_name != span.namespace_name ||
        bands.rows.back().pod != span.pod) {
      bands.rows.push_back(PodStateRow{
          std::move(span.context), std::move(span.namespace_name), std::move(span.pod), {}});
    }
    bands.rows.back().segments.push_back(std::move(segment));
  }
  bands.collecting = status.started && status.enabled;
  bands.sample_interval_ms = status.sample_interval_ms;
  // Reaching the limit counts as truncated, even if exactly that many spans exist. This works only
  // while pod_state_bands_row_limit is no higher than max_read_row_limit, as the span query clamps
  // to the latter and the count could not reach a higher one.
  bands.truncated = static_cast<std::int64_t>(spans->size()) >= pod_state_bands_row_limit;
  bands.generated_at = rfc3339_utc(now);
  // May lie before `since`, as the lookup ignores the window. The field is left unset when the
  // scope has no spans.
  if (*earliest) {
    bands.earliest_observation_at = rfc3339_utc(**earliest);
  }
  return bands;
}

namespace {

// The recorder first keyed an event by its object, reason and message
// ("[...,\"\"]"), then by its Event's name as well, one part more: an Event
// seen across that change is stored under both. The newer row stands for the
// older where it can be the same Event gone on: first seen no earlier, its
// count no lower.
void drop_covered_event_rows(std::vector<ObservationRow>& rows) {
  // Holds positions, not rows. The keys are compared as views into the rows, so no row may move
  // until the matching below is finished.
  std::vector<std::size_t> events;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].lane == "event") events.push_back(i);
  if (events.size() < 2) return;
  const auto key_of = [&](std::size_t i) -> std::string_view { return rows[i].dedup_key; };
  // Sorted keys put all those with a common beginning side by side, so a binary search finds the
  // first candidate and the scan can stop at the first key without the stem.
  std::ranges::sort(events, {}, key_of);
  std::vector<bool> covered(rows.size(), false);
  std::string stem;
  for (const std::size_t old_row : events) {
    const std::string_view key = key_of(old_row);
    // Only keys of the shorter form can be covered. The key ["a","b",""] loses its closing bracket
    // and gains a comma, giving the stem ["a","b","", which the longer key ["a","b","","n"] starts
    // with. The key itself does not start with its stem, so a row cannot cover itself.
    if (!key.ends_with(",\"\"]")) continue;
    stem.assign(key.substr(0, key.size() - 1));
    stem += ',';
    for (auto it = std::ranges::lower_bound(events, std::string_view(stem), {}, key_of);
         it != events.end() && key_of(*it).starts_with(stem); ++it) {
      // An old row at 50 with count 3 is covered by a newer one at 60 with count 5. One at 60 with
      // count 1 does not cover it, and both rows stay.
      if (rows[*it].at >= rows[old_row].at && rows[*it].count >= rows[old_row].count) {
        covered[old_row] = true;
        break;
      }
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (covered[i]) continue;
    // Closes the gaps in place and keeps the query's order. The test avoids moving a row onto
    // itself, which could lose its strings.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

}  // namespace

// Returns newest first, with every lane but the pod one. Rows of the same second have no fixed
// order among themselves.
Result<std::vector<ObservationRow>> observations_since(sqlite::Connection& connection,
                                                       const StoreScope& scope, std::int64_t since,
                                                       std::int64_t limit) {
  std::string sql =
      "SELECT dedup_key, context, namespace, at, lane, severity,\n"
      "object, title, detail, count\n"
      "FROM observations\n"
      "WHERE at >= ?1 AND lane != 'pod'";
  std::vector<BoundValue> values{integer_value(since)};
  scope_filter_sql(sql, values, "context", scope.contexts);
  scope_filter_sql(sql, values, "namespace", scope.namespaces);
  // The limit applies before covered event rows are dropped, so the result can be shorter than the
  // limit although more rows are stored. A short list does not prove that the end was reached.
  sql += " ORDER BY at DESC LIMIT ";
  sql += std::to_string(clamp_limit(limit));
  auto prepared = prepare_bound(connection, sql, values);
  STORE_TRY(prepared);
  auto rows = collect_observations(*prepared);
  STORE_TRY(rows);
  drop_covered_event_rows(*rows);
  return rows;
}

// Reshapes observations_since for the timeline: same rows, same newest-first order, with the time
// turned into text. The row limit is fixed, and a caller is not told when it was reached.
Result<std::vector<StoredTimelineEntry>> timeline_entries_since(sqlite::Connection& connection,
                                                                const StoreScope& scope,
                                                                std::int64_t since) {
  auto rows = observations_since(connection, scope, since, timeline_row_limit);
  STORE_TRY(rows);
  std::vector<StoredTimelineEntry> entries;
  entries.reserve(rows->size());
  for (ObservationRow& row : *rows) {
    // The fields are given by position, with count and dedup_key last, so this list must follow
    // the order in which StoredTimelineEntry declares them. The texts are moved out, as the rows
    // are not used again.
    entries.push_back(StoredTimelineEntry{
        std::move(row.context), std::move(row.namespace_name), rfc3339_utc(row.at),
        std::move(row.lane), std::move(row.severity), std::move(row.object), std::move(row.title),
        std::move(row.detail), row.count, std::move(row.dedup_key)});
  }
  return entries;
}

#undef STORE_READ
#undef STORE_TRY

}  // namespace tarvelin::core
