#include "core/cluster/row_reuse.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::core {
namespace {

const ListOrigin origin{"ctx", "Pod", "", "v1", "pods"};

std::string pod(const std::string& name, const std::string& uid, const std::string& version,
                const std::string& phase) {
  return R"({"metadata": {"name": ")" + name + R"(", "uid": ")" + uid +
         R"(", "resourceVersion": ")" + version + R"("}, "status": {"phase": ")" + phase + R"("}})";
}

struct Read {
  SharedRows rows;
  std::size_t reused = 0;
  std::uint64_t generation = 0;
};

Read read(const std::string& scope, const std::vector<std::string>& items, bool finish = true,
          const ListOrigin& from = origin) {
  Read out;
  ListRowReader reader(scope, from);
  for (const auto& item : items) reader.add(item, out.rows);
  if (finish) reader.finish();
  out.reused = reader.reused();
  out.generation = reader.generation();
  return out;
}

std::vector<ObjectSummary> values(const SharedRows& rows) {
  std::vector<ObjectSummary> out;
  for (const auto& row : rows) out.push_back(*row);
  return out;
}

std::vector<ObjectSummary> fresh_rows(const std::vector<std::string>& items) {
  std::vector<ObjectSummary> rows;
  for (const auto& item : items)
    rows.push_back(summarize_item(item, "ctx", "Pod", "", "v1", "pods"));
  return rows;
}

TEST(ListRowReader, UnchangedObjectsKeepTheirRows) {
  const std::string scope = list_scope(origin, "https://a:6443", "reuse");
  const std::vector<std::string> first = {pod("a", "u1", "1", "Running"),
                                          pod("b", "u2", "1", "Pending"),
                                          R"({"metadata": {"name": "no-uid"}})"};
  EXPECT_EQ(read(scope, first).reused, 0u);

  // b moved on, c is new, a stayed; the list's order is the answer's.
  const std::vector<std::string> second = {pod("c", "u3", "1", "Pending"),
                                           pod("b", "u2", "2", "Running"), first[2], first[0]};
  const Read again = read(scope, second);
  EXPECT_EQ(again.reused, 1u);
  EXPECT_EQ(values(again.rows), fresh_rows(second));

  // The same list of another cluster is read afresh.
  EXPECT_EQ(read(list_scope(origin, "https://b:6443", "reuse"), second).reused, 0u);
  EXPECT_EQ(read(scope, second).reused, 3u);
}

// What a list read may step over unread: exactly the uid and
// resourceVersion tokens a finished read left rows for.
TEST(ListRowReader, HoldsTheKeysOfTheLastFinishedRead) {
  const std::string scope = list_scope(origin, "https://a:6443", "holds");
  {
    ListRowReader cold(scope, origin);
    EXPECT_FALSE(cold.holds(R"("u1")", R"("1")"));
  }
  read(scope, {pod("a", "u1", "1", "Running"), pod("b", "u2", "3", "Running"),
               pod("c", "u3", "5", "Running")});
  // Asked in the list's order, out of it and again: the answer is the same.
  const struct {
    const char* uid;
    const char* version;
    bool held;
  } asks[] = {
      {R"("u1")", R"("1")", true}, {R"("u2")", R"("4")", false}, {R"("u2")", R"("3")", true},
      {R"("u3")", R"("5")", true}, {R"("u1")", R"("2")", false}, {R"("u4")", R"("1")", false},
      {R"("u2")", R"("3")", true}, {R"("u1")", R"("1")", true},  {R"("u3")", R"("5")", true},
      {"u1", "1", false},
  };
  ListRowReader reader(scope, origin);
  for (const auto& ask : asks) {
    SCOPED_TRACE(std::string(ask.uid) + "@" + ask.version);
    EXPECT_EQ(reader.holds(ask.uid, ask.version), ask.held);
  }
}

