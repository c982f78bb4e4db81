// The row filter (facets, problems only, name, search with RE2 and its
// literal fallback, labels), the two display orders, facet value counts and
// the toggles and pair sets the list edits its choices with.

#include "app/objects/model/filters.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/objects/fetch/fetch.hpp"
#include "app/objects/model/selection.hpp"

namespace tarvelin::app {
namespace {

using core::ObjectSummary;

struct RowSpec {
  std::string name;
  std::optional<std::string> ns;
  std::string kind = "Pod";
  std::optional<std::string> status = "Running";
  core::TextMap labels = {};
  std::optional<std::string> node = std::nullopt;
};

// 2024-05-01T10:00:00Z created, seen 15 days later.
constexpr std::int64_t created = 1714557600;
constexpr std::int64_t now = created + 15 * 86400;

std::vector<ObjectRow> make_rows(const std::vector<RowSpec>& specs) {
  std::vector<ObjectRow> rows;
  for (const auto& s : specs) {
    ObjectSummary row;
    row.name = s.name;
    row.namespace_name = s.ns;
    row.kind = s.kind;
    row.status = s.status;
    row.labels = s.labels;
    row.context = "c";
    row.age = "2024-05-01T10:00:00Z";
    if (s.kind == "Pod") {
      row.pod_details.emplace();
      row.pod_details->node_name = s.node;
    }
    rows.push_back(make_display_row(Language::en, std::move(row), now));
  }
  return rows;
}

std::vector<std::string> names(const std::vector<ObjectRow>& rows,
                               const std::vector<std::uint32_t>& indices) {
  std::vector<std::string> out;
  for (auto i : indices) out.push_back(rows[i].summary->name);
  return out;
}

const std::vector<RowSpec> mixed = {
    {"nginx-7f9c", "prod", "Pod", "Running", {{"app", "web"}, {"tier", "front"}}, "node-a"},
    {"web-api", "dev", "Pod", "Pending", {{"app", "web"}}, std::nullopt},
    {"db-0", "prod", "Pod", "CrashLoopBackOff", {{"app", "db"}}, "node-b"},
    {"node-a", std::nullopt, "Node", "Ready"},
    {"settings", "prod", "ConfigMap", std::nullopt},
    {"web-[legacy]", "dev", "Service", std::nullopt, {{"app", "web"}, {"tier", "front"}}},
};

TEST(Filters, EachConditionAlone) {
  const auto rows = make_rows(mixed);
  struct Case {
    const char* name;
    ObjectFilters filters;
    std::vector<std::string> shown;  // in the default order
  };
  ObjectFilters f;
  const auto with = [](auto edit) {
    ObjectFilters x;
    edit(x);
    return x;
  };
  const Case cases[] = {
      {"no filter", f, {"db-0", "web-api", "settings", "web-[legacy]", "nginx-7f9c", "node-a"}},
      {"blanks only",
       with([](auto& x) { x.search = " \t "; }),
       {"db-0", "web-api", "settings", "web-[legacy]", "nginx-7f9c", "node-a"}},
      {"trimmed, case-insensitive expression",
       with([](auto& x) { x.search = " Nginx "; }),
       {"nginx-7f9c"}},
      {"an expression with alternatives",
       with([](auto& x) { x.search = "^(db|node)-"; }),
       {"db-0", "node-a"}},
      {"not an expression: plain text",
       with([](auto& x) { x.search = "WEB-["; }),
       {"web-[legacy]"}},
      {"the age text is searched",
       with([](auto& x) { x.search = "5d"; }),
       {"db-0", "web-api", "settings", "web-[legacy]", "nginx-7f9c", "node-a"}},
      {"the label text is searched",
       with([](auto& x) { x.search = "tier=front"; }),
       {"web-[legacy]", "nginx-7f9c"}},
      {"the namespace is searched",
       with([](auto& x) { x.search = "^dev$"; }),
       {"web-api", "web-[legacy]"}},
      {"namespace facet hides cluster-scoped rows",
       with([](auto& x) { x.facets[Facet::Namespace] = {"prod"}; }),
       {"db-0", "settings", "nginx-7f9c"}},
      {"two namespaces and one kind",
       with([](auto& x) {
         x.facets[Facet::Namespace] = {"prod", "dev"};
         x.facets[Facet::Kind] = {"Pod"};
       }),
       {"db-0", "web-api", "nginx-7f9c"}},
      {"node facet keeps placed pods only",
       with([](auto& x) { x.facets[Facet::Node] = {"node-a"}; }),
       {"nginx-7f9c"}},
      {"an empty facet set filters nothing",
       with([](auto& x) { x.facets[Facet::Status] = {}; }),
       {"db-0", "web-api", "settings", "web-[legacy]", "nginx-7f9c", "node-a"}},
      {"problems only", with([](auto& x) { x.problems_only = true; }), {"db-0", "web-api"}},
      {"name contains, trimmed and lower-cased",
       with([](auto& x) { x.name_contains = " WEB "; }),
       {"web-api", "web-[legacy]"}},
      {"every label required",
       with([](auto& x) {
         x.label_filter = {"app=web", "tier=front"};
       }),
       {"web-[legacy]", "nginx-7f9c"}},
      {"a label piece must match whole", with([](auto& x) { x.label_filter = {"app=we"}; }), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(rows, visible_rows(rows, c.filters, std::nullopt, false)), c.shown);
  }

  // One kept index, asked frame after frame with the filters and the order
  // changing (and coming back), answers each time as a fresh one does.
  const RowIndex index(rows);
  const std::optional<ObjectColumn> orders[] = {std::nullopt, ObjectColumn::Name,
                                                ObjectColumn::Status};
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      const Case& c = cases[round == 0 ? k : std::size(cases) - 1 - k];
      for (const auto& column : orders) {
        for (bool descending : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + " / " +
                       (column ? std::string(column_title_key(*column)) : "default") +
                       (descending ? " down" : " up"));
          const auto fresh = visible_rows(rows, c.filters, column, descending);
          EXPECT_EQ(index.visible_rows(rows, c.filters, column, descending), fresh);
          EXPECT_EQ(index.visible_rows(rows, c.filters, column, descending), fresh);
        }
      }
    }
  }
}

