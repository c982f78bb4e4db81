#pragma once

// The details window's sections that show what the object row itself
// carries: the per-kind grids, basic and API information, labels as
// clickable chips. The grids are built as plain rows first, so what a
// section shows can be checked without drawing it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/objects/model/model.hpp"
#include "app/objects/table/health_colour.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/widgets.hpp"
#include "core/cluster/object_summary.hpp"

namespace tarvelin::app {

// One key/value row of a grid; an absent or empty value is not drawn.
struct DetailGridRow {
  std::string_view key;
  std::optional<std::string> value;
  friend bool operator==(const DetailGridRow&, const DetailGridRow&) = default;
};

struct DetailGrid {
  std::string_view id;       // "details-pod", ...
  std::string_view heading;  // translation key; empty: no heading and no leading gap
  std::vector<DetailGridRow> rows;
};

// The grids of every detail record the row carries, in a fixed order.
// `now` is whole Unix seconds (for the CronJob's last schedule).
std::vector<DetailGrid> kind_grids(Language language, const core::ObjectSummary& row,
                                   std::int64_t now);

// Ready is healthy; otherwise the class of the reason, or of "Waiting".
ObjectHealth container_health(const core::ContainerSummary& container);

// "3 restarts" for a count above 0, else empty.
std::string container_restart_text(Language language, const core::ContainerSummary& container);

// The API grid's rows; the core group has no group row.
std::vector<DetailGridRow> api_rows(const core::ObjectSummary& row);

void detail_row(Frame& frame, Language language, std::string_view key,
                std::optional<std::string> value);

// A "key=value" chip: key and "=" in weak text, the value in text.
Response label_chip(Frame& frame, std::string_view text, bool selected);

void details_kind_section(Frame& frame, Language language, const core::ObjectSummary& row,
                          std::int64_t now);
void details_basic_section(Frame& frame, std::string_view heading, Language language,
                           const core::ObjectSummary& row, std::int64_t now);
// A chip click puts its text into `clicked_label`.
void details_labels_section(Frame& frame, std::string_view heading, Language language,
                            const core::ObjectSummary& row,
                            std::span<const std::string> label_filter,
                            std::optional<std::string>& clicked_label);
void details_api_section(Frame& frame, std::string_view heading, Language language,
                         const core::ObjectSummary& row);

}  // namespace tarvelin::app
