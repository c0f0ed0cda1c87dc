// The fake web engine driven by a minimal host inside the test: what the window host's own
// tests rely on when they run the real manager with it.

#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "WebView2.h"
#include "base/text.h"
#include "tests/support/fake_engine.h"
#include "tests/support/fake_system.h"
#include "tests/window/com_handler.h"

namespace test_support {
namespace {

using Microsoft::WRL::ComPtr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for every callback under a cold Wine; a working engine needs milliseconds.
constexpr auto callback_limit = 20s;
// How long a test waits before it takes a callback as not coming. Unlike the limit above, which
// ends as soon as the callback arrives, this time is spent in full.
constexpr auto quiet_period = 300ms;

// Runs this thread's message loop until `done` holds or the limit passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Each round asks done(), empties the message queue and then sleeps briefly. The condition is
  // looked at between rounds and not after each message, so it should be something that stays true
  // once it has become true.
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    MSG message;
    // The null window handle takes messages for any window of this thread, the engine's own as
    // well as the host's. Completions arrive through this queue, so without the loop none would
    // ever run.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      // One last look, since the messages handled just now may have fulfilled the condition at the
      // very end of the time.
      return done();
    }
    // Wakes early for new input and otherwise after at most 20 ms, so a condition that no message
    // announces, such as a new journal entry, is noticed too. With 300 ms left it waits up to 20
    // ms, with 5 ms left up to 5.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(left, 20ms).count()), QS_ALLINPUT);
  }
  return true;
}

// The condition never holds, so the whole period passes and the result means nothing. A plain
// Sleep would not do, because messages have to be delivered in the meantime.
void pump_for(std::chrono::milliseconds period) { pump_until([] { return false; }, period); }

// Takes over a string that a COM getter allocated: copies it, then frees it, so the pointer must
// not be used afterwards. Null gives an empty string, and CoTaskMemFree accepts null.
std::string take_text(LPWSTR text) {
  const std::string utf8 = text != nullptr ? brenvik::narrow(text) : std::string();
  CoTaskMemFree(text);
  return utf8;
}

// The fake's two exports, from the DLL loaded by its full path.
class Engine {
 public:
  using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using Version = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  // The altered search path makes Windows look for the DLL's own dependencies beside the DLL,
  // which needs a full path. If the load fails, create and version come out null; the tests check
  // them before the first call.
  Engine() : module_(LoadLibraryExW(fake_engine_dll().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    // The step through void* keeps the compiler from warning about a cast between unrelated
    // function types.
    create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
    version = reinterpret_cast<Version>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetAvailableCoreWebView2BrowserVersionString")));
  }
  // Unloading takes the code of the engine's objects away, so every COM pointer obtained from it
  // has to be released before this runs.
  ~Engine() {
    if (module_ != nullptr) {
      FreeLibrary(module_);
    }
  }
  // A copy would free the same module a second time.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Plain function pointers, called as engine.create(...). They are valid as long as this object
  // lives.
  Create create = nullptr;
  Version version = nullptr;

 private:
  HMODULE module_;
};

// Numbers from WM_APP upwards are left to the application, so these two cannot clash with system
// messages. The first carries a call's number in wparam, the second carries nothing.
constexpr UINT answer_message = WM_APP + 10;
constexpr UINT drag_message = WM_APP + 11;
// Given to Windows in WM_GETMINMAXINFO and expected back in the snapshot's "minTrack".
constexpr int minimum_width = 1020;
constexpr int minimum_height = 690;

// A frameless top-level window like the manager's, with its minimum size.
class HostWindow {
 public:
  // The window gets its pointer to this object only after CreateWindowExW has returned. The
  // messages sent during creation therefore go to the default procedure, and the minimum size
  // takes effect only afterwards.
  HostWindow() {
    // A window class can be registered only once per process under a name. The static runs this on
    // the first construction, and later windows reuse the class.
    static const ATOM registered = [] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = &HostWindow::procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"BrenvikTestHost";
      return RegisterClassExW(&window_class);
    }();
    (void)registered;
    // WS_POPUP without WS_CAPTION leaves out the title bar, while the thick frame and the boxes
    // keep sizing, minimizing and maximizing possible. The size of 1240 by 820 is what the
    // snapshot test expects to read back.
    handle_ = CreateWindowExW(0, L"BrenvikTestHost", L"Brenvik Connector",
                              WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 40, 30, 1240,
                              820, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(handle_, SW_SHOWNORMAL);
  }
  ~HostWindow() {
    // A test may have closed the window already by WM_CLOSE, and then there is nothing left to
    // destroy. DestroyWindow sends WM_DESTROY before it returns, so on_destroy still runs while
    // this object is whole.
    if (IsWindow(handle_)) {
      DestroyWindow(handle_);
    }
  }
  // The window holds the address of this object, so a copy would leave it pointing at the wrong
  // one.
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND handle() const { return handle_; }

  // Runs on the window's thread for each answer_message, with the number of the call to be
  // answered.
  std::function<void(WPARAM)> on_answer;
  // Runs once from WM_DESTROY, while the window handle still exists; this is the place to close
  // the controller.
  std::function<void()> on_destroy;

