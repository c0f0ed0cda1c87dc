// Winsock comes before windows.h, which would otherwise bring the old socket header.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tools/fake_webview2/devtools.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <utility>

#include "app/page_assembly.h"
#include "base/system_error.h"
#include "tools/fake_webview2/websocket.h"

namespace fake_webview2 {

namespace {

// The DevTools server answers the handshake and /json/version at once; this only bounds a
// server that never does.
constexpr DWORD handshake_timeout_ms = 10000;
constexpr std::size_t receive_chunk = 64 * 1024;

struct Endpoint {
  std::string host;  // an IPv4 address, as the server is reached
  unsigned short port = 0;
};

brenvik::Outcome<Endpoint> parse_endpoint(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return brenvik::Failure{"the DevTools endpoint \"" + text + "\" is not host:port"};
  }
  Endpoint endpoint{text.substr(0, colon), 0};
  try {
    // stoul throws on an empty or non-numeric port and the range check throws too, so both end in
    // the catch below. Without the check, the cast would turn 70000 into 4464.
    const unsigned long port = std::stoul(text.substr(colon + 1));
    if (port == 0 || port > 65535) {
      throw std::out_of_range("port");
    }
    endpoint.port = static_cast<unsigned short>(port);
  } catch (const std::exception&) {
    return brenvik::Failure{"the DevTools endpoint \"" + text + "\" has no port"};
  }
  return endpoint;
}

// Hosts load the engine's loader with nothing but their own folder to search, and that holds for
// the loader's imports too: Winsock, unlike user32 or ole32, is no known DLL, so it is taken from
// the system folder when first needed instead of being imported.
struct Winsock {
  decltype(&::WSAStartup) startup = nullptr;
  decltype(&::WSAGetLastError) last_error = nullptr;
  decltype(&::socket) open = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::setsockopt) set_option = nullptr;
  decltype(&::send) send = nullptr;
  decltype(&::recv) receive = nullptr;
  decltype(&::shutdown) shut_down = nullptr;
  decltype(&::closesocket) close = nullptr;
  decltype(&::inet_pton) parse_address = nullptr;
  // Empty means usable. connect_to checks this before it makes a socket, so code that has a
  // connected Socket can call the functions directly.
  std::string problem;  // why it could not be had
};

template <class Function>
bool resolve(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

const Winsock& winsock() {
  // Initialised once, even when threads race for it. A failure is kept as well: later calls get
  // the same problem and do not try again.
  static const Winsock loaded = [] {
    Winsock functions;
    const HMODULE module = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      functions.problem = "ws2_32.dll: " + brenvik::system_error_text(GetLastError());
      return functions;
    }
    // The chain stops at the first missing name, so GetLastError below still speaks of that
    // lookup.
    const bool complete = resolve(module, "WSAStartup", functions.startup) &&
                          resolve(module, "WSAGetLastError", functions.last_error) &&
                          resolve(module, "socket", functions.open) && resolve(module, "connect", functions.connect) &&
                          resolve(module, "setsockopt", functions.set_option) && resolve(module, "send", functions.send) &&
                          resolve(module, "recv", functions.receive) && resolve(module, "shutdown", functions.shut_down) &&
                          resolve(module, "closesocket", functions.close) &&
                          resolve(module, "inet_pton", functions.parse_address);
    if (!complete) {
      functions.problem = "ws2_32.dll lacks a function: " + brenvik::system_error_text(GetLastError());
      return functions;
    }
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on until it has
    // succeeded.
    if (const int started = functions.startup(MAKEWORD(2, 2), &data); started != 0) {
      functions.problem = "WSAStartup: " + brenvik::system_error_text(static_cast<unsigned long>(started));
    }
    return functions;
  }();
  return loaded;
}

// The Content-Length of an HTTP answer's head, 0 when it has none.
std::size_t content_length(std::string_view head) {
  // Header names ignore case, so the search is done in lower case. The line break in the pattern
  // keeps a name such as X-Content-Length from matching.
  std::string lowered(head);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos) {
    return 0;
  }
  // 17 is the length of the pattern: two for the line break, 14 for the name and one for the
  // colon. strtoull skips the blank that follows and stops at the end of the line.
  return static_cast<std::size_t>(std::strtoull(lowered.c_str() + at + 17, nullptr, 10));
}

std::string socket_error(const char* what) {
  // The next Winsock call on this thread can replace the error code, so this has to be called
  // right after the failure.
  return std::string(what) + ": " + brenvik::system_error_text(static_cast<unsigned long>(winsock().last_error()));
}

