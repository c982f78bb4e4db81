#pragma once

// The usage columns of the object table (Cpu, Memory, Disk, NetIn, NetOut):
// what the list keeps per context, what a cell shows and explains, how rows
// order by usage, and the rounding that keeps readings which would not change
// a cell from reaching the table at all.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/objects/model/model.hpp"
#include "app/widgets/i18n.hpp"
#include "core/usage/usage.hpp"

namespace tarvelin::app {

// [SECTION] What the list keeps per context

struct UsageReadFailed {
  std::string reason;

  friend bool operator==(const UsageReadFailed&, const UsageReadFailed&) = default;
};

using ContextUsage = std::variant<UsageReadFailed, core::UsageFigures>;

// One context's usage, fixed once stored and shared, so that an order made
// on a helper thread reads the figures of its frame even after newer ones
// replaced them.
class SharedUsage {
 public:
  SharedUsage() : usage_(std::make_shared<const ContextUsage>()) {}
  SharedUsage(ContextUsage usage)
      : usage_(std::make_shared<const ContextUsage>(std::move(usage))) {}
  SharedUsage(core::UsageFigures figures)
      : usage_(std::make_shared<const ContextUsage>(std::move(figures))) {}
  SharedUsage(UsageReadFailed failed)
      : usage_(std::make_shared<const ContextUsage>(std::move(failed))) {}
  const ContextUsage& get() const { return *usage_; }

 private:
  std::shared_ptr<const ContextUsage> usage_;
};
using UsageByContext = std::unordered_map<std::string, SharedUsage>;
using PodBounds = core::PodKeyMap<core::ResourceBounds>;

enum class UsageAvailabilityKind : std::uint8_t {
  MetricsServer,
  Kubelet,
  KubeletsForbidden,    // text: the refusal
  KubeletsUnreachable,  // text: the reason
};

struct UsageAvailability {
  UsageAvailabilityKind kind = UsageAvailabilityKind::MetricsServer;
  std::string text;

  friend bool operator==(const UsageAvailability&, const UsageAvailability&) = default;
};

// Where the figures came from, read off the engine's record.
UsageAvailability usage_availability(const core::UsageFigures& figures);
// Figures worth showing although the kubelets were refused or unreachable:
// some CPU or memory figure arrived all the same.
bool usage_usable(const core::UsageFigures& figures);

enum class UsageUnavailable : std::uint8_t { Access, Unreachable };

struct UsageUnavailability {
  UsageUnavailable kind = UsageUnavailable::Access;
  std::string text;
};

// Nothing when the figures are to be shown.
std::optional<UsageUnavailability> optional_label(const core::UsageFigures& figures);

// Absent equals absent; NaN equals nothing, itself included.
bool same_node_usage(const core::NodeUsageMap& a, const core::NodeUsageMap& b);
bool same_pod_usage(const core::PodUsageMap& a, const core::PodUsageMap& b);
bool same_node_problems(const std::map<std::string, core::KubeletReadError>& a,
                        const std::map<std::string, core::KubeletReadError>& b);
bool same_usage_figures(const core::UsageFigures& a, const core::UsageFigures& b);
bool same_context_usage(const ContextUsage& a, const ContextUsage& b);

// [SECTION] Rounding to what the cells show

// Every shown figure rounded to the last digit its cell shows; the figure no
// cell shows (pod ephemeral storage) cleared.
core::UsageFigures round_usage_for_display(const core::UsageFigures& figures,
                                           const PodBounds& bounds);

// The rounded copy last passed on, per context.
using UsageMemory = std::map<std::string, ContextUsage, std::less<>>;

// True (and the memory updated) when the rounded usage differs from the
// copy kept for the context.
bool remember_context_usage(UsageMemory& memory, const std::string& context,
                            const ContextUsage& usage, const PodBounds& bounds);

// [SECTION] Cells

enum class UsageTone : std::uint8_t { Critical, Warning, Normal };

struct UsageCell {
  std::string value_text;
  std::string tooltip;       // lines joined by "\n"; empty: none
  std::optional<float> bar;  // filled part, 0..1
  bool dim = false;          // a normal tone drawn in the weak text colour
  UsageTone tone = UsageTone::Normal;

  friend bool operator==(const UsageCell&, const UsageCell&) = default;
};

struct UsageUnitLabels {
  std::string vcpu;
  std::string milli;
  std::string mi;
  std::string gi;
  std::string ti;
};

UsageUnitLabels usage_unit_labels(Language language);

UsageCell usage_cell_notes(Language language, const UsageUnitLabels& labels,
                           const core::ObjectSummary& row, ObjectColumn column,
                           const UsageByContext& usage_by_context);

std::string usage_rate_text(double bytes_per_second);
std::string usage_bytes_text(const UsageUnitLabels& labels, double bytes);
std::string usage_bytes_pair(const UsageUnitLabels& labels, bool has_against, double used,
                             double against);
std::string usage_cpu_text(const UsageUnitLabels& labels, double millicores);
std::string usage_node_value_text(ObjectColumn column, const UsageUnitLabels& labels, double value);

// [SECTION] Usage order

std::optional<double> usage_sort_key(const core::ObjectSummary& row, ObjectColumn column,
                                     const UsageByContext& usage_by_context);
// Rows without a key go after every row with one, in both directions.
bool usage_rows_less(std::uint32_t a, std::uint32_t b, std::span<const ObjectRow> rows,
                     ObjectColumn column, const UsageByContext& usage_by_context, bool descending);
// A row's usage key; rows without one go last, in their order.
struct UsageKeyed {
  std::optional<double> key;
  std::uint32_t index = 0;
};
void sort_usage_keyed(std::vector<UsageKeyed>& keyed, bool descending);

// `indices` in the default order, sorted stably by usage; fewer than two stay.
void sort_by_usage(std::vector<std::uint32_t>& indices, std::span<const ObjectRow> rows,
                   ObjectColumn column, const UsageByContext& usage_by_context, bool descending);

}  // namespace tarvelin::app
