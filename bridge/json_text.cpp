#include "bridge/json_text.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace brenvik {

namespace {

using Members = Json::object_t::Container;

// What the reader tells a handler, with every plain value passed on as one Json to
// `Handler::value`; binary values are not part of JSON text.
template <class Handler>
class ValueEvents {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return self().value(nullptr); }
  bool boolean(bool value) { return self().value(value); }
  bool number_integer(number_integer_t value) { return self().value(value); }
  bool number_unsigned(number_unsigned_t value) { return self().value(value); }
  bool number_float(number_float_t value, const string_t&) { return self().value(value); }
  bool string(string_t& value) { return self().value(std::move(value)); }
  bool binary(binary_t&) { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Handler& self() { return static_cast<Handler&>(*this); }
};

// Builds the value from the reader's events. Unlike the plain reader's builder it appends
// each key without looking for an earlier one (which makes an object of n keys cost n²)
// and settles repeated keys once the object is complete.
class Builder : public ValueEvents<Builder> {
 public:
  template <class Value>
  bool value(Value&& plain) {
    put(std::forward<Value>(plain));
    return true;
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    Members& members = open_.back()->get_ref<Json::object_t&>();
    members.emplace_back(std::move(name), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() {
    settle_repeated_keys(open_.back()->get_ref<Json::object_t&>());
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool too_deep() const { return too_deep_; }
  Json take() { return std::move(root_); }

 private:
  // Where the next value goes: the root, the end of the open array, or the member whose key
  // came last. A parent never grows while its last element is open, so the pointers hold.
  template <class Value>
  Json* put(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    if (open_.back()->is_array()) {
      auto& elements = open_.back()->get_ref<Json::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  bool open(Json container) {
    if (open_.size() >= max_json_depth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(put(std::move(container)));
    return true;
  }

  // The first occurrence keeps its place and takes the last occurrence's value.
  static void settle_repeated_keys(Members& members) {
    const std::size_t count = members.size();
    if (count < 2) {
      return;
    }
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
    std::vector<bool> dropped(count, false);
    bool any = false;
    for (std::size_t run = 0; run < count;) {
      std::size_t next = run + 1;
      while (next < count && members[order[next]].first == members[order[run]].first) {
        dropped[order[next]] = true;
        ++next;
      }
      if (next - run > 1) {
        members[order[run]].second = std::move(members[order[next - 1]].second);
        any = true;
      }
      run = next;
    }
    if (!any) {
      return;
    }
    // The keys are const inside the container, so the survivors move into a new one.
    Members kept;
    kept.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (!dropped[i]) {
        kept.emplace_back(members[i].first, std::move(members[i].second));
      }
    }
    members = std::move(kept);
  }

  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
};

// Looks for a plain value under one key of the outermost object, building nothing else.
class TopLevelValue : public ValueEvents<TopLevelValue> {
 public:
  explicit TopLevelValue(std::string_view key) : key_(key) {}

  template <class Value>
  bool value(Value&& plain) {
    if (at_key_) {
      found_ = Json(std::forward<Value>(plain));
      at_key_ = false;
    }
    return depth_ > 0;
  }
  bool start_object(std::size_t) { return open(); }
  bool key(string_t& name) {
    at_key_ = depth_ == 1 && name == key_;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return depth_ > 0 && open(); }
  bool end_array() { return close(); }

  Json take() { return std::move(found_); }

 private:
  bool open() {
    if (at_key_) {
      found_ = nullptr;  // a structured value under the key is not looked into
      at_key_ = false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;
  }

  std::string_view key_;
  std::size_t depth_ = 0;
  bool at_key_ = false;
  Json found_ = nullptr;
};

}  // namespace

Json top_level_value(std::string_view text, std::string_view key) {
  TopLevelValue finder(key);
  Json::sax_parse(text.begin(), text.end(), &finder);
  return finder.take();
}

Outcome<Json> parse_json_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Failure{"в тексте нулевой байт"};
  }
  Builder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    if (builder.too_deep()) {
      return Failure{"вложенность глубже " + std::to_string(max_json_depth) + " уровней"};
    }
    return Failure{"это не JSON"};
  }
  return builder.take();
}

}  // namespace brenvik
