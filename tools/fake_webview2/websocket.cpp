/*
 * Implements the client side of the WebSocket protocol on byte strings, leaving the sending and
 * receiving to the caller. The connection opens with handshake_request, and
 * check_handshake_response must be given the same key to verify the reply. After that,
 * encode_client_frame builds outgoing frames, while received bytes go into MessageReader::feed and
 * come out of next() as whole messages. The reader keeps its unread bytes, any half-built message
 * and its first error between calls.
 */
#include "tools/fake_webview2/websocket.h"

#include <algorithm>
#include <cctype>

#include "app/page_assembly.h"

namespace fake_webview2::websocket {

namespace {

// Every server appends this to the client's key before hashing it (RFC 6455, 1.3).
constexpr std::string_view accept_suffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Control frames carry at most this much, and are never fragmented.
constexpr std::size_t control_payload_limit = 125;
// Far beyond any DevTools message; a larger length means the stream is garbage.
constexpr std::uint64_t payload_limit = std::uint64_t{1} << 30;

// bits must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the calls
// here use 1, 5 and 30.
std::uint32_t rotate_left(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// The protocol sets the top bit of the four-bit opcode for close, ping and pong, and leaves it
// clear for data frames.
bool is_control(Opcode opcode) { return (static_cast<std::uint8_t>(opcode) & 0x8) != 0; }

bool is_known(std::uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::continuation:
    case Opcode::text:
    case Opcode::binary:
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
      return true;
  }
  return false;
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The character goes through unsigned char because tolower is undefined for negative values
  // other than EOF.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
  std::uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string data(bytes);
  // Taken from the input itself, since the padding added below must not count towards the length.
  const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
  data.push_back(static_cast<char>(0x80));
  // Pads until exactly 8 bytes are missing from a full block. A 60-byte input is 61 bytes with the
  // marker, grows to 120, and with the length makes 128, which is two blocks.
  while (data.size() % 64 != 56) {
    data.push_back('\0');
  }
  for (int shift = 56; shift >= 0; shift -= 8) {
    data.push_back(static_cast<char>((bit_length >> shift) & 0xFF));
  }
  for (std::size_t block = 0; block < data.size(); block += 64) {
    std::uint32_t words[80];
    for (int i = 0; i < 16; ++i) {
      // Without the step through unsigned char, bytes from 0x80 up could be sign-extended and
      // spoil the word's upper bits.
      const auto byte = [&](int k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[block + 4 * i + k])); };
      words[i] = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    }
    for (int i = 16; i < 80; ++i) {
      words[i] = rotate_left(words[i - 3] ^ words[i - 8] ^ words[i - 14] ^ words[i - 16], 1);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t mixed;
      std::uint32_t constant;
      if (i < 20) {
        mixed = (b & c) | (~b & d);
        constant = 0x5A827999;
      } else if (i < 40) {
        mixed = b ^ c ^ d;
        constant = 0x6ED9EBA1;
      } else if (i < 60) {
        mixed = (b & c) | (b & d) | (c & d);
        constant = 0x8F1BBCDC;
      } else {
        mixed = b ^ c ^ d;
        constant = 0xCA62C1D6;
      }
      // Computed before the variables move along, as it needs the old a and e; the moves then run
      // from e back to a so that none overwrites a value still to be copied.
      const std::uint32_t next = rotate_left(a, 5) + mixed + e + constant + words[i];
      e = d;
      d = c;
      c = rotate_left(b, 30);
      b = a;
      a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
  std::array<std::uint8_t, 20> digest{};
  for (int i = 0; i < 20; ++i) {
    // Writes each word with its highest byte first: byte 5 of the digest is state[1] shifted right
    // by 16.
    digest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  }
  return digest;
}

std::string encode_client_frame(Opcode opcode, std::string_view payload, const MaskKey& mask, bool final) {
  std::string frame;
  // 14 is the longest possible header: 2 fixed bytes, 8 of extended length and 4 of mask.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>((final ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t size = payload.size();
  // The shortest length form that fits is used, and 0x80 marks the frame as masked, which the
  // protocol demands of clients. A 300-byte payload gives 0xFE, 0x01, 0x2C.
  if (size <= 125) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
  }
  for (const std::uint8_t byte : mask) {
    frame.push_back(static_cast<char>(byte));
  }
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The mask repeats every four bytes, and the receiver recovers the payload by applying the
    // same XOR again.
    frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]));
  }
  return frame;
}

std::string handshake_request(std::string_view host, std::string_view path, std::string_view key) {
  std::string request = "GET ";
  request.append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  request.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ").append(key);
  request.append("\r\nSec-WebSocket-Version: 13\r\n\r\n");
  return request;
}

