/*
 * Draws the MCP settings page and carries its edits to their owners. mcp_settings_page runs once
 * per frame: it first starts or polls the context load and reads the token, then draws the status
 * and safety grids and the client snippets, and last handles the confirmation dialog. Settings
 * edits go to the caller's working copy, while retry and token renewal act on the server state
 * itself. McpPageState carries what must outlive a frame, such as the half-typed port and the
 * times behind the short "copied" notes.
 */
#include "app/settings/mcp_page.hpp"

#include <imgui.h>
#include <unistd.h>

#include <algorithm>

#include "app/services/single_instance.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/cluster/resources.hpp"
#include "core/mcp/token.hpp"
#include "platform/async/task.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

namespace mcp = core::mcp;
using platform::ui::Clock;
using platform::ui::Frame;

namespace {

// Shared by both grids through begin_grid, so their content columns start at the same offset.
constexpr float grid_label_width = 120;

// Runs detached from the frame and answers exactly once, with the names or with the error. The
// result of send is dropped on purpose: if the receiver is gone, nobody is left to read the
// answer.
boost::asio::awaitable<void> mcp_contexts_task(
    platform::async::Sender<Result<std::vector<std::string>>> sender) {
  auto read = core::fetch_contexts();
  auto contexts = co_await std::move(read);
  if (!contexts) {
    (void)sender.send(fail(std::move(contexts.error())));
    co_return;
  }
  std::vector<std::string> names;
  for (const auto& c : *contexts) names.push_back(c.name);
  (void)sender.send(std::move(names));
}

Response label(Frame& frame, std::string_view text, float size, std::optional<Rgba> colour,
               bool strong = false, bool monospace = false) {
  return styled_label(frame, text, LabelStyle{size, colour, strong, monospace, true});
}

// duration_cast cuts to whole seconds, so 1.9 s counts as 1 and passes while 2.0 s does not: a
// "copied" note stays for just under two seconds. An unset time means nothing was copied yet and
// gives false.
bool copied_recently(const std::optional<Clock::time_point>& at, Clock::time_point now) {
  return at && std::chrono::duration_cast<std::chrono::seconds>(now - *at).count() <= 1;
}

// Leaves the cursor in the content column, so whatever the caller draws next lands beside the
// label. Valid only between begin_grid and end_grid.
void grid_row(Frame& frame, Language language, std::string_view key) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  label(frame, tr(language, key), 13, current_palette().text_weak);
  ImGui::TableSetColumnIndex(1);
}