 private:
  // self is null before the constructor has stored it and again after WM_DESTROY. In both spans
  // the message goes straight to the default handling.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_GETMINMAXINFO:
          // Returning 0 without the default procedure keeps these values as they are.
          reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {minimum_width, minimum_height};
          return 0;
        case answer_message:
          if (self->on_answer) {
            self->on_answer(wparam);
          }
          return 0;
        case drag_message:
          // A window move, as a press on the caption starts it; it lasts until the button is up.
          ReleaseCapture();
          // The default procedure answers this with its modal move loop, so SendMessageW returns
          // only when the move is over. That loop dispatches messages itself, which lets the
          // engine's steps go on during the drag.
          SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
          return 0;
        case WM_DESTROY:
          // Cleared first, so that the messages still to come, such as WM_NCDESTROY, no longer
          // reach this object. The local self remains usable for the callback.
          SetWindowLongPtrW(window, GWLP_USERDATA, 0);
          if (self->on_destroy) {
            self->on_destroy();
          }
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND handle_ = nullptr;
};

// Holds for any journal, whatever the test: no line failed to parse, no step was rejected, and
// each entry has the common fields.
void expect_journal_well_formed(const EngineJournal& journal) {
  EXPECT_TRUE(journal.unreadable_lines.empty()) << journal.unreadable_lines.front();
  EXPECT_TRUE(journal.events("scenarioError").empty()) << journal.events("scenarioError").front().dump();
  for (const Json& entry : journal.entries) {
    // Between two bools != means exactly one of them: an entry is either a call of the host or an
    // event of the engine, and neither both nor nothing.
    EXPECT_TRUE(entry.contains("call") != entry.contains("event")) << entry.dump();
    EXPECT_TRUE(entry.contains("ui") && entry["ui"].is_boolean()) << entry.dump();
  }
}

// Needs no window, so it runs without a display too.
TEST(FakeEngineLoader, ReportsTheScenarioBrowserVersionOrNoRuntime) {
  // Each row gives a scenario, the result of the version call and the text it hands out, with
  // nullopt for a call that gives no text.
  struct Case {
    Json scenario;
    HRESULT expected_result;
    std::optional<std::string> expected_version;
  };
  // A scenario without the key gets the default version, a string replaces it, and null plays a
  // machine without the runtime. The doubled braces are a list of one pair, which the JSON library
  // turns into an object.
  const std::vector<Case> cases = {
      {Json::object(), S_OK, "120.0.2210.91"},
      {{{"browserVersion", "131.0.2903.40"}}, S_OK, "131.0.2903.40"},
      {{{"browserVersion", nullptr}}, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), std::nullopt},
  };
  const Engine engine;
  ASSERT_NE(engine.version, nullptr) << brenvik::path_to_utf8(fake_engine_dll());
  FakeSystem system;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.scenario.dump());
    // Made anew for each row, so the journal read below holds just this row's one call.
    const FakeEngineFiles files(system.root(), row.scenario);
    // Starts as a non-null junk value, so the null expected in the failing row proves that the
    // engine wrote it.
    LPWSTR version = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(engine.version(nullptr, &version), row.expected_result);
    if (row.expected_version) {
      EXPECT_EQ(take_text(version), *row.expected_version);
    } else {
      EXPECT_EQ(version, nullptr);
    }
    const EngineJournal recorded = files.journal();
    expect_journal_well_formed(recorded);
    ASSERT_EQ(recorded.entries.size(), 1u);
    // Compared as a whole entry, so an extra field fails as well as a wrong one. The order of the
    // fields does not matter.
    EXPECT_EQ(recorded.entries[0],
              (Json{{"call", "GetAvailableCoreWebView2BrowserVersionString"}, {"browserExecutableFolder", nullptr},
                    {"ui", true}}));
  }
}

// Windows need a display under Wine: the suites named ...OnScreen run under xvfb.
class FakeEngineOnScreen : public testing::Test {
 protected:
  // The engine's interfaces belong to a single-threaded apartment, and its completions come
  // through this thread's message loop. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_NE(engine_.create, nullptr) << brenvik::path_to_utf8(fake_engine_dll());
    ASSERT_NE(engine_.version, nullptr);
  }
  // The order matters: Close ends the engine's window and drops its handlers, then the pointers
  // go, then the host's window, and COM is shut down last. A pointer released after CoUninitialize
  // would call into an apartment that no longer exists.
  void TearDown() override {
    if (controller_) {
      controller_->Close();
    }
    web_view_.Reset();
    controller_.Reset();
    environment_.Reset();
    window_.reset();
    CoUninitialize();
  }

  // Must come before the engine is used. A second call throws away the earlier files and starts
  // with a new scenario.
  void use_scenario(const Json& scenario) { files_.emplace(system_.root(), scenario); }
  // Reads the journal as it stands now, so a result taken earlier does not grow. It needs
  // use_scenario to have been called before.
  EngineJournal journal() const { return files_->journal(); }

  // Creates the environment and its controller in the given window, as a host does, and
  // checks that both completions arrive later, on this thread.
  void create_controller() {
    // Replaces the window of an earlier call, so a test that comes here in a loop should close the
    // previous controller first.
    window_.emplace();
    // Turns true only after the call below has returned. A handler that finds it still false was
    // run inside the call, which a host must not have to expect.
    bool returned = false;
    bool completed = false;
    const auto environment_done =
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Environment* environment) {
              EXPECT_TRUE(returned) << "the completion ran inside the call";
              EXPECT_EQ(GetCurrentThreadId(), ui_thread_);
              EXPECT_EQ(result, S_OK);
              // The pointer is lent for the length of the callback; assigning it to the ComPtr
              // takes a reference of our own.
              environment_ = environment;
              completed = true;
              return S_OK;
            });
    const std::wstring profile = (system_.root() / "WebView2").wstring();
    // A failed ASSERT leaves only this function and not the test. ASSERT_NO_FATAL_FAILURE around
    // the call is what stops the test as well.
    ASSERT_EQ(engine_.create(nullptr, profile.c_str(), nullptr, environment_done.Get()), S_OK);
    returned = true;
    ASSERT_TRUE(pump_until([&] { return completed; }, callback_limit));
    ASSERT_TRUE(environment_);

    // Both flags are reset for the second round; left true, they would hide a completion that runs
    // too early and end the wait at once.
    returned = false;
    completed = false;
    const auto controller_done =
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Controller* controller) {
              EXPECT_TRUE(returned) << "the completion ran inside the call";
              EXPECT_EQ(GetCurrentThreadId(), ui_thread_);
              EXPECT_EQ(result, S_OK);
              controller_ = controller;
              completed = true;
              return S_OK;
            });
    // The controller needs the environment from the first round and a window that exists, so the
    // two creations cannot be swapped or run together.
    ASSERT_EQ(environment_->CreateCoreWebView2Controller(window_->handle(), controller_done.Get()), S_OK);
    returned = true;
    ASSERT_TRUE(pump_until([&] { return completed; }, callback_limit));
    ASSERT_TRUE(controller_);
    ASSERT_EQ(controller_->get_CoreWebView2(&web_view_), S_OK);
    ASSERT_TRUE(web_view_);
  }

  // The child window the engine put into the host's window.
  HWND engine_window() const { return FindWindowExW(window_->handle(), nullptr, L"FakeWebView2Host", nullptr); }

  // Taken when the fixture is built, on the thread that also runs the test, and compared with the
  // thread of each callback.
  const DWORD ui_thread_ = GetCurrentThreadId();
  FakeSystem system_;
  std::optional<FakeEngineFiles> files_;
  // Declared before the COM pointers, so it is destroyed after them and the DLL stays loaded until
  // they are gone.
  Engine engine_;
  std::optional<HostWindow> window_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
};