// The next read's scan is told each held item's size and last bytes, kept
// through a read in which the list changed after it; an item whose row
// another scope holds is known without them.
TEST(ListRowReader, TellsTheScanEachHeldItemsSizeAndEnd) {
  const std::string scope = list_scope(origin, "https://a:6443", "sizes");
  const std::vector<std::string> before = {pod("a", "u1", "1", "Running"),
                                           pod("b", "u2", "1", "Running")};
  const std::vector<std::string> after = {before[0], pod("b", "u2", "2", "Failed"),
                                          pod("c", "u3", "1", "Pending")};
  read(scope, before);
  read(scope, after);
  ListRowReader reader(scope, origin);
  const auto known = reader.known_items();
  ASSERT_TRUE(known);
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    const auto version = platform::kube::detail::object_version(after[i]);
    const auto answer = known(version.uid, version.resource_version);
    EXPECT_TRUE(answer.known);
    EXPECT_EQ(answer.size, after[i].size());
    EXPECT_EQ(answer.tail, std::string_view(after[i]).substr(after[i].size() - 16));
  }
  EXPECT_FALSE(known(R"("u2")", R"("1")").known);
  ListRowReader wide(list_scope(origin, "https://a:6443", ""), origin);
  const auto shared = wide.known_items()(R"("u1")", R"("1")");
  EXPECT_TRUE(shared.known);
  EXPECT_EQ(shared.size, 0u);
}

TEST(ListRowReader, OnlyFinishedReadsAreKept) {
  const std::string scope = list_scope(origin, "https://a:6443", "unfinished");
  const std::vector<std::string> items = {pod("a", "u1", "1", "Running"),
                                          pod("b", "u2", "1", "Running")};
  read(scope, items);
  // A read that fails half way leaves the last complete read in place.
  EXPECT_EQ(read(scope, {pod("a", "u1", "2", "Failed")}, false).reused, 0u);
  EXPECT_EQ(read(scope, items).reused, 2u);

  // A list that starts over still matches what the first try had matched.
  ListRowReader reader(scope, origin);
  SharedRows rows;
  reader.add(items[0], rows);
  reader.restart();
  rows.clear();
  for (const auto& item : items) reader.add(item, rows);
  reader.finish();
  EXPECT_EQ(reader.reused(), 3u);
  EXPECT_EQ(values(rows), fresh_rows(items));
  EXPECT_EQ(read(scope, items).reused, 2u);
}

// A row built beforehand (as a read with nothing kept builds its pages side
// by side) takes the place of the one the reader would build, and is kept
// like it; a kept row still wins over it.
TEST(ListRowReader, RowsBuiltBeforehandAreTakenAndKept) {
  const std::string scope = list_scope(origin, "https://a:6443", "prebuilt");
  const std::vector<std::string> items = {pod("a", "u1", "1", "Running"),
                                          pod("b", "u2", "1", "Pending")};
  auto built = [&](std::size_t i) {
    return std::make_shared<const ObjectSummary>(fresh_rows({items[i]}).front());
  };
  {
    ListRowReader reader(scope, origin);
    EXPECT_TRUE(reader.builds_every_row());
    SharedRows rows;
    const SharedRow first = built(0);
    reader.add(items[0], rows, first);
    reader.add(items[1], rows, nullptr);
    reader.finish();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], first);
    EXPECT_EQ(values(rows), fresh_rows(items));
  }
  ListRowReader again(scope, origin);
  EXPECT_FALSE(again.builds_every_row());
  SharedRows rows;
  const SharedRow offered = built(0);
  again.add(items[0], rows, offered);
  again.add(pod("c", "u3", "1", "Running"), rows, nullptr);
  again.finish();
  EXPECT_NE(rows[0], offered);
  EXPECT_EQ(again.reused(), 1u);
  EXPECT_EQ(read(scope, {items[0], pod("c", "u3", "1", "Running")}).reused, 2u);
}

// Enough objects with long enough uids that their keys fill many blocks:
// the keys a changed read carries over from the kept list, and those it
// adds, all still match once the kept list is gone.
TEST(ListRowReader, KeysOfLongListsOutliveTheReadTheyCameFrom) {
  const std::string scope = list_scope(origin, "https://a:6443", "long");
  std::vector<std::string> items;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    items.push_back(pod("p" + n, std::string(100, 'u') + n, "1", "Running"));
  }
  EXPECT_EQ(read(scope, items).reused, 0u);

  std::vector<std::string> changed = items;
  changed[1500] = pod("p1500", std::string(100, 'u') + "1500", "2", "Failed");
  EXPECT_EQ(read(scope, changed).reused, 2999u);

  const std::vector<std::string> reversed(changed.rbegin(), changed.rend());
  const Read back = read(scope, reversed);
  EXPECT_EQ(back.reused, 3000u);
  EXPECT_EQ(values(back.rows), fresh_rows(reversed));
  EXPECT_EQ(read(scope, reversed).reused, 3000u);
}