TEST(Filters, NamesOutsideAsciiAreLowerCasedForTheNameAndLiteralSearch) {
  const auto rows = make_rows({{"Ärger-1", "prod"}, {"arger-2", "prod"}, {"ÉTÉ-[x", "prod"}});
  ObjectFilters by_name;
  by_name.name_contains = "ÄR";
  EXPECT_EQ(names(rows, visible_rows(rows, by_name, std::nullopt, false)),
            std::vector<std::string>{"Ärger-1"});
  ObjectFilters literal;
  literal.search = "été-[";  // not an expression
  EXPECT_EQ(names(rows, visible_rows(rows, literal, std::nullopt, false)),
            std::vector<std::string>{"ÉTÉ-[x"});
}

// Long lists are tested in parts side by side; each row's verdict must be
// the one the row gets alone.
TEST(Filters, LongListsKeepWhatEachRowAloneWouldKeep) {
  std::vector<RowSpec> specs;
  const char* statuses[] = {"Running", "Pending", "CrashLoopBackOff", "Completed"};
  for (int i = 0; i < 30'000; ++i) {
    specs.push_back(
        {(i % 100 == 0 ? "legacy-[" : "app-") + std::to_string(i % 13) + "-" + std::to_string(i),
         "ns-" + std::to_string(i % 17),
         "Pod",
         statuses[i % 4],
         {{"app", "app-" + std::to_string(i % 13)}, {"tier", i % 2 ? "web" : "db"}},
         "node-" + std::to_string(i % 5)});
  }
  const auto rows = make_rows(specs);
  const auto with = [](auto edit) {
    ObjectFilters x;
    edit(x);
    return x;
  };
  const ObjectFilters cases[] = {
      with([](auto& x) { x.search = "app-(1|7)-.*9$"; }),
      with([](auto& x) { x.search = "tier=web|^ns-3$"; }),
      with([](auto& x) { x.search = "LEGACY-[1"; }),  // literal
      with([](auto& x) {
        x.facets[Facet::Node] = {"node-1", "node-4"};
        x.label_filter = {"tier=db"};
        x.name_contains = "-12";
      }),
      with([](auto& x) {
        x.problems_only = true;
        x.search = "ns-1[0-6]";
      }),
  };
  const RowIndex index(rows);
  for (const auto& filters : cases) {
    SCOPED_TRACE(filters.search + " " + filters.name_contains);
    const CompiledSearch search = compile_search(filters.search);
    std::vector<std::uint32_t> alone;
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
      if (row_matches_filters(rows, filters, search, i)) alone.push_back(i);
    }
    auto shown = index.visible_rows(rows, filters, std::nullopt, false);
    std::sort(shown.begin(), shown.end());
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(shown, alone);
  }
}

