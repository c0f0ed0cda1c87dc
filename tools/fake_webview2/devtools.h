#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/outcome.h"
#include "tools/fake_webview2/journal.h"

namespace fake_webview2 {

// One connection to the DevTools endpoint of a Chromium ("127.0.0.1:PORT"), over the browser's
// WebSocket: our own client on Winsock, with JSON messages. Commands may be sent from any
// thread; replies and events are handed over on the connection's reader thread.
class DevToolsConnection {
 public:
  // A command's reply: its result, or the protocol's error text (then result is null).
  using Reply = std::function<void(const Json& result, const std::string& error)>;
  // An event: the whole message, {"method", "params", "sessionId"}.
  using EventHandler = std::function<void(const Json& message)>;
  // The connection ended, and why.
  using ClosedHandler = std::function<void(const std::string& why)>;

  // Asks the endpoint for its browser WebSocket (GET /json/version) and opens it. Nothing is
  // read until start().
  static brenvik::Outcome<std::unique_ptr<DevToolsConnection>> open(const std::string& endpoint);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  void start(EventHandler on_event, ClosedHandler on_closed);
  // `session` empty: a command of the browser itself.
  void send(const std::string& method, Json params, const std::string& session, Reply reply = {});
  // Sends and waits for the reply, at most `limit`.
  brenvik::Outcome<Json> call(const std::string& method, Json params, const std::string& session,
                              std::chrono::milliseconds limit);
  // Ends the connection and waits for the reader thread. No handler is called afterwards.
  void close();

 private:
  struct Socket;
  explicit DevToolsConnection(std::unique_ptr<Socket> socket, std::string already_read);
  void read_messages();
  void dispatch(const std::string& text);
  bool write_frame(int opcode, const std::string& payload);

  std::unique_ptr<Socket> socket_;
  std::string already_read_;  // what came after the handshake's answer
  std::thread reader_;
  EventHandler on_event_;
  ClosedHandler on_closed_;

  std::mutex write_mutex_;
  std::mutex mutex_;
  std::map<std::int64_t, Reply> pending_;
  std::int64_t next_id_ = 0;
  bool closing_ = false;
};

}  // namespace fake_webview2