// The generation number tells a reader that saw it before that nothing
// changed; any change, by this reader or another of the same list, gives a
// new one.
TEST(ListRowReader, AnUnchangedListKeepsItsGenerationAndShares) {
  const std::string scope = list_scope(origin, "https://a:6443", "generations");
  const std::vector<std::string> items = {pod("a", "u1", "1", "Running"),
                                          pod("b", "u2", "1", "Running")};
  const Read first = read(scope, items);
  ASSERT_NE(first.generation, 0u);
  const Read same = read(scope, items);
  EXPECT_EQ(same.generation, first.generation);
  ASSERT_EQ(same.rows.size(), 2u);
  EXPECT_EQ(same.rows[0].get(), first.rows[0].get());  // shared, not copied
  EXPECT_EQ(same.rows[1].get(), first.rows[1].get());

  struct Case {
    const char* what;
    std::vector<std::string> items;
  };
  const std::vector<Case> changes = {
      {"a new version", {pod("a", "u1", "2", "Failed"), items[1]}},
      {"another order", {items[1], items[0]}},
      {"one object fewer", {items[0]}},
      {"one object more", {items[0], items[1], pod("c", "u3", "1", "Running")}},
      {"an object without uid", {items[0], R"({"metadata": {"name": "no-uid"}})"}},
      {"none at all", {}},
  };
  std::uint64_t before = same.generation;
  for (const auto& change : changes) {
    // From the kept list each time, so each change is judged against it.
    const Read base = read(scope, items);
    const Read changed = read(scope, change.items);
    EXPECT_NE(changed.generation, base.generation) << change.what;
    EXPECT_NE(changed.generation, before) << change.what;
    EXPECT_EQ(values(changed.rows), fresh_rows(change.items)) << change.what;
    before = changed.generation;
  }

  // A read that never finishes has no generation and leaves the kept one.
  const Read settled = read(scope, items);
  EXPECT_EQ(read(scope, items, false).generation, 0u);
  EXPECT_EQ(read(scope, items).generation, settled.generation);
}

// Pods of one namespace that name it, as a cluster's lists give them.
std::vector<std::string> pods_in(const std::string& ns, const std::string& tag, int count,
                                 const std::string& version) {
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) {
    const std::string name = tag + "-" + ns + "-" + std::to_string(i);
    items.push_back(R"({"metadata": {"name": ")" + name + R"(", "namespace": ")" + ns +
                    R"(", "uid": ")" + name + R"(", "resourceVersion": ")" + version +
                    R"("}, "status": {"phase": "Running"}})");
  }
  return items;
}

std::vector<const ObjectSummary*> addresses(const SharedRows& rows) {
  std::vector<const ObjectSummary*> out;
  for (const auto& row : rows) out.push_back(row.get());
  return out;
}

// A read of another scope of the same origin and server takes the very rows
// a live read holds; another server, context or namespace builds its own.
TEST(ListRowReader, ScopesOfOneOriginAndServerShareTheirRows) {
  const ListOrigin other_context{"ctx-2", "Pod", "", "v1", "pods"};
  struct Case {
    const char* what;
    const char* first_namespace;
    const ListOrigin* second_origin;
    bool same_server;
    const char* second_namespace;
    bool shared;
  };
  const Case cases[] = {
      {"all namespaces, then one", "", &origin, true, "n", true},
      {"one namespace, then all", "n", &origin, true, "", true},
      {"another server", "", &origin, false, "n", false},
      {"another context", "", &other_context, true, "n", false},
      {"another namespace", "", &origin, true, "m", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string server = "https://scopes-" + std::to_string(++index) + ":6443";
    const std::string second_server = c.same_server ? server : server + "-other";
    const auto items = pods_in("n", "scopes", 3, std::to_string(index));
    const Read first = read(list_scope(origin, server, c.first_namespace), items);
    const Read second = read(list_scope(*c.second_origin, second_server, c.second_namespace), items,
                             true, *c.second_origin);
    EXPECT_EQ(addresses(second.rows) == addresses(first.rows), c.shared);
    EXPECT_EQ(second.reused, c.shared ? items.size() : 0u);
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(*second.rows[i],
                summarize_item(items[i], c.second_origin->context, "Pod", "", "v1", "pods"));
    }
  }
}