// The creation is written out here because create_controller asserts success at each stage. The
// rows fail one stage further each time: at the call itself, in the environment's completion, in
// the controller's completion.
TEST_F(FakeEngineOnScreen, HandsCreationFailuresToTheCompletionOrReturnsThemAtOnce) {
  struct Case {
    Json scenario;
    HRESULT returned;                           // by CreateCoreWebView2EnvironmentWithOptions
    std::optional<HRESULT> environment_result;  // none: its completion never runs
    std::optional<HRESULT> controller_result;   // none: no controller is asked for
  };
  // A result may be written as hex text or as a number, signed or unsigned. E_FAIL as a long is
  // -2147467259, and 2147942402 is 0x80070002, the HRESULT for Win32 error 2, file not found.
  const std::vector<Case> cases = {
      {{{"createEnvironmentReturns", "0x80070005"}}, E_ACCESSDENIED, std::nullopt, std::nullopt},
      {{{"environmentResult", static_cast<long>(E_FAIL)}}, S_OK, E_FAIL, std::nullopt},
      {{{"environmentResult", 2147942402u}}, S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), std::nullopt},
      {{{"controllerResult", "0x80004005"}}, S_OK, S_OK, E_FAIL},
  };
  window_.emplace();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.scenario.dump());
    use_scenario(row.scenario);
    // An optional and not a plain HRESULT, because S_OK is 0 and a zero start value could not be
    // told from a completion that reported success.
    std::optional<HRESULT> environment_result;
    ComPtr<ICoreWebView2Environment> environment;
    const auto environment_done =
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Environment* created) {
              environment_result = result;
              environment = created;
              return S_OK;
            });
    ASSERT_EQ(engine_.create(nullptr, nullptr, nullptr, environment_done.Get()), row.returned);
    if (!row.environment_result) {
      // A call that failed at once must not report a second time through the handler, so a late
      // completion gets a chance to show itself.
      pump_for(quiet_period);
      EXPECT_FALSE(environment_result);
      continue;
    }
    ASSERT_TRUE(pump_until([&] { return environment_result.has_value(); }, callback_limit));
    EXPECT_EQ(*environment_result, *row.environment_result);
    // The object and the result must agree: an environment with success, null with failure.
    EXPECT_EQ(environment != nullptr, SUCCEEDED(*row.environment_result));
    if (!row.controller_result) {
      continue;
    }
    std::optional<HRESULT> controller_result;
    ComPtr<ICoreWebView2Controller> controller;
    const auto controller_done =
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Controller* created) {
              controller_result = result;
              controller = created;
              return S_OK;
            });
    ASSERT_EQ(environment->CreateCoreWebView2Controller(window_->handle(), controller_done.Get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return controller_result.has_value(); }, callback_limit));
    EXPECT_EQ(*controller_result, *row.controller_result);
    EXPECT_EQ(controller, nullptr);
  }
}

