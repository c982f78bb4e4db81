#pragma once

// The real window against the fake cluster on the bad morning: its objects
// and their usage readings composed into one fixture folder, with what the
// window drew read from capture mode's text dump and its screenshot kept in
// docs/ when TARVELIN_E2E_DOCS=1.

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <string_view>

#include "tests/app/app_window.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app::e2e {

class BadMorningWindow : public AppWindow {
 protected:
  explicit BadMorningWindow(bool screen_file = false) : AppWindow({}, screen_file) {}

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-bad-morning-XXXXXX").string();
    composed_ = ::mkdtemp(pattern.data());
    nlohmann::json list{{"apiVersion", "v1"}, {"kind", "List"}, {"items", nlohmann::json::array()}};
    for (const char* dir : {"bad-morning", "bad-morning-usage"}) {
      auto objects = test::read_fixture_at_now(fixture_dir(dir), test::k_realistic_written_at);
      ASSERT_TRUE(objects) << objects.error();
      for (auto& object : *objects) list["items"].push_back(std::move(object));
    }
    // The context is named after the fixture's folder.
    const fs::path dir = composed_ / "bad-morning";
    fs::create_directories(dir);
    std::ofstream(dir / "objects.json") << list.dump();
    fixture_ = dir.string();
    AppWindow::SetUp();
  }
  void TearDown() override {
    AppWindow::TearDown();
    fs::remove_all(composed_);
  }

  bool drawn_has(std::string_view text) const { return AppWindow::drawn_has(text, 40s); }

  fs::path composed_;
};

}  // namespace tarvelin::app::e2e