std::string accept_value(std::string_view key) {
  std::string joined(key);
  joined.append(accept_suffix);
  const auto digest = sha1(joined);
  // The 20 raw digest bytes are encoded, not their hexadecimal text, giving 28 characters.
  return brenvik::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Returns an empty string when the upgrade is accepted, otherwise a description of what was wrong.
std::string check_handshake_response(std::string_view response, std::string_view key) {
  const std::size_t line_end = response.find("\r\n");
  const std::string_view status = response.substr(0, line_end);
  if (status.substr(0, 9) != "HTTP/1.1 " || status.substr(9, 3) != "101") {
    return "the server did not switch protocols: " + std::string(status);
  }
  bool upgrade = false;
  bool connection = false;
  std::string accept;
  // at stands on the line break before the next header, so each line starts two characters later.
  // The loop ends when no further break is found or when nothing follows it.
  for (std::size_t at = line_end; at != std::string_view::npos && at + 2 < response.size();) {
    const std::size_t start = at + 2;
    const std::size_t end = response.find("\r\n", start);
    const std::string_view line = response.substr(start, end == std::string_view::npos ? end : end - start);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // Lines without a colon are skipped, among them the blank one that ends the headers.
      continue;
    }
    const std::string name = lower(trimmed(line.substr(0, colon)));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "upgrade") {
      upgrade = lower(value) == "websocket";
    } else if (name == "connection") {
      // This header may hold a list, such as "keep-alive, Upgrade", so the word is searched for
      // instead of compared.
      connection = lower(value).find("upgrade") != std::string::npos;
    } else if (name == "sec-websocket-accept") {
      // Kept in its original case, because base64 distinguishes upper and lower case.
      accept = std::string(value);
    }
  }
  if (!upgrade || !connection) {
    return "the server did not upgrade the connection to a WebSocket";
  }
  if (accept != accept_value(key)) {
    return "the server answered the key with \"" + accept + "\"";
  }
  return {};
}

void MessageReader::feed(std::string_view bytes) {
  // What has been taken is dropped once it is most of the buffer, so long streams stay small.
  if (read_ > 0 && read_ >= buffer_.size() / 2) {
    buffer_.erase(0, read_);
    read_ = 0;
  }
  buffer_.append(bytes);
}

// An empty result means either that more bytes are needed or, when error_ is set, that the stream
// is broken. read_ advances only past a complete frame, so a partial one is parsed again from its
// first byte.
std::optional<MessageReader::Frame> MessageReader::take_frame() {
  const std::string_view rest = std::string_view(buffer_).substr(read_);
  if (rest.size() < 2) {
    return std::nullopt;
  }
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  if ((byte(0) & 0x70) != 0) {
    error_ = "a frame uses an extension that was never agreed";
    return std::nullopt;
  }
  if (!is_known(byte(0) & 0x0F)) {
    error_ = "a frame has the unknown opcode " + std::to_string(byte(0) & 0x0F);
    return std::nullopt;
  }
  if ((byte(1) & 0x80) != 0) {
    error_ = "the server masked a frame";
    return std::nullopt;
  }
  std::size_t header = 2;
  std::uint64_t size = byte(1) & 0x7F;
  // 126 and 127 are not lengths but say that 2 or 8 length bytes follow, highest first: 126
  // followed by 0x01 and 0x2C means 300.
  if (size == 126 || size == 127) {
    const std::size_t length_bytes = size == 126 ? 2 : 8;
    if (rest.size() < header + length_bytes) {
      return std::nullopt;
    }
    size = 0;
    for (std::size_t i = 0; i < length_bytes; ++i) {
      size = size << 8 | byte(header + i);
    }
    header += length_bytes;
  }
  // Checked before waiting for the payload, so an absurd length fails at once instead of buffering
  // without end.
  if (size > payload_limit) {
    error_ = "a frame claims " + std::to_string(size) + " bytes";
    return std::nullopt;
  }
  // The subtraction cannot wrap, as the checks above ensure that the whole header has arrived.
  if (rest.size() - header < size) {
    return std::nullopt;
  }
  Frame frame{static_cast<Opcode>(byte(0) & 0x0F), (byte(0) & 0x80) != 0,
              std::string(rest.substr(header, static_cast<std::size_t>(size)))};
  read_ += header + static_cast<std::size_t>(size);
  return frame;
}

// Joins fragments into one message but lets control frames through in between: after an unfinished
// text "Hel", a ping and a final continuation "lo", the first call returns the ping and the second
// the text "Hello". Once error_ is set, every further call returns nothing.
std::optional<MessageReader::Message> MessageReader::next() {
  while (error_.empty()) {
    std::optional<Frame> frame = take_frame();
    if (!frame) {
      return std::nullopt;
    }
    // Handled before the fragment state is looked at, so a ping in the middle of a message leaves
    // the collected part untouched.
    if (is_control(frame->opcode)) {
      if (!frame->final || frame->payload.size() > control_payload_limit) {
        error_ = "a control frame is fragmented or too long";
        return std::nullopt;
      }
      return Message{frame->opcode, std::move(frame->payload)};
    }
    if (frame->opcode == Opcode::continuation) {
      if (!fragmented_) {
        error_ = "a continuation frame continues nothing";
        return std::nullopt;
      }
      fragments_.append(frame->payload);
    } else {
      if (fragmented_) {
        error_ = "a new message began before the last one ended";
        return std::nullopt;
      }
      // Continuation frames do not repeat the message's type, so the first frame's opcode is kept;
      // its presence also marks a message as open.
      fragmented_ = frame->opcode;
      fragments_ = std::move(frame->payload);
    }
    if (frame->final) {
      Message message{*fragmented_, std::move(fragments_)};
      fragmented_.reset();
      // Moving from a string leaves its content unspecified, so it is emptied explicitly for the
      // next message.
      fragments_.clear();
      return message;
    }
  }
  return std::nullopt;
}

}  // namespace fake_webview2::websocket
