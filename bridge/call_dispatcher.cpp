#include "bridge/call_dispatcher.h"

#include <exception>
#include <thread>

namespace brenvik {

namespace {

struct BadCall {
  std::string text;
};

using Invoke = Json (*)(ConnectorApi&, const Json& params);

struct Method {
  const char* name;
  Invoke invoke;
};

void expect_count(const Json& params, std::size_t low, std::size_t high, const char* name) {
  if (params.size() < low || params.size() > high) {
    throw BadCall{std::string("Неверные параметры вызова ") + name + "."};
  }
}

std::string text_param(const Json& params, std::size_t index, const char* name) {
  if (!params[index].is_string()) {
    throw BadCall{std::string("Неверные параметры вызова ") + name + "."};
  }
  return params[index].get<std::string>();
}

Json state_or_error(ConnectorApi& api) {
  auto state = api.get_state();
  if (!state) {
    throw BadCall{state.error()};
  }
  return std::move(state).value();
}

// The page's whole view of the bridge. Nothing with a leading underscore is here.
const Method methods[] = {
    {"get_state",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 0, 0, "get_state");
       return state_or_error(api);
     }},
    {"connect_market",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 1, 2, "connect_market");
       const std::string marketplace = text_param(params, 0, "connect_market");
       std::optional<std::string> secret;
       if (params.size() == 2 && !params[1].is_null()) {
         secret = text_param(params, 1, "connect_market");
       }
       return api.connect_market(marketplace, secret);
     }},
    {"disconnect_market",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 1, 1, "disconnect_market");
       return api.disconnect_market(text_param(params, 0, "disconnect_market"));
     }},
    {"choose_pairing",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 0, 0, "choose_pairing");
       return api.choose_pairing();
     }},
    {"toggle_service",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 1, 1, "toggle_service");
       if (!params[0].is_boolean()) {
         throw BadCall{"Неверные параметры вызова toggle_service."};
       }
       return api.toggle_service(params[0].get<bool>());
     }},
    {"open_site",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 0, 0, "open_site");
       return Json(api.open_site());
     }},
    {"minimize_window",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 0, 0, "minimize_window");
       return Json(api.minimize_window());
     }},
    {"toggle_maximize",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 0, 0, "toggle_maximize");
       return Json(api.toggle_maximize());
     }},
    {"close_window",
     [](ConnectorApi& api, const Json& params) {
       expect_count(params, 0, 0, "close_window");
       return Json(api.close_window());
     }},
};

Json error_answer(const Json& id, const std::string& text) {
  Json answer = Json::object();
  answer["id"] = id;
  answer["error"] = text;
  return answer;
}

}  // namespace

CallDispatcher::CallDispatcher(ConnectorApi& api) : api_(api) {}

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
  const Json id = call.contains("id") ? call["id"] : Json(nullptr);
  const auto name = call.find("method");
  if (name == call.end() || !name->is_string()) {
    return error_answer(id, "В вызове нет имени метода.");
  }
  const Json params = call.contains("params") ? call["params"] : Json::array();
  try {
    if (!params.is_array()) {
      throw BadCall{"Неверные параметры вызова " + name->get<std::string>() + "."};
    }
    for (const Method& method : methods) {
      if (*name == method.name) {
        Json answer = Json::object();
        answer["id"] = id;
        answer["result"] = method.invoke(api_, params);
        return answer;
      }
    }
    return error_answer(id, "Неизвестный метод: " + name->get<std::string>() + ".");
  } catch (const BadCall& bad) {
    return error_answer(id, bad.text);
  } catch (const std::exception& error) {
    return error_answer(id, std::string("Внутренняя ошибка: ") + error.what());
  } catch (...) {
    return error_answer(id, "Внутренняя ошибка.");
  }
}

void CallDispatcher::submit(Json call, Deliver deliver) {
  {
    const std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, call = std::move(call), deliver = std::move(deliver)] {
      try {
        deliver(call.is_discarded() ? answer(Json::array()) : answer(call));
      } catch (...) {
        // A host that can no longer deliver (its window gone) loses the answer, not the process.
      }
      const std::lock_guard lock(mutex_);
      if (--running_ == 0) {
        idle_.notify_all();
      }
    }).detach();
  } catch (const std::system_error&) {
    const std::lock_guard lock(mutex_);
    --running_;
  }
}

void CallDispatcher::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace brenvik
