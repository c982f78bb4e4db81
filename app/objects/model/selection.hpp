#pragma once

// The chosen (context, namespace) pairs of the namespace dialog and the
// equality tests the list uses to tell whether fresh data differs from what
// it already shows.

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/objects/model/filters.hpp"

namespace tarvelin::app {

// (context, namespace), ordered by context then namespace, byte-wise.
using NamespacePair = std::pair<std::string, std::string>;
using PairSet = std::set<NamespacePair>;

bool pair_selected(const PairSet& pairs, std::string_view context, std::string_view namespace_name);
// True when an equal pair was there already; the set is then unchanged.
bool select_pair(PairSet& pairs, NamespacePair pair);
bool same_pairs(const PairSet& a, const PairSet& b);
bool same_facets(const FacetMap& a, const FacetMap& b);

// Sorted by the first text, then the second, with equal pairs merged.
std::vector<NamespacePair> sorted_pairs(std::vector<NamespacePair> pairs);

}  // namespace tarvelin::app