// Three addresses cover the outcomes: one the host answers, one that matches the filter but gets
// no answer, and one outside the filter that the host is never asked about.
TEST_F(FakeEngineOnScreen, NavigateServesFilteredRequestsFromTheHostsResponseAndFailsThoseItLeavesUnanswered) {
  use_scenario(Json::object());
  create_controller();
  // The host answers its own address and leaves the rest of its host unanswered.
  const std::wstring served = L"https://served.example/";
  const std::string page = "<p>Привет</p>";
  // Called for requests that match the filter. It compares the whole address and builds a response
  // for one of them only.
  const auto requested = make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                                      IID_ICoreWebView2WebResourceRequestedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        EXPECT_EQ(args->get_Request(&request), S_OK);
        LPWSTR uri = nullptr;
        EXPECT_EQ(request->get_Uri(&uri), S_OK);
        const std::string address = take_text(uri);
        if (address != brenvik::narrow(served)) {
          // Success without put_Response is the way to leave a request unanswered; here it leads
          // to the failed navigation in the second row.
          return S_OK;
        }
        // A stream on global memory needs a movable block. The size is that of the UTF-8 bytes
        // without a final zero: 7 for the tags and 12 for the six Cyrillic letters, 19 in all.
        const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, page.size());
        std::memcpy(GlobalLock(memory), page.data(), page.size());
        GlobalUnlock(memory);
        ComPtr<IStream> content;
        // TRUE hands the memory to the stream, which frees it with its last reference, so there is
        // no GlobalFree here.
        EXPECT_EQ(CreateStreamOnHGlobal(memory, TRUE, content.GetAddressOf()), S_OK);
        ComPtr<ICoreWebView2WebResourceResponse> response;
        EXPECT_EQ(environment_->CreateWebResourceResponse(content.Get(), 200, L"OK",
                                                          L"Content-Type: text/html; charset=utf-8\n", &response),
                  S_OK);
        return args->put_Response(response.Get());
      });
  EventRegistrationToken token{};
  ASSERT_EQ(web_view_->add_WebResourceRequested(requested.Get(), &token), S_OK);
  // The event is raised only for addresses that match a filter, so the handler alone would never
  // be called. The star takes in "/missing" as well as "/", but not another host.
  ASSERT_EQ(web_view_->AddWebResourceRequestedFilter(L"https://served.example/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            S_OK);
  // One pair for each completed navigation: whether it succeeded, and the error status. It is
  // cleared before each row, so index 0 belongs to that row.
  std::vector<std::pair<bool, COREWEBVIEW2_WEB_ERROR_STATUS>> completions;
  const auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler,
                                      IID_ICoreWebView2NavigationCompletedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        args->get_IsSuccess(&success);
        args->get_WebErrorStatus(&status);
        completions.emplace_back(success != FALSE, status);
        return S_OK;
      });
  ASSERT_EQ(web_view_->add_NavigationCompleted(completed.Get(), &token), S_OK);

  struct Case {
    const wchar_t* uri;
    bool success;
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> status;
    std::optional<bool> answered;  // none: not filtered, no WebResourceRequested
  };
  for (const Case& row : {Case{served.c_str(), true, std::nullopt, true},
                          Case{L"https://served.example/missing", false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED,
                               false},
                          Case{L"https://other.example/", true, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(brenvik::narrow(row.uri));
    completions.clear();
    // The journal keeps growing from row to row. Looking only from this index on keeps an earlier
    // row's request out of the search below.
    const std::size_t before = journal().entries.size();
    ASSERT_EQ(web_view_->Navigate(row.uri), S_OK);
    ASSERT_TRUE(pump_until([&] { return !completions.empty(); }, callback_limit));
    EXPECT_EQ(completions[0].first, row.success);
    if (row.status) {
      EXPECT_EQ(completions[0].second, *row.status);
    }
    const EngineJournal recorded = journal();
    std::optional<Json> resource;
    for (std::size_t at = before; at < recorded.entries.size(); ++at) {
      if (recorded.entries[at].value("event", "") == "webResourceRequested") {
        resource = recorded.entries[at];
      }
    }
    // Whether there is an entry at all is the first thing compared: the third row must have none,
    // since its address matches no filter.
    ASSERT_EQ(resource.has_value(), row.answered.has_value());
    if (row.answered) {
      // The default is the opposite of what is expected, so an entry without the field fails.
      EXPECT_EQ(resource->value("answered", !*row.answered), *row.answered);
      EXPECT_EQ(resource->value("uri", ""), brenvik::narrow(row.uri));
    }
    // Comparing the optional with true is false both for nullopt and for a held false, so only the
    // served row goes on.
    if (row.answered == true) {
      EXPECT_EQ(resource->value("content", ""), page);
      EXPECT_EQ(resource->value("status", 0), 200);
      LPWSTR source = nullptr;
      ASSERT_EQ(web_view_->get_Source(&source), S_OK);
      EXPECT_EQ(take_text(source), brenvik::narrow(served)) << "the document is at the address it was served from";
    }
  }
}

// One play runs through messages, foreign senders, navigations, a new window, dragging and sizing
// up to the close. The first half sets up a host that behaves like the manager's; after the play,
// what the handlers gathered and what the journal recorded are checked separately.
TEST_F(FakeEngineOnScreen, PlaysThePageInOrderAfterTheNavigationAndJournalsWhatTheHostDid) {
  const std::string own_page = "https://app.brenvik.local/";
  // documentSource is the address that messages come from unless a step names its own, and
  // navigationUri is the one reported for the NavigateToString load. The wait for call 2 is meant
  // to run out, so it gets 200 ms instead of 10000.
  use_scenario({{"documentSource", own_page},
                {"navigationUri", own_page},
                {"steps",
                 {{{"message", {{"id", 1}, {"method", "get_state"}, {"params", Json::array()}}}},
                  {{"waitForAnswer", 1}, {"timeoutMs", 10000}},
                  {{"message", "plain text"}},
                  {{"message", {{"id", 2}, {"method", "get_state"}}}, {"source", "https://elsewhere.example/"}},
                  {{"waitForAnswer", 2}, {"timeoutMs", 200}},
                  {{"navigate", "https://outside.example/"}},
                  {{"newWindow", "https://brenvik.com/help"}},
                  {{"snapshot", "open"}},
                  {{"message", {{"event", "drag"}}}},
                  {{"snapshot", "dragging"}},
                  {{"releaseMouse", true}},
                  {{"message", {{"event", "minimize"}}}},
                  {{"snapshot", "minimized"}},
                  {{"message", {{"event", "maximize"}}}},
                  {{"snapshot", "maximized"}},
                  {{"message", {{"event", "close"}}}}}}});
  ASSERT_NO_FATAL_FAILURE(create_controller());

  // text is filled only for a message that the page posted as a string; for an object it stays
  // empty and json has the content.
  struct Received {
    std::string source;
    std::string json;
    std::optional<std::string> text;
  };
  std::vector<Received> received;
  std::vector<std::string> navigations;
  std::vector<DWORD> handler_threads;
  bool closed = false;
  window_->on_answer = [&](WPARAM id) {
    EXPECT_EQ(web_view_->PostWebMessageAsJson(brenvik::widen(Json{{"id", id}, {"result", "ok"}}.dump()).c_str()), S_OK);
  };
  // Closing the controller as the window goes is the last act of the play, and the flag ends the
  // pumping below.
  window_->on_destroy = [&] {
    EXPECT_EQ(controller_->Close(), S_OK);
    closed = true;
  };
  // Shared by all the registrations and overwritten by each. No handler is taken off singly here;
  // Close lets them all go.
  EventRegistrationToken token;
  ASSERT_EQ(web_view_->add_NavigationStarting(
                make_handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
                    [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                      handler_threads.push_back(GetCurrentThreadId());
                      LPWSTR uri = nullptr;
                      EXPECT_EQ(args->get_Uri(&uri), S_OK);
                      navigations.push_back(take_text(uri));
                      // Allows just the page's own address. The address is recorded first, so a
                      // cancelled navigation is in the list too.
                      return args->put_Cancel(navigations.back() != own_page);
                    })
                    .Get(),
                &token),
            S_OK);
  ASSERT_EQ(web_view_->add_WebMessageReceived(
                make_handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
                    [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      handler_threads.push_back(GetCurrentThreadId());
                      LPWSTR source = nullptr;
                      LPWSTR json = nullptr;
                      LPWSTR text = nullptr;
                      EXPECT_EQ(args->get_Source(&source), S_OK);
                      EXPECT_EQ(args->get_WebMessageAsJson(&json), S_OK);
                      // Fails for a message that is not a string, and then there is no text to
                      // take over. The pointer is therefore read only after success.
                      const bool is_text = SUCCEEDED(args->TryGetWebMessageAsString(&text));
                      Received message{take_text(source), take_text(json), std::nullopt};
                      if (is_text) {
                        message.text = take_text(text);
                      }
                      received.push_back(message);
                      // The plain text arrives as a JSON string, which parses but is no object, so
                      // the check below returns before looking for an id.
                      const Json call = Json::parse(message.json, nullptr, false);
                      if (message.source != own_page || !call.is_object()) {
                        return S_OK;
                      }
                      // Answers go out later from the window's own message, as the host's do.
                      if (call.contains("id")) {
                        PostMessageW(window_->handle(), answer_message, call["id"].get<WPARAM>(), 0);
                      } else if (call.value("event", "") == "close") {
                        // The default handling of WM_CLOSE destroys the window, which brings
                        // WM_DESTROY and with it on_destroy above.
                        PostMessageW(window_->handle(), WM_CLOSE, 0, 0);
                      } else if (call.value("event", "") == "drag") {
                        // Posted because the move loop does not return until the button is up; run
                        // from here it would hold the engine inside its own event.
                        PostMessageW(window_->handle(), drag_message, 0, 0);
                      } else if (call.value("event", "") == "minimize") {
                        ShowWindow(window_->handle(), SW_MINIMIZE);
                      } else if (call.value("event", "") == "maximize") {
                        ShowWindow(window_->handle(), SW_MAXIMIZE);
                      }
                      return S_OK;
                    })
                    .Get(),
                &token),
            S_OK);
  ASSERT_EQ(web_view_->add_NewWindowRequested(
                make_handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
                    [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                      handler_threads.push_back(GetCurrentThreadId());
                      // Marks the request as dealt with and supplies no window, so the journal
                      // shows "handled" true and "newWindowSet" false.
                      return args->put_Handled(TRUE);
                    })
                    .Get(),
                &token),
            S_OK);
  // What the page's own document raises, in order: content before its first message, both
  // before its load completes (add_ContentLoading).
  std::vector<std::string> document_events;
  ASSERT_EQ(web_view_->add_ContentLoading(
                make_handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
                    [&](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
                      // Starts as TRUE, so a getter that writes nothing would show up as " error"
                      // in the list.
                      BOOL error_page = TRUE;
                      UINT64 id = 0;
                      EXPECT_EQ(args->get_IsErrorPage(&error_page), S_OK);
                      EXPECT_EQ(args->get_NavigationId(&id), S_OK);
                      document_events.push_back("content " + std::to_string(id) + (error_page ? " error" : ""));
                      return S_OK;
                    })
                    .Get(),
                &token),
            S_OK);
  ASSERT_EQ(web_view_->add_NavigationCompleted(
                make_handler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler>(
                    [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                      UINT64 id = 0;
                      EXPECT_EQ(args->get_NavigationId(&id), S_OK);
                      // The ending records whether a message had already come in when the load
                      // completed. "completed 1 after a message" is thus proof that the document's
                      // scripts ran before the end of the load.
                      document_events.push_back("completed " + std::to_string(id) +
                                                (received.empty() ? "" : " after a message"));
                      return S_OK;
                    })
                    .Get(),
                &token),
            S_OK);
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(web_view_->get_Settings(&settings), S_OK);
  EXPECT_EQ(settings->put_AreDevToolsEnabled(FALSE), S_OK);
  EXPECT_EQ(settings->put_IsStatusBarEnabled(FALSE), S_OK);
  RECT client{};
  GetClientRect(window_->handle(), &client);
  // The engine does not size itself to the window; the snapshot below expects these very bounds.
  EXPECT_EQ(controller_->put_Bounds(client), S_OK);

  bool script_added = false;
  std::string script_id;
  ASSERT_EQ(web_view_->AddScriptToExecuteOnDocumentCreated(
                L"window.bridge = true;",
                make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                    [&](HRESULT result, LPCWSTR id) {
                      EXPECT_EQ(result, S_OK);
                      script_id = brenvik::narrow(id);
                      script_added = true;
                      return S_OK;
                    })
                    .Get()),
            S_OK);
  EXPECT_FALSE(script_added) << "the completion ran inside the call";
  // This load sets the steps going. The handlers, the settings and the bounds have to be in place
  // before it, since the first message comes during the load.
  ASSERT_EQ(web_view_->NavigateToString(L"<p>Привет</p>"), S_OK);
  EXPECT_TRUE(navigations.empty()) << "the navigation started inside the call";

  ASSERT_TRUE(pump_until([&] { return closed; }, callback_limit));
  EXPECT_TRUE(script_added);
  EXPECT_EQ(script_id, "1");
  EXPECT_EQ(navigations, (std::vector<std::string>{own_page, "https://outside.example/"}));
  // The navigation to the outside address is number 2. It completes but never has content, so
  // there is no "content 2".
  EXPECT_EQ(document_events, (std::vector<std::string>{"content 1", "completed 1 after a message", "completed 2 after a message"}))
      << "the cancelled navigation has no content";
  // The seven are call 1, the plain text, the foreign call 2 and the events drag, minimize,
  // maximize and close.
  ASSERT_EQ(received.size(), 7u);
  EXPECT_EQ(received[0].source, own_page);
  EXPECT_EQ(Json::parse(received[0].json), (Json{{"id", 1}, {"method", "get_state"}, {"params", Json::array()}}));
  EXPECT_FALSE(received[0].text);
  EXPECT_EQ(received[1].text, "plain text");
  // As JSON the same text keeps its quotation marks, so a host can tell a string from an object.
  EXPECT_EQ(received[1].json, "\"plain text\"");
  EXPECT_EQ(received[2].source, "https://elsewhere.example/");
  EXPECT_EQ(received[6].json, R"({"event":"close"})");
  for (const DWORD thread : handler_threads) {
    EXPECT_EQ(thread, ui_thread_);
  }

  const EngineJournal recorded = journal();
  expect_journal_well_formed(recorded);
  // The host in this test stays on one thread throughout, so any entry with "ui" false would come
  // from the engine.
  for (const Json& entry : recorded.entries) {
    EXPECT_TRUE(entry["ui"].get<bool>()) << entry.dump();
  }
  const std::vector<Json> creations = recorded.calls("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0]["apartment"], "sta");
  EXPECT_TRUE(creations[0]["options"].is_null()) << "the test's host gives no options";
  EXPECT_EQ(creations[0]["userDataFolder"], brenvik::path_to_utf8(system_.root() / "WebView2"));
  EXPECT_TRUE(std::filesystem::is_directory(system_.root() / "WebView2")) << "the engine makes its profile folder";
  EXPECT_EQ(recorded.calls("ICoreWebView2Environment.CreateCoreWebView2Controller").at(0)["parentClass"],
            "BrenvikTestHost");
  const auto page = recorded.find_call("ICoreWebView2.NavigateToString");
  ASSERT_TRUE(page);
  EXPECT_EQ(recorded.entries[*page]["html"], "<p>Привет</p>");
  EXPECT_LT(recorded.find_call("ICoreWebView2.AddScriptToExecuteOnDocumentCreated"), page);
  EXPECT_EQ(recorded.calls("ICoreWebView2Settings.put_AreDevToolsEnabled").at(0)["value"], false);

  // The steps start only once the initial navigation has gone through, and each waits for
  // the one before: the first answer precedes the next message. A navigation of the API counts
  // as the user's.
  const auto initial = recorded.find_event("navigation");
  ASSERT_TRUE(initial);
  // Compared field by field as one object, so a field added to the journal has to be added here
  // too. httpStatus is null because no response was served for this load.
  EXPECT_EQ(recorded.entries[*initial],
            (Json{{"event", "navigation"}, {"uri", own_page}, {"cancelled", false}, {"initial", true},
                  {"errorPage", false}, {"userInitiated", true}, {"startingRaised", true}, {"success", true},
                  {"httpStatus", nullptr}, {"builtInErrorPage", false}, {"ui", true}}));
  const auto first_message = recorded.find_event("message", *initial);
  ASSERT_TRUE(first_message);
  const auto first_answer = recorded.find_call("ICoreWebView2.PostWebMessageAsJson", *first_message);
  ASSERT_TRUE(first_answer);
  EXPECT_EQ(Json::parse(recorded.entries[*first_answer]["json"].get<std::string>()), (Json{{"id", 1}, {"result", "ok"}}));
  // A search includes its starting entry, so + 1 is needed to get past the first message.
  const auto second_message = recorded.find_event("message", *first_message + 1);
  ASSERT_TRUE(second_message);
  EXPECT_GT(*second_message, *first_answer);
  EXPECT_EQ(recorded.calls("ICoreWebView2.PostWebMessageAsJson").size(), 1u) << "the foreign call was answered";

  const std::vector<Json> timeouts = recorded.events("timeout");
  ASSERT_EQ(timeouts.size(), 1u);
  // Two waits were played and only the one for call 2 ran out; the one for call 1 ended with its
  // answer.
  EXPECT_EQ(timeouts[0]["waitForAnswer"], 2);
  const std::vector<Json> navigations_journaled = recorded.events("navigation");
  ASSERT_EQ(navigations_journaled.size(), 2u);
  EXPECT_EQ(navigations_journaled[1]["uri"], "https://outside.example/");
  EXPECT_EQ(navigations_journaled[1]["cancelled"], true);
  const std::vector<Json> new_windows = recorded.events("newWindow");
  ASSERT_EQ(new_windows.size(), 1u);
  EXPECT_EQ(new_windows[0]["uri"], "https://brenvik.com/help");
  EXPECT_EQ(new_windows[0]["handled"], true);
  EXPECT_EQ(new_windows[0]["newWindowSet"], false);
  // The close came from the last step itself, so the engine was gone before it could record that
  // the steps were finished.
  EXPECT_FALSE(recorded.find_event("stepsDone")) << "the steps went on after Close";
  EXPECT_TRUE(recorded.find_call("ICoreWebView2Controller.Close"));

  // The snapshot reads the real window, which was still open then.
  const std::vector<Json> snapshots = recorded.events("snapshot");
  ASSERT_EQ(snapshots.size(), 4u);
  const Json& snapshot = snapshots[0];
  EXPECT_EQ(snapshot["label"], "open");
  EXPECT_EQ(snapshot["exists"], true);
  EXPECT_EQ(snapshot["className"], "BrenvikTestHost");
  EXPECT_EQ(snapshot["title"], "Brenvik Connector");
  // WS_CAPTION is in the mask but not in the expected value, which proves that the window has no
  // title bar.
  EXPECT_EQ(snapshot["style"].get<std::uint32_t>() & (WS_POPUP | WS_THICKFRAME | WS_CAPTION),
            static_cast<std::uint32_t>(WS_POPUP | WS_THICKFRAME));
  // rect holds left, top, right, bottom in screen coordinates. The window was made at 40, 30, so
  // 1280 - 40 = 1240 and 850 - 30 = 820.
  EXPECT_EQ(snapshot["rect"][2].get<int>() - snapshot["rect"][0].get<int>(), 1240);
  EXPECT_EQ(snapshot["rect"][3].get<int>() - snapshot["rect"][1].get<int>(), 820);
  EXPECT_EQ(snapshot["client"], (Json::array({client.right, client.bottom})));
  EXPECT_EQ(snapshot["bounds"], (Json::array({0, 0, client.right, client.bottom})));
  EXPECT_EQ(snapshot["minTrack"], (Json::array({minimum_width, minimum_height})));
  EXPECT_EQ(snapshot["iconic"], false);
  EXPECT_EQ(snapshot["zoomed"], false);
  EXPECT_EQ(snapshot["visible"], true);
  EXPECT_EQ(snapshot["controllerVisible"], true);
  EXPECT_EQ(snapshot["settings"]["AreDevToolsEnabled"], false);
  EXPECT_EQ(snapshot["settings"]["IsStatusBarEnabled"], false);
  EXPECT_EQ(snapshot["settings"]["IsZoomControlEnabled"], true) << "an untouched setting keeps the engine's default";
  EXPECT_EQ(snapshot["source"], own_page);
  EXPECT_EQ(snapshot["moving"], false);
  // Later snapshots see the window as it is then: in the move the drag started (which the
  // released button ended), minimized, maximized.
  EXPECT_EQ(snapshots[1]["label"], "dragging");
  // Taken while the host is still inside its move loop. The next snapshot reads false, because
  // releaseMouse ended the move in between.
  EXPECT_EQ(snapshots[1]["moving"], true);
  EXPECT_EQ(snapshots[2]["label"], "minimized");
  EXPECT_EQ(snapshots[2]["moving"], false);
  EXPECT_EQ(snapshots[2]["iconic"], true);
  EXPECT_EQ(snapshots[2]["zoomed"], false);
  // The window goes from minimized straight to maximized, so the two states must have changed
  // places.
  EXPECT_EQ(snapshots[3]["iconic"], false);
  EXPECT_EQ(snapshots[3]["zoomed"], true);
}