// Only the rows of unchanged objects are shared; the rows of a new version
// are built, and then shared in their turn.
TEST(ListRowReader, ANewResourceVersionGetsANewRow) {
  const std::string server = "https://versions:6443";
  const auto items = pods_in("n", "versions", 3, "1");
  const Read wide = read(list_scope(origin, server, ""), items);

  auto changed = items;
  changed[1] = pods_in("n", "versions", 2, "2")[1];
  const Read one = read(list_scope(origin, server, "n"), changed);
  ASSERT_EQ(one.rows.size(), 3u);
  EXPECT_EQ(one.rows[0], wide.rows[0]);
  EXPECT_NE(one.rows[1], wide.rows[1]);
  EXPECT_EQ(one.rows[2], wide.rows[2]);
  EXPECT_EQ(one.reused, 2u);
  EXPECT_EQ(values(one.rows), fresh_rows(changed));

  const Read again = read(list_scope(origin, server, ""), changed);
  EXPECT_EQ(addresses(again.rows), addresses(one.rows));
}

// After an etcd restore the list's version goes back, and an object may come
// again with a version it had once but with other content.
TEST(ListRowReader, AListWhoseVersionWentBackBuildsEveryRow) {
  const std::string server = "https://restored:6443";
  const std::string scope = list_scope(origin, server, "n");
  auto read_at = [&](std::string_view list_version, const std::vector<std::string>& items) {
    Read out;
    ListRowReader reader(scope, origin);
    reader.list_version(list_version);
    for (const auto& item : items) reader.add(item, out.rows);
    reader.finish();
    out.reused = reader.reused();
    return out;
  };
  const std::vector<std::string> before = pods_in("n", "restored", 2, "150");
  const Read wide = read(list_scope(origin, server, ""), before);
  const Read first = read_at("200", before);
  EXPECT_EQ(first.reused, 2u) << "shared with the read of all namespaces";
  const Read newer = read_at("300", before);
  EXPECT_EQ(newer.reused, 2u);
  EXPECT_EQ(addresses(newer.rows), addresses(first.rows));

  std::vector<std::string> restored = before;
  restored[0].replace(restored[0].find("Running"), 7, "Failed");
  const Read back = read_at("180", restored);
  EXPECT_EQ(back.reused, 0u);
  EXPECT_EQ(values(back.rows), fresh_rows(restored));
  const Read after = read_at("190", restored);
  EXPECT_EQ(after.reused, 2u);
  EXPECT_EQ(addresses(after.rows), addresses(back.rows));
}

// A read with nothing kept of its own still steps over the items another
// scope holds rows for, and takes those rows instead of building its own.
TEST(ListRowReader, AColdReadTakesTheRowsAnotherScopeHolds) {
  const std::string server = "https://cold:6443";
  ListRowReader nobody(list_scope(origin, server, ""), origin);
  EXPECT_FALSE(nobody.known_items());  // the scan pays nothing for it

  const auto items = pods_in("n", "cold", 3, "1");
  const Read one = read(list_scope(origin, server, "n"), {items[0], items[1]});
  ListRowReader wide(list_scope(origin, server, ""), origin);
  const auto known = wide.known_items();
  ASSERT_TRUE(known);
  EXPECT_TRUE(known(R"("cold-n-0")", R"("1")"));
  EXPECT_TRUE(known(R"("cold-n-1")", R"("1")"));
  EXPECT_FALSE(known(R"("cold-n-2")", R"("1")"));
  EXPECT_FALSE(wide.builds_every_row());
  SharedRows rows;
  for (const auto& item : items) wide.add(item, rows);
  wide.finish();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], one.rows[0]);
  EXPECT_EQ(rows[1], one.rows[1]);
  EXPECT_EQ(wide.reused(), 2u);
  EXPECT_EQ(values(rows), fresh_rows(items));
}

