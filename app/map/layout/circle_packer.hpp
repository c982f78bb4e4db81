#pragma once

// A deterministic greedy packer: circles placed largest first, each at the
// free candidate point nearest the origin, 2 units apart, then centred.

#include <array>
#include <span>
#include <vector>

namespace tarvelin::app {

struct PackedCircles {
  std::vector<std::array<float, 2>> positions;  // input order, from the cluster's centre
  float extent = 0.0f;                          // radius of the circle holding them all
};

PackedCircles pack_circles(std::span<const float> radii);

// The same result by testing every candidate against every placed circle in
// generation order; about n^4/4 distance tests. The reference for tests and
// the path for radii that are not finite.
PackedCircles pack_circles_exhaustive(std::span<const float> radii);

}  // namespace tarvelin::app
