#include "app/details/yaml_worker.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "core/cluster/object_yaml.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace tarvelin::app {
namespace {

using platform::async::Receiver;
using platform::async::Sender;

bool is_secret_ref(const core::ObjectRef& target) {
  return target.kind == "Secret" && target.api_group.empty();
}

// Every read becomes an answer: an exception is sent as its text, so the
// panel never waits for an answer that will not come.
boost::asio::awaitable<Result<std::string>> read_yaml(const YamlRequest& request) {
  try {
    auto read = core::get_object_yaml(
        request.target,
        core::SecretView{.reveal = request.reveal_secrets, .placeholder = request.placeholder});
    auto text = co_await std::move(read);
    co_return text;
  } catch (const std::exception& error) {
    co_return fail(std::string("reading the YAML failed: ") + error.what());
  }
}

boost::asio::awaitable<void> yaml_loop(Receiver<YamlRequest>& requests, Sender<YamlAnswer>& answers,
                                       platform::ui::UiHandle& ui) {
  for (;;) {
    auto receive = requests.recv();
    auto next = co_await std::move(receive);
    if (!next) co_return;  // the panel's state is gone
    YamlRequest request = std::move(*next);
    // Only the newest waiting request is read; the panel drops answers to
    // the older ids anyway.
    for (auto newer = requests.try_recv(); newer; newer = requests.try_recv())
      request = std::move(*newer);
    auto read = read_yaml(request);
    Result<std::string> text = co_await std::move(read);
    YamlAnswer answer;
    answer.request_id = request.request_id;
    answer.secret_values_hidden = text && !request.reveal_secrets && is_secret_ref(request.target);
    answer.text = std::move(text);
    if (!answers.send(std::move(answer))) co_return;
    ui.request_repaint("yaml answer");
  }
}

}  // namespace

struct YamlWorker::Impl {
  Receiver<YamlRequest> requests;
  Sender<YamlAnswer> answers;
  platform::ui::UiHandle ui;
  platform::async::Runtime runtime{"yaml", 1};
  std::optional<platform::async::Task<void>> loop;
};

YamlWorker::YamlWorker(Receiver<YamlRequest> requests, Sender<YamlAnswer> answers,
                       platform::ui::UiHandle ui)
    : impl_(std::make_unique<Impl>(std::move(requests), std::move(answers), std::move(ui))) {
  impl_->loop.emplace(platform::async::spawn(
      impl_->runtime, yaml_loop(impl_->requests, impl_->answers, impl_->ui)));
}

YamlWorker::~YamlWorker() {
  // The task first: its frame borrows the channel ends and the handle.
  impl_->loop.reset();
}

}  // namespace tarvelin::app
