/*
 * Turns lines of JSON into calls of ConnectorApi and sends back one JSON answer per submitted
 * call. A line goes through parse_call first; submit then picks one of three worker pools by the
 * method's lane and queues a task, and that task runs answer and hands the result to the callback.
 * The methods table is the single source for names, handlers and lanes, so a new method needs just
 * one entry there. Handlers report refusals by throwing, and answer turns whatever they throw into
 * an error answer.
 */
#include "bridge/call_dispatcher.h"

#include <exception>
#include <memory>

#include "base/text.h"

namespace brenvik {

namespace {

// Carries a text ready for the page. It is not a std::exception, so answer catches it apart and
// sends the text without the internal error prefix.
struct BadCall {
  std::string text;
};

// Every handler gets its method's name, for the text that refuses a call with the wrong parameters.
using Invoke = Json (*)(ConnectorApi&, const Json& params, const char* name);

// Which workers a call runs on.
enum class Lane { state, operation, quick };

// The handler is a plain function pointer, so lambdas in the table cannot capture; what they need
// comes in as arguments.
struct Method {
  const char* name;
  Invoke invoke;
  Lane lane;
};

// A page never sends a long name; a hostile one must not come back whole in the answer.
std::string quoted_name(std::string_view name) {
  // The limit counts bytes, not characters: a name of 40 two-byte letters (80 bytes) comes back as
  // its first 32 letters and an ellipsis, while one of exactly 64 bytes stays whole.
  constexpr std::size_t longest = 64;
  const std::string_view head = utf8_head(name, longest);
  return head.size() == name.size() ? std::string(name) : std::string(head) + "…";
}

BadCall wrong_params(std::string_view name) {
  return BadCall{"Неверные параметры вызова " + quoted_name(name) + "."};
}

// Both bounds are inclusive. Handlers call this before they index params, because operator[] on a
// const JSON array does not check the range.
void expect_count(const Json& params, std::size_t low, std::size_t high, std::string_view name) {
  if (params.size() < low || params.size() > high) {
    throw wrong_params(name);
  }
}

std::string text_param(const Json& params, std::size_t index, const char* name) {
  if (!params[index].is_string()) {
    throw wrong_params(name);
  }
  return params[index].get<std::string>();
}

// Taking the method as a template argument gives every instance the Invoke signature, so it fits
// the table without a lambda.
template <auto method>
Json without_params(ConnectorApi& api, const Json& params, const char* name) {
  expect_count(params, 0, 0, name);
  return Json((api.*method)());
}

// The page's whole view of the bridge. Nothing with a leading underscore is here.
const Method methods[] = {
    {"get_state",
     [](ConnectorApi& api, const Json& params, const char* name) {
       expect_count(params, 0, 0, name);
       auto state = api.get_state();
       if (!state) {
         // A failed state becomes the call's "error" text rather than a "result" the page would
         // have to inspect.
         throw BadCall{state.error()};
       }
       return std::move(state).value();
     },
     Lane::state},
    {"connect_market",
     [](ConnectorApi& api, const Json& params, const char* name) {
       expect_count(params, 1, 2, name);
       const std::string marketplace = text_param(params, 0, name);
       std::optional<std::string> secret;
       // ["x"] and ["x", null] both leave the secret unset, while ["x", ""] passes on an empty
       // string.
       if (params.size() == 2 && !params[1].is_null()) {
         secret = text_param(params, 1, name);
       }
       return api.connect_market(marketplace, secret);
     },
     Lane::operation},
    {"disconnect_market",
     [](ConnectorApi& api, const Json& params, const char* name) {
       expect_count(params, 1, 1, name);
       return api.disconnect_market(text_param(params, 0, name));
     },
     Lane::operation},
    {"choose_pairing", without_params<&ConnectorApi::choose_pairing>, Lane::operation},
    {"toggle_service",
     [](ConnectorApi& api, const Json& params, const char* name) {
       expect_count(params, 1, 1, name);
       // Nothing is converted: 1 or "true" is refused before the service is touched.
       if (!params[0].is_boolean()) {
         throw wrong_params(name);
       }
       return api.toggle_service(params[0].get<bool>());
     },
     Lane::operation},
    {"open_site", without_params<&ConnectorApi::open_site>, Lane::operation},
    {"minimize_window", without_params<&ConnectorApi::minimize_window>, Lane::quick},
    {"toggle_maximize", without_params<&ConnectorApi::toggle_maximize>, Lane::quick},
    {"close_window", without_params<&ConnectorApi::close_window>, Lane::quick},
};

Json error_answer(const Json& id, const std::string& text) {
  Json answer = Json::object();
  answer["id"] = id;
  answer["error"] = text;
  return answer;
}

// A call that names no method of ours is refused without running anything.
Lane lane_of(const Json& call) {
  if (call.is_object()) {
    if (const auto name = call.find("method"); name != call.end() && name->is_string()) {
      for (const Method& method : methods) {
        if (*name == method.name) {
          return method.lane;
        }
      }
    }
  }
  // Also reached for non-objects and unknown names; answer repeats the lookup on the worker and
  // writes the refusal.
  return Lane::quick;
}

}  // namespace

CallDispatcher::ParsedCall CallDispatcher::parse_call(std::string_view line) {
  Outcome<Json> parsed = parse_json_text(line);
  if (parsed) {
    return {std::move(parsed).value(), Json()};
  }
  // The id, where the line still shows it, lets the page's promise for the call end.
  return {std::nullopt, error_answer(top_level_value(line, "id"), "Вызов не разобран: " + parsed.error() + ".")};
}

CallDispatcher::CallDispatcher(ConnectorApi& api) : api_(api) {}

// Queued tasks hold `this` and use api_, so the ConnectorApi must outlive the dispatcher.
CallDispatcher::~CallDispatcher() { wait_idle(); }

const std::vector<std::string>& CallDispatcher::method_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const Method& method : methods) {
      list.emplace_back(method.name);
    }
    return list;
  }();
  return names;
}

