/*
 * Stores, finds and erases UiMemory's type-erased values by id, while the header's templates wrap
 * them in a Holder and cast them back.
 */
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::platform::ui {

bool UiMemory::remove(std::string_view id) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return false;
  slots_.erase(it);
  return true;
}

bool UiMemory::contains(std::string_view id) const { return slots_.find(id) != slots_.end(); }

UiMemory::Base* UiMemory::find(std::string_view id, const std::type_info& type) {
  auto it = slots_.find(id);
  // A value of another type counts as absent, which keeps the static_cast in get() valid.
  if (it == slots_.end() || it->second.type != std::type_index(type)) return nullptr;
  return it->second.value.get();
}

void UiMemory::put(std::string_view id, const std::type_info& type, std::unique_ptr<Base> value) {
  auto it = slots_.find(id);
  if (it == slots_.end()) {
    slots_.emplace(std::string(id), Slot{std::type_index(type), std::move(value)});
  } else {
    // The old value is destroyed here, so references to it end.
    it->second = Slot{std::type_index(type), std::move(value)};
  }
}

}  // namespace tarvelin::platform::ui