TEST(Filters, ProblemsOnlyOverHealthyRowsShowsNothing) {
  const auto rows = make_rows({{"a", "x"}, {"b", "x", "ConfigMap", std::nullopt}});
  ObjectFilters f;
  f.problems_only = true;
  EXPECT_TRUE(visible_rows(rows, f, std::nullopt, false).empty());
}

TEST(Search, CompiledOnceAsExpressionLiteralOrNothing) {
  EXPECT_EQ(compile_search("   ").kind(), CompiledSearch::Kind::None);
  EXPECT_EQ(compile_search("a.*b").kind(), CompiledSearch::Kind::Expression);
  const auto literal = compile_search("  Web-[ ");
  ASSERT_EQ(literal.kind(), CompiledSearch::Kind::Literal);
  EXPECT_EQ(literal.literal_text(), "web-[");
  // A program beyond the 1 MiB limit falls back to plain text as well.
  const auto huge = compile_search("(\\pL|\\pN){1000}(\\pL|\\pN){1000}(\\pL|\\pN){1000}");
  EXPECT_EQ(huge.kind(), CompiledSearch::Kind::Literal);
  // Invalid UTF-8 is no expression either.
  EXPECT_EQ(compile_search("\xFF").kind(), CompiledSearch::Kind::Literal);
}

// A search without operators is answered by a byte scan on ASCII text; it
// must find exactly what the case-insensitive expression finds.
TEST(Search, PlainTextFindsWhatTheExpressionFinds) {
  struct Case {
    const char* name;
    const char* query;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"inside", "7d9f", "app-1-7d9f8c6b5-10001", true},
      {"capitals on both sides", "Web-API", "shop-WEB-api-0", true},
      {"at the end", "b5-2", "app-3-7d9f8c6b5-2", true},
      {"longer than the text", "app-3-7d9f8c6b5-2x", "app-3-7d9f8c6b5-2", false},
      {"a near miss", "app-4", "app-3-app-", false},
      {"signs and spaces", "tier=web, a", "app=x, tier=web, a=b", true},
      {"long s folds to s", "s", "\xC5\xBF", true},
      {"kelvin sign folds to k", "k", "\xE2\x84\xAA", true},
      {"beyond ASCII, no match", "x", "\xC3\x84rger", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledSearch search = compile_search(c.query);
    ASSERT_EQ(search.kind(), CompiledSearch::Kind::Expression);
    EXPECT_EQ(search.finds(c.text), c.found);
    // The same query with an operator takes the expression's path.
    EXPECT_EQ(compile_search(std::string("(?:") + c.query + ")").finds(c.text), c.found);
  }
}

TEST(Search, LiteralMatchesBeyondAscii) {
  const auto rows = make_rows({{"\xC3\x84rger[x", "x"}, {"other", "x"}});
  ObjectFilters f;
  f.search = "\xC3\x84RGER[";  // not an expression
  EXPECT_EQ(names(rows, visible_rows(rows, f, std::nullopt, false)),
            std::vector<std::string>{"\xC3\x84rger[x"});
}

TEST(Order, DefaultOrderWorstFirstThenNameNamespaceIndex) {
  const auto rows = make_rows({
      {"alpha", "x", "Pod", "Running"},
      {"Zeta", "x", "Pod", "Running"},
      {"beta", "x", "Pod", "Error"},
      {"same", "x", "Pod", "Pending"},
      {"same", std::nullopt, "Pod", "Pending"},
      {"same", std::nullopt, "Pod", "Pending"},
  });
  EXPECT_EQ(visible_rows(rows, {}, std::nullopt, false),
            (std::vector<std::uint32_t>{2, 4, 5, 3, 1, 0}));
  const auto keys = default_sort_keys(rows, std::vector<std::uint32_t>{4, 0});
  EXPECT_EQ(keys[0], (DefaultSortKey{ObjectHealth::Degraded, "same", "", 4}));
  EXPECT_EQ(keys[1], (DefaultSortKey{ObjectHealth::Healthy, "alpha", "x", 0}));
}