Json CallDispatcher::answer(const Json& call) {
  if (!call.is_object()) {
    return error_answer(nullptr, "Вызов не разобран: ожидался объект JSON.");
  }
  // The id goes back unchanged, whatever its JSON type; a missing one becomes null.
  const Json id = call.contains("id") ? call["id"] : Json(nullptr);
  const auto name = call.find("method");
  if (name == call.end() || !name->is_string()) {
    return error_answer(id, "В вызове нет имени метода.");
  }
  // Missing params count as an empty list, so {"id": 7, "method": "open_site"} is a valid call. An
  // explicit null is not an array and is refused below, even before the name is looked up.
  const Json params = call.contains("params") ? call["params"] : Json::array();
  try {
    if (!params.is_array()) {
      throw wrong_params(name->get_ref<const std::string&>());
    }
    for (const Method& method : methods) {
      if (*name == method.name) {
        Json answer = Json::object();
        answer["id"] = id;
        // If the handler throws, this half-built answer is dropped and a catch below builds a new
        // one with the same id.
        answer["result"] = method.invoke(api_, params, method.name);
        return answer;
      }
    }
    return error_answer(id, "Неизвестный метод: " + quoted_name(name->get_ref<const std::string&>()) + ".");
  } catch (const BadCall& bad) {
    return error_answer(id, bad.text);
  } catch (const std::exception& error) {
    return error_answer(id, std::string("Внутренняя ошибка: ") + error.what());
  } catch (...) {
    return error_answer(id, "Внутренняя ошибка.");
  }
}

void CallDispatcher::submit(Json call, Deliver deliver) {
  // Copied now because the call is moved into the task, and a refusal by the pool still needs its
  // id.
  const Json id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
  const Lane lane = call.is_discarded() ? Lane::quick : lane_of(call);
  WorkerPool& pool = lane == Lane::state ? state_lane_ : lane == Lane::operation ? operation_lane_ : quick_lane_;
  // The task may be dropped by a pool that refuses it, so the callback is shared: this function
  // keeps its own hold on it for the refusal below.
  auto shared_deliver = std::make_shared<Deliver>(std::move(deliver));
  const auto accepted = pool.submit([this, call = std::move(call), shared_deliver] {
    // Pool tasks must not throw: an exception leaving a worker thread would end the process.
    try {
      (*shared_deliver)(call.is_discarded() ? answer(Json::array()) : answer(call));
    } catch (...) {
      // A host that can no longer deliver (its window gone) loses the answer, not the process.
    }
  });
  if (!accepted) {
    try {
      (*shared_deliver)(error_answer(id, accepted.error()));
    } catch (...) {
    }
  }
}

// The lanes are waited for one after another, so all three are idle together on return only if
// nobody submits in the meantime.
void CallDispatcher::wait_idle() {
  state_lane_.wait_idle();
  operation_lane_.wait_idle();
  quick_lane_.wait_idle();
}

}  // namespace brenvik