// Each round asks the same objects for several interfaces. Settings9 must follow the scenario,
// while Settings8 and Controller2 are there in both rounds and ICoreWebView2_2 in neither, so a
// wrong answer cannot hide behind one that is the same for all.
TEST_F(FakeEngineOnScreen, OffersTheNewestSettingsOnlyWhenTheScenarioSaysTheRuntimeHasThem) {
  for (const bool support : {false, true}) {
    SCOPED_TRACE(support);
    use_scenario({{"nonClientRegionSupport", support}});
    ASSERT_NO_FATAL_FAILURE(create_controller());
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(web_view_->get_Settings(&settings), S_OK);
    ComPtr<ICoreWebView2Settings8> eighth;
    EXPECT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings8, reinterpret_cast<void**>(eighth.GetAddressOf())),
              S_OK);
    ComPtr<ICoreWebView2Settings9> ninth;
    EXPECT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings9, reinterpret_cast<void**>(ninth.GetAddressOf())),
              support ? S_OK : E_NOINTERFACE);
    ComPtr<ICoreWebView2Controller2> controller2;
    EXPECT_EQ(controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(controller2.GetAddressOf())),
              S_OK);
    ComPtr<ICoreWebView2_2> web_view2;
    EXPECT_EQ(web_view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(web_view2.GetAddressOf())),
              E_NOINTERFACE);
    // A refused query leaves the pointer null, so the setter is called only in the round where the
    // interface exists.
    if (ninth) {
      EXPECT_EQ(ninth->put_IsNonClientRegionSupportEnabled(TRUE), S_OK);
    }
    const EngineJournal recorded = journal();
    expect_journal_well_formed(recorded);
    // Guards the loop below: without a matching entry its checks would never run and the test
    // would pass on nothing.
    bool journaled = false;
    for (const Json& query : recorded.calls("IUnknown.QueryInterface")) {
      if (query.value("interface", "") == "ICoreWebView2Settings9") {
        EXPECT_EQ(query["on"], "Settings");
        EXPECT_EQ(query["result"], support ? "ok" : "nointerface");
        journaled = true;
      }
    }
    EXPECT_TRUE(journaled);
    EXPECT_EQ(recorded.calls("ICoreWebView2Settings9.put_IsNonClientRegionSupportEnabled").size(), support ? 1u : 0u);
    // Ends this round's engine before create_controller replaces the window it lives in.
    controller_->Close();
  }
}