TEST(Order, ColumnSortByKeyThenNameInBothDirections) {
  // Ready sorts numbers for pods and deployments; give one row a text key by
  // sorting Namespace instead for the mixed case.
  std::vector<ObjectRow> rows;
  const auto add = [&](std::string name, std::int32_t ready, bool deployment) {
    ObjectSummary s;
    s.name = std::move(name);
    s.kind = deployment ? "Deployment" : "ConfigMap";
    if (deployment) s.deployment_details = core::DeploymentDetails{ready, 3, 0, 0, std::nullopt};
    rows.push_back(make_display_row(Language::en, std::move(s), now));
  };
  add("b", 2, true);
  add("a", 2, true);
  add("c", 5, true);
  add("z", 0, false);  // key 0
  const auto ready_asc = visible_rows(rows, {}, ObjectColumn::Ready, false);
  EXPECT_EQ(names(rows, ready_asc), (std::vector<std::string>{"z", "a", "b", "c"}));
  const auto ready_desc = visible_rows(rows, {}, ObjectColumn::Ready, true);
  EXPECT_EQ(names(rows, ready_desc), (std::vector<std::string>{"c", "a", "b", "z"}));

  // Texts compare byte-wise: capitals first; equal keys go by name both ways.
  const auto mixed_rows =
      make_rows({{"p2", "x", "Pod", "B"}, {"p1", "x", "Pod", "a"}, {"p3", "x", "Pod", "B"}});
  EXPECT_EQ(names(mixed_rows, visible_rows(mixed_rows, {}, ObjectColumn::Status, false)),
            (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(names(mixed_rows, visible_rows(mixed_rows, {}, ObjectColumn::Status, true)),
            (std::vector<std::string>{"p2", "p3", "p1"}));
}

// The fast orders against the rules written plainly: a stable sort of the
// default keys or the sort entries with the documented comparison.
// Also at 20,000 rows, the size of a big cluster's table.
TEST(Order, AgreesWithAPlainStableSortOnManyRows) {
  for (const int count : {3000, 20000}) {
    SCOPED_TRACE(count);
    std::vector<ObjectRow> rows;
    std::uint64_t seed = 42;
    const auto next = [&] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<std::uint32_t>(seed >> 33);
    };
    const char* statuses[] = {"Running", "Pending", "Error", "", "Completed", "running"};
    const char* pieces[] = {"web", "Web", "db", "a", "", "\xC3\x84rger", "x\x01y", "x", "xx", "-"};
    const char* kinds[] = {"Deployment", "Pod", "Pod", "Pod", "Node", "Namespace", "pod"};
    for (int i = 0; i < count; ++i) {
      ObjectSummary s;
      s.kind = kinds[next() % 7];
      s.name = std::string(pieces[next() % 10]) + pieces[next() % 10] + std::to_string(next() % 7);
      if (next() % 3) s.namespace_name = pieces[next() % 10];
      if (next() % 5) s.status = statuses[next() % 6];
      if (s.kind == "Deployment") {
        s.deployment_details = core::DeploymentDetails{
            static_cast<std::int32_t>(next() % 4) - 1, 3, 0, 0,
            next() % 2 ? std::optional<std::string>(pieces[next() % 10]) : std::nullopt};
      } else if (s.kind == "Pod") {
        s.pod_details.emplace();
        s.pod_details->containers = {{"c", next() % 2 == 0,
                                      static_cast<std::int64_t>(next() % 5) - 2, "Running",
                                      std::nullopt}};
        if (next() % 4) s.pod_details->node_name = pieces[next() % 10];
      }
      s.age = "2024-05-0" + std::to_string(1 + next() % 9) + "T10:00:00Z";
      rows.push_back(make_display_row(Language::en, std::move(s), now));
    }
    std::vector<std::uint32_t> all(rows.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;

    auto keys = default_sort_keys(rows, all);
    std::stable_sort(keys.begin(), keys.end());
    std::vector<std::uint32_t> expected;
    for (const auto& k : keys) expected.push_back(k.index);
    EXPECT_EQ(visible_rows(rows, {}, std::nullopt, false), expected);

    // Active holds one value for every row; Strategy is a text read from
    // the summaries at sort time.
    for (ObjectColumn column :
         {ObjectColumn::Name, ObjectColumn::Status, ObjectColumn::Restarts, ObjectColumn::Ready,
          ObjectColumn::Age, ObjectColumn::Namespace, ObjectColumn::Kind, ObjectColumn::Node,
          ObjectColumn::Active, ObjectColumn::Strategy}) {
      for (bool descending : {false, true}) {
        SCOPED_TRACE(std::string(column_title_key(column)) + (descending ? " down" : " up"));
        auto entries = sort_entries(rows, all, column);
        std::stable_sort(entries.begin(), entries.end(),
                         [&](const RowSortEntry& a, const RowSortEntry& b) {
                           if (a.key != b.key) return descending ? b.key < a.key : a.key < b.key;
                           return a.name < b.name;
                         });
        std::vector<std::uint32_t> want;
        for (const auto& e : entries) want.push_back(e.index);
        EXPECT_EQ(visible_rows(rows, {}, column, descending), want);
      }
    }
  }
}

// A frame asking for a long list's new order is not kept waiting: the order
// is made on a helper thread, the answers keep the order shown before (of
// the same rows, filtered as asked) and the frame asked for once it is made
// shows it. An index dropped while its order is being made takes nothing
// from under the helper.
TEST(Order, ALongListsNewOrderIsMadeOffTheFrame) {
  std::vector<RowSpec> specs;
  for (int i = 0; i < 3000; ++i) {
    specs.push_back({"pod-" + std::to_string((i * 7919) % 3000), "ns-" + std::to_string(i % 7),
                     "Pod", i % 5 == 0 ? "Failed" : "Running"});
  }
  const auto rows = make_rows(specs);
  ObjectFilters in_ns3;
  in_ns3.facets[Facet::Namespace] = {"ns-3"};
  auto waker = std::make_shared<platform::async::CountingWaker>();
  const RowIndex::OffThread off{waker};

  for (const ObjectFilters& filters : {ObjectFilters{}, in_ns3}) {
    const RowIndex index(rows);
    index.make_order(std::nullopt, false);
    const auto by_default = visible_rows(rows, filters, std::nullopt, false);
    EXPECT_EQ(index.visible_rows(rows, filters, std::nullopt, false, &off), by_default);
    const std::size_t asked = waker->count();
    // Asked while being made: the default order stands in, filtered.
    EXPECT_EQ(index.visible_rows(rows, filters, ObjectColumn::Status, true, &off), by_default);
    index.wait_for_orders();
    EXPECT_FALSE(index.order_pending(ObjectColumn::Status, true));
    // The frame asked for follows the order's making.
    EXPECT_TRUE(waker->wait_for(asked + 1, std::chrono::seconds(30)));
    const auto by_status = visible_rows(rows, filters, ObjectColumn::Status, true);
    EXPECT_NE(by_status, by_default);
    EXPECT_EQ(index.visible_rows(rows, filters, ObjectColumn::Status, true, &off), by_status);

    // A second new order keeps the one shown last, not the default.
    EXPECT_EQ(index.visible_rows(rows, filters, ObjectColumn::Name, false, &off), by_status);
    index.wait_for_orders();
    EXPECT_EQ(index.visible_rows(rows, filters, ObjectColumn::Name, false, &off),
              visible_rows(rows, filters, ObjectColumn::Name, false));
    // Without a helper, the caller waits for the order.
    EXPECT_EQ(index.visible_rows(rows, filters, ObjectColumn::Age, false),
              visible_rows(rows, filters, ObjectColumn::Age, false));
  }

  {
    auto own_rows = std::make_unique<std::vector<ObjectRow>>(make_rows(specs));
    auto index = std::make_unique<RowIndex>(*own_rows);
    const std::size_t before = waker->count();
    (void)index->visible_rows(*own_rows, {}, ObjectColumn::Namespace, false, &off);
    index.reset();
    own_rows.reset();
    EXPECT_TRUE(waker->wait_for(before + 1, std::chrono::seconds(30)));
  }

  // A short list is sorted at once.
  const auto few = make_rows({{"b", "x"}, {"a", "x"}});
  const RowIndex small(few);
  EXPECT_EQ(names(few, small.visible_rows(few, {}, ObjectColumn::Name, false, &off)),
            (std::vector<std::string>{"a", "b"}));
}

// A search over a long list never holds a frame: the rows shown before stay
// until the pass made on a helper thread is done, one pass runs at a time,
// and the last search typed is the one that ends on screen. Clearing the
// search, and short lists, are answered at once.
TEST(Filter, ASearchOverALongListIsMatchedOffTheFrame) {
  std::vector<RowSpec> specs;
  for (int i = 0; i < 10'000; ++i) {
    specs.push_back({"pod-" + std::to_string(i), "ns-" + std::to_string(i % 7), "Pod",
                     i % 5 == 0 ? "Failed" : "Running"});
  }
  const auto rows = make_rows(specs);
  auto waker = std::make_shared<platform::async::CountingWaker>();
  const RowIndex::OffThread off{waker};
  const RowIndex index(rows);
  const auto all = visible_rows(rows, {}, std::nullopt, false);
  EXPECT_EQ(index.visible_rows(rows, {}, std::nullopt, false, &off), all);

  ObjectFilters regex;
  regex.search = "POD-1[0-9]+7$";
  const std::size_t asked = waker->count();
  EXPECT_EQ(index.visible_rows(rows, regex, std::nullopt, false, &off), all);
  index.wait_for_orders();
  EXPECT_TRUE(waker->wait_for(asked + 1, std::chrono::seconds(30)));
  const auto matched = visible_rows(rows, regex, std::nullopt, false);
  ASSERT_FALSE(matched.empty());
  EXPECT_LT(matched.size(), all.size());
  EXPECT_EQ(index.visible_rows(rows, regex, std::nullopt, false, &off), matched);

  // Typed on while a pass runs: each answer is one of the searches' own,
  // and once the passes are done the last search's rows are shown.
  std::vector<ObjectFilters> typed;
  for (const char* text : {"pod-2", "pod-23", "pod-23[", "pod-23[0-4]", "^ns-3$|pod-23[0-4]"}) {
    typed.emplace_back().search = text;
  }
  std::vector<std::vector<std::uint32_t>> answers{matched};
  for (const ObjectFilters& f : typed)
    answers.push_back(visible_rows(rows, f, std::nullopt, false));
  for (const ObjectFilters& f : typed) {
    const auto shown = index.visible_rows(rows, f, std::nullopt, false, &off);
    EXPECT_NE(std::find(answers.begin(), answers.end(), shown), answers.end());
  }
  for (int frame = 0; frame < 8; ++frame) {
    index.wait_for_orders();
    (void)index.visible_rows(rows, typed.back(), std::nullopt, false, &off);
  }
  index.wait_for_orders();
  EXPECT_EQ(index.visible_rows(rows, typed.back(), std::nullopt, false, &off), answers.back());
  EXPECT_EQ(index.visible_rows(rows, {}, std::nullopt, false, &off), all);

  // The pass of an index that goes meanwhile reads only what it holds.
  {
    auto own_rows = std::make_unique<std::vector<ObjectRow>>(make_rows(specs));
    auto own = std::make_unique<RowIndex>(*own_rows);
    (void)own->visible_rows(*own_rows, {}, std::nullopt, false, &off);
    const std::size_t before = waker->count();
    (void)own->visible_rows(*own_rows, regex, std::nullopt, false, &off);
    own.reset();
    own_rows.reset();
    EXPECT_TRUE(waker->wait_for(before + 1, std::chrono::seconds(30)));
  }

  // A short list is searched at once.
  const auto few = make_rows({{"web-1", "x"}, {"db-1", "x"}});
  const RowIndex small(few);
  (void)small.visible_rows(few, {}, std::nullopt, false, &off);
  EXPECT_EQ(names(few, small.visible_rows(few, regex, std::nullopt, false, &off)),
            std::vector<std::string>{});
  ObjectFilters web;
  web.search = "w.b";
  EXPECT_EQ(names(few, small.visible_rows(few, web, std::nullopt, false, &off)),
            (std::vector<std::string>{"web-1"}));
}

// A list the fetch worker prepares with the table's filters comes with their
// answer made, so the frame that shows a refresh under a search matches no
// row itself: a new search keeps that answer on screen while it is made off
// the frame.
TEST(Filter, ARowListPreparedWithTheFiltersComesWithTheirAnswer) {
  std::vector<RowSpec> specs;
  for (int i = 0; i < 10'000; ++i) specs.push_back({"pod-" + std::to_string(i), "ns-1"});
  const auto rows = make_rows(specs);
  core::SharedRows summaries;
  for (const ObjectRow& row : rows) summaries.push_back(row.summary);
  ObjectFilters searched;
  searched.search = "POD-1[0-9]+7$";
  const auto want = visible_rows(rows, searched, std::nullopt, false);
  ASSERT_FALSE(want.empty());
  const PreparedRows prepared = prepare_rows(Language::en, summaries, now, -1, &searched);
  auto waker = std::make_shared<platform::async::CountingWaker>();
  const RowIndex::OffThread off{waker};
  ObjectFilters other;
  other.search = "pod-2";
  EXPECT_EQ(prepared.index.visible_rows(prepared.rows, other, std::nullopt, false, &off), want);
  prepared.index.wait_for_orders();
  EXPECT_EQ(prepared.index.visible_rows(prepared.rows, other, std::nullopt, false, &off),
            visible_rows(rows, other, std::nullopt, false));
}

TEST(FacetCounts, MostFrequentFirstThenByValue) {
  const auto rows = make_rows({{"a", "x", "Pod", "Running"},
                               {"b", "x", "Pod", "Running"},
                               {"c", "x", "Pod", "Running"},
                               {"d", "x", "Pod", "Pending"},
                               {"e", "x", "Pod", "Failed"},
                               {"f", "x", "Pod", std::nullopt}});
  using P = std::pair<std::string, std::size_t>;
  EXPECT_EQ(facet_value_counts(rows, Facet::Status),
            (std::vector<P>{{"Running", 3}, {"Failed", 1}, {"Pending", 1}}));
  EXPECT_TRUE(facet_value_counts(rows, Facet::Node).empty());
}

TEST(Toggles, LabelsAndFacetValues) {
  ObjectFilters f;
  toggle_in_list(f.label_filter, "app=web");
  toggle_in_list(f.label_filter, "tier=db");
  toggle_in_list(f.label_filter, "app=web");
  EXPECT_EQ(f.label_filter, std::vector<std::string>{"tier=db"});
  toggle_facet_value(f, Facet::Status, "-");
  toggle_facet_value(f, Facet::Status, "");
  EXPECT_TRUE(f.facets.empty());
  toggle_facet_value(f, Facet::Status, "Running");
  toggle_facet_value(f, Facet::Status, "Running");
  ASSERT_TRUE(f.facets.contains(Facet::Status));
  EXPECT_TRUE(f.facets[Facet::Status].empty());  // the emptied set stays
}

TEST(Pairs, SelectCompareAndSort) {
  PairSet pairs;
  EXPECT_FALSE(select_pair(pairs, {"prod", "web"}));
  EXPECT_TRUE(select_pair(pairs, {"prod", "web"}));
  EXPECT_EQ(pairs.size(), 1u);
  EXPECT_TRUE(pair_selected(pairs, "prod", "web"));
  EXPECT_FALSE(pair_selected(pairs, "prod", "db"));
  PairSet other;
  select_pair(other, {"a", "x"});
  select_pair(other, {"prod", "web"});
  PairSet same_other;
  select_pair(same_other, {"prod", "web"});
  select_pair(same_other, {"a", "x"});
  EXPECT_TRUE(same_pairs(other, same_other));
  EXPECT_FALSE(same_pairs(pairs, other));
  EXPECT_TRUE(same_pairs(PairSet{}, PairSet{}));
  using NP = NamespacePair;
  EXPECT_EQ(sorted_pairs({{"b", "x"}, {"a", "y"}, {"a", "b"}, {"b", "x"}}),
            (std::vector<NP>{{"a", "b"}, {"a", "y"}, {"b", "x"}}));
  FacetMap a, b;
  a[Facet::Kind] = {"Pod"};
  b[Facet::Kind] = {"Pod"};
  EXPECT_TRUE(same_facets(a, b));
  b[Facet::Kind].insert("Node");
  EXPECT_FALSE(same_facets(a, b));
}

}  // namespace
}  // namespace tarvelin::app