// An item `holds` names is stepped over unread, so its row must still be
// there when the item is added, even once every read that held it let go.
TEST(ListRowReader, ARowHeldForAnItemOutlivesTheReadItCameFrom) {
  const std::string server = "https://pinned:6443";
  const std::string one_namespace = list_scope(origin, server, "n");
  read(one_namespace, pods_in("n", "pinned", 2, "1"));

  const auto items = pods_in("n", "pinned", 2, "2");
  auto wide = std::make_unique<Read>(read(list_scope(origin, server, ""), items));
  const ObjectSummary expected = *wide->rows[0];
  const std::string uid = R"("pinned-n-0")";

  ListRowReader reader(one_namespace, origin);
  EXPECT_TRUE(reader.holds(uid, R"("2")"));
  EXPECT_FALSE(reader.holds(uid, R"("3")"));
  wide.reset();
  read(list_scope(origin, server, ""), {});  // the wide read's kept rows go too
  SharedRows rows;
  reader.add(items[0], rows);
  reader.finish();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0], expected);
  EXPECT_EQ(reader.reused(), 1u);
}

// The index names the rows that live, not every row ever built: the rows a
// finished read lets go leave it at once, those a holder keeps longer at
// the latest when the index has doubled.
TEST(ListRowReader, RowsNobodyHoldsLeaveTheIndex) {
  const std::string server = "https://index:6443";
  const std::string scope = list_scope(origin, server, "n");
  constexpr int count = 300;
  for (int round = 1; round <= 30; ++round) {
    read(scope, pods_in("n", "index", count, std::to_string(round)));
    ASSERT_EQ(indexed_rows(origin, server), std::size_t{count}) << round;
  }
  // A read that fails drops the rows it had, and its reader takes their
  // entries along.
  {
    ListRowReader reader(scope, origin);
    SharedRows rows;
    for (const auto& item : pods_in("n", "index", count, "failed")) reader.add(item, rows);
  }
  EXPECT_EQ(indexed_rows(origin, server), std::size_t{count});

  // A view holds each read's rows until the next one is in.
  SharedRows held;
  for (int round = 1; round <= 30; ++round) {
    held = read(scope, pods_in("n", "index", count, "held-" + std::to_string(round))).rows;
    // At most three sets live at once: the held, the kept and the new.
    ASSERT_LE(indexed_rows(origin, server), std::size_t{2 * 3 * count}) << round;
  }
}

// The object list, the data worker and the recorder read at once: whatever
// the interleaving, every live row of an object is the one row.
TEST(ListRowReader, ReadsOnSeveralThreadsAtOnceShareEveryRow) {
  const std::string server = "https://threads:6443";
  const std::vector<std::string> namespaces = {"a", "b", "c", "d"};
  constexpr int rounds = 4;
  enum class Way { AllAtOnce, BuiltBeforehand, OneByOne };
  const Way ways[] = {Way::AllAtOnce, Way::BuiltBeforehand, Way::OneByOne};
  constexpr std::size_t readers = std::size(ways);

  auto items_of = [&](const std::string& ns, int round) {
    return pods_in(ns, "threads", 500, std::to_string(round));
  };
  std::vector<std::vector<SharedRows>> got(readers, std::vector<SharedRows>(rounds));
  std::barrier step(static_cast<std::ptrdiff_t>(readers));
  auto run = [&](std::size_t who) {
    for (int round = 0; round < rounds; ++round) {
      step.arrive_and_wait();  // every reader starts the round at once
      SharedRows& rows = got[who][round];
      auto read_scope = [&](const std::string& ns, const std::vector<std::string>& items) {
        ListRowReader reader(list_scope(origin, server, ns), origin);
        for (const auto& item : items) {
          if (ways[who] == Way::BuiltBeforehand) {
            reader.add(item, rows,
                       std::make_shared<const ObjectSummary>(fresh_rows({item}).front()));
          } else {
            reader.add(item, rows);
          }
        }
        reader.finish();
      };
      if (ways[who] == Way::OneByOne) {
        for (const auto& ns : namespaces) read_scope(ns, items_of(ns, round));
      } else {
        std::vector<std::string> all;
        for (const auto& ns : namespaces) {
          auto items = items_of(ns, round);
          all.insert(all.end(), items.begin(), items.end());
        }
        read_scope("", all);
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t who = 0; who < readers; ++who) threads.emplace_back(run, who);
  for (auto& thread : threads) thread.join();

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(got[0][round].size(), namespaces.size() * 500);
    for (std::size_t who = 1; who < readers; ++who)
      EXPECT_EQ(addresses(got[who][round]), addresses(got[0][round])) << who;
  }
}

}  // namespace
}  // namespace tarvelin::core