// Follows one controller from placing to closing. After Close the test still holds its pointers,
// which is what lets it call the closed web view and see how it refuses.
TEST_F(FakeEngineOnScreen, ControllerWindowFollowsBoundsAndVisibilityAndCloseEndsIt) {
  use_scenario(Json::object());
  ASSERT_NO_FATAL_FAILURE(create_controller());
  HWND child = engine_window();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(controller_->put_Bounds({10, 20, 310, 220}), S_OK);
  RECT placed{};
  GetWindowRect(child, &placed);
  // GetWindowRect gives screen coordinates and the bounds are relative to the host's client area.
  // The 2 converts the rectangle as two points, its upper left and lower right corner.
  MapWindowPoints(HWND_DESKTOP, window_->handle(), reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 10);
  EXPECT_EQ(placed.top, 20);
  EXPECT_EQ(placed.right, 310);
  EXPECT_EQ(placed.bottom, 220);
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(controller_->put_IsVisible(FALSE), S_OK);
  EXPECT_FALSE(IsWindowVisible(child));
  // Starts as TRUE, so a getter that left it alone would fail the check.
  BOOL visible = TRUE;
  EXPECT_EQ(controller_->get_IsVisible(&visible), S_OK);
  EXPECT_FALSE(visible);
  EXPECT_EQ(controller_->put_IsVisible(TRUE), S_OK);
  EXPECT_TRUE(IsWindowVisible(child));

  // Handlers are held while registered or pending and let go after use or on Close: each
  // lambda's copy of `alive` lives exactly as long as the engine holds its handler.
  const auto alive = std::make_shared<int>(0);
  EventRegistrationToken token;
  ASSERT_EQ(web_view_->add_WebMessageReceived(
                make_handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
                    [alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) { return S_OK; })
                    .Get(),
                &token),
            S_OK);
  bool executed = false;
  ASSERT_EQ(web_view_->ExecuteScript(
                L"1", make_handler<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>(
                          [alive, &executed](HRESULT result, LPCWSTR json) {
                            EXPECT_EQ(result, S_OK);
                            EXPECT_STREQ(json, L"null");
                            executed = true;
                            return S_OK;
                          })
                          .Get()),
            S_OK);
  // Three holders: the local variable, the registered event handler and the pending script
  // handler. The temporaries from make_handler are gone by now, so the engine's references alone
  // keep the two lambdas alive.
  EXPECT_EQ(alive.use_count(), 3);
  ASSERT_TRUE(pump_until([&] { return executed; }, callback_limit));
  EXPECT_EQ(alive.use_count(), 2) << "the completion handler is still held after it ran";

  // Only the UI thread may call in, as with the real engine.
  HRESULT from_worker = S_OK;
  // Joined at once, so the result is complete when it is read and the two threads never touch the
  // web view at the same time.
  std::thread([&] { from_worker = web_view_->PostWebMessageAsJson(L"{\"id\":7}"); }).join();
  EXPECT_EQ(from_worker, RPC_E_WRONG_THREAD);

  EXPECT_EQ(controller_->Close(), S_OK);
  EXPECT_FALSE(IsWindow(child));
  // Down from two to the local variable alone. A handler kept after Close could go on holding
  // whatever the host captured in it.
  EXPECT_EQ(alive.use_count(), 1) << "Close kept the event handler";
  // The web view's pointer is still valid because the test holds a reference; the object answers
  // with an error and does not post anything.
  EXPECT_EQ(web_view_->PostWebMessageAsJson(L"{}"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

  const EngineJournal recorded = journal();
  expect_journal_well_formed(recorded);
  EXPECT_EQ(recorded.calls("ICoreWebView2Controller.put_IsVisible").size(), 2u);
  const std::vector<Json> posts = recorded.calls("ICoreWebView2.PostWebMessageAsJson");
  // Refused calls are journaled too: the one from the other thread and the one after Close. The
  // get_IsVisible above is no put, so that count stays at two.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["ui"], false);
  EXPECT_EQ(posts[0]["refused"], "wrong thread");
  EXPECT_EQ(posts[1]["refused"], "closed");
}

// The wheel is played twice around the keys. The first key's handler switches zoom control on, so
// only the second turn of the wheel may take effect.
TEST_F(FakeEngineOnScreen, PlaysAcceleratorKeysWithTheirModifiersHeldAndTheWheelOnlyWhileZoomControlIsOn) {
  use_scenario({{"steps",
                 {{{"userZoom", 2.0}},
                  {{"acceleratorKey", "VK_ADD"}, {"ctrl", true}},
                  {{"acceleratorKey", "X"}, {"alt", true}},
                  {{"acceleratorKey", 0xBD}, {"ctrl", true}, {"kind", "keyUp"}},
                  {{"userZoom", 1.5}},
                  {{"snapshot", "after"}}}}});
  ASSERT_NO_FATAL_FAILURE(create_controller());
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(web_view_->get_Settings(&settings), S_OK);
  // Switched off before the page is loaded, so it already holds when the first step turns the
  // wheel.
  ASSERT_EQ(settings->put_IsZoomControlEnabled(FALSE), S_OK);

  // What the handler saw during the event. The modifiers have to be read at that moment, because
  // they are released again afterwards.
  struct Key {
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT virtual_key;
    bool control;
    bool alt;
    bool from_controller;
  };
  std::vector<Key> keys;
  std::vector<double> zooms_seen;
  EventRegistrationToken token;
  ASSERT_EQ(controller_->add_AcceleratorKeyPressed(
                make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                             IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
                    [&](ICoreWebView2Controller* sender, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                      Key key{};
                      EXPECT_EQ(args->get_KeyEventKind(&key.kind), S_OK);
                      EXPECT_EQ(args->get_VirtualKey(&key.virtual_key), S_OK);
                      // The high bit of GetKeyState tells that the key is down. The event itself
                      // names only the pressed key, so a host learns of Ctrl and Alt in this way.
                      key.control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
                      key.alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
                      key.from_controller = sender == controller_.Get();
                      keys.push_back(key);
                      // The first key turns the wheel's zoom on for the rest.
                      if (keys.size() == 1) {
                        EXPECT_EQ(settings->put_IsZoomControlEnabled(TRUE), S_OK);
                        return args->put_Handled(TRUE);
                      }
                      return S_OK;
                    })
                    .Get(),
                &token),
            S_OK);
  ASSERT_EQ(controller_->add_ZoomFactorChanged(
                make_handler<ICoreWebView2ZoomFactorChangedEventHandler, IID_ICoreWebView2ZoomFactorChangedEventHandler>(
                    [&](ICoreWebView2Controller* sender, IUnknown*) {
                      EXPECT_EQ(sender, controller_.Get());
                      double zoom = 0;
                      EXPECT_EQ(sender->get_ZoomFactor(&zoom), S_OK);
                      zooms_seen.push_back(zoom);
                      return S_OK;
                    })
                    .Get(),
                &token),
            S_OK);
  ASSERT_EQ(web_view_->NavigateToString(L"<p>Привет</p>"), S_OK);
  // Reads the journal anew in each round of pumping. "stepsDone" appears once the last step is
  // through, so everything below sees a finished play.
  ASSERT_TRUE(pump_until([&] { return journal().find_event("stepsDone").has_value(); }, callback_limit));

  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].kind, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN);
  EXPECT_EQ(keys[0].virtual_key, static_cast<UINT>(VK_ADD));
  EXPECT_TRUE(keys[0].control);
  EXPECT_FALSE(keys[0].alt);
  EXPECT_EQ(keys[1].kind, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) << "Alt makes it a system key";
  EXPECT_EQ(keys[1].virtual_key, static_cast<UINT>('X'));
  EXPECT_FALSE(keys[1].control);
  EXPECT_TRUE(keys[1].alt);
  EXPECT_EQ(keys[2].kind, COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP);
  for (const Key& key : keys) {
    EXPECT_TRUE(key.from_controller);
  }
  // The engine holds the modifiers down for the length of its event only. One left down would
  // change the meaning of keys in later tests.
  EXPECT_EQ((GetKeyState(VK_CONTROL) & 0x8000) | (GetKeyState(VK_MENU) & 0x8000), 0) << "a modifier stayed held";
  EXPECT_EQ(zooms_seen, std::vector<double>{1.5}) << "no wheel zoom while zoom control was off";

  const EngineJournal recorded = journal();
  expect_journal_well_formed(recorded);
  const std::vector<Json> pressed = recorded.events("acceleratorKey");
  ASSERT_EQ(pressed.size(), 3u);
  EXPECT_EQ(pressed[0].value("handled", false), true);
  EXPECT_EQ(pressed[1].value("handled", true), false);
  EXPECT_EQ(pressed[1].value("kind", ""), "systemKeyDown");
  const std::vector<Json> wheel = recorded.events("userZoom");
  ASSERT_EQ(wheel.size(), 2u);
  EXPECT_EQ(wheel[0].value("applied", true), false);
  // The refused wheel asked for 2.0 and the zoom is still at its starting value of 1.0.
  EXPECT_EQ(wheel[0].value("zoomFactor", 0.0), 1.0);
  EXPECT_EQ(wheel[1].value("applied", false), true);
  const std::vector<Json> snapshots = recorded.events("snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].value("zoomFactor", 0.0), 1.5);
  EXPECT_EQ(snapshots[0]["settings"]["IsZoomControlEnabled"], true);
}

