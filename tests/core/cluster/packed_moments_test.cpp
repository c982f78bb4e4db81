/*
 * Packs lists of pod moments and checks that nothing is lost or confused on the way. The first
 * test reads each list back whole, by iteration and by index, and compares it with the original;
 * the second changes one member at a time and requires the packed forms to differ. Both rely on an
 * absent member staying distinct from one that is present but empty.
 */
#include "core/cluster/packed_moments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarvelin::core {
namespace {

using MK = PodMomentKind;

// Leaves the optional members absent, so a case sets just what it is about.
PodMoment moment(std::string at, MK kind) {
  PodMoment m;
  m.at = std::move(at);
  m.kind = kind;
  return m;
}

TEST(PackedMoments, GivesBackEveryMomentAsPacked) {
  PodMoment exited = moment("2024-05-01T10:00:05.123456789Z", MK::ContainerExited);
  exited.container = "app";
  exited.init = true;
  exited.previous = true;
  exited.exit_code = std::numeric_limits<std::int64_t>::min();
  exited.reason = "Error";
  exited.message = "exit \"137\"\n\tkilled";
  PodMoment empty_texts = moment("", MK::Deleting);  // present but empty is not absent
  empty_texts.container = "";
  empty_texts.reason = "";
  empty_texts.message = "";
  empty_texts.exit_code = 0;
  PodMoment long_texts = moment("2024-05-01T10:00:06Z", MK::NotReady);
  long_texts.message = std::string(127, 'm');  // the longest length in one byte
  long_texts.reason = std::string(128, 'r');   // the shortest in two
  PodMoment huge = moment("2024-05-01T10:00:07Z", MK::Unschedulable);
  // The length of 8 has to be given, because a string built from the literal alone would stop at
  // the nul after 4 characters. The message is then 70008 bytes long, above the 16383 that two
  // length bytes of 7 bits each can hold.
  huge.message = std::string(70000, 'x') + std::string("nul \0 in", 8);  // three length bytes
  PodMoment largest_code = moment("2024-05-01T10:00:08Z", MK::ContainerExited);
  largest_code.exit_code = std::numeric_limits<std::int64_t>::max();

  // The at values "a" to "i" are no times, and yet the text has to come back as it was given.
  const struct {
    const char* name;
    std::vector<PodMoment> moments;
  } cases[] = {
      {"none", {}},
      {"one plain", {moment("2024-05-01T10:00:00Z", MK::Created)}},
      {"every member set", {exited}},
      {"empty texts", {empty_texts}},
      {"lengths across a byte", {long_texts, huge}},
      {"every kind in turn",
       {moment("a", MK::Created), moment("b", MK::Unschedulable), moment("c", MK::Scheduled),
        moment("d", MK::ContainerStarted), moment("e", MK::ContainerExited),
        moment("f", MK::Initialized), moment("g", MK::Ready), moment("h", MK::NotReady),
        moment("i", MK::Deleting)}},
      {"mixed", {moment("2024-05-01T10:00:00Z", MK::Created), exited, largest_code, empty_texts}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PackedMoments packed(c.moments);
    EXPECT_EQ(packed.size(), c.moments.size());
    EXPECT_EQ(packed.empty(), c.moments.empty());
    EXPECT_EQ(packed.unpacked(), c.moments);
    std::vector<PodMoment> walked;
    for (const PodMoment& m : packed) walked.push_back(m);
    EXPECT_EQ(walked, c.moments);
    for (std::size_t i = 0; i < c.moments.size(); ++i) EXPECT_EQ(packed[i], c.moments[i]) << i;

    const PackedMoments copy = packed;
    EXPECT_EQ(copy, packed);
    PackedMoments moved = PackedMoments(packed);
    EXPECT_EQ(moved.unpacked(), c.moments);
  }
}

TEST(PackedMoments, EqualOnlyForEqualMoments) {
  PodMoment base = moment("2024-05-01T10:00:00Z", MK::ContainerExited);
  base.container = "app";
  base.exit_code = 1;
  // Each call changes a fresh copy of base, so a row differs from it in one member and the changes
  // do not add up.
  auto changed = [&](auto change) {
    PodMoment m = base;
    change(m);
    return m;
  };
  // The message row repeats the text the container already holds, so the packed form must also
  // tell which member carries it.
  const struct {
    const char* name;
    PodMoment other;
  } cases[] = {
      {"time", changed([](PodMoment& m) { m.at = "2024-05-01T10:00:01Z"; })},
      {"kind", changed([](PodMoment& m) { m.kind = MK::ContainerStarted; })},
      {"container absent", changed([](PodMoment& m) { m.container.reset(); })},
      {"container empty", changed([](PodMoment& m) { m.container = ""; })},
      {"init", changed([](PodMoment& m) { m.init = true; })},
      {"previous", changed([](PodMoment& m) { m.previous = true; })},
      {"exit code", changed([](PodMoment& m) { m.exit_code = 2; })},
      {"exit code absent", changed([](PodMoment& m) { m.exit_code.reset(); })},
      {"reason", changed([](PodMoment& m) { m.reason = "Error"; })},
      {"message", changed([](PodMoment& m) { m.message = "app"; })},
  };
  const PackedMoments packed{base};
  EXPECT_EQ(packed, PackedMoments{base});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(packed, PackedMoments{c.other});
  }
  // A list that merely begins with the same moment must not count as equal.
  EXPECT_NE(packed, (PackedMoments{base, base}));
  EXPECT_NE(packed, PackedMoments{});
}

}  // namespace
}  // namespace tarvelin::core