// On true the cell padding stays pushed until end_grid. On false it is popped here, because ImGui
// forbids EndTable for a table that did not begin; the caller then skips both the rows and
// end_grid.
bool begin_grid(const char* id) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 4));
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar();
    return false;
  }
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, grid_label_width);
  ImGui::TableSetupColumn("content", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

// Pairs only with a begin_grid that returned true; after a false one it would pop a style variable
// too many.
void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// The path of the running program, for the snippets that tell a client what to start. If the link
// can't be read, the bare program name stands in.
std::string executable_path() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no terminator and cuts silently, so a result that fills the buffer may be
  // incomplete: 4095 bytes are accepted, 4096 fall back to the name. The string is built from the
  // length for the same reason.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return "tarvelin-app";
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Unset, empty and non-UTF-8 values all count as absent, so the snippets receive either usable
// text or nothing.
std::optional<std::string> kubeconfig_variable() {
  const char* value = ::getenv("KUBECONFIG");
  if (!value || !*value || !platform::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Shows the server as it runs now, from state, not what the working copy asks for. The call lines
// below the status do not depend on it: a stopped server that has answered calls still shows their
// count.
void server_status(Frame& frame, Language language, mcp::McpUiState& state) {
  const Palette& p = current_palette();
  const mcp::McpHttpStatus status = mcp::current_http_status(state);
  auto retry = [&] {
    ImGui::SameLine();
    if (ImGui::SmallButton((std::string(tr(language, "diagRetry")) + "###mcp-retry").c_str())) {
      // Starts nothing by itself: it clears the field in the state that mcp_frame_step hands to
      // start_mcp_http_server on every frame.
      state.applied_enabled.reset();
    }
  };
  if (std::holds_alternative<mcp::HttpStopped>(status)) {
    label(frame, tr(language, "mcpStatusStopped"), 13, p.text_weak);
  } else if (auto* on = std::get_if<mcp::HttpListening>(&status)) {
    label(frame,
          tr_format(tr(language, "mcpStatusListening"),
                    {{"url", "http://127.0.0.1:" + std::to_string(on->port) + "/mcp"}}),
          13, p.ok);
  } else if (auto* taken = std::get_if<mcp::HttpPortInUse>(&status)) {
    styled_label(
        frame,
        tr_format(tr(language, "mcpStatusPortInUse"), {{"port", std::to_string(taken->port)}}),
        LabelStyle{13, p.error, false, false, false});
    retry();
  } else if (auto* failed = std::get_if<mcp::HttpFailed>(&status)) {
    // The port is the one the server tried, not the working copy's, which may have been edited
    // since.
    styled_label(
        frame,
        tr_format(tr(language, "mcpStatusError"),
                  {{"port", std::to_string(state.attempted_port)}, {"error", failed->text}}),
        LabelStyle{13, p.error, false, false, false});
    retry();
  }
  // No status object counts as zero calls. A count above zero therefore proves that state.status
  // is set, which the dereference of last_call relies on.
  const std::uint64_t calls = state.status ? state.status->calls() : 0;
  if (calls > 0) {
    std::string line = tr_plural(language, "mcpCalls", static_cast<std::int64_t>(calls), {});
    std::optional<mcp::McpLastCall> last = state.status->last_call();
    if (last) {
      // Measured on the system clock, which can be set back; call_age_text turns the negative age
      // this may give into 0.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now() - last->at);
      const std::string ago = call_age_text(language, elapsed.count());
      line += " ";
      // The client name is optional, and the text without it is a separate translation, so no gap
      // is left in the sentence.
      line += last->client
                  ? tr_format(tr(language, "mcpLastCall"),
                              {{"tool", last->tool}, {"ago", ago}, {"client", *last->client}})
                  : tr_format(tr(language, "mcpLastCallNoClient"),
                              {{"tool", last->tool}, {"ago", ago}});
    }
    label(frame, line, 11, p.text_weak);
    if (last && !last->ok) label(frame, tr(language, "mcpLastCallFailed"), 11, p.warning);
  } else if (std::holds_alternative<mcp::HttpListening>(status)) {
    label(frame, tr(language, "mcpNoCallsYet"), 11, p.text_weak);
  }
}

// Keeps the typed text apart from the setting, so a half-typed or invalid port can stay in the
// field without reaching the working copy. Typing "80" shows the error and changes nothing; going
// on to "8080" clears the error, and leaving the field stores 8080.
void port_field(Frame& frame, Language language, core::AppSettings& working, McpPageState& page) {
  if (!page.port_text) page.port_text = std::to_string(working.mcp.http_port);
  char buffer[32] = {};
  // Copied into a fixed buffer for ImGui on each frame; text beyond 31 bytes is cut, far more than
  // a port needs.
  std::snprintf(buffer, sizeof buffer, "%s", page.port_text->c_str());
  ImGui::SetNextItemWidth(64);
  if (ImGui::InputText("##mcp-port", buffer, sizeof buffer)) page.port_text = buffer;
  const std::optional<std::uint16_t> port = mcp_port_from_text(*page.port_text);
  // Asks about the item drawn last, so it must stay ahead of the error label. The setting changes
  // when the field loses focus, not at each key, so 8080 does not pass through 808 on the way.
  if (ImGui::IsItemDeactivated() && port) working.mcp.http_port = *port;
  if (!port) {
    ImGui::SameLine();
    label(frame, tr(language, "mcpPortInvalid"), 13, current_palette().error);
  }
}

// Only the masked form is drawn; the full token leaves through the clipboard. The error line is
// independent of the token, so both can show at once.
void token_row(Frame& frame, Language language, mcp::McpUiState& state, McpPageState& page) {
  const Palette& p = current_palette();
  ImGui::BeginGroup();
  if (state.token) {
    // Filled on demand for a token that was set without its masked form, then reused on later
    // frames.
    if (!state.masked_token) state.masked_token = mcp::masked_token_text(*state.token);
    styled_label(frame, *state.masked_token, LabelStyle{13, std::nullopt, false, true, false});
    ImGui::SameLine();
    if (ImGui::SmallButton((std::string(tr(language, "copy")) + "###mcp-token-copy").c_str())) {
      ImGui::SetClipboardText(state.token->c_str());
      page.token_copied_at = frame.now;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton(
            (std::string(tr(language, "mcpRegenerate")) + "###mcp-regenerate").c_str())) {
      // Only files the question. The confirm_modal call at the end of mcp_settings_page shows it
      // and renews the token if the answer is yes.
      page.pending_confirmation = ConfirmRequest{tr_owned(language, "mcpRegenerateTitle"),
                                                 tr_owned(language, "mcpRegenerateBody"),
                                                 tr_owned(language, "mcpRegenerate"),
                                                 tr_owned(language, "cancel"),
                                                 true,
                                                 std::nullopt};
    }
    if (copied_recently(page.token_copied_at, frame.now)) {
      ImGui::SameLine();
      label(frame, tr(language, "aiCopied"), 11, p.text_weak);
      // Without a timed repaint the note could stay on screen in an idle window until the next
      // input.
      frame.ui.request_repaint_after(std::chrono::milliseconds(500), "mcp-token-copied");
    }
  } else {
    label(frame, tr(language, "mcpTokenMissing"), 11, p.text_weak);
  }
  if (state.token_error) {
    label(frame, tr_format(tr(language, "mcpTokenError"), {{"error", *state.token_error}}), 13,
          p.error);
  }
  ImGui::EndGroup();
}

// An empty list stands for all contexts, and the code here keeps that meaning from being reached
// by accident: "some" starts from a full copy of the names, and the last ticked box can't be
// cleared. Going back to "all" empties the list at the end.
void contexts_section(Frame& frame, Language language, core::AppSettings& working,
                      McpPageState& page) {
  std::vector<std::string>& chosen = working.mcp.contexts;
  // Taken before anything is edited, so the lines below can tell a switch made in this frame from
  // the mode already in force.
  const bool all_at_start = chosen.empty();
  bool all = all_at_start;
  if (ImGui::RadioButton((std::string(tr(language, "mcpContextsAll")) + "###mcp-all").c_str(), all))
    all = true;
  if (ImGui::RadioButton((std::string(tr(language, "mcpContextsSome")) + "###mcp-some").c_str(),
                         !all)) {
    all = false;
  }
  switch (page.context_list) {
    case McpPageState::ContextLoad::NotRequested:
    case McpPageState::ContextLoad::Loading:
      spinner_line(frame, tr(language, "loadingContexts"));
      break;
    case McpPageState::ContextLoad::LoadFailed:
      label(frame, tr_format(tr(language, "mcpContextsError"), {{"error", page.context_error}}), 13,
            current_palette().error);
      break;
    case McpPageState::ContextLoad::Loaded:
      if (page.context_names.empty()) {
        label(frame, tr(language, "mcpContextsEmpty"), 11, current_palette().text_weak);
        break;
      }
      // Switching to "some" needs the loaded names, which the check above proved non-empty. While
      // they are loading or have failed, a click on "some" leaves the list empty, and the next
      // frame shows "all" again.
      if (all_at_start && !all) chosen = page.context_names;
      if (!all) {
        ImGui::Indent(16);
        ImGui::PushID("mcp-contexts");
        for (const auto& name : page.context_names) {
          bool checked = std::find(chosen.begin(), chosen.end(), name) != chosen.end();
          // Unticking the only entry would empty the list and so widen the choice from one context
          // to all. With {"a", "b"} chosen both boxes work; once "b" is cleared, "a" is disabled.
          // The value is fixed before the checkbox edits the list.
          const bool last_one = checked && chosen.size() == 1;
          ImGui::BeginDisabled(last_one);
          ImGui::PushID(name.c_str());
          if (ImGui::Checkbox("##context", &checked)) {
            if (checked) {
              chosen.push_back(name);
            } else {
              std::erase(chosen, name);
            }
          }
          ImGui::SameLine();
          ImGui::TextUnformatted(name.c_str());
          ImGui::PopID();
          ImGui::EndDisabled();
        }
        ImGui::PopID();
        ImGui::Unindent(16);
      }
      break;
  }
  // Placed after the switch, so returning to "all" works in each load state, even when the names
  // could not be read.
  if (!all_at_start && all) chosen.clear();
}

// The checkbox writes value first, so the text below matches the new setting in the same frame.
// The toggle's translation key doubles as the widget ID, which keeps it stable across languages.
void safety_checkbox(Frame& frame, Language language, bool& value, std::string_view toggle,
                     std::string_view on, std::string_view off) {
  ImGui::Checkbox((std::string(tr(language, toggle)) + "###" + std::string(toggle)).c_str(),
                  &value);
  if (value) {
    label(frame, tr(language, on), 13, current_palette().warning);
  } else {
    label(frame, tr(language, off), 11, current_palette().text_weak);
  }
}

// Builds each snippet from two inputs that differ only in the token: the masked one is drawn, the
// real one goes to the clipboard. Port and HTTP switch come from the working copy, so edits show
// here before they are applied.
void connect_section(Frame& frame, Language language, const core::AppSettings& working,
                     mcp::McpUiState& state, McpPageState& page) {
  const Palette& p = current_palette();
  subheading(frame, tr(language, "mcpConnect"));
  add_space(4);
  if (ImGui::Selectable((std::string(tr(language, "mcpTransportStdio")) + "###mcp-stdio").c_str(),
                        !page.http_transport, 0, ImVec2(220, 0))) {
    page.http_transport = false;
  }
  ImGui::SameLine();
  if (ImGui::Selectable((std::string(tr(language, "mcpTransportHttp")) + "###mcp-http").c_str(),
                        page.http_transport, 0, ImVec2(220, 0))) {
    page.http_transport = true;
  }
  if (!page.http_transport) {
    label(frame, tr(language, "mcpStdioNote"), 11, p.text_weak);
  } else if (working.mcp.http_enabled) {
    label(frame, tr(language, "mcpHttpNote"), 11, p.text_weak);
  } else {
    label(frame, tr(language, "mcpHttpOffNote"), 13, p.warning);
  }
  add_space(6);
  mcp::SnippetInput shown{executable_path(), "", kubeconfig_variable(), working.mcp.http_port};
  mcp::SnippetInput copied = shown;
  if (state.token) {
    // Falls back to masking on the spot, so the real token does not reach the drawn text even if
    // the cached form is unset.
    shown.token = state.masked_token.value_or(mcp::masked_token_text(*state.token));
    copied.token = *state.token;
  }
  // A path names the file to paste the snippet into; without one the snippet is a command to run
  // in a terminal.
  struct Client {
    mcp::McpClientKind kind;
    std::string_view name;
    std::optional<std::string_view> path;
  };
  const Client clients[] = {
      {mcp::McpClientKind::ClaudeCodeCommand, "mcpClientClaudeCodeCommand", std::nullopt},
      {mcp::McpClientKind::ClaudeCodeJson, "mcpClientClaudeCodeJson", ".mcp.json"},
      {mcp::McpClientKind::ClaudeDesktop, "mcpClientClaudeDesktop",
       "~/.config/Claude/claude_desktop_config.json"},
      {mcp::McpClientKind::Cursor, "mcpClientCursor", "~/.cursor/mcp.json"},
  };
  for (const auto& client : clients) {
    // Each entry uses the same "copy" and "snippet" IDs, so the kind has to tell them apart.
    ImGui::PushID(static_cast<int>(client.kind));
    const std::string snippet = mcp::client_setup_snippets(client.kind, page.http_transport, shown);
    subheading(frame, tr(language, client.name));
    ImGui::SameLine();
    if (ImGui::SmallButton((std::string(tr(language, "copy")) + "###copy").c_str())) {
      ImGui::SetClipboardText(
          mcp::client_setup_snippets(client.kind, page.http_transport, copied).c_str());
      // One slot serves the whole list: copying a second snippet moves the note to that client at
      // once.
      page.snippet_copy = std::pair{frame.now, client.kind};
    }
    if (page.snippet_copy && page.snippet_copy->second == client.kind &&
        copied_recently(page.snippet_copy->first, frame.now)) {
      ImGui::SameLine();
      label(frame, tr(language, "aiCopied"), 11, p.text_weak);
      frame.ui.request_repaint_after(std::chrono::milliseconds(500), "mcp-snippet-copied");
    }
    if (client.path) {
      label(frame, tr_format(tr(language, "mcpPasteInto"), {{"path", std::string(*client.path)}}),
            11, p.text_weak);
    } else {
      label(frame, tr(language, "mcpRunInTerminal"), 11, p.text_weak);
    }
    if (client.kind == mcp::McpClientKind::ClaudeDesktop && page.http_transport) {
      label(frame, tr(language, "mcpDesktopHttpNote"), 11, p.text_weak);
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, to_vec4(p.raised));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    if (ImGui::BeginChild(
            "snippet", ImVec2(0, 0), true,
            ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_AlwaysAutoResize)) {
      styled_label(frame, snippet, LabelStyle{11, std::nullopt, false, true, false});
    }
    // Needed whatever BeginChild returned, unlike EndTable. The two style variables and the colour
    // are popped after it, in step with the three pushes above.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    add_space(8);
    ImGui::PopID();
  }
}

}  // namespace

// Adds the lower bound to parse_port_text: "1023" is refused, "1024" accepted. Ports below that
// are reserved for privileged processes on Linux by default.
std::optional<std::uint16_t> mcp_port_from_text(std::string_view text) {
  const std::optional<std::uint16_t> port = parse_port_text(text);
  if (!port || *port < 1024) return std::nullopt;
  return port;
}

// Picks the largest unit that gives at least 1 and cuts the rest: 59 stays 59 seconds, 60 is 1
// minute, 3599 is 59 minutes, and 90000 is 1 day (90000 / 86400). Negative ages count as 0.
std::string call_age_text(Language language, std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  auto with = [&](std::string_view key, std::int64_t count) {
    return tr_format(tr(language, key), {{"count", std::to_string(count)}});
  };
  if (seconds < 60) return with("diagAgeSeconds", seconds);
  if (seconds < 3600) return with("diagAgeMinutes", seconds / 60);
  if (seconds < 86400) return with("diagAgeHours", seconds / 3600);
  return with("diagAgeDays", seconds / 86400);
}

void mcp_settings_page(Frame& frame, Language language, core::AppSettings& working,
                       mcp::McpUiState& state, McpPageState& page) {
  // The load starts on the first frame the page is drawn. Loading is set in the same step, so
  // later frames do not start a second one.
  if (page.context_list == McpPageState::ContextLoad::NotRequested) {
    auto channel = platform::async::make_channel<Result<std::vector<std::string>>>();
    auto task = platform::async::spawn(mcp::mcp_http_runtime(state),
                                       mcp_contexts_task(std::move(channel.sender)));
    task.detach();
    page.context_receiver = std::move(channel.receiver);
    page.context_list = McpPageState::ContextLoad::Loading;
  }
  if (page.context_receiver) {
    auto answer = page.context_receiver->try_recv();
    // Two layers: the outer result says whether an answer has arrived, the inner one whether the
    // contexts could be read. The task sends once, so the receiver is dropped after the first
    // answer.
    if (answer) {
      if (*answer) {
        page.context_names = std::move(**answer);
        page.context_list = McpPageState::ContextLoad::Loaded;
      } else {
        page.context_error = answer->error();
        page.context_list = McpPageState::ContextLoad::LoadFailed;
      }
      page.context_receiver.reset();
    } else {
      // Keeps frames coming while the answer is awaited, so the list appears without any input.
      frame.ui.request_repaint_after(std::chrono::milliseconds(100), "mcp-contexts");
    }
  }
  if (!state.token && !state.token_error && !page.token_load_tried) {
    // Set before the attempt, so a load that finds no token is not repeated on each frame.
    page.token_load_tried = true;
    state.token = mcp::load_mcp_token();
    if (state.token) state.masked_token = mcp::masked_token_text(*state.token);
  }

  const Palette& p = current_palette();
  label(frame, tr(language, "mcpTitle"), 15, std::nullopt, true);
  label(frame, tr(language, "mcpIntro"), 11, p.text_weak);
  add_space(8);
  if (begin_grid("mcp-server-grid")) {
    grid_row(frame, language, "mcpStatus");
    ImGui::BeginGroup();
    server_status(frame, language, state);
    ImGui::EndGroup();
    grid_row(frame, language, "mcpServeHttp");
    ImGui::Checkbox((std::string(tr(language, "mcpServeHttpToggle")) + "###mcp-serve-http").c_str(),
                    &working.mcp.http_enabled);
    grid_row(frame, language, "mcpPort");
    port_field(frame, language, working, page);
    grid_row(frame, language, "mcpToken");
    token_row(frame, language, state, page);
    end_grid();
  }
  add_space(12);
  subheading(frame, tr(language, "mcpSafety"));
  add_space(4);
  if (begin_grid("mcp-safety-grid")) {
    grid_row(frame, language, "mcpContexts");
    ImGui::BeginGroup();
    contexts_section(frame, language, working, page);
    ImGui::EndGroup();
    grid_row(frame, language, "mcpSecrets");
    ImGui::BeginGroup();
    safety_checkbox(frame, language, working.mcp.expose_secret_values, "mcpSecretsToggle",
                    "mcpSecretsOn", "mcpSecretsOff");
    ImGui::EndGroup();
    grid_row(frame, language, "mcpActions");
    ImGui::BeginGroup();
    safety_checkbox(frame, language, working.mcp.allow_actions, "mcpActionsToggle", "mcpActionsOn",
                    "mcpActionsOff");
    ImGui::EndGroup();
    end_grid();
  }
  add_space(12);
  connect_section(frame, language, working, state, page);

  // Comes after token_row, so a question filed in this frame is already seen. The new token goes
  // into the server state directly and does not wait for the working copy to be saved.
  if (confirm_modal(page.pending_confirmation, frame) == ConfirmOutcome::Confirmed) {
    mcp::regenerate_mcp_token(state);
  }
  if (std::holds_alternative<mcp::HttpListening>(state.http_status)) {
    // Lets the call count and the age of the last call move on while the window gets no input.
    frame.ui.request_repaint_after(std::chrono::seconds(1), "mcp-status");
  }
}

}  // namespace tarvelin::app