websocket::MaskKey random_mask() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  // Callers of send and the reader thread, which answers pings, both draw from the one generator,
  // and mt19937 does no locking of its own.
  const std::lock_guard lock(mutex);
  const std::uint32_t bits = generator();
  // One draw gives four bytes, lowest first: 0x11223344 becomes 0x44, 0x33, 0x22, 0x11.
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 24)};
}

}  // namespace

// A connected TCP socket, closed with its owner.
struct DevToolsConnection::Socket {
  SOCKET handle = INVALID_SOCKET;

  Socket() = default;
  ~Socket() {
    if (handle != INVALID_SOCKET) {
      winsock().close(handle);
    }
  }
  // A copy would close the same handle twice. Ownership moves through unique_ptr instead.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  static brenvik::Outcome<std::unique_ptr<Socket>> connect_to(const Endpoint& endpoint) {
    const Winsock& api = winsock();
    if (!api.problem.empty()) {
      return brenvik::Failure{api.problem};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Network byte order: the high byte first.
    const unsigned char port_bytes[2] = {static_cast<unsigned char>(endpoint.port >> 8),
                                         static_cast<unsigned char>(endpoint.port & 0xFF)};
    // htons would be one more function to fetch from ws2_32.dll, so the bytes are placed by hand:
    // port 9222 is 0x2406 and is stored as 0x24, 0x06.
    std::memcpy(&address.sin_port, port_bytes, sizeof port_bytes);
    // inet_pton takes only a numeric address and looks up no names, so "localhost" is refused
    // here.
    if (api.parse_address(AF_INET, endpoint.host.c_str(), &address.sin_addr) != 1) {
      return brenvik::Failure{"the DevTools host \"" + endpoint.host + "\" is not an IPv4 address"};
    }
    auto socket = std::make_unique<Socket>();
    socket->handle = api.open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket->handle == INVALID_SOCKET) {
      return brenvik::Failure{socket_error("socket")};
    }
    if (api.connect(socket->handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return brenvik::Failure{socket_error(("connect to " + endpoint.host + ":" + std::to_string(endpoint.port)).c_str())};
    }
    const BOOL no_delay = TRUE;
    // Switches off Nagle's algorithm, so small frames need not wait for earlier data to be
    // acknowledged. The result is ignored because the connection works without it.
    api.set_option(socket->handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
    return socket;
  }

  void set_receive_timeout(DWORD milliseconds) const {
    winsock().set_option(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                         sizeof milliseconds);
  }

  bool send_all(std::string_view bytes) const {
    // send may take fewer bytes than offered, so the rest is offered again. One offer is capped at
    // 1 MiB, which keeps the length within int: 2.5 MiB needs at least three calls.
    while (!bytes.empty()) {
      const int sent =
          winsock().send(handle, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)), 0);
      if (sent <= 0) {
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Appends what arrives; 0 at the end of the stream, below 0 on failure.
  int receive(std::string& into) const {
    char buffer[receive_chunk];
    const int got = winsock().receive(handle, buffer, sizeof buffer, 0);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    }
    return got;
  }

  // Reads until the head of an HTTP answer (through its blank line) is in `into`.
  bool receive_head(std::string& into) const {
    // The whole text is searched each time, so a blank line split over two reads is found too.
    // Bytes after it may already be in `into`, and the callers cut there themselves.
    while (into.find("\r\n\r\n") == std::string::npos) {
      if (receive(into) <= 0) {
        return false;
      }
    }
    return true;
  }

  // Makes a recv blocked in another thread return while the handle stays valid; only the
  // destructor closes it.
  void shut_down() const { winsock().shut_down(handle, SD_BOTH); }
};

// Makes two connections in turn: the first asks over plain HTTP where the browser's WebSocket is,
// the second becomes that WebSocket.
brenvik::Outcome<std::unique_ptr<DevToolsConnection>> DevToolsConnection::open(const std::string& endpoint_text) {
  const auto endpoint = parse_endpoint(endpoint_text);
  if (!endpoint) {
    return endpoint.failure();
  }
  const std::string host = endpoint->host + ":" + std::to_string(endpoint->port);

  // Which WebSocket belongs to the browser: the endpoint says so at /json/version.
  std::string path;
  {
    auto socket = Socket::connect_to(*endpoint);
    if (!socket) {
      return socket.failure();
    }
    (*socket)->set_receive_timeout(handshake_timeout_ms);
    if (!(*socket)->send_all("GET /json/version HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")) {
      return brenvik::Failure{socket_error("send")};
    }
    std::string answer;
    if (!(*socket)->receive_head(answer)) {
      return brenvik::Failure{socket_error("/json/version")};
    }
    // The body is as long as the head says; the server need not close the connection after it.
    const std::size_t body = answer.find("\r\n\r\n") + 4;
    const std::size_t length = content_length(std::string_view(answer).substr(0, body));
    // The read that completed the head may have brought some of the body. With the body at offset
    // 200 and a length of 400, reading goes on to 600 bytes. If the stream ends sooner, the
    // cut-off object fails to parse and the prefix check reports it.
    while (answer.size() < body + length && (*socket)->receive(answer) > 0) {
    }
    const Json version = Json::parse(answer.substr(body), nullptr, false);
    const std::string address = version.is_object() ? version.value("webSocketDebuggerUrl", "") : "";
    const std::string prefix = "ws://" + host;
    if (address.rfind(prefix, 0) != 0) {
      return brenvik::Failure{"/json/version of " + host + " names no browser WebSocket: " + answer.substr(0, 300)};
    }
    path = address.substr(prefix.size());
  }

  auto socket = Socket::connect_to(*endpoint);
  if (!socket) {
    return socket.failure();
  }
  (*socket)->set_receive_timeout(handshake_timeout_ms);
  std::string key_bytes;
  // Four masks of four bytes make the 16 random bytes that the WebSocket handshake wants as its
  // key.
  for (int i = 0; i < 4; ++i) {
    const auto mask = random_mask();
    key_bytes.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  }
  const std::string key = brenvik::base64_encode(key_bytes);
  if (!(*socket)->send_all(websocket::handshake_request(host, path, key))) {
    return brenvik::Failure{socket_error("send")};
  }
  std::string answer;
  if (!(*socket)->receive_head(answer)) {
    return brenvik::Failure{socket_error("the WebSocket handshake")};
  }
  const std::size_t head_end = answer.find("\r\n\r\n") + 4;
  if (const std::string problem = websocket::check_handshake_response(answer.substr(0, head_end), key);
      !problem.empty()) {
    return brenvik::Failure{problem};
  }
  (*socket)->set_receive_timeout(0);
  // The timeout is lifted first, since a browser with nothing to say is no failure. Frames sent
  // right behind the handshake answer have already left the socket, so they are passed on for the
  // reader to parse.
  return std::unique_ptr<DevToolsConnection>(new DevToolsConnection(std::move(*socket), answer.substr(head_end)));
}

DevToolsConnection::DevToolsConnection(std::unique_ptr<Socket> socket, std::string already_read)
    : socket_(std::move(socket)), already_read_(std::move(already_read)) {}

DevToolsConnection::~DevToolsConnection() { close(); }

// Call it once: assigning over a running thread would terminate the program. The handlers are set
// before the thread starts because the reader uses them without a lock. They run on that thread,
// so a slow one holds up the messages behind it.
void DevToolsConnection::start(EventHandler on_event, ClosedHandler on_closed) {
  on_event_ = std::move(on_event);
  on_closed_ = std::move(on_closed);
  reader_ = std::thread([this] { read_messages(); });
}

bool DevToolsConnection::write_frame(int opcode, const std::string& payload) {
  const std::string frame = websocket::encode_client_frame(static_cast<websocket::Opcode>(opcode), payload, random_mask());
  // send_all may need several writes, and the reader sends pongs while callers send requests. The
  // lock keeps the bytes of two frames from mixing.
  const std::lock_guard lock(write_mutex_);
  return socket_->send_all(frame);
}

// Does not wait for the answer. The reply runs later on the reader thread, or on the calling
// thread if the write fails; once closing_ is set, the message is dropped and the reply is not
// called.
void DevToolsConnection::send(const std::string& method, Json params, const std::string& session, Reply reply) {
  Json message = Json::object();
  std::int64_t id = 0;
  {
    const std::lock_guard lock(mutex_);
    if (closing_) {
      return;
    }
    id = ++next_id_;
    // Registered before the frame is written, since the answer can arrive before write_frame
    // returns.
    if (reply) {
      pending_.emplace(id, std::move(reply));
    }
  }
  message["id"] = id;
  message["method"] = method;
  message["params"] = params.is_null() ? Json::object() : std::move(params);
  if (!session.empty()) {
    message["sessionId"] = session;
  }
  // The replace handler swaps invalid UTF-8 for the replacement character, where the default would
  // throw.
  if (!write_frame(static_cast<int>(websocket::Opcode::text),
                   message.dump(-1, ' ', false, Json::error_handler_t::replace))) {
    Reply failed;
    {
      const std::lock_guard lock(mutex_);
      // The reader may have ended meanwhile and taken this entry to answer it. Only the side that
      // removes a reply from pending_ calls it, so it is not called twice.
      if (const auto found = pending_.find(id); found != pending_.end()) {
        failed = std::move(found->second);
        pending_.erase(found);
      }
    }
    if (failed) {
      failed(Json(), socket_error("send"));
    }
  }
}

brenvik::Outcome<Json> DevToolsConnection::call(const std::string& method, Json params, const std::string& session,
                                                std::chrono::milliseconds limit) {
  // Shared with the reply, because an answer can still come after the limit has passed. The
  // promise must exist then, and the late value goes unread.
  auto answer = std::make_shared<std::promise<brenvik::Outcome<Json>>>();
  std::future<brenvik::Outcome<Json>> result = answer->get_future();
  send(method, std::move(params), session, [answer](const Json& value, const std::string& error) {
    if (error.empty()) {
      answer->set_value(value);
    } else {
      answer->set_value(brenvik::Failure{error});
    }
  });
  // The reader thread delivers the answer, so a reply or event handler that calls this blocks the
  // very thread it waits for and runs into the limit.
  if (result.wait_for(limit) != std::future_status::ready) {
    return brenvik::Failure{method + " got no answer"};
  }
  brenvik::Outcome<Json> outcome = result.get();
  if (!outcome) {
    return brenvik::Failure{method + ": " + outcome.error()};
  }
  return outcome;
}

void DevToolsConnection::read_messages() {
  websocket::MessageReader reader;
  // Parsed before the first recv, which could otherwise block while complete messages are at hand.
  reader.feed(already_read_);
  std::string why;
  // receive appends, so bytes is emptied each round; otherwise old bytes would be fed to the
  // parser again.
  for (std::string bytes;; bytes.clear()) {
    bool ended = false;
    while (auto message = reader.next()) {
      if (message->opcode == websocket::Opcode::text) {
        dispatch(message->payload);
      } else if (message->opcode == websocket::Opcode::ping) {
        write_frame(static_cast<int>(websocket::Opcode::pong), message->payload);
      } else if (message->opcode == websocket::Opcode::close) {
        // The first two bytes of a close payload are the status code, which is echoed without the
        // reason text.
        write_frame(static_cast<int>(websocket::Opcode::close), message->payload.substr(0, 2));
        why = "the browser closed the connection";
        ended = true;
        break;
      }
    }
    if (ended) {
      break;
    }
    if (!reader.error().empty()) {
      why = "the browser broke the WebSocket protocol: " + reader.error();
      break;
    }
    const int got = socket_->receive(bytes);
    if (got <= 0) {
      why = got == 0 ? "the browser ended the connection" : socket_error("recv");
      break;
    }
    reader.feed(bytes);
  }
  std::map<std::int64_t, Reply> unanswered;
  bool closing = false;
  {
    // The replies are taken and closing_ is set under one lock, so no send can add a reply after
    // the swap that nobody would answer.
    const std::lock_guard lock(mutex_);
    unanswered.swap(pending_);
    closing = closing_;
    closing_ = true;
  }
  // Called without the lock, because a reply may itself call send, which takes mutex_.
  for (auto& [id, reply] : unanswered) {
    reply(Json(), why);
  }
  // closing holds the value from before the reader set the flag. It is true when close began the
  // shutdown, and an end that was asked for is not reported.
  if (!closing && on_closed_) {
    on_closed_(why);
  }
}

void DevToolsConnection::dispatch(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) {
    return;
  }
  if (!message.contains("id")) {
    if (on_event_) {
      on_event_(message);
    }
    return;
  }
  Reply reply;
  {
    const std::lock_guard lock(mutex_);
    // An id that is no integer is looked up as -1, since get would throw on one that is not a
    // number.
    const auto found = pending_.find(message["id"].is_number_integer() ? message["id"].get<std::int64_t>() : -1);
    if (found == pending_.end()) {
      return;
    }
    reply = std::move(found->second);
    pending_.erase(found);
  }
  if (message.contains("error")) {
    // call takes an empty error string as success, so an error without a message passes on its
    // whole JSON text.
    reply(Json(), message["error"].is_object() ? message["error"].value("message", message["error"].dump())
                                               : message["error"].dump());
  } else {
    reply(message.contains("result") ? message["result"] : Json::object(), {});
  }
}

void DevToolsConnection::close() {
  {
    // Set before the shutdown wakes the reader, so the reader takes the end as intended.
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  if (socket_) {
    socket_->shut_down();
  }
  // Not joinable if start never ran or an earlier close has joined it. Joining waits until the
  // reader has failed the pending replies, so the caller must hold no lock that they need.
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
}

}  // namespace fake_webview2
