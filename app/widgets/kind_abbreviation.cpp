/*
 * Lowercases a kind name, strips its plural ending and looks the result up in a fixed table, so
 * "Pods", "pod" and "po" all give "pod". The table therefore holds singular forms, and full names
 * and short names sit side by side as keys.
 */
#include "app/widgets/kind_abbreviation.hpp"

#include <string>

#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

struct Abbreviation {
  std::string_view name;
  std::string_view abbreviation;
};

constexpr Abbreviation abbreviations[] = {
    {"po", "pod"},
    {"pod", "pod"},
    {"deploy", "deploy"},
    {"deployment", "deploy"},
    {"rs", "rs"},
    {"replicaset", "rs"},
    {"sts", "sts"},
    {"statefulset", "sts"},
    {"ds", "ds"},
    {"daemonset", "ds"},
    {"job", "job"},
    {"cj", "cronjob"},
    {"cronjob", "cronjob"},
    {"svc", "svc"},
    {"service", "svc"},
    {"ep", "ep"},
    {"endpoint", "ep"},
    {"endpointslice", "ep"},
    {"ing", "ing"},
    {"ingress", "ing"},
    {"netpol", "netpol"},
    {"networkpolicy", "netpol"},
    {"networkpolicie", "netpol"},
    {"cm", "cm"},
    {"configmap", "cm"},
    {"secret", "secret"},
    {"ns", "ns"},
    {"namespace", "ns"},
    {"no", "node"},
    {"node", "node"},
    {"pv", "pv"},
    {"persistentvolume", "pv"},
    {"pvc", "pvc"},
    {"persistentvolumeclaim", "pvc"},
    {"sc", "sc"},
    {"storageclass", "sc"},
    {"vol", "vol"},
    {"volume", "vol"},
    {"sa", "sa"},
    {"serviceaccount", "sa"},
    {"role", "role"},
    {"c-role", "c-role"},
    {"clusterrole", "c-role"},
    {"rb", "rb"},
    {"rolebinding", "rb"},
    {"crb", "crb"},
    {"clusterrolebinding", "crb"},
    {"hpa", "hpa"},
    {"horizontalpodautoscaler", "hpa"},
    {"crd", "crd"},
    {"customresourcedefinition", "crd"},
    {"psp", "psp"},
    {"podsecuritypolicy", "psp"},
    {"podsecuritypolicie", "psp"},
    {"limits", "limits"},
    {"limitrange", "limits"},
    {"quota", "quota"},
    {"resourcequota", "quota"},
    {"user", "user"},
    {"group", "group"},
};

}  // namespace

std::string_view kind_abbreviation(std::string_view kind) {
  std::string name = platform::text::ascii_lowercase(kind);
  // "ingresses" becomes "ingress" and "storageclasses" becomes "storageclass"; the plain "s" rule
  // below would leave "ingresse", which no entry matches.
  if (name.size() >= 4 && name.ends_with("sses")) name.resize(name.size() - 2);
  // These names end in "s" as they stand: without the exception "sts" would turn into "st" and
  // miss its entry. "networkpolicies" only loses its "s", which is why the table lists
  // "networkpolicie".
  const bool keeps_s = name.ends_with("ss") || name == "ds" || name == "rs" || name == "ns" ||
                       name == "sts" || name == "limits";
  if (name.ends_with('s') && !keeps_s) name.pop_back();
  for (const auto& entry : abbreviations) {
    // The view returned points at a string literal, so it outlives the local `name`.
    if (entry.name == name) return entry.abbreviation;
  }
  return "default";
}

}  // namespace tarvelin::app
