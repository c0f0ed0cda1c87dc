#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The client side of the WebSocket protocol (RFC 6455) as the DevTools endpoint speaks it:
// the opening handshake, masked frames from the client, unmasked ones from the server, text
// messages split over continuation frames. Pure logic: the socket is the caller's.
namespace fake_webview2::websocket {

enum class Opcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

using MaskKey = std::array<std::uint8_t, 4>;

// One frame as a client must send it: masked with `mask`.
std::string encode_client_frame(Opcode opcode, std::string_view payload, const MaskKey& mask, bool final = true);

// The request that opens the connection; `key` is the base64 of 16 random bytes.
std::string handshake_request(std::string_view host, std::string_view path, std::string_view key);
// The Sec-WebSocket-Accept value a server must answer `key` with.
std::string accept_value(std::string_view key);
// Empty when `response` (the head, up to and including its blank line) accepts `key`;
// otherwise what is wrong with it.
std::string check_handshake_response(std::string_view response, std::string_view key);

// SHA-1, which the handshake's answer is made of.
std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// What the server sent, read as it arrives: bytes in, whole messages out. Control frames
// (ping, pong, close) come out as they are, between the fragments of a message if need be.
class MessageReader {
 public:
  struct Message {
    Opcode opcode;  // text, binary, close, ping or pong
    std::string payload;
  };

  void feed(std::string_view bytes);
  // The next complete message, or nothing until more bytes have been fed or once the
  // stream has broken the protocol (then `error` says how).
  std::optional<Message> next();
  const std::string& error() const { return error_; }

 private:
  // One whole frame from the front of the buffer, if it is all there.
  struct Frame {
    Opcode opcode;
    bool final;
    std::string payload;
  };
  std::optional<Frame> take_frame();

  std::string buffer_;
  std::size_t read_ = 0;  // bytes of buffer_ already taken
  std::optional<Opcode> fragmented_;  // the opcode of the message being continued
  std::string fragments_;
  std::string error_;
};

}  // namespace fake_webview2::websocket
