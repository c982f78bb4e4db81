#pragma once

// The two telemetry events of a run, on the shared background runtime: the
// start event with the machine and cluster figures, and a crash's report.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/shell/system_snapshot.hpp"
#include "core/telemetry/telemetry.hpp"

namespace tarvelin::app {

// The machine figures into the usage event.
void set_platform_fields(core::TelemetryEvent& event, const SystemSnapshot& snapshot);

// Platform job, all contexts counted (5 s each), the country, then the POST.
boost::asio::awaitable<void> start_event(core::TelemetryConfig config);

// The country, then the POST of the report built from the copies.
boost::asio::awaitable<void> send_error_report(core::TelemetryConfig config, std::string message,
                                               std::string location);

}  // namespace tarvelin::app
