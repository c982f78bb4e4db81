/*
 * Set and list operations on (context, namespace) pairs and facet maps, all built on the
 * containers' own ordering and equality.
 */
#include "app/objects/model/selection.hpp"

#include <algorithm>

namespace tarvelin::app {

bool pair_selected(const PairSet& pairs, std::string_view context,
                   std::string_view namespace_name) {
  return pairs.contains(NamespacePair(context, namespace_name));
}

bool select_pair(PairSet& pairs, NamespacePair pair) {
  return !pairs.insert(std::move(pair)).second;
}

bool same_pairs(const PairSet& a, const PairSet& b) { return a == b; }

bool same_facets(const FacetMap& a, const FacetMap& b) { return a == b; }

std::vector<NamespacePair> sorted_pairs(std::vector<NamespacePair> pairs) {
  std::sort(pairs.begin(), pairs.end());
  // unique drops only adjacent repeats, so the sort must run first.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

}  // namespace tarvelin::app