// The host in this test sets things up and then reacts to nothing. What the journal shows after
// each step is therefore the engine's own behaviour, which the manager's tests can take as their
// starting point.
TEST_F(FakeEngineOnScreen, PlaysWhatWindowsTellsAWindowBesideTheEngineToAHostThatDoesNothingAboutIt) {
  // What the host's process holds when the environment is made: the fake records the
  // identity the host sets, as Wine keeps none.
  const ScopedEnvironment background("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF102030");
  use_scenario({{"steps",
                 {{{"dpiChanged", 144}},
                  {{"sleep", "automatic"}},
                  {{"acceleratorKey", "VK_F4"}, {"alt", true}, {"repeat", true}},
                  {{"textScale", 175}}}}});
  // Has to come before the environment is made, because the entry of that call records the
  // identity the process has at that moment.
  ASSERT_EQ(SetCurrentProcessExplicitAppUserModelID(L"Brenvik.Test"), S_OK);
  ASSERT_NO_FATAL_FAILURE(create_controller());
  ComPtr<ICoreWebView2Controller3> scaled;
  ASSERT_EQ(controller_->QueryInterface(IID_ICoreWebView2Controller3, reinterpret_cast<void**>(scaled.GetAddressOf())),
            S_OK);
  double scale = 0;
  BOOL detects = FALSE;
  ASSERT_EQ(scaled->get_RasterizationScale(&scale), S_OK);
  ASSERT_EQ(scaled->get_ShouldDetectMonitorScaleChanges(&detects), S_OK);
  // 96 dots per inch are a scale of 1.0, so a display at 144 would give 1.5.
  EXPECT_DOUBLE_EQ(scale, GetDpiForWindow(window_->handle()) / 96.0) << "the monitor's scale at first";
  EXPECT_TRUE(detects) << "the engine follows the monitor by default";
  // Gives the engine a known size, so that the stale one after the wake can be told from it.
  ASSERT_EQ(controller_->put_Bounds({0, 0, 400, 300}), S_OK);
  std::vector<bool> repeats;
  EventRegistrationToken token;
  ASSERT_EQ(controller_->add_AcceleratorKeyPressed(
                make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                             IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
                    [&](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                      COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
                      EXPECT_EQ(args->get_PhysicalKeyStatus(&status), S_OK);
                      INT lparam = 0;
                      EXPECT_EQ(args->get_KeyEventLParam(&lparam), S_OK);
                      // Bit 30 of a key message's lparam says that the key was already down
                      // before. The event reports this twice, and both places must agree.
                      EXPECT_EQ(status.WasKeyDown != FALSE, (static_cast<UINT>(lparam) & (1u << 30)) != 0);
                      repeats.push_back(status.WasKeyDown != FALSE);
                      return S_OK;
                    })
                    .Get(),
                &token),
            S_OK);
  ASSERT_EQ(web_view_->NavigateToString(L"<p>Привет</p>"), S_OK);
  ASSERT_TRUE(pump_until([&] { return journal().find_event("stepsDone").has_value(); }, callback_limit));

  // One press was played with "repeat" set, so there is exactly one entry and it is true.
  EXPECT_EQ(repeats, std::vector<bool>{true}) << "a key held down";
  const EngineJournal recorded = journal();
  expect_journal_well_formed(recorded);
  const std::vector<Json> made = recorded.calls("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["environmentVariables"]["WEBVIEW2_DEFAULT_BACKGROUND_COLOR"], "FF102030");
  EXPECT_EQ(made[0]["appUserModelId"], "Brenvik.Test");
  ASSERT_EQ(recorded.calls("SetCurrentProcessExplicitAppUserModelID").size(), 1u);
  // Left on, the engine's own tracking takes the new monitor's scale over whatever was set.
  const std::vector<Json> dpi = recorded.events("dpiChanged");
  ASSERT_EQ(dpi.size(), 1u);
  // 144 / 96 = 1.5, taken over without any call from the host.
  EXPECT_DOUBLE_EQ(dpi[0].value("rasterizationScale", 0.0), 1.5);
  // A host that does nothing after a wake keeps a hidden engine at a stale size.
  const std::vector<Json> woke = recorded.events("woke");
  ASSERT_EQ(woke.size(), 1u);
  EXPECT_FALSE(woke[0].value("childVisible", true));
  EXPECT_TRUE(woke[0].value("controllerVisible", false)) << "the engine still takes itself for shown";
  // The engine's window no longer has the size that its bounds say, and nothing but the host can
  // put that right.
  EXPECT_NE(woke[0]["childRect"], woke[0]["bounds"]);
  // The text size is the host's to follow: the engine's scale stays.
  const std::vector<Json> text = recorded.events("textScale");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_TRUE(text[0].value("stored", false));
  // Still the 1.5 from the change of monitor: the text size of 175 percent has not been multiplied
  // in.
  EXPECT_DOUBLE_EQ(text[0].value("rasterizationScale", 0.0), 1.5);
  // The step stored the text size in the user's registry, where it would outlast this test and be
  // seen by later ones.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor");
}

}  // namespace
}  // namespace test_support
