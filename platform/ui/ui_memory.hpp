#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace tarvelin::platform::ui {

// Per-view state of the UI thread, keyed by fixed ids ("command-palette",
// "graph-map-actions"). Each id holds one value of one type; asking for an id
// with another type replaces the old value, so a stale entry can never be
// read as the wrong type. References stay valid until the id is removed or
// replaced.
class UiMemory {
 public:
  template <class T>
  T& get_or_insert(std::string_view id) {
    if (T* found = get<T>(id)) return *found;
    return insert(id, T{});
  }

  template <class T>
  T& insert(std::string_view id, T value) {
    auto holder = std::make_unique<Holder<T>>(std::move(value));
    T& ref = holder->value;
    put(id, typeid(T), std::move(holder));
    return ref;
  }

  // Null when the id is absent or holds another type.
  template <class T>
  T* get(std::string_view id) {
    Base* base = find(id, typeid(T));
    return base ? &static_cast<Holder<T>*>(base)->value : nullptr;
  }

  // Removes and returns the value; absent (and nothing removed) when the id
  // holds nothing of that type.
  template <class T>
  std::optional<T> take(std::string_view id) {
    T* found = get<T>(id);
    if (!found) return std::nullopt;
    std::optional<T> out(std::move(*found));
    remove(id);
    return out;
  }

  bool remove(std::string_view id);
  bool contains(std::string_view id) const;
  std::size_t size() const { return slots_.size(); }
  void clear() { slots_.clear(); }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <class T>
  struct Holder final : Base {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };
  struct Slot {
    std::type_index type = typeid(void);
    std::unique_ptr<Base> value;
  };

  Base* find(std::string_view id, const std::type_info& type);
  void put(std::string_view id, const std::type_info& type, std::unique_ptr<Base> value);

  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace tarvelin::platform::ui
